// SIMD device forms of the 4x downscale filters (the NV12 ones of the
// similarity stage and the planar ones of the legacy stage), compiled once per
// instruction-set tier, each with a row schedule (see "Row schedules" below)
// that computes neighbouring blocks of a thread row together with full-width
// vectors.
//
// Each downscale block form works on exactly the block of its plain form: the
// 20 x 20 input window is read in place when it lies inside the plane, else
// through the plane's edge-replicating block read, and a 4 x 4 result that
// reaches past the output's edge goes through the dropping block write.
//
// Horizontal step of one input row, for the four outputs x = 0 .. 3 of the
// block: the 8-tap sum over samples 4x .. 4x + 7 splits into taps 1,3,5,7 on
// samples 4x .. 4x + 3 and taps 7,5,3,1 on samples 4x + 4 .. 4x + 7. A
// multiply-add of unsigned bytes by signed bytes gives the tap pairs of both
// halves, and one horizontal add joins the pairs of two rows at once. The
// sums (at most 32 x 255) fit 16-bit lanes, as do all vertical partial sums.
// x86 tiers only: the portable tier keeps the plain forms.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "kernels/similarity/SimilaritySimdDownscale.cpp"
#include "kernels/simd/SimdTargets.h"

#include "hwy/foreach_target.h" // IWYU pragma: keep
#include "hwy/cache_control.h"
#include "hwy/highway.h"

#include "kernels/ExecModel.h"
#include "kernels/KernelRegistry.h"
#include "kernels/similarity/Similarity.h"
#include "kernels/simd/RowPieces.h"

#include <algorithm>
#include <cstring>
#include <span>

#if HWY_ARCH_X86 && HWY_TARGET <= HWY_SSE4
#include <immintrin.h>
#define ZEL5_DOWNSCALE_SIMD 1
#else
#define ZEL5_DOWNSCALE_SIMD 0
#endif

HWY_BEFORE_NAMESPACE();
namespace zel5::kernels::HWY_NAMESPACE {

namespace {

namespace hn = hwy::HWY_NAMESPACE;
using namespace similarity;

#if ZEL5_DOWNSCALE_SIMD

constexpr int OUT = 4;          // output block side
constexpr int IN = 4 * OUT + 4; // input window side: the block and two samples beyond on every side

/// Tap pairs of one row: lo = samples 0 .. 15 of the window, hi = samples 4 .. 19.
/// Lanes 2x, 2x + 1 hold the two halves of output x's tap sum.
inline __m128i tapPairs(__m128i lo, __m128i hi) {
    const __m128i left = _mm_setr_epi8(1, 3, 5, 7, 1, 3, 5, 7, 1, 3, 5, 7, 1, 3, 5, 7);
    const __m128i right = _mm_setr_epi8(7, 5, 3, 1, 7, 5, 3, 1, 7, 5, 3, 1, 7, 5, 3, 1);
    return _mm_add_epi16(_mm_maddubs_epi16(lo, left), _mm_maddubs_epi16(hi, right));
}

/// Horizontal results of rows 2j, 2j + 1 (lanes 0 .. 3 and 4 .. 7): (sum + 4) >> 3, at most 1023.
inline __m128i horizontalPair(__m128i pairsA, __m128i pairsB) {
    const __m128i sums = _mm_hadd_epi16(pairsA, pairsB);
    const __m128i h = _mm_srli_epi16(_mm_add_epi16(sums, _mm_set1_epi16(4)), 3);
    return _mm_min_epi16(h, _mm_set1_epi16(1023));
}

/// Vertical step of output rows y0 and y0 + 1 from the paired horizontal rows
/// H (H[j] = rows 2j, 2j + 1); returns the 8 results (row y0 in lanes 0 .. 3).
template <bool CHROMA> inline __m128i verticalPair(const __m128i* H, int y0) {
    __m128i R[8];
    for (int k = 0; k < 8; ++k) {
        const __m128i a = H[2 * y0 + k / 2];
        const __m128i b = H[2 * y0 + 2 + k / 2];
        R[k] = (k & 1) ? _mm_unpackhi_epi64(a, b) : _mm_unpacklo_epi64(a, b);
    }
    const __m128i two = _mm_set1_epi16(2);
    auto mul = [](__m128i v, int c) { return _mm_mullo_epi16(v, _mm_set1_epi16(static_cast<short>(c))); };
    __m128i t;
    if constexpr (CHROMA) {
        // Every tap rounded on its own.
        t = _mm_setzero_si128();
        constexpr int TAPS[8] = {1, 3, 5, 7, 7, 5, 3, 1};
        for (int k = 0; k < 8; ++k)
            t = _mm_add_epi16(t, _mm_srai_epi16(_mm_add_epi16(mul(R[k], TAPS[k]), two), 2));
    } else {
        // Taps rounded in pairs.
        const __m128i t0 = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(R[0], mul(R[1], 3)), two), 2);
        const __m128i t1 = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(mul(R[2], 5), mul(R[3], 7)), two), 2);
        const __m128i t2 = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(mul(R[4], 7), mul(R[5], 5)), two), 2);
        const __m128i t3 = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(mul(R[6], 3), R[7]), two), 2);
        t = _mm_add_epi16(_mm_add_epi16(t0, t1), _mm_add_epi16(t2, t3));
    }
    // clamp(.., 0, 255) by the saturating pack of the caller.
    return _mm_srai_epi16(_mm_add_epi16(t, _mm_set1_epi16(16)), 5);
}

