// SIMD device forms of the 4x downscale filters (the NV12 ones of the
// similarity stage and the planar ones of the legacy stage) and of the
// similarity-grid kernels, compiled once per instruction-set tier. Most also
// have a row schedule (see "Row schedules" below) that computes neighbouring
// blocks of a thread row together with full-width vectors.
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
#define HWY_TARGET_INCLUDE "kernels/similarity/SimilaritySimd.cpp"
#include "kernels/simd/SimdTargets.h"

#include "hwy/foreach_target.h" // IWYU pragma: keep
#include "hwy/cache_control.h"
#include "hwy/highway.h"

#include "kernels/ExecModel.h"
#include "kernels/KernelRegistry.h"
#include "kernels/similarity/LoglikelihoodBlock.h"
#include "kernels/similarity/Similarity.h"
#include "kernels/simd/KernelTier.h"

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

// Pieces of the row schedules.

/// Bytes wb of row y at byte column xb with the plane's edge replication: row y
/// clamped, the columns inside copied, the others replicated per element. A
/// plane without a surface behind it (an argument bound as something else)
/// reads as zeros, as block reads do.
inline void readRowSegment(const Plane& p, int y, int xb, int wb, uint8_t* dst) {
    if (!p.valid()) {
        std::memset(dst, 0, static_cast<size_t>(wb));
        return;
    }
    const uint8_t* src = p.row(p.clampRow(y));
    const int c0 = std::clamp(-xb, 0, wb);
    const int c1 = std::clamp(p.widthBytes - xb, c0, wb);
    for (int c = 0; c < c0; ++c)
        dst[c] = src[p.clampByte(xb + c)];
    std::memcpy(dst + c0, src + xb + c0, static_cast<size_t>(c1 - c0));
    for (int c = c1; c < wb; ++c)
        dst[c] = src[p.clampByte(xb + c)];
}

/// How far ahead along its rows a window fetches.
constexpr int WINDOW_PREFETCH_BYTES = 768;

/// The n rows of a window of wb bytes at (xb, yb), as the edge-replicating block read
/// returns them: pointers into the plane where the columns lie inside it, else rows of buf.
inline void windowRows(const Plane& in, int xb, int yb, int wb, int n, uint8_t* buf, const uint8_t** rows) {
    const bool inside = xb >= 0 && xb + wb <= in.widthBytes;
    for (int r = 0; r < n; ++r) {
        if (inside) {
            rows[r] = in.row(in.clampRow(yb + r)) + xb;
            // A group reads dozens of rows of several planes at once, more
            // streams than the hardware prefetchers follow once the planes
            // no longer fit in the core's cache: fetch a few groups ahead.
            __builtin_prefetch(rows[r] + WINDOW_PREFETCH_BYTES);
        } else {
            readRowSegment(in, yb + r, xb, wb, buf + r * wb);
            rows[r] = buf + r * wb;
        }
    }
}

/// Runs group(s) for groups of g blocks s .. s + g - 1 covering tx0 .. tx1 - 1 (the last
/// group moved back to end at tx1, so that some blocks of the piece are computed twice;
/// they write the same values), or block(tx) for each block of a piece shorter than g.
template <class Block, class Group> inline void rowSchedule(int tx0, int tx1, int g, Block block, Group group) {
    if (tx1 - tx0 < g) {
        for (int tx = tx0; tx < tx1; ++tx)
            block(tx);
        return;
    }
    for (int s = tx0; s < tx1; s += g)
        group(std::min(s, tx1 - g));
}

/// Runs group(x) for groups of q output columns x .. x + q - 1 covering the columns of
/// blocks tx0 .. tx1 - 1 (blocks of b columns; the last group moved back to end with
/// them), or block(tx) for each block when they are fewer than q columns.
template <class Block, class Group>
inline void columnSchedule(int tx0, int tx1, int b, int q, Block block, Group group) {
    const int c0 = b * tx0, c1 = b * tx1;
    if (c1 - c0 < q) {
        for (int tx = tx0; tx < tx1; ++tx)
            block(tx);
        return;
    }
    for (int x = c0; x < c1; x += q)
        group(std::min(x, c1 - q));
}

/// Row y of a plane the kernel writes (the views are const, the pixels are not).
inline uint8_t* outRow(const Plane& p, int y) { return p.data + static_cast<size_t>(y) * p.pitch; }

