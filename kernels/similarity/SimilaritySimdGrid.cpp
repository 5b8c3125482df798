// SIMD device forms of the similarity-grid kernels (box filter, patch
// deviation, image difference, log-likelihood), compiled once per
// instruction-set tier, most with a row schedule that computes neighbouring
// blocks of a thread row together with full-width vectors.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "kernels/similarity/SimilaritySimdGrid.cpp"
#include "kernels/simd/SimdTargets.h"

#include "hwy/foreach_target.h" // IWYU pragma: keep
#include "hwy/highway.h"

#include "kernels/ExecModel.h"
#include "kernels/KernelRegistry.h"
#include "kernels/similarity/LoglikelihoodBlock.h"
#include "kernels/similarity/Similarity.h"
#include "kernels/simd/RowPieces.h"

#include <algorithm>
#include <cstring>
#include <span>

HWY_BEFORE_NAMESPACE();
namespace zel5::kernels::HWY_NAMESPACE {

namespace {

namespace hn = hwy::HWY_NAMESPACE;
using namespace similarity;

#if ZEL5_SIMD_TIER_TARGET

// 8-wide rows of 16-bit lanes (one 128-bit vector at every tier).
using D16x8 = hn::CappedTag<int16_t, 8>;

constexpr char IMS_BOX[] = "ims_boxfilter";

/// ims_boxfilter: luma; box output; width, height (not used). 8 x 8 from a
/// 10 x 10 window: horizontal 3-sums of the ten rows, then three of them per
/// output row; every sum (at most 9 x 255) fits a 16-bit lane.
void imsBoxfilter(const KernelArgs& args, int tx, int ty) {
    constexpr int B = 8, IN = B + 2;
    const D16x8 d;
    const hn::Rebind<uint8_t, D16x8> d8;
    if (static_cast<int>(hn::Lanes(d)) != B)
        return plain<IMS_BOX>(args, tx, ty);
    alignas(16) uint8_t in[IN * IN]; // the last row's 8-byte load at offset 2 ends at its last byte
    args.plane(0).read<uint8_t>(B * tx - 1, B * ty - 1, IN, IN, in);
    hn::Vec<D16x8> rows[IN];
    for (int r = 0; r < IN; ++r) {
        const uint8_t* p = in + r * IN;
        rows[r] = hn::Add(hn::Add(hn::PromoteTo(d, hn::LoadU(d8, p)), hn::PromoteTo(d, hn::LoadU(d8, p + 1))),
                          hn::PromoteTo(d, hn::LoadU(d8, p + 2)));
    }
    alignas(16) int16_t out[B * B];
    for (int y = 0; y < B; ++y) {
        const auto sum = hn::Add(hn::Add(rows[y], rows[y + 1]), rows[y + 2]);
        hn::Store(hn::Min(hn::ShiftRight<1>(hn::Add(sum, hn::Set(d, 1))), hn::Set(d, 2047)), d, out + B * y);
    }
    args.plane(1).write<int16_t>(B * tx, B * ty, B, B, out);
}

constexpr char IMS_DIFF[] = "ims_imagediff";

/// ims_imagediff: current Y, U, V; reference Y, U, V; difference output. 16 x 16
/// luma pixels and the 8 x 8 chroma samples under them. The chroma offsets
/// are formed once per chroma sample and widened to the luma columns by
/// interleaving a vector with itself; every intermediate stays below 2^15
/// (imageDiffValue), so the arithmetic runs in 16-bit lanes.
void imsImagediff(const KernelArgs& args, int tx, int ty) {
    constexpr int L = 16, C = 8;
    const D16x8 d;
    const hn::Rebind<uint8_t, D16x8> d8;
    if (static_cast<int>(hn::Lanes(d)) != C)
        return plain<IMS_DIFF>(args, tx, ty);
    alignas(16) uint8_t curY[L * L], refY[L * L];
    alignas(16) uint8_t curU[C * C], curV[C * C], refU[C * C], refV[C * C];
    args.plane(0).read<uint8_t>(L * tx, L * ty, L, L, curY);
    args.plane(1).read<uint8_t>(C * tx, C * ty, C, C, curU);
    args.plane(2).read<uint8_t>(C * tx, C * ty, C, C, curV);
    args.plane(3).read<uint8_t>(L * tx, L * ty, L, L, refY);
    args.plane(4).read<uint8_t>(C * tx, C * ty, C, C, refU);
    args.plane(5).read<uint8_t>(C * tx, C * ty, C, C, refV);
    // ref - cur reduced to signed 8 bits (wrap8), in 16-bit lanes.
    auto diff8 = [&](const uint8_t* ref, const uint8_t* cur) {
        const auto v = hn::Sub(hn::PromoteTo(d, hn::LoadU(d8, ref)), hn::PromoteTo(d, hn::LoadU(d8, cur)));
        return hn::ShiftRight<8>(hn::ShiftLeft<8>(v));
    };
    const auto k8 = hn::Set(d, 8);
    alignas(16) int16_t out[L * L];
    for (int cy = 0; cy < C; ++cy) {
        const auto dU = diff8(refU + C * cy, curU + C * cy);
        const auto dV = diff8(refV + C * cy, curV + C * cy);
        const auto a = hn::ShiftRight<4>(hn::Add(hn::Mul(dV, hn::Set(d, 22)), k8));
        const auto b =
            hn::ShiftRight<4>(hn::Add(hn::Sub(hn::Mul(dU, hn::Set(d, -6)), hn::Mul(dV, hn::Set(d, 11))), k8));
        const auto c = hn::ShiftRight<4>(hn::Add(hn::Mul(dU, hn::Set(d, 28)), k8));
        // Columns 0 .. 7 use samples 0 .. 3, columns 8 .. 15 samples 4 .. 7.
        const hn::Vec<D16x8> wa[2] = {hn::InterleaveLower(d, a, a), hn::InterleaveUpper(d, a, a)};
        const hn::Vec<D16x8> wb[2] = {hn::InterleaveLower(d, b, b), hn::InterleaveUpper(d, b, b)};
        const hn::Vec<D16x8> wc[2] = {hn::InterleaveLower(d, c, c), hn::InterleaveUpper(d, c, c)};
        for (int y = 2 * cy; y < 2 * cy + 2; ++y)
            for (int h = 0; h < 2; ++h) {
                const int i = L * y + C * h;
                const auto dY = diff8(refY + i, curY + i);
                const auto ra = hn::Abs(hn::Add(dY, wa[h]));
                const auto rb = hn::Abs(hn::Add(dY, wb[h]));
                const auto rc = hn::Abs(hn::Add(dY, wc[h]));
                const auto sum = hn::Add(hn::Add(hn::Mul(ra, hn::Set(d, 19)), hn::Mul(rb, hn::Set(d, 38))),
                                         hn::Add(hn::Mul(rc, hn::Set(d, 7)), hn::Set(d, 1)));
                hn::Store(hn::Min(hn::ShiftRight<1>(sum), hn::Set(d, 2047)), d, out + i);
            }
    }
    args.plane(6).write<int16_t>(L * tx, L * ty, L, L, out);
}

// 3 x 3 patch deviation: 8 x 8 outputs from a 10 x 10 luma window.
constexpr int PV = 8;
constexpr int PV_IN = PV + 2;

constexpr char IMS_PV[] = "ims_patchvariance";

/// ims_patchvariance: luma; box plane; deviation output. In 32-bit lanes (a
/// box plane may hold any 16-bit value, and the mean then needs them), at
/// most eight lanes so that a vector never spans two block rows. The window
/// is widened to 8 Y once per column offset dx, laid out with the block's row
/// length, so that neighbour (dx, dy) of output i is entry i + 8 dy of copy dx.
void imsPatchvariance(const KernelArgs& args, int tx, int ty) {
    const hn::CappedTag<int32_t, PV> d;
    const hn::Rebind<uint8_t, decltype(d)> d8;
    const hn::Rebind<int16_t, decltype(d)> d16;
    const hn::Rebind<uint16_t, decltype(d)> du16;
    const int lanes = static_cast<int>(hn::Lanes(d));

    alignas(64) uint8_t in[PV_IN * PV_IN];
    args.plane(0).read<uint8_t>(PV * tx - 1, PV * ty - 1, PV_IN, PV_IN, in);
    alignas(64) int16_t box[PV * PV];
    args.plane(1).read<int16_t>(PV * tx, PV * ty, PV, PV, box);

    alignas(64) int32_t eight[3][PV_IN * PV];
    for (int dx = 0; dx < 3; ++dx)
        for (int r = 0; r < PV_IN; ++r)
            for (int x = 0; x < PV; x += lanes)
                hn::Store(hn::ShiftLeft<3>(hn::PromoteTo(d, hn::LoadU(d8, in + r * PV_IN + dx + x))), d,
                          eight[dx] + r * PV + x);

    alignas(64) uint16_t out[PV * PV];
    const auto k57 = hn::Set(d, 57);
    const auto k16 = hn::Set(d, 16);
    const auto low16 = hn::Set(d, 0xffff);
    for (int i = 0; i < PV * PV; i += lanes) {
        const auto mean = hn::ShiftRight<5>(hn::Add(hn::Mul(hn::PromoteTo(d, hn::LoadU(d16, box + i)), k57), k16));
        auto sum = hn::Zero(d);
        for (int dy = 0; dy < 3; ++dy)
            for (int dx = 0; dx < 3; ++dx)
                sum = hn::Add(sum, hn::Abs(hn::Sub(hn::Load(d, eight[dx] + i + PV * dy), mean)));
        // The plane keeps the low 16 bits; masked first, the narrowing cannot saturate.
        hn::StoreU(hn::DemoteTo(du16, hn::And(sum, low16)), du16, out + i);
    }
    args.plane(2).write<uint16_t>(PV * tx, PV * ty, PV, PV, out);
}

// Row schedules of the 3 x 3 filters and the image difference: groups of as many
// neighbouring output columns as one full vector holds (16-bit lanes for the box
// filter and the difference, 32-bit lanes for the deviation), over the block
// rows of the thread row; window rows read in place where the group's columns
// lie inside the plane, else copied with edge replication; results stored in
// place where they lie inside the output, else through the dropping write.

/// ims_boxfilter, row schedule: the 3-sums of the ten window rows of a group, then three of them per output row.
void imsBoxfilterRow(const KernelArgs& args, int tx0, int tx1, int ty) {
    constexpr int B = 8, ROWS = B + 2, MAXQ = HWY_MAX_BYTES / 2;
    const hn::ScalableTag<int16_t> d;
    const hn::Rebind<uint8_t, decltype(d)> d8;
    const int q = static_cast<int>(hn::Lanes(d));
    auto block = [&](int tx) { imsBoxfilter(args, tx, ty); };
    auto group = [&](int x0) {
        alignas(64) uint8_t buf[ROWS * (MAXQ + 2)];
        const uint8_t* rows[ROWS];
        windowRows(args.plane(0), x0 - 1, B * ty - 1, q + 2, ROWS, buf, rows);
        hn::Vec<decltype(d)> sums[ROWS];
        for (int r = 0; r < ROWS; ++r)
            sums[r] =
                hn::Add(hn::Add(hn::PromoteTo(d, hn::LoadU(d8, rows[r])), hn::PromoteTo(d, hn::LoadU(d8, rows[r] + 1))),
                        hn::PromoteTo(d, hn::LoadU(d8, rows[r] + 2)));
        alignas(64) int16_t res[B * MAXQ];
        for (int y = 0; y < B; ++y) {
            const auto sum = hn::Add(hn::Add(sums[y], sums[y + 1]), sums[y + 2]);
            hn::Store(hn::Min(hn::ShiftRight<1>(hn::Add(sum, hn::Set(d, 1))), hn::Set(d, 2047)), d, res + q * y);
        }
        storeRows(args.plane(1), 2 * x0, B * ty, 2 * q, B, reinterpret_cast<const uint8_t*>(res));
    };
    columnSchedule(tx0, tx1, B, q, block, group);
}

/// ims_patchvariance, row schedule: 8 Y of the ten window rows at the three column offsets
/// widened once per group, then the nine deviation terms of every output row.
void imsPatchvarianceRow(const KernelArgs& args, int tx0, int tx1, int ty) {
    constexpr int MAXQ = HWY_MAX_BYTES / 4;
    const hn::ScalableTag<int32_t> d;
    const hn::Rebind<uint8_t, decltype(d)> d8;
    const hn::Rebind<int16_t, decltype(d)> d16;
    const hn::Rebind<uint16_t, decltype(d)> du16;
    const int q = static_cast<int>(hn::Lanes(d));
    auto block = [&](int tx) { imsPatchvariance(args, tx, ty); };
    auto group = [&](int x0) {
        alignas(64) uint8_t lumaBuf[PV_IN * (MAXQ + 2)];
        const uint8_t* luma[PV_IN];
        windowRows(args.plane(0), x0 - 1, PV * ty - 1, q + 2, PV_IN, lumaBuf, luma);
        alignas(64) uint8_t boxBuf[PV * 2 * MAXQ];
        const uint8_t* box[PV];
        windowRows(args.plane(1), 2 * x0, PV * ty, 2 * q, PV, boxBuf, box);
        hn::Vec<decltype(d)> eight[PV_IN][3];
        for (int r = 0; r < PV_IN; ++r)
            for (int dx = 0; dx < 3; ++dx)
                eight[r][dx] = hn::ShiftLeft<3>(hn::PromoteTo(d, hn::LoadU(d8, luma[r] + dx)));
        alignas(64) uint16_t res[PV * MAXQ];
        for (int y = 0; y < PV; ++y) {
            const auto b = hn::PromoteTo(d, hn::LoadU(d16, reinterpret_cast<const int16_t*>(box[y])));
            const auto mean = hn::ShiftRight<5>(hn::Add(hn::Mul(b, hn::Set(d, 57)), hn::Set(d, 16)));
            auto sum = hn::Zero(d);
            for (int dy = 0; dy < 3; ++dy)
                for (int dx = 0; dx < 3; ++dx)
                    sum = hn::Add(sum, hn::Abs(hn::Sub(eight[y + dy][dx], mean)));
            // The plane keeps the low 16 bits; masked first, the narrowing cannot saturate.
            hn::StoreU(hn::DemoteTo(du16, hn::And(sum, hn::Set(d, 0xffff))), du16, res + q * y);
        }
        storeRows(args.plane(2), 2 * x0, PV * ty, 2 * q, PV, reinterpret_cast<const uint8_t*>(res));
    };
    // A vector of at most one block's columns gains nothing over the block form (and its
    // thirty widened rows no longer fit the registers): the block form runs instead.
    columnSchedule(tx0, tx1, PV, q > PV ? q : PV * (tx1 - tx0 + 1), block, group);
}

/// ims_imagediff, row schedule: groups of luma columns (an even count from an even column,
/// so that the chroma samples under them are whole); the chroma offsets are formed per
/// chroma sample and widened to the luma columns by doubling each 16-bit lane.
void imsImagediffRow(const KernelArgs& args, int tx0, int tx1, int ty) {
    constexpr int L = 16, C = 8, MAXQ = HWY_MAX_BYTES / 2;
    const hn::ScalableTag<int16_t> d;
    const hn::Rebind<uint8_t, decltype(d)> d8;
    const hn::Repartition<uint32_t, decltype(d)> du32; // one lane per chroma sample
    const hn::Rebind<int16_t, decltype(du32)> dc;
    const hn::Rebind<uint16_t, decltype(du32)> dcu;
    const hn::Rebind<uint8_t, decltype(du32)> dc8;
    const int q = static_cast<int>(hn::Lanes(d));
    auto block = [&](int tx) { imsImagediff(args, tx, ty); };
    auto group = [&](int x0) {
        alignas(64) uint8_t lumaBuf[2][L * MAXQ];
        alignas(64) uint8_t chromaBuf[4][C * MAXQ / 2];
        const uint8_t* curY[L];
        const uint8_t* refY[L];
        const uint8_t* chroma[4][C]; // current U, V, reference U, V
        windowRows(args.plane(0), x0, L * ty, q, L, lumaBuf[0], curY);
        windowRows(args.plane(3), x0, L * ty, q, L, lumaBuf[1], refY);
        const int CHROMA_ARGS[4] = {1, 2, 4, 5};
        for (int k = 0; k < 4; ++k)
            windowRows(args.plane(CHROMA_ARGS[k]), x0 / 2, C * ty, q / 2, C, chromaBuf[k], chroma[k]);
        // ref - cur reduced to signed 8 bits (wrap8), in 16-bit lanes.
        auto diff8 = [](auto dd, auto d8x, const uint8_t* ref, const uint8_t* cur) {
            const auto v = hn::Sub(hn::PromoteTo(dd, hn::LoadU(d8x, ref)), hn::PromoteTo(dd, hn::LoadU(d8x, cur)));
            return hn::ShiftRight<8>(hn::ShiftLeft<8>(v));
        };
        // Each chroma lane doubled: lanes 2i and 2i + 1 of the result hold lane i.
        auto widen = [&](hn::Vec<decltype(dc)> v) {
            const auto w = hn::PromoteTo(du32, hn::BitCast(dcu, v));
            return hn::BitCast(d, hn::Or(w, hn::ShiftLeft<16>(w)));
        };
        const auto k8 = hn::Set(dc, 8);
        alignas(64) int16_t res[L * MAXQ];
        for (int cy = 0; cy < C; ++cy) {
            const auto dU = diff8(dc, dc8, chroma[2][cy], chroma[0][cy]);
            const auto dV = diff8(dc, dc8, chroma[3][cy], chroma[1][cy]);
            const auto wa = widen(hn::ShiftRight<4>(hn::Add(hn::Mul(dV, hn::Set(dc, 22)), k8)));
            const auto wb = widen(
                hn::ShiftRight<4>(hn::Add(hn::Sub(hn::Mul(dU, hn::Set(dc, -6)), hn::Mul(dV, hn::Set(dc, 11))), k8)));
            const auto wc = widen(hn::ShiftRight<4>(hn::Add(hn::Mul(dU, hn::Set(dc, 28)), k8)));
            for (int y = 2 * cy; y < 2 * cy + 2; ++y) {
                const auto dY = diff8(d, d8, refY[y], curY[y]);
                const auto ra = hn::Abs(hn::Add(dY, wa));
                const auto rb = hn::Abs(hn::Add(dY, wb));
                const auto rc = hn::Abs(hn::Add(dY, wc));
                const auto sum = hn::Add(hn::Add(hn::Mul(ra, hn::Set(d, 19)), hn::Mul(rb, hn::Set(d, 38))),
                                         hn::Add(hn::Mul(rc, hn::Set(d, 7)), hn::Set(d, 1)));
                hn::Store(hn::Min(hn::ShiftRight<1>(sum), hn::Set(d, 2047)), d, res + q * y);
            }
        }
        storeRows(args.plane(6), 2 * x0, L * ty, 2 * q, L, reinterpret_cast<const uint8_t*>(res));
    };
    columnSchedule(tx0, tx1, L, q, block, group);
}

// Log-likelihood: the 16 x 8 block and its index step are in LoglikelihoodBlock.h.

constexpr char IMS_LL[] = "ims_loglikelihood";

/// Per-class values of one launch of ims_loglikelihood, as the lanes use them.
struct LlhTables {
    alignas(64) int32_t slope[16];
    alignas(64) int32_t top[16]; ///< 256 top + 16: below 2^30 for tables that fit 32 bits
    alignas(64) int32_t ml[16];
    // Bin of a valid pixel: ((d + binAdd) >> binRight) << binLeft, the rounding half of a
    // positive exponent folded into binAdd; then clamped to binMax and added to cls x bins.
    alignas(64) int32_t binAdd[16];
    alignas(64) int32_t binRight[16];
    alignas(64) int32_t binLeft[16];
    int32_t binMax = 0;
    int binsExp = 0; ///< bins = 2^binsExp
    int32_t offset = 0;
    int rightShift = 0;     ///< brightness class: rounding right shift, or
    int leftShift = 0;      ///< left shift (brightnessClass's bounds)
    bool narrow = true;     ///< similarity products fit 32 bits for every class
    bool binsNarrow = true; ///< histIndexFitsIn32 for every class