/// Writes the 4 x 4 result (rows 0, 1 in v01, rows 2, 3 in v23) at (x0, y0).
inline void store4x4(const Plane& p, int x0, int y0, __m128i v01, __m128i v23) {
    alignas(16) uint8_t b[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(b), _mm_packus_epi16(v01, v23));
    if (!p.inside(x0, y0, OUT, OUT))
        return p.write<uint8_t>(x0, y0, OUT, OUT, b);
    uint8_t* d = outRow(p, y0) + x0;
    const size_t pitch = static_cast<size_t>(p.pitch);
    for (int r = 0; r < OUT; ++r)
        std::memcpy(d + r * pitch, b + 4 * r, OUT);
}

/// Both steps over a window given as 20 rows of (lo, hi) sample vectors.
template <bool CHROMA>
inline void filterWindow(const __m128i* lo, const __m128i* hi, const Plane& out, int x0, int y0) {
    __m128i H[IN / 2];
    for (int j = 0; j < IN / 2; ++j)
        H[j] = horizontalPair(tapPairs(lo[2 * j], hi[2 * j]), tapPairs(lo[2 * j + 1], hi[2 * j + 1]));
    store4x4(out, x0, y0, verticalPair<CHROMA>(H, 0), verticalPair<CHROMA>(H, 2));
}

/// Loads the (lo, hi) sample vectors of 20 window rows of 20 bytes, pitch bytes apart.
inline void loadWindow(const uint8_t* s, size_t pitch, __m128i* lo, __m128i* hi) {
    for (int r = 0; r < IN; ++r, s += pitch) {
        lo[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        hi[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4));
    }
}

/// One planar 8-bit 4 x 4 block: its window read in place when it lies inside
/// the plane, else through the plane's edge-replicating block read; the result
/// written in place, or through the dropping block write at the edges.
template <bool CHROMA> void filterPlanar(const Plane& in, const Plane& out, int tx, int ty) {
    const int xb = 16 * tx - 2, yb = 16 * ty - 2;
    __m128i lo[IN], hi[IN];
    if (in.inside(xb, yb, IN, IN)) {
        loadWindow(in.row(yb) + xb, static_cast<size_t>(in.pitch), lo, hi);
    } else {
        alignas(16) uint8_t window[IN * IN];
        in.read<uint8_t>(xb, yb, IN, IN, window);
        loadWindow(window, IN, lo, hi);
    }
    filterWindow<CHROMA>(lo, hi, out, OUT * tx, OUT * ty);
}

constexpr char DS_NV12_Y[] = "downscale4x_NV12Y";
constexpr char DS_NV12_UV[] = "downscale4x_NV12UV";
constexpr char DS_PLANAR_Y[] = "downscaleY_4x";
constexpr char DS_PLANAR_UV[] = "downscaleUV_4x";

/// downscale4x_NV12Y: NV12 frame; luma output.
void downscale4xNV12Y(const KernelArgs& args, int tx, int ty) {
    if (!args.plane(0).valid())
        return plain<DS_NV12_Y>(args, tx, ty);
    filterPlanar<false>(args.plane(0), args.plane(1), tx, ty);
}

