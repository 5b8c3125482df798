// SIMD device forms of the spatial kernels, compiled once per instruction-set
// tier (kernels/simd/KernelTier.h picks one per CPU). The block forms are the
// row schedules run over one thread; the row schedules work on whole runs of
// neighbouring active tiles at once.
//
// The filter keeps one block per 16-bit lane: a band of blocks (the blocks
// whose origins share a row) is a row of lanes, block k at column 2k - 2 of
// the run. Each sample row is split into its even and odd columns, so that
// block k's four columns are E[k], O[k], E[k + 1], O[k + 1]; the vertical
// transform runs once per column for the four rows of a band, the horizontal
// one per block. q15 is the rounding fixed-point multiply exactly. A pixel's
// two blocks of one band are summed with one widening multiply-add of (removed
// part, weight) pairs: for output pair m the blocks are m and m + 1, which
// lanes m and m + 1 of the band's arrays hold, so even pairs come from the
// arrays as they are and odd pairs from the arrays one lane on. The sums of
// the two bands of a row meet in 32-bit lanes and the division is the single-
// precision one of the definition.
//
// A run is cut into pieces of at most 256 output samples, whose blocks are
// computed independently (a block at a piece boundary twice, with the same
// result), so that everything a piece needs fits fixed arrays on the stack.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "kernels/spatial/SpatialSimd.cpp"
#include "kernels/simd/SimdTargets.h"

#include "hwy/foreach_target.h" // IWYU pragma: keep
#include "hwy/highway.h"

#include "kernels/ExecModel.h"
#include "kernels/KernelRegistry.h"
#include "kernels/simd/KernelTier.h"
#include "kernels/simd/RowPieces.h"
#include "kernels/spatial/Spatial.h"

#include <algorithm>
#include <cstring>
#include <span>

HWY_BEFORE_NAMESPACE();
namespace zel5::kernels::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