    explicit LlhTables(const KernelArgs& args) {
        const int32_t* dMl = args.i32x16(5);
        const int32_t* dSlopes = args.i32x16(6);
        const int32_t* dTop = args.i32x16(7);
        const int32_t* binbias = args.i32x16(8);
        const int32_t* binstepExp = args.i32x16(9);
        binsExp = std::clamp(args.i32(13), 0, 30);
        binMax = static_cast<int32_t>((uint32_t{1} << binsExp) - 1);
        for (int c = 0; c < 16; ++c) {
            narrow = narrow && similarityFitsIn32(dSlopes[c], dTop[c]);
            binsNarrow = binsNarrow && histIndexFitsIn32(binbias[c], binstepExp[c]);
            slope[c] = dSlopes[c];
            top[c] = static_cast<int32_t>(static_cast<uint32_t>(dTop[c]) * 256u + 16u);
            ml[c] = dMl[c];
            const int e = std::clamp(binstepExp[c], -13, 24);
            binAdd[c] = static_cast<int32_t>((e > 0 ? uint32_t{1} << (e - 1) : 0u) - static_cast<uint32_t>(binbias[c]));
            binRight[c] = std::max(e, 0);
            binLeft[c] = std::max(-e, 0);
        }
        offset = args.i32(10);
        const int32_t shift = args.i32(11);
        rightShift = shift > 0 ? std::min(shift, 17) : 0;
        leftShift = shift > 0 ? 0 : (shift < -16 ? 16 : -shift);
    }
};

using LlhD = hn::ScalableTag<int32_t>;
using LlhVec = hn::Vec<LlhD>;

/// Lookups of 16-entry class tables for the lanes of one class vector: one permute of
/// a table vector at avx3, two and a select at avx2, gathers elsewhere.
class ClassLookup {
public:
    explicit ClassLookup(LlhVec cls)
#if HWY_TARGET == HWY_AVX3
        : idx(hn::IndicesFromVec(LlhD(), cls))
#elif HWY_TARGET == HWY_AVX2
        : idx(hn::IndicesFromVec(LlhD(), hn::And(cls, hn::Set(LlhD(), 7)))), high(cls > hn::Set(LlhD(), 7))
#else
        : cls(cls)
#endif
    {
    }
    LlhVec operator()(const int32_t* table) const {
        const LlhD d;
#if HWY_TARGET == HWY_AVX3
        return hn::TableLookupLanes(hn::Load(d, table), idx);
#elif HWY_TARGET == HWY_AVX2
        return hn::IfThenElse(high, hn::TableLookupLanes(hn::Load(d, table + 8), idx),
                              hn::TableLookupLanes(hn::Load(d, table), idx));
#else
        return hn::GatherIndex(d, table, cls);
#endif
    }

private:
#if HWY_TARGET == HWY_AVX3
    hn::Indices512<int32_t> idx;
#elif HWY_TARGET == HWY_AVX2
    hn::Indices256<int32_t> idx;
    hn::Mask<LlhD> high;
#else
    LlhVec cls;
#endif
};

/// brightnessClass of box lanes b (0 .. 65535): b - offset wrapped to signed 16 bits, then
/// the rounding right shift or the left shift, clamped to 0 .. 15.
inline LlhVec classLanes(const LlhTables& t, LlhVec b) {
    const LlhD d;
    auto v = hn::ShiftRight<16>(hn::ShiftLeft<16>(hn::Sub(b, hn::Set(d, t.offset))));
    v = t.rightShift > 0 ? hn::ShiftRightSame(hn::Add(v, hn::Set(d, 1 << (t.rightShift - 1))), t.rightShift)
                         : hn::ShiftLeftSame(v, t.leftShift);
    return hn::Min(hn::Max(v, hn::Zero(d)), hn::Set(d, 15));
}

/// similarityValue<int32_t> of difference lanes dd (0 .. 65535).
inline LlhVec similarityLanes(const LlhTables& t, const ClassLookup& look, LlhVec dd) {
    const LlhD d;
    const auto one = hn::Set(d, 1);
    const auto p = hn::ShiftRight<1>(hn::Add(hn::Mul(look(t.slope), dd), one));
    const auto q = hn::ShiftRight<5>(hn::Sub(look(t.top), p));
    const auto l =
        hn::Min(hn::And(hn::IfThenElseZero(q < hn::Zero(d), hn::Neg(q)), hn::Set(d, 0xffff)), hn::Set(d, 4095));
    const auto flag = hn::IfThenZeroElse(dd > look(t.ml), one);
    return hn::Add(hn::And(l, hn::Set(d, ~1)), flag);
}

/// histSampleValid: 3 < box < 1145, d != 0, d < v, d > v / 8 (lanes of unsigned 16-bit values).
inline hn::Mask<LlhD> validLanes(LlhVec b, LlhVec v, LlhVec dd) {
    const LlhD d;
    return hn::And(hn::And(b > hn::Set(d, 3), hn::Set(d, 1145) > b),
                   hn::And(hn::And(dd > hn::Zero(d), v > dd), dd > hn::ShiftRight<3>(v)));
}

/// histIndex of class lanes cls and difference lanes dd for tables with binsNarrow, or -1
/// where ok is false; cls x bins formed mod 2^32 (the plane keeps the low 16 bits).
inline LlhVec indexLanes(const LlhTables& t, const ClassLookup& look, LlhVec cls, LlhVec dd, hn::Mask<LlhD> ok) {
    const LlhD d;
    const auto r = (hn::Add(dd, look(t.binAdd)) >> look(t.binRight)) << look(t.binLeft);
    const auto bin = hn::Min(hn::Max(r, hn::Zero(d)), hn::Set(d, t.binMax));
    return hn::IfThenElse(ok, hn::Add(hn::ShiftLeftSame(cls, t.binsExp), bin), hn::Set(d, -1));
}

/// Lanes stored into a 16-bit plane: masked to the low 16 bits first, so the narrowing cannot saturate.
inline void storeLow16(LlhVec v, uint16_t* dst) {
    const hn::Rebind<uint16_t, LlhD> du16;
    hn::StoreU(hn::DemoteTo(du16, hn::And(v, hn::Set(LlhD(), 0xffff))), du16, dst);
}

/// ims_loglikelihood: box; deviation; difference; similarity output; histogram-index output;
/// d_ml, d_slopes, d_top, binbias, binstep_exp (int[16]); offset; shift; count_bits (not used);
/// bins_exp; stats flag. Class and similarity in 32-bit lanes, the class tables looked
/// up per lane; tables whose products need 64 bits run the plain form.
/// The histogram index of the valid pixels stays scalar (64-bit bin arithmetic).
void imsLoglikelihood(const KernelArgs& args, int tx, int ty) {
    const LlhTables t(args);
    if (!t.narrow)
        return plain<IMS_LL>(args, tx, ty);

    const int x0 = LL_W * tx;
    const int y0 = LL_H * ty;
    alignas(64) uint16_t box[LL_N];
    alignas(64) uint16_t dev[LL_N];
    alignas(64) uint16_t diff[LL_N];
    args.plane(0).read<uint16_t>(x0, y0, LL_W, LL_H, box);
    args.plane(1).read<uint16_t>(x0, y0, LL_W, LL_H, dev);
    args.plane(2).read<uint16_t>(x0, y0, LL_W, LL_H, diff);

    const LlhD d;
    const hn::Rebind<uint16_t, LlhD> du16;
    const int lanes = static_cast<int>(hn::Lanes(d));
    alignas(64) int32_t cls[LL_N];
    alignas(64) uint16_t sim[LL_N];
    for (int i = 0; i < LL_N; i += lanes) {
        const auto c = classLanes(t, hn::PromoteTo(d, hn::LoadU(du16, box + i)));
        hn::Store(c, d, cls + i);
        storeLow16(similarityLanes(t, ClassLookup(c), hn::PromoteTo(d, hn::LoadU(du16, diff + i))), sim + i);
    }
    args.plane(3).write<uint16_t>(x0, y0, LL_W, LL_H, sim);

    if (args.i32(14) == 0)
        return; // the index plane is left as it is

    alignas(64) int32_t valid[LL_N];
    for (int i = 0; i < LL_N; i += lanes) {
        const auto ok =
            validLanes(hn::PromoteTo(d, hn::LoadU(du16, box + i)), hn::PromoteTo(d, hn::LoadU(du16, dev + i)),
                       hn::PromoteTo(d, hn::LoadU(du16, diff + i)));
        hn::Store(hn::IfThenElseZero(ok, hn::Set(d, 1)), d, valid + i);
    }
    writeHistogramIndexBlock(args, x0, y0, valid, cls, diff);
}

// The row schedule pays where table permutes and per-lane shifts are single instructions
// (avx2, avx3); the narrower tiers keep the block form.
#if HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX2
#define ZEL5_LLH_ROW 1
/// ims_loglikelihood, row schedule: the class tables prepared once for the piece, then every
/// block in turn, its 16 columns in as many full vectors as they take: input rows read in
/// place where the block's columns lie inside the plane, else copied with edge replication;
/// results stored in place where the block lies inside the output, else through the
/// dropping write; the histogram index formed in 32-bit lanes. Tables whose products need
/// 64 bits, or whose bin geometry is not binsNarrow, run the block form.
void imsLoglikelihoodRow(const KernelArgs& args, int tx0, int tx1, int ty) {
    const LlhTables t(args);
    const bool stats = args.i32(14) != 0;
    if (!t.narrow || (stats && !t.binsNarrow)) {
        for (int tx = tx0; tx < tx1; ++tx)
            imsLoglikelihood(args, tx, ty);
        return;
    }
    constexpr int WB = 2 * LL_W; // bytes of a block row
    const LlhD d;
    const hn::Rebind<uint16_t, LlhD> du16;
    const int lanes = static_cast<int>(hn::Lanes(d));
    const int y0 = LL_H * ty;
    const Plane& simPlane = args.plane(3);
    for (int tx = tx0; tx < tx1; ++tx) {
        const int xb = WB * tx;
        alignas(64) uint8_t inBuf[3][LL_H * WB];
        const uint8_t* in[3][LL_H]; // box, deviation, difference
        for (int i = 0; i < 3; ++i)
            windowRows(args.plane(i), xb, y0, WB, LL_H, inBuf[i], in[i]);
        alignas(64) uint16_t simBuf[LL_N];
        const bool simInside = simPlane.inside(xb, y0, WB, LL_H);
        alignas(64) uint16_t index[LL_N];
        bool rowValid[LL_H];
        for (int r = 0; r < LL_H; ++r) {
            const auto* box = reinterpret_cast<const uint16_t*>(in[0][r]);
            const auto* dev = reinterpret_cast<const uint16_t*>(in[1][r]);
            const auto* diff = reinterpret_cast<const uint16_t*>(in[2][r]);
            uint16_t* sim = simInside ? reinterpret_cast<uint16_t*>(outRow(simPlane, y0 + r) + xb) : simBuf + LL_W * r;
            bool all = true;
            for (int x = 0; x < LL_W; x += lanes) {
                const auto b = hn::PromoteTo(d, hn::LoadU(du16, box + x));
                const auto dd = hn::PromoteTo(d, hn::LoadU(du16, diff + x));
                const auto c = classLanes(t, b);
                const ClassLookup look(c);
                storeLow16(similarityLanes(t, look, dd), sim + x);
                if (stats) {
                    const auto ok = validLanes(b, hn::PromoteTo(d, hn::LoadU(du16, dev + x)), dd);
                    all = all && hn::AllTrue(d, ok);
                    storeLow16(indexLanes(t, look, c, dd, ok), index + LL_W * r + x);
                }
            }
            rowValid[r] = all;
        }
        if (!simInside)
            simPlane.write<uint16_t>(LL_W * tx, y0, LL_W, LL_H, simBuf);
        if (!stats)
            continue; // the index plane is left as it is
        bool anyPairValid = false;
        for (int r = 0; r < LL_H; r += 2)
            anyPairValid = anyPairValid || (rowValid[r] && rowValid[r + 1]);
        if (!anyPairValid)
            std::memset(index, 0xff, sizeof index); // -1 everywhere
        storeRows(args.plane(4), xb, y0, WB, LL_H, reinterpret_cast<const uint8_t*>(index));
    }
}
#else
#define ZEL5_LLH_ROW 0
#endif

constexpr KernelBinding GRID_SIMD[] = {
    {IMS_BOX, imsBoxfilter, imsBoxfilterRow},
    {IMS_PV, imsPatchvariance, imsPatchvarianceRow},
    {IMS_DIFF, imsImagediff, imsImagediffRow},
#if ZEL5_LLH_ROW
    {IMS_LL, imsLoglikelihood, imsLoglikelihoodRow},
#else
    {IMS_LL, imsLoglikelihood},
#endif
};

#endif // ZEL5_SIMD_TIER_TARGET

} // namespace

std::span<const KernelBinding> similarityGridSimdKernels() {
#if ZEL5_SIMD_TIER_TARGET
    return GRID_SIMD;
#else
    return {};
#endif
}

} // namespace zel5::kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#undef ZEL5_LLH_ROW