/// downscale4x_NV12UV: NV12 frame; U output; V output. The 20 U,V pairs of a
/// window row are split into their U and V samples first.
void downscale4xNV12UV(const KernelArgs& args, int tx, int ty) {
    const Plane& in = args.chroma(0);
    if (!in.valid())
        return plain<DS_NV12_UV>(args, tx, ty);
    constexpr int ROW = 2 * IN; // bytes of a window row
    const int xb = 2 * (16 * tx - 2), yb = 16 * ty - 2;
    const uint8_t* s;
    size_t pitch;
    alignas(16) uint8_t window[ROW * IN];
    if (in.inside(xb, yb, ROW, IN)) {
        s = in.row(yb) + xb;
        pitch = static_cast<size_t>(in.pitch);
    } else {
        in.read<uint8_t>(xb, yb, ROW, IN, window); // replicates whole U,V pairs
        s = window;
        pitch = ROW;
    }
    const __m128i split = _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
    __m128i uLo[IN], uHi[IN], vLo[IN], vHi[IN];
    for (int r = 0; r < IN; ++r, s += pitch) {
        const __m128i a = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)), split);
        const __m128i b = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16)), split);
        // The last four pairs: 8 bytes, read as such so that nothing past the window is touched.
        const __m128i c = _mm_shuffle_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + 32)), split);
        uLo[r] = _mm_unpacklo_epi64(a, b);                         // U 0 .. 15
        vLo[r] = _mm_unpackhi_epi64(a, b);                         // V 0 .. 15
        uHi[r] = _mm_alignr_epi8(c, uLo[r], 4);                    // U 4 .. 19
        vHi[r] = _mm_alignr_epi8(_mm_srli_si128(c, 8), vLo[r], 4); // V 4 .. 19
    }
    filterWindow<true>(uLo, uHi, args.plane(1), OUT * tx, OUT * ty);
    filterWindow<true>(vLo, vHi, args.plane(2), OUT * tx, OUT * ty);
}

/// downscaleY_4x: planar plane, luma rounding.
void downscaleY4x(const KernelArgs& args, int tx, int ty) {
    if (!args.plane(0).valid())
        return plain<DS_PLANAR_Y>(args, tx, ty);
    filterPlanar<false>(args.plane(0), args.plane(1), tx, ty);
}

/// downscaleUV_4x: planar plane, chroma rounding.
void downscaleUV4x(const KernelArgs& args, int tx, int ty) {
    if (!args.plane(0).valid())
        return plain<DS_PLANAR_UV>(args, tx, ty);
    filterPlanar<true>(args.plane(0), args.plane(1), tx, ty);
}

// Row schedules of the downscales. A piece's blocks run in groups of as many
// neighbouring blocks as one full vector of bytes covers (16 input columns per
// block: 4 blocks at 64 bytes, 2 at 32, 1 at 16); a piece shorter than one
// group goes through the block form. A group's window rows are read in place
// where its columns lie inside the plane, else copied with the plane's edge
// replication (rows always replicate by clamping the row); its 4 result rows
// are stored in place where they lie inside the output, else through the
// dropping block write. The horizontal step gives, per window row, the results
// of all the group's output columns in 32-bit lanes; the vertical step then
// runs on the low 16-bit halves of those lanes (the high halves are zero and
// stay zero), since every partial sum fits 16 bits.

/// Unsigned bytes u times signed bytes taps, adjacent products summed into 16-bit lanes
/// (the downscale taps keep every pair below 2^15, so the sum never saturates).
template <class D8>
inline hn::Vec<hn::Repartition<int16_t, D8>> mulPairs(D8, hn::Vec<D8> u, hn::Vec<hn::RebindToSigned<D8>> taps) {
#if HWY_TARGET == HWY_AVX3
    return {_mm512_maddubs_epi16(u.raw, taps.raw)};
#elif HWY_TARGET == HWY_AVX2
    return {_mm256_maddubs_epi16(u.raw, taps.raw)};
#else
    return {_mm_maddubs_epi16(u.raw, taps.raw)};
#endif
}

/// Adjacent 16-bit lanes summed into 32-bit lanes.
template <class D16> inline hn::Vec<hn::Repartition<int32_t, D16>> sumPairs(D16 d16, hn::Vec<D16> v) {
#if HWY_TARGET == HWY_AVX3
    return {_mm512_madd_epi16(v.raw, hn::Set(d16, 1).raw)};
#elif HWY_TARGET == HWY_AVX2
    return {_mm256_madd_epi16(v.raw, hn::Set(d16, 1).raw)};
#else
    return {_mm_madd_epi16(v.raw, hn::Set(d16, 1).raw)};
#endif
}

/// Four taps as the bytes of one 32-bit word, first tap lowest.
constexpr int32_t tapWord(int k) {
    return DOWNSCALE_TAPS[k] | DOWNSCALE_TAPS[k + 1] << 8 | DOWNSCALE_TAPS[k + 2] << 16 | DOWNSCALE_TAPS[k + 3] << 24;
}

