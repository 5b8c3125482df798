// SIMD device forms of the 4x downscale filters (the NV12 ones of the
// similarity stage and the planar ones of the legacy stage), compiled once per
// instruction-set tier. Each works on exactly the block of its plain form: the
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
#include "hwy/highway.h"

#include "kernels/ExecModel.h"
#include "kernels/KernelRegistry.h"
#include "kernels/similarity/Similarity.h"
#include "kernels/simd/KernelTier.h"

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

#if ZEL5_DOWNSCALE_SIMD

constexpr int OUT = 4;       // output block side
constexpr int IN = 4 * OUT + 4; // input window side: the block and two samples beyond on every side

/// Row y of a plane the kernel writes (the views are const, the pixels are not).
inline uint8_t* outRow(const Plane& p, int y) { return p.data + static_cast<size_t>(y) * p.pitch; }

/// The plain form of a kernel, looked up once.
template <const char* NAME> void plain(const KernelArgs& args, int tx, int ty) {
    static const KernelFn fn = findPlainKernel(NAME);
    fn(args, tx, ty);
}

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

constexpr KernelBinding SIMILARITY_SIMD[] = {
    {DS_NV12_Y, downscale4xNV12Y},
    {DS_NV12_UV, downscale4xNV12UV},
    {DS_PLANAR_Y, downscaleY4x},
    {DS_PLANAR_UV, downscaleUV4x},
};

#endif

} // namespace

std::span<const KernelBinding> similaritySimdKernels() {
#if ZEL5_DOWNSCALE_SIMD
    return SIMILARITY_SIMD;
#else
    return {};
#endif
}

} // namespace zel5::kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#undef ZEL5_DOWNSCALE_SIMD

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