namespace {

#if ZEL5_SIMD_TIER_TARGET

using namespace spatial;

using D16 = hn::ScalableTag<int16_t>;
using DU16 = hn::RebindToUnsigned<D16>;
using D32 = hn::Repartition<int32_t, D16>;
using DF = hn::Repartition<float, D16>;
using V16 = hn::Vec<D16>;
using V32 = hn::Vec<D32>;

/// 16-bit lanes of the widest vector of any tier.
constexpr int MAX_LANES = HWY_MAX_BYTES / 2;
/// Output samples of a piece (even) and the blocks of one of its bands.
constexpr int PIECE = 256;
constexpr int MAX_BLOCKS = PIECE / 2 + 1;
/// Array length: every block and the sample column behind the last, rounded up
/// to whole vectors, and one vector of slack for the loads one lane on.
constexpr int LEN = (MAX_BLOCKS + 1 + MAX_LANES - 1) / MAX_LANES * MAX_LANES + 2 * MAX_LANES;
/// Output pairs of a piece and the 32-bit lanes that hold their even and odd halves.
constexpr int HALF = LEN / 2;

/// The state of one piece of one plane of samples: the band's rows, its blocks
/// and the sums of the rows that the next band completes.
struct Piece {
    int n = 0;      ///< output samples (columns p0 .. p0 + n - 1)
    int rows = 0;   ///< output rows (y0 .. y0 + rows - 1)
    int blocks = 0; ///< blocks per band
    int bands = 0;
    alignas(64) int16_t e[4][LEN]; ///< sample rows split: e[r][m] = s(p0 - 2 + 2m), o[r][m] = s(p0 - 1 + 2m)
    alignas(64) int16_t o[4][LEN];
    alignas(64) int16_t ve[4][LEN]; ///< vertical coefficients of the band, even and odd columns
    alignas(64) int16_t vo[4][LEN];
    alignas(64) int16_t w[LEN];       ///< block weights
    alignas(64) int16_t r[4][4][LEN]; ///< removed part of each block: [row][column][block]
    /// Numerators of the rows the next band completes, per parity of the sample
    /// (E, O) and of the pair (even, odd pairs), and the denominators.
    alignas(64) int32_t num[2][4][HALF];
    alignas(64) int32_t den[2][HALF];
};

/// Lane-wise sums of adjacent products a[2i] b[2i] + a[2i + 1] b[2i + 1], in the natural lane order on every tier.
inline V32 pairSum(V16 a, V16 b) {
    const D32 d32;
    V32 odd = hn::Zero(d32);
    const V32 even = hn::ReorderWidenMulAccumulate(d32, a, b, hn::Zero(d32), odd);
    return hn::RearrangeToOddPlusEven(even, odd);
}

/// The vertical transform of the band whose rows sit in ring slots j .. j + 3.
void verticalPass(Piece& p, int j) {
    const D16 d;
    const int lanes = static_cast<int>(hn::Lanes(d));
    const auto c83 = hn::Set(d, int16_t{83}), c36 = hn::Set(d, int16_t{36}), eight = hn::Set(d, int16_t{8});
    for (int parity = 0; parity < 2; ++parity) {
        int16_t(*src)[LEN] = parity ? p.o : p.e;
        int16_t(*dst)[LEN] = parity ? p.vo : p.ve;
        const int16_t* r0 = src[j & 3];
        const int16_t* r1 = src[(j + 1) & 3];
        const int16_t* r2 = src[(j + 2) & 3];
        const int16_t* r3 = src[(j + 3) & 3];
        for (int m = 0; m <= p.blocks; m += lanes) {
            const auto a = hn::Load(d, r0 + m), b = hn::Load(d, r1 + m), c = hn::Load(d, r2 + m),
                       e = hn::Load(d, r3 + m);
            const auto s0 = hn::Add(a, e), s1 = hn::Add(b, c), d0 = hn::Sub(a, e), d1 = hn::Sub(b, c);
            hn::Store(hn::ShiftLeft<2>(hn::Add(s0, s1)), d, dst[0] + m);
            hn::Store(hn::ShiftRight<4>(hn::Add(hn::Add(hn::Mul(d0, c83), hn::Mul(d1, c36)), eight)), d, dst[1] + m);
            hn::Store(hn::ShiftLeft<2>(hn::Sub(s0, s1)), d, dst[2] + m);
            hn::Store(hn::ShiftRight<4>(hn::Add(hn::Sub(hn::Mul(d0, c36), hn::Mul(d1, c83)), eight)), d, dst[3] + m);
        }
    }
}

/// inverse4 of four lanes' coefficients, in place.
inline void inverseLanes(V16& z0, V16& z1, V16& z2, V16& z3) {
    const D16 d;
    const auto A = hn::Set(d, int16_t{A_Q15}), B = hn::Set(d, int16_t{B_Q15}), one = hn::Set(d, int16_t{1});
    const auto z0r = hn::Add(z0, one);
    const auto h0 = hn::ShiftRight<1>(hn::Add(z0r, z2));
    const auto h1 = hn::ShiftRight<1>(hn::Sub(z0r, z2));
    const auto o0 = hn::Add(hn::MulFixedPoint15(z1, A), hn::MulFixedPoint15(z3, B));
    const auto o1 = hn::Sub(hn::MulFixedPoint15(z1, B), hn::MulFixedPoint15(z3, A));
    z0 = hn::Add(h0, o0);
    z1 = hn::Add(h1, o1);
    z2 = hn::Sub(h1, o1);
    z3 = hn::Sub(h0, o0);
}

/// The blocks of a band: forward horizontal transform, threshold, weight and
/// the inverse of the removed coefficients. Vectors of blocks whose thresholds
/// are all 0 remove nothing and are written as such without their transforms.
void blockPass(Piece& p, const int16_t* thresholds) {
    const D16 d;
    const DU16 du;
    const int lanes = static_cast<int>(hn::Lanes(d));
    const auto A = hn::Set(d, int16_t{A_Q15}), B = hn::Set(d, int16_t{B_Q15}), one = hn::Set(d, int16_t{1});
    // WEIGHT[kept] for kept 1 .. 16 through byte tables of its low and high bytes.
    alignas(16) uint8_t lowBytes[16], highBytes[16];
    for (int i = 0; i < 16; ++i) {
        lowBytes[i] = static_cast<uint8_t>(WEIGHT[size_t(i + 1)] & 0xFF);
        highBytes[i] = static_cast<uint8_t>(WEIGHT[size_t(i + 1)] >> 8);
    }
    const hn::Repartition<uint8_t, D16> d8;
    const auto lowTable = hn::LoadDup128(d8, lowBytes), highTable = hn::LoadDup128(d8, highBytes);
    for (int k = 0; k < p.blocks; k += lanes) {
        const auto t = hn::Load(d, thresholds + k);
        if (hn::AllFalse(d, hn::Gt(t, hn::Zero(d)))) {
            for (auto& row : p.r)
                for (auto& column : row)
                    hn::Store(hn::Zero(d), d, column + k);
            hn::Store(hn::Set(d, int16_t{64}), d, p.w + k);
            continue;
        }
        // kept - 1, counted down from 15 (the mean is never removed): the weight table's index.
        auto keptLess1 = hn::Set(d, int16_t{15});
        for (int v = 0; v < 4; ++v) {
            const auto a = hn::Load(d, p.ve[v] + k), b = hn::Load(d, p.vo[v] + k);
            const auto c = hn::LoadU(d, p.ve[v] + k + 1), e = hn::LoadU(d, p.vo[v] + k + 1);
            // s0 + 1 serves both rounded halves; the mean (row 0, column 0) stays and is not needed.
            const auto s0 = hn::Add(hn::Add(a, e), one), s1 = hn::Add(b, c), d0 = hn::Sub(a, e), d1 = hn::Sub(b, c);
            V16 z[4] = {v == 0 ? hn::Zero(d) : hn::ShiftRight<1>(hn::Add(s0, s1)),
                        hn::Add(hn::MulFixedPoint15(d0, A), hn::MulFixedPoint15(d1, B)),
                        hn::ShiftRight<1>(hn::Sub(s0, s1)),
                        hn::Sub(hn::MulFixedPoint15(d0, B), hn::MulFixedPoint15(d1, A))};
            for (int u = 0; u < 4; ++u) {
                if (v == 0 && u == 0)
                    continue;
                const auto removed = hn::Lt(hn::Abs(z[u]), t);
                z[u] = hn::IfThenElseZero(removed, z[u]);
                keptLess1 = hn::Add(keptLess1, hn::VecFromMask(d, removed));
            }
            // Row v's horizontal inverse waits in the removed-part arrays for the vertical one.
            inverseLanes(z[0], z[1], z[2], z[3]);
            for (int x = 0; x < 4; ++x)
                hn::Store(z[x], d, p.r[v][x] + k);
        }
        // Index kept - 1 in the low byte of each lane, 0x80 (a zero byte) in the high one.
        const auto index = hn::BitCast(d8, hn::Or(hn::BitCast(du, keptLess1), hn::Set(du, uint16_t{0x8000})));
        const auto low = hn::BitCast(du, hn::TableLookupBytesOr0(lowTable, index));
        const auto high = hn::BitCast(du, hn::TableLookupBytesOr0(highTable, index));
        hn::Store(hn::BitCast(d, hn::Or(low, hn::ShiftLeft<8>(high))), d, p.w + k);
        for (int x = 0; x < 4; ++x) {
            V16 g[4];
            for (int v = 0; v < 4; ++v)
                g[v] = hn::Load(d, p.r[v][x] + k);
            inverseLanes(g[0], g[1], g[2], g[3]);
            for (int j = 0; j < 4; ++j)
                hn::Store(g[j], d, p.r[j][x] + k);
        }
    }
}

/// Sums of the band's blocks for one of its rows j and output pairs from m: the
/// numerators of the even samples (E) and odd samples (O) of the even pairs and
/// of the odd pairs.
struct RowSums {
    V32 evenPairsE, oddPairsE, evenPairsO, oddPairsO;
};
inline RowSums rowSums(const Piece& p, int j, int m, V16 w, V16 wNext) {
    const D16 d;
    const int16_t* r0 = p.r[j][0] + m;
    const int16_t* r1 = p.r[j][1] + m;
    const int16_t* r2 = p.r[j][2] + m;
    const int16_t* r3 = p.r[j][3] + m;
    // Even sample 2m: column 2 of block m and column 0 of block m + 1; odd sample: columns 3 and 1.
    return {pairSum(hn::OddEven(hn::Load(d, r0), hn::Load(d, r2)), w),
            pairSum(hn::OddEven(hn::LoadU(d, r0 + 1), hn::LoadU(d, r2 + 1)), wNext),
            pairSum(hn::OddEven(hn::Load(d, r1), hn::Load(d, r3)), w),
            pairSum(hn::OddEven(hn::LoadU(d, r1 + 1), hn::LoadU(d, r3 + 1)), wNext)};
}

/// Whole-valued float lanes (|v| < 2^31) to 32-bit integers. Highway's conversion
/// also mends out-of-range lanes, which these never are; the plain conversion
/// gives the same integers.
inline V32 wholeToInt(hn::Vec<DF> v) {
#if HWY_TARGET == HWY_AVX2
    return V32{_mm256_cvttps_epi32(v.raw)};
#elif HWY_TARGET == HWY_AVX3
    return V32{_mm512_cvttps_epi32(v.raw)};
#elif HWY_TARGET == HWY_SSE4
    return V32{_mm_cvttps_epi32(v.raw)};
#else
    return hn::ConvertTo(D32(), v);
#endif
}

/// correction() of 32-bit lanes.
inline V32 correctionLanes(V32 num, hn::Vec<DF> den8) {
    const DF df;
    return wholeToInt(hn::Floor(hn::Add(hn::Div(hn::ConvertTo(df, num), den8), hn::Set(df, 0.5f))));
}

/// 16-bit lanes in pair order from the even pairs' and the odd pairs' 32-bit lanes.
inline V16 pairOrder(V32 evenPairs, V32 oddPairs) {
    const D16 d;
    return hn::OddEven(hn::BitCast(d, hn::ShiftLeft<16>(oddPairs)), hn::BitCast(d, evenPairs));
}

/// The aggregation of band j: rows 0 and 1 of the band complete output rows
/// 2j - 2 and 2j - 1, rows 2 and 3 start rows 2j and 2j + 1. A finished row goes
/// to out.row(row): whole vectors where out has room for them (Out::ROOM) or
/// where they end inside the piece, the rest through a copy.
template <class Out> void aggregatePass(Piece& p, int j, const Out& out) {
    const D16 d;
    const D32 d32;
    const DF df;
    const DU16 du;
    const int lanes = static_cast<int>(hn::Lanes(d));
    const int pairs = (p.n + 1) / 2;
    const auto ones = hn::Set(d, int16_t{1});
    const auto lo = hn::Set(d, int16_t{0}), hi = hn::Set(d, int16_t{255});
    alignas(64) uint8_t tail[2][PIECE + 2 * MAX_LANES];
    uint8_t* rowOut[2] = {nullptr, nullptr};
    int tailStart[2] = {p.n, p.n};
    for (int k = 0; k < 2; ++k) {
        const int row = 2 * j - 2 + k;
        if (row >= 0 && row < p.rows)
            rowOut[k] = out.row(row);
    }
    for (int m = 0; m < pairs; m += lanes) {
        const auto w = hn::Load(d, p.w + m), wNext = hn::LoadU(d, p.w + m + 1);
        const auto denEven = pairSum(w, ones), denOdd = pairSum(wNext, ones);
        const int h = m / 2;
        for (int k = 0; k < 2; ++k) {
            if (rowOut[k] != nullptr) { // completed by rows 0 and 1 of this band
                const RowSums s = rowSums(p, k, m, w, wNext);
                const auto dE = hn::ConvertTo(df, hn::ShiftLeft<3>(hn::Add(denEven, hn::Load(d32, p.den[0] + h))));
                const auto dO = hn::ConvertTo(df, hn::ShiftLeft<3>(hn::Add(denOdd, hn::Load(d32, p.den[1] + h))));
                const auto qE = pairOrder(correctionLanes(hn::Add(s.evenPairsE, hn::Load(d32, p.num[k][0] + h)), dE),
                                          correctionLanes(hn::Add(s.oddPairsE, hn::Load(d32, p.num[k][1] + h)), dO));
                const auto qO = pairOrder(correctionLanes(hn::Add(s.evenPairsO, hn::Load(d32, p.num[k][2] + h)), dE),
                                          correctionLanes(hn::Add(s.oddPairsO, hn::Load(d32, p.num[k][3] + h)), dO));
                // The samples of output pair m are e[m + 1] and o[m + 1] of the row (window row 2j + k).
                const int slot = (2 * j + k) & 3;
                const auto se = hn::Min(hn::Max(hn::Sub(hn::LoadU(d, p.e[slot] + m + 1), qE), lo), hi);
                const auto so = hn::Min(hn::Max(hn::Sub(hn::LoadU(d, p.o[slot] + m + 1), qO), lo), hi);
                const auto bytes = hn::Or(hn::BitCast(du, se), hn::ShiftLeft<8>(hn::BitCast(du, so)));
                const bool whole = Out::ROOM || 2 * (m + lanes) <= p.n;
                if (!whole && tailStart[k] == p.n)
                    tailStart[k] = 2 * m;
                hn::StoreU(bytes, du, reinterpret_cast<uint16_t*>((whole ? rowOut[k] : tail[k]) + 2 * m));
            }
            if (2 * j + k < p.rows) { // started by rows 2 and 3
                const RowSums s = rowSums(p, 2 + k, m, w, wNext);
                hn::Store(s.evenPairsE, d32, p.num[k][0] + h);
                hn::Store(s.oddPairsE, d32, p.num[k][1] + h);
                hn::Store(s.evenPairsO, d32, p.num[k][2] + h);
                hn::Store(s.oddPairsO, d32, p.num[k][3] + h);
            }
        }
        // The denominators are the band's for both of its row pairs; stored after the rows used the last band's.
        hn::Store(denEven, d32, p.den[0] + h);
        hn::Store(denOdd, d32, p.den[1] + h);
    }
    for (int k = 0; k < 2; ++k)
        if (rowOut[k] != nullptr && tailStart[k] < p.n)
            std::memcpy(rowOut[k] + tailStart[k], tail[k] + tailStart[k], static_cast<size_t>(p.n - tailStart[k]));
}

/// The blocks and bands of a piece of n samples by rows rows.
void shapePiece(Piece& p, int n, int rows) {
    p.n = n;
    p.rows = rows;
    p.blocks = (n - 1) / 2 + 2;
    p.bands = (rows - 1) / 2 + 2;
}

/// Filters one piece shaped by shapePiece: load(r, e, o) fills window row r
/// (output row r - 2) split into even and odd columns, t holds every band's
/// block thresholds and out.row(row) is where each output row's samples go.
template <class Load, class Out> void filterPiece(Piece& p, const int16_t (*t)[LEN], Load load, const Out& out) {
    for (int j = 0; j < p.bands; ++j) {
        for (int r = j == 0 ? 0 : 2; r < 4; ++r)
            load(2 * j + r, p.e[(2 * j + r) & 3], p.o[(2 * j + r) & 3]);
        verticalPass(p, 2 * j);
        blockPass(p, t[j]);
        aggregatePass(p, j, out);
    }
}

/// Gives the lanes of a piece's arrays that no piece writes defined values: the
/// vectors over the last blocks of a band reach into them. Their samples then
/// only ever hold pixel values and their weights block weights (at least 64),
/// so every value a lane computes stays inside the definition's bounds and no
/// denominator is 0.
void clearPiece(Piece& p) {
    std::memset(p.e, 0, sizeof p.e);
    std::memset(p.o, 0, sizeof p.o);
    std::memset(p.num, 0, sizeof p.num);
    std::memset(p.den, 0, sizeof p.den);
    std::fill(std::begin(p.w), std::end(p.w), int16_t{64});
}

/// Grid row with edge replication as 16-bit lanes: g[i] = grid(c0 - 1 + i, row), i < count (and 0 up to a whole vector after).
void gridRow(const Plane& grid, int row, int c0, int count, int16_t* g) {
    const D16 d;
    const hn::Rebind<uint8_t, D16> d8;
    const int lanes = static_cast<int>(hn::Lanes(d));
    alignas(64) uint8_t bytes[LEN + MAX_LANES] = {};
    readRowSegment(grid, row, c0 - 1, count, bytes);
    for (int i = 0; i < count; i += lanes)
        hn::Store(hn::BitCast(d, hn::PromoteTo(hn::RebindToUnsigned<D16>(), hn::LoadU(d8, bytes + i))), d, g + i);
}

/// Bands of a piece: 9 for a 16-row luma tile row, 5 for an 8-row chroma one.
/// (The thresholds of a piece's segments are stored one after the other, each
/// from its own first block on; a segment's vectors may reach past its blocks
/// into the next segment's, which are stored after it.)
constexpr int MAX_BANDS = LUMA_TILE / 2 + 1;

/// Thresholds of every band of a piece whose blocks take half-resolution cells
/// cx0 + k (luma, cx0 even) or cx0 + 2k (chroma) in rows cy0 + j (luma) or
/// cy0 + 2j (chroma): the upscale of the grid times the factor. The horizontal
/// step is taken once per grid row the bands read.
void pieceThresholds(const Plane& grid, bool chroma, int cx0, int cy0, int blocks, int bands, int k, int16_t (*t)[LEN],
                     int offset) {
    const D16 d;
    const int lanes = static_cast<int>(hn::Lanes(d));
    const auto three = hn::Set(d, int16_t{3}), one = hn::Set(d, int16_t{1}), four = hn::Set(d, int16_t{4});
    const auto factor = hn::Set(d, static_cast<int16_t>(k)), eight = hn::Set(d, int16_t{8});
    // Luma blocks 2i and 2i + 1 read grid column c0 + i and its left or right
    // neighbour (even and odd cells); chroma block k reads c0 + k and its left one.
    const int c0 = cx0 >> 1;
    const int columns = chroma ? blocks : blocks / 2 + 1;
    const int count = columns + 2;
    // Grid rows cy >> 1 and their neighbours: at most 7 rows from cyFirst >> 1 - 1.
    const int cyLast = chroma ? cy0 + 2 * (bands - 1) : cy0 + bands - 1;
    const int rFirst = (cy0 >> 1) - 1, rLast = (cyLast >> 1) + 1;
    constexpr int MAX_ROWS = MAX_BANDS / 2 + 3;
    alignas(64) int16_t h[2][MAX_ROWS][LEN]; // horizontal step: even and odd cells
    alignas(64) int16_t g[LEN + MAX_LANES];
    for (int r = rFirst; r <= rLast; ++r) {
        gridRow(grid, r, c0, count, g);
        for (int i = 0; i < columns; i += lanes) {
            const auto mid = hn::Mul(hn::LoadU(d, g + i + 1), three);
            hn::Store(hn::ShiftRight<1>(hn::Add(hn::Add(mid, hn::LoadU(d, g + i)), one)), d, h[0][r - rFirst] + i);
            if (!chroma)
                hn::Store(hn::ShiftRight<1>(hn::Add(hn::Add(mid, hn::LoadU(d, g + i + 2)), one)), d,
                          h[1][r - rFirst] + i);
        }
    }
    for (int j = 0; j < bands; ++j) {
        const int cy = chroma ? cy0 + 2 * j : cy0 + j;
        const int near = (cy >> 1) - rFirst, other = (cy & 1) ? near + 1 : near - 1;
        const auto threshold = [&](const int16_t* hn0, const int16_t* ho0, int i) {
            const auto s =
                hn::ShiftRight<3>(hn::Add(hn::Add(hn::Mul(hn::Load(d, hn0 + i), three), hn::Load(d, ho0 + i)), four));
            return hn::ShiftRight<4>(hn::Add(hn::Mul(s, factor), eight));
        };
        if (chroma) {
            for (int i = 0; i < blocks; i += lanes)
                hn::StoreU(threshold(h[0][near], h[0][other], i), d, t[j] + offset + i);
            continue;
        }
        for (int i = 0; 2 * i < blocks; i += lanes)
            hn::StoreInterleaved2(threshold(h[0][near], h[0][other], i), threshold(h[1][near], h[1][other], i), d,
                                  t[j] + offset + 2 * i);
    }
}

/// Where a piece's output rows go: rows of a plane from the piece's first
/// sample (in place, only its own samples), or rows of a buffer with room for
/// whole vectors past the piece.
struct PlaneRows {
    uint8_t* first;
    size_t pitch;
    static constexpr bool ROOM = false;
    uint8_t* row(int r) const { return first + static_cast<size_t>(r) * pitch; }
};
struct ChannelRows {
    uint8_t (*rows)[PIECE + 2 * MAX_LANES];
    static constexpr bool ROOM = true;
    uint8_t* row(int r) const { return rows[r]; }
};

/// Whether each tile tx0 .. tx1 - 1 of row ty has a non-zero cell in its strength
/// window: the OR of the window's 7 grid rows, then of each tile's 7 columns.
void activeTiles(const Plane& grid, int tx0, int tx1, int ty, bool* active) {
    const hn::ScalableTag<uint8_t> d8;
    const int lanes = static_cast<int>(hn::Lanes(d8));
    constexpr int CHUNK = 4 * 256; // grid columns of 256 tiles
    alignas(64) uint8_t any[CHUNK + 8 + HWY_MAX_BYTES];
    alignas(64) uint8_t row[CHUNK + 8 + HWY_MAX_BYTES];
    for (int s = tx0; s < tx1; s += 256) {
        const int e = std::min(tx1, s + 256);
        const int c0 = 4 * s - 1, n = 4 * (e - s) + 6;
        std::memset(any, 0, sizeof any);
        for (int r = 4 * ty - 1; r <= 4 * ty + 5; ++r) {
            readRowSegment(grid, r, c0, n, row);
            for (int i = 0; i < n; i += lanes)
                hn::Store(hn::Or(hn::Load(d8, any + i), hn::LoadU(d8, row + i)), d8, any + i);
        }
        for (int tx = s; tx < e; ++tx) {
            // Window columns 4 (tx - s) .. + 6 of the chunk: 7 bytes of an 8-byte word.
            uint64_t word;
            std::memcpy(&word, any + 4 * (tx - s), 8);
            active[tx - tx0] = (word & 0x00FFFFFFFFFFFFFFull) != 0;
        }
    }
}

constexpr int MAX_ROW_TILES = 1024;

/// Runs fn(a, b) for every maximal run a .. b - 1 of active tiles of tx0 .. tx1 - 1.
template <class Fn> void activeRuns(const Plane& grid, int tx0, int tx1, int ty, Fn fn) {
    for (int s = tx0; s < tx1; s += MAX_ROW_TILES) {
        const int e = std::min(tx1, s + MAX_ROW_TILES);
        bool active[MAX_ROW_TILES] = {};
        activeTiles(grid, s, e, ty, active);
        for (int a = s; a < e;) {
            if (!active[a - s]) {
                ++a;
                continue;
            }
            int b = a;
            while (b < e && active[b - s])
                ++b;
            fn(a, b);
            a = b;
        }
    }
}

/// A run of active tiles (or a part of a long one) inside a piece: samples x ..
/// x + n - 1 of the plane row (write of them inside the plane) at piece samples
/// off .. off + n - 1, with its own 2 samples of halo on either side. Each
/// segment's blocks are the piece's from off / 2 on; the one block between two
/// segments mixes both and is never used.
struct Segment {
    int x;
    int n;
    int write;
    int off;
};
constexpr int MAX_SEGMENTS = PIECE / 8;

/// Packs the runs of active tiles of a tile row into pieces: segments of tile
/// samples each (tiles of tile samples, the plane planeSamples wide) one after
/// the other while they fit, and calls piece(segments, count, n) with n the
/// piece's samples, halos between segments included. Sparse tiles then share
/// the vectors of one piece.
template <class Fn> void packPieces(const Plane& grid, int tx0, int tx1, int ty, int tile, int planeSamples, Fn piece) {
    Segment segments[MAX_SEGMENTS];
    int count = 0, used = 0; // used: piece samples so far, halos between segments included
    const auto flush = [&] {
        if (count > 0)
            piece(segments, count, used);
        count = used = 0;
    };
    activeRuns(grid, tx0, tx1, ty, [&](int a, int b) {
        for (int x = tile * a; x < tile * b && x < planeSamples; x += PIECE) {
            // Samples past the plane are not computed, but for one to keep the count even.
            const int n = std::min({PIECE, tile * b - x, (planeSamples - x + 1) & ~1});
            const int need = count == 0 ? n : n + 4;
            if (count == MAX_SEGMENTS || used + need > PIECE)
                flush();
            const int off = count == 0 ? 0 : used + 4;
            segments[count++] = {x, n, std::min(n, planeSamples - x), off};
            used = off + n;
        }
    });
    flush();
}

/// A row of samples of a piece: plane row y, samples x - 2 .. of each segment at
/// piece bytes (off) * bytesPerSample, assembled in bytes (which has room for
/// reach bytes); in place when the piece is one segment whose vectors stay inside the row.
const uint8_t* pieceRow(const Plane& src, int y, const Segment* segments, int count, int bytesPerSample, int reach,
                        uint8_t* bytes) {
    const Segment& first = segments[0];
    const int xb = bytesPerSample * (first.x - 2);
    if (count == 1 && xb >= 0 && xb + reach <= src.widthBytes)
        return src.row(src.clampRow(y)) + xb;
    int end = 0;
    for (int i = 0; i < count; ++i) {
        const Segment& g = segments[i];
        const int at = bytesPerSample * g.off;
        // The gap between segments (the 4 samples their halos take) is filled by the halos themselves.
        readRowSegment(src, y, bytesPerSample * (g.x - 2), bytesPerSample * (g.n + 4), bytes + at);
        end = at + bytesPerSample * (g.n + 4);
    }
    std::memset(bytes + end, 0, static_cast<size_t>(std::max(0, reach - end)));
    return bytes;
}

/// Thresholds of every band of every segment of a piece.
void segmentThresholds(const Plane& grid, bool chroma, int y0, const Segment* segments, int count, int bands, int k,
                       int16_t (*t)[LEN]) {
    for (int i = 0; i < count; ++i) {
        const Segment& g = segments[i];
        // Block i of a segment has its origin at sample x - 2 + 2i: luma cell x / 2 + i, chroma cell x + 2i.
        pieceThresholds(grid, chroma, chroma ? g.x : g.x / 2, chroma ? y0 : y0 / 2, g.n / 2 + 1, bands, k, t,
                        g.off / 2);
    }
}

/// Output rows of a piece of several segments: whole vectors into rows with room, copied to each segment's samples.
struct PieceRows {
    uint8_t (*rows)[PIECE + 2 * MAX_LANES];
    static constexpr bool ROOM = true;
    uint8_t* row(int r) const { return rows[r]; }
};

/// spatial_dct4_y over tiles (tx0 .. tx1 - 1, ty).
void dct4YRow(const KernelArgs& args, int tx0, int tx1, int ty) {
    const Plane& src = args.plane(0);
    const Plane& grid = args.plane(1);
    const Plane& dst = args.plane(2);
    if (!src.valid() || !grid.valid() || !dst.valid())
        return;
    const int k = thresholdFactor(args.i32(3));
    const int y0 = LUMA_TILE * ty;
    const int rows = std::min(LUMA_TILE, dst.height - y0);
    if (rows <= 0)
        return;
    Piece p;
    bool cleared = false;
    packPieces(grid, tx0, tx1, ty, LUMA_TILE, dst.widthBytes, [&](const Segment* segments, int count, int n) {
        if (!cleared) {
            clearPiece(p);
            cleared = true;
        }
        shapePiece(p, n, rows);
        alignas(64) int16_t t[MAX_BANDS][LEN];
        segmentThresholds(grid, false, y0, segments, count, p.bands, k, t);
        const auto load = [&](int r, int16_t* e, int16_t* o) {
            const DU16 du;
            const D16 d;
            const int lanes = static_cast<int>(hn::Lanes(du));
            alignas(64) uint8_t bytes[2 * LEN];
            const uint8_t* row = pieceRow(src, y0 - 2 + r, segments, count, 1, 2 * (p.blocks + lanes), bytes);
            for (int m = 0; m <= p.blocks; m += lanes) {
                const auto v = hn::LoadU(du, reinterpret_cast<const uint16_t*>(row + 2 * m));
                hn::Store(hn::BitCast(d, hn::And(v, hn::Set(du, uint16_t{0xFF}))), d, e + m);
                hn::Store(hn::BitCast(d, hn::ShiftRight<8>(v)), d, o + m);
            }
        };
        if (count == 1) {
            filterPiece(p, t, load, PlaneRows{outRow(dst, y0) + segments[0].x, static_cast<size_t>(dst.pitch)});
            return;
        }
        alignas(64) uint8_t out[LUMA_TILE][PIECE + 2 * MAX_LANES];
        filterPiece(p, t, load, PieceRows{out});
        for (int row = 0; row < rows; ++row)
            for (int i = 0; i < count; ++i)
                std::memcpy(outRow(dst, y0 + row) + segments[i].x, out[row] + segments[i].off,
                            static_cast<size_t>(segments[i].write));
    });
}

/// spatial_dct4_y: one tile through the row schedule.
void dct4Y(const KernelArgs& args, int tx, int ty) { dct4YRow(args, tx, tx + 1, ty); }

/// spatial_dct4_uv over tiles (tx0 .. tx1 - 1, ty): U, then V of each piece, then both interleaved.
void dct4UVRow(const KernelArgs& args, int tx0, int tx1, int ty) {
    const Plane& src = args.chroma(0);
    const Plane& grid = args.plane(1);
    const Plane& dst = args.chroma(2);
    if (!src.valid() || !grid.valid() || !dst.valid())
        return;
    const int k = thresholdFactor(args.i32(3));
    const int y0 = CHROMA_TILE * ty;
    const int rows = std::min(CHROMA_TILE, dst.height - y0);
    if (rows <= 0)
        return;
    Piece p;
    bool cleared = false;
    packPieces(grid, tx0, tx1, ty, CHROMA_TILE, dst.widthBytes / 2, [&](const Segment* segments, int count, int n) {
        if (!cleared) {
            clearPiece(p);
            cleared = true;
        }
        shapePiece(p, n, rows);
        alignas(64) int16_t t[MAX_BANDS][LEN];
        segmentThresholds(grid, true, y0, segments, count, p.bands, k, t);
        alignas(64) uint8_t channel[2][CHROMA_TILE][PIECE + 2 * MAX_LANES];
        for (int ch = 0; ch < 2; ++ch) {
            const auto load = [&](int r, int16_t* e, int16_t* o) {
                // Samples of the channel are every other byte: 4 bytes per even and odd column pair.
                const D16 d;
                const hn::Rebind<uint8_t, D16> d8;
                const hn::RebindToUnsigned<D16> du;
                const int lanes = static_cast<int>(hn::Lanes(d));
                alignas(64) uint8_t bytes[4 * LEN];
                const uint8_t* row = pieceRow(src, y0 - 2 + r, segments, count, 2, 4 * (p.blocks + lanes), bytes);
                for (int m = 0; m <= p.blocks; m += lanes) {
                    hn::Vec<decltype(d8)> u0, v0, u1, v1;
                    hn::LoadInterleaved4(d8, row + 4 * m, u0, v0, u1, v1);
                    hn::Store(hn::BitCast(d, hn::PromoteTo(du, ch ? v0 : u0)), d, e + m);
                    hn::Store(hn::BitCast(d, hn::PromoteTo(du, ch ? v1 : u1)), d, o + m);
                }
            };
            filterPiece(p, t, load, ChannelRows{channel[ch]});
        }
        const hn::ScalableTag<uint8_t> d8;
        const int lanes8 = static_cast<int>(hn::Lanes(d8));
        for (int row = 0; row < rows; ++row) {
            alignas(64) uint8_t pairs[2 * (PIECE + 2 * MAX_LANES)];
            for (int i = 0; i < n; i += lanes8)
                hn::StoreInterleaved2(hn::Load(d8, channel[0][row] + i), hn::Load(d8, channel[1][row] + i), d8,
                                      pairs + 2 * i);
            for (int i = 0; i < count; ++i)
                std::memcpy(outRow(dst, y0 + row) + 2 * segments[i].x, pairs + 2 * segments[i].off,
                            static_cast<size_t>(2 * segments[i].write));
        }
    });
}

/// spatial_dct4_uv: one tile through the row schedule.
void dct4UV(const KernelArgs& args, int tx, int ty) { dct4UVRow(args, tx, tx + 1, ty); }

/// spatial_strength over blocks (tx0 .. tx1 - 1, ty): each of the band's rows
/// once across the blocks, in 32-bit lanes with the tables widened to 32 bits
/// and gathered; a vector of cells all at or past the cap is 0 without a lookup.
void strengthRow(const KernelArgs& args, int tx0, int tx1, int ty) {
    const Plane& rs = args.plane(0);
    const Plane& y4 = args.plane(1);
    const Plane& tables = args.plane(2);
    const Plane& sY = args.plane(3);
    const Plane& sC = args.plane(4);
    if (!rs.valid() || !y4.valid() || !sY.valid() || !sC.valid())
        return;
    // Entries past the end of a short buffer read as 0: a linear buffer has no edge to replicate.
    alignas(64) int32_t table[TABLES_SIZE] = {};
    const int entries = tables.valid() ? std::min(TABLES_SIZE, tables.widthBytes / 2) : 0;
    for (int i = 0; i < entries; ++i) {
        uint16_t v;
        std::memcpy(&v, tables.data + 2 * i, 2);
        table[i] = v;
    }
    // Only 0 .. 256 of the cap matter for 8-bit recursive similarities.
    const int32_t minY = args.i32(5), minC = args.i32(6), cap = std::clamp(args.i32(7), 0, 256);
    const D32 d32;
    const hn::RebindToUnsigned<D32> du32;
    const hn::Rebind<uint8_t, D32> d8;
    const int lanes = static_cast<int>(hn::Lanes(d32));
    const int x0 = tx0 * STRENGTH_BLOCK_W;
    const int cells = (tx1 - tx0) * STRENGTH_BLOCK_W;
    const int rows = std::min(STRENGTH_BLOCK_H, std::min(sY.height, sC.height) - ty * STRENGTH_BLOCK_H);
    constexpr int CHUNK = 512;
    alignas(64) uint8_t r[CHUNK + MAX_LANES], b[CHUNK + MAX_LANES], oy[CHUNK + MAX_LANES], oc[CHUNK + MAX_LANES];
    const auto capLess1 = hn::Set(d32, cap - 1), minYV = hn::Set(d32, minY), minCV = hn::Set(d32, minC);
    const auto bias = hn::Set(du32, 2048u);
    const auto top = hn::Set(d32, 255);
    const auto cell = [&](hn::Vec<D32> sigma, hn::Vec<D32> f, hn::Vec<D32> minimum) {
        // The product of two 16-bit entries fits 32 unsigned bits.
        const auto s = hn::BitCast(
            d32, hn::ShiftRight<12>(hn::Add(hn::Mul(hn::BitCast(du32, sigma), hn::BitCast(du32, f)), bias)));
        return hn::IfThenZeroElse(hn::Lt(s, minimum), hn::Min(s, top));
    };
    for (int k = 0; k < rows; ++k) {
        const int y = ty * STRENGTH_BLOCK_H + k;
        for (int c = 0; c < cells; c += CHUNK) {
            const int n = std::min(CHUNK, cells - c);
            readRowSegment(rs, y, x0 + c, n, r);
            readRowSegment(y4, y, x0 + c, n, b);
            for (int i = 0; i < n; i += lanes) {
                const auto rv = hn::BitCast(d32, hn::PromoteTo(du32, hn::LoadU(d8, r + i)));
                const auto past = hn::Gt(rv, capLess1);
                if (hn::AllTrue(d32, past)) {
                    hn::StoreU(hn::Zero(d8), d8, oy + i);
                    hn::StoreU(hn::Zero(d8), d8, oc + i);
                    continue;
                }
                const auto bv = hn::BitCast(d32, hn::PromoteTo(du32, hn::LoadU(d8, b + i)));
                const auto f = hn::IfThenZeroElse(past, hn::GatherIndex(d32, table + RESIDUAL_TABLE, rv));
                const auto ly = cell(hn::GatherIndex(d32, table + LUMA_SIGMA_TABLE, bv), f, minYV);
                const auto lc = cell(hn::GatherIndex(d32, table + CHROMA_SIGMA_TABLE, bv), f, minCV);
                hn::StoreU(hn::DemoteTo(d8, ly), d8, oy + i);
                hn::StoreU(hn::DemoteTo(d8, lc), d8, oc + i);
            }
            sY.writeBytes(x0 + c, y, n, 1, oy);
            sC.writeBytes(x0 + c, y, n, 1, oc);
        }
    }
}

/// spatial_strength: one block through the row schedule.
void strength(const KernelArgs& args, int tx, int ty) { strengthRow(args, tx, tx + 1, ty); }

constexpr KernelBinding SPATIAL_SIMD[] = {
    {"spatial_strength", strength, strengthRow},
    {"spatial_dct4_y", dct4Y, dct4YRow},
    {"spatial_dct4_uv", dct4UV, dct4UVRow},
};

#endif

} // namespace

std::span<const KernelBinding> spatialSimdKernels() {
#if ZEL5_SIMD_TIER_TARGET
    return SPATIAL_SIMD;
#else
    return {};
#endif
}

} // namespace zel5::kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();