/// downscaleHorizontal for consecutive output columns: lo holds the samples 4x - 2 ..
/// 4x + 1 of every column x, hi the samples 4x + 2 .. 4x + 5; one result per 32-bit lane.
template <class D8> inline hn::Vec<hn::Repartition<int32_t, D8>> horizontalRow(D8 d8, hn::Vec<D8> lo, hn::Vec<D8> hi) {
    const hn::RebindToSigned<D8> di8;
    const hn::Repartition<int16_t, D8> d16;
    const hn::Repartition<int32_t, D8> d32;
    const auto left = hn::BitCast(di8, hn::Set(d32, tapWord(0)));
    const auto right = hn::BitCast(di8, hn::Set(d32, tapWord(4)));
    const auto sums = sumPairs(d16, hn::Add(mulPairs(d8, lo, left), mulPairs(d8, hi, right)));
    return hn::Min(hn::ShiftRight<3>(hn::Add(sums, hn::Set(d32, 4))), hn::Set(d32, 1023));
}

/// downscaleLumaVertical (CHROMA false) or downscaleChromaVertical over the horizontal
/// results h[0 .. 7] of eight consecutive window rows, before the clamp to 255.
template <bool CHROMA, class D32> inline hn::Vec<D32> verticalRow(D32 d32, const hn::Vec<D32>* h) {
    const hn::Repartition<int16_t, D32> d16;
    auto tap = [&](int k) {
        const auto v = hn::BitCast(d16, h[k]);
        return DOWNSCALE_TAPS[k] == 1 ? v : hn::Mul(v, hn::Set(d16, static_cast<int16_t>(DOWNSCALE_TAPS[k])));
    };
    const auto two = hn::Set(d16, 2);
    auto t = hn::Zero(d16);
    if constexpr (CHROMA) {
        for (int k = 0; k < 8; ++k)
            t = hn::Add(t, hn::ShiftRight<2>(hn::Add(tap(k), two)));
    } else {
        for (int k = 0; k < 8; k += 2)
            t = hn::Add(t, hn::ShiftRight<2>(hn::Add(hn::Add(tap(k), tap(k + 1)), two)));
    }
    return hn::BitCast(d32, hn::ShiftRight<5>(hn::Add(t, hn::Set(d16, 16))));
}

/// Output columns of one group of blocks (one 32-bit lane per output column).
using DsD8 = hn::ScalableTag<uint8_t>;
using DsD32 = hn::Repartition<int32_t, DsD8>;
using DsVec = hn::Vec<DsD32>;

/// Blocks per group: 16 input bytes per block.
inline int groupBlocks() { return static_cast<int>(hn::Lanes(DsD8())) / 16; }
constexpr int MAX_GROUP = HWY_MAX_BYTES / 16;

/// Vertical step of a group and its 4 output rows at (x0, y0), clamped to 255 by the
/// saturating narrowing; in place where they lie inside the output, else through the
/// dropping block write.
template <bool CHROMA> inline void storeGroup(const DsVec* H, const Plane& out, int x0, int y0) {
    const DsD32 d32;
    const hn::Rebind<uint8_t, DsD32> dOut;
    const int wb = static_cast<int>(hn::Lanes(dOut));
    if (out.inside(x0, y0, wb, OUT)) {
        for (int y = 0; y < OUT; ++y)
            hn::StoreU(hn::DemoteTo(dOut, verticalRow<CHROMA>(d32, H + 4 * y)), dOut, outRow(out, y0 + y) + x0);
        return;
    }
    alignas(64) uint8_t b[OUT * 4 * MAX_GROUP];
    for (int y = 0; y < OUT; ++y)
        hn::StoreU(hn::DemoteTo(dOut, verticalRow<CHROMA>(d32, H + 4 * y)), dOut, b + y * wb);
    out.write<uint8_t>(x0, y0, wb, OUT, b);
}