/// Writes n rows of wb bytes (rows of src, wb apart) at byte column xb, row y: in place
/// where they lie inside the plane, else through the dropping block write.
inline void storeRows(const Plane& p, int xb, int y, int wb, int n, const uint8_t* src) {
    if (!p.inside(xb, y, wb, n))
        return p.writeBytes(xb, y, wb, n, src);
    for (int r = 0; r < n; ++r)
        std::memcpy(outRow(p, y + r) + xb, src + r * wb, static_cast<size_t>(wb));
}

#if ZEL5_SIMD_TIER_TARGET
/// The plain form of a kernel, looked up once.
template <const char* NAME> void plain(const KernelArgs& args, int tx, int ty) {
    static const KernelFn fn = findPlainKernel(NAME);
    fn(args, tx, ty);
}
#endif

#if ZEL5_DOWNSCALE_SIMD

constexpr int OUT = 4;       // output block side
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
template <bool CHROMA> inline void filterWindow(const __m128i* lo, const __m128i* hi, const Plane& out, int x0,
                                                int y0) {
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
        uLo[r] = _mm_unpacklo_epi64(a, b);                          // U 0 .. 15
        vLo[r] = _mm_unpackhi_epi64(a, b);                          // V 0 .. 15
        uHi[r] = _mm_alignr_epi8(c, uLo[r], 4);                     // U 4 .. 19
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
    return DOWNSCALE_TAPS[k] | DOWNSCALE_TAPS[k + 1] << 8 | DOWNSCALE_TAPS[k + 2] << 16 |
           DOWNSCALE_TAPS[k + 3] << 24;
}

/// downscaleHorizontal for consecutive output columns: lo holds the samples 4x - 2 ..
/// 4x + 1 of every column x, hi the samples 4x + 2 .. 4x + 5; one result per 32-bit lane.
template <class D8>
inline hn::Vec<hn::Repartition<int32_t, D8>> horizontalRow(D8 d8, hn::Vec<D8> lo, hn::Vec<D8> hi) {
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
        const auto b = hn::ShiftRight<4>(
            hn::Add(hn::Sub(hn::Mul(dU, hn::Set(d, -6)), hn::Mul(dV, hn::Set(d, 11))), k8));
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
            sums[r] = hn::Add(hn::Add(hn::PromoteTo(d, hn::LoadU(d8, rows[r])), hn::PromoteTo(d, hn::LoadU(d8, rows[r] + 1))),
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
            const auto wb = widen(hn::ShiftRight<4>(
                hn::Add(hn::Sub(hn::Mul(dU, hn::Set(dc, -6)), hn::Mul(dV, hn::Set(dc, 11))), k8)));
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
    int rightShift = 0; ///< brightness class: rounding right shift, or
    int leftShift = 0;  ///< left shift (brightnessClass's bounds)
    bool narrow = true; ///< similarity products fit 32 bits for every class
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
    const auto l = hn::Min(hn::And(hn::IfThenElseZero(q < hn::Zero(d), hn::Neg(q)), hn::Set(d, 0xffff)),
                           hn::Set(d, 4095));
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
        const auto ok = validLanes(hn::PromoteTo(d, hn::LoadU(du16, box + i)), hn::PromoteTo(d, hn::LoadU(du16, dev + i)),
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

constexpr KernelBinding SIMILARITY_SIMD[] = {
#if ZEL5_DOWNSCALE_SIMD
    {DS_NV12_Y, downscale4xNV12Y, downscale4xNV12YRow},
    {DS_NV12_UV, downscale4xNV12UV, downscale4xNV12UVRow},
    {DS_PLANAR_Y, downscaleY4x, downscaleY4xRow},
    {DS_PLANAR_UV, downscaleUV4x, downscaleUV4xRow},
#endif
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

std::span<const KernelBinding> similaritySimdKernels() {
#if ZEL5_SIMD_TIER_TARGET
    return SIMILARITY_SIMD;
#else
    return {};
#endif
}

} // namespace zel5::kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#undef ZEL5_DOWNSCALE_SIMD
#undef ZEL5_LLH_ROW

#if HWY_ONCE
namespace zel5::kernels {

namespace {
const TierForms SIMILARITY_TIERS[] = {
    {"emu128", HWY_CHOOSE_FALLBACK(similaritySimdKernels)},
    {"sse4", HWY_CHOOSE_SSE4(similaritySimdKernels)},
    {"avx2", HWY_CHOOSE_AVX2(similaritySimdKernels)},
    {"avx3", HWY_CHOOSE_AVX3(similaritySimdKernels)},
};
} // namespace

/// \brief SIMD forms of the similarity family (and the planar downscale filters) per compiled tier.
std::span<const TierForms> similaritySimdTiers() { return SIMILARITY_TIERS; }

} // namespace zel5::kernels
#endif