/// Row schedule of filterPlanar.
template <bool CHROMA> void filterPlanarRow(const Plane& in, const Plane& out, int tx0, int tx1, int ty) {
    const int g = groupBlocks();
    const int wb = 16 * g + 4;
    auto block = [&](int tx) { filterPlanar<CHROMA>(in, out, tx, ty); };
    auto group = [&](int s) {
        const DsD8 d8;
        alignas(64) uint8_t buf[IN * (16 * MAX_GROUP + 4)];
        const uint8_t* rows[IN];
        windowRows(in, 16 * s - 2, 16 * ty - 2, wb, IN, buf, rows);
        DsVec H[IN];
        for (int r = 0; r < IN; ++r) {
            hwy::Prefetch(rows[r] + 4 * wb);
            H[r] = horizontalRow(d8, hn::LoadU(d8, rows[r]), hn::LoadU(d8, rows[r] + 4));
        }
        storeGroup<CHROMA>(H, out, OUT * s, OUT * ty);
    };
    rowSchedule(tx0, tx1, g, block, group);
}

/// downscale4x_NV12Y, row schedule.
void downscale4xNV12YRow(const KernelArgs& args, int tx0, int tx1, int ty) {
    if (!args.plane(0).valid()) {
        for (int tx = tx0; tx < tx1; ++tx)
            plain<DS_NV12_Y>(args, tx, ty);
        return;
    }
    filterPlanarRow<false>(args.plane(0), args.plane(1), tx0, tx1, ty);
}

/// downscale4x_NV12UV, row schedule: the U,V pairs of a group's window rows are split
/// into U and V sample vectors (pairs 4x - 2 .. 4x + 1 and 4x + 2 .. 4x + 5 of column x).
void downscale4xNV12UVRow(const KernelArgs& args, int tx0, int tx1, int ty) {
    const Plane& in = args.chroma(0);
    auto block = [&](int tx) { downscale4xNV12UV(args, tx, ty); };
    if (!in.valid())
        return rowSchedule(tx0, tx1, tx1 - tx0 + 1, block, block);
    const int g = groupBlocks();
    const int wb = 2 * (16 * g + 4);
    auto group = [&](int s) {
        const DsD8 d8;
        alignas(64) uint8_t buf[IN * 2 * (16 * MAX_GROUP + 4)];
        const uint8_t* rows[IN];
        windowRows(in, 2 * (16 * s - 2), 16 * ty - 2, wb, IN, buf, rows);
        DsVec HU[IN], HV[IN];
        for (int r = 0; r < IN; ++r) {
            hwy::Prefetch(rows[r] + 4 * wb); // the same rows four groups on, as the luma form does
            hn::Vec<DsD8> uLo, vLo, uHi, vHi;
            hn::LoadInterleaved2(d8, rows[r], uLo, vLo);
            hn::LoadInterleaved2(d8, rows[r] + 8, uHi, vHi);
            HU[r] = horizontalRow(d8, uLo, uHi);
            HV[r] = horizontalRow(d8, vLo, vHi);
        }
        storeGroup<true>(HU, args.plane(1), OUT * s, OUT * ty);
        storeGroup<true>(HV, args.plane(2), OUT * s, OUT * ty);
    };
    rowSchedule(tx0, tx1, g, block, group);
}

/// downscaleY_4x, row schedule.
void downscaleY4xRow(const KernelArgs& args, int tx0, int tx1, int ty) {
    if (!args.plane(0).valid()) {
        for (int tx = tx0; tx < tx1; ++tx)
            plain<DS_PLANAR_Y>(args, tx, ty);
        return;
    }
    filterPlanarRow<false>(args.plane(0), args.plane(1), tx0, tx1, ty);
}

/// downscaleUV_4x, row schedule.
void downscaleUV4xRow(const KernelArgs& args, int tx0, int tx1, int ty) {
    if (!args.plane(0).valid()) {
        for (int tx = tx0; tx < tx1; ++tx)
            plain<DS_PLANAR_UV>(args, tx, ty);
        return;
    }
    filterPlanarRow<true>(args.plane(0), args.plane(1), tx0, tx1, ty);
}

#endif // ZEL5_DOWNSCALE_SIMD

#if ZEL5_DOWNSCALE_SIMD
constexpr KernelBinding DOWNSCALE_SIMD[] = {
    {DS_NV12_Y, downscale4xNV12Y, downscale4xNV12YRow},
    {DS_NV12_UV, downscale4xNV12UV, downscale4xNV12UVRow},
    {DS_PLANAR_Y, downscaleY4x, downscaleY4xRow},
    {DS_PLANAR_UV, downscaleUV4x, downscaleUV4xRow},
};
#endif

} // namespace

std::span<const KernelBinding> downscaleSimdKernels() {
#if ZEL5_DOWNSCALE_SIMD
    return DOWNSCALE_SIMD;
#else
    return {};
#endif
}

} // namespace zel5::kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#undef ZEL5_DOWNSCALE_SIMD
