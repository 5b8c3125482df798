// SIMD device forms of the camera-motion kernels, compiled once per
// instruction-set tier (kernels/simd/KernelTier.h picks one per CPU).
//
// align_warp_nv12's row schedule takes a thread row's tiles in runs of equal
// displacement (a translation moves every tile alike, so a run is usually the
// whole row) and filters each with full-width vectors, luma and interleaved
// chroma alike (the chroma taps are two bytes apart); a whole-pixel run is a
// copy. Taps past the plane's edge read the edge (rows through clamped row
// pointers, columns from a padded copy of the row) and uncovered pixels take
// the fill afterwards, as the plain form does pixel by pixel. The horizontal pass is exact in 16 bits (a phase's weights add
// up to at most 100 in magnitude), the vertical one in 32; the one rounding and
// the clamp are those of warpVertical.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "kernels/motion/MotionSimd.cpp"
#include "kernels/simd/SimdTargets.h"

#include "hwy/foreach_target.h" // IWYU pragma: keep
#include "hwy/highway.h"

#include "kernels/ExecModel.h"
#include "kernels/KernelRegistry.h"
#include "kernels/motion/Motion.h"
#include "kernels/simd/KernelTier.h"

#include <algorithm>
#include <cstring>
#include <span>

HWY_BEFORE_NAMESPACE();
namespace zel5::kernels::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

namespace {

#if ZEL5_SIMD_TIER_TARGET

using namespace zel5::kernels::motion;

constexpr char WARP_NAME[] = "align_warp_nv12";

/// The plain form of align_warp_nv12, looked up once.
void warpPlain(const KernelArgs& args, int tx, int ty) {
    static const KernelFn fn = findPlainKernel(WARP_NAME);
    fn(args, tx, ty);
}

/// Output columns of one chunk of a run (the horizontal results of its rows stay in cache).
constexpr int CHUNK = 256;
constexpr int MAX_ROWS = WARP_TILE + TAPS - 1;

/// Resamples `rows` rows of n bytes at one phase pair. src[r] points at the
/// first tap of the first output in source row r (rows + 5 of them, from the
/// first tap's row on); taps are `step` bytes apart.
void filterRun(const uint8_t* const* src, int step, int n, int rows, int phaseX, int phaseY, uint8_t* dst,
               size_t dstPitch) {
    const int8_t* wx = WARP_WEIGHTS[phaseX];
    const int8_t* wy = WARP_WEIGHTS[phaseY];
    if (phaseX == 0 && phaseY == 0) {
        for (int r = 0; r < rows; ++r)
            std::memcpy(dst + r * dstPitch, src[r - FIRST_TAP] - FIRST_TAP * step, static_cast<size_t>(n));
        return;
    }
    const hn::ScalableTag<int16_t> d16;
    const hn::Rebind<uint8_t, decltype(d16)> d8;
    const hn::Repartition<int32_t, decltype(d16)> d32;
    const int n16 = static_cast<int>(hn::Lanes(d16));
    alignas(64) int16_t h[MAX_ROWS][CHUNK];
    decltype(hn::Set(d16, 0)) tapX[TAPS], pairY[TAPS / 2];
    for (int k = 0; k < TAPS; ++k)
        tapX[k] = hn::Set(d16, int16_t{wx[k]});
    for (int k = 0; k < TAPS; k += 2) {
        const uint32_t pair = uint32_t(uint16_t(wy[k])) | uint32_t(uint16_t(wy[k + 1])) << 16;
        pairY[k / 2] = hn::BitCast(d16, hn::Set(d32, static_cast<int32_t>(pair)));
    }
    for (int c0 = 0; c0 < n; c0 += CHUNK) {
        const int cn = std::min(CHUNK, n - c0);
        for (int r = 0; r < rows + TAPS - 1; ++r) {
            const uint8_t* s = src[r] + c0;
            int i = 0;
            for (; i + n16 <= cn; i += n16) {
                auto acc = hn::Mul(
                    hn::BitCast(d16, hn::PromoteTo(hn::RebindToUnsigned<decltype(d16)>(), hn::LoadU(d8, s + i))),
                    tapX[0]);
                for (int k = 1; k < TAPS; ++k)
                    acc = hn::Add(acc, hn::Mul(hn::BitCast(d16, hn::PromoteTo(hn::RebindToUnsigned<decltype(d16)>(),
                                                                              hn::LoadU(d8, s + i + k * step))),
                                               tapX[k]));
                hn::Store(acc, d16, h[r] + i);
            }
            for (; i < cn; ++i)
                h[r][i] = static_cast<int16_t>(warpHorizontal(s + i, phaseX, step));
        }
        for (int r = 0; r < rows; ++r) {
            uint8_t* o = dst + r * dstPitch + c0;
            int i = 0;
            // Tap pairs (j, j + 1) multiplied and added in 32 bits per output (pmaddwd):
            // the rows' samples interleaved, the weights as pairs. The two halves of
            // the vector come out in the order the 16-bit demotion puts back.
            for (; i + n16 <= cn; i += n16) {
                auto lo = hn::Set(d32, 2048), hi = hn::Set(d32, 2048);
                auto loOdd = hn::Zero(d32), hiOdd = hn::Zero(d32);
                for (int k = 0; k < TAPS; k += 2) {
                    const auto a = hn::Load(d16, h[r + k] + i), b = hn::Load(d16, h[r + k + 1] + i);
                    lo = hn::ReorderWidenMulAccumulate(d32, hn::InterleaveLower(d16, a, b), pairY[k / 2], lo, loOdd);
                    hi = hn::ReorderWidenMulAccumulate(d32, hn::InterleaveUpper(d16, a, b), pairY[k / 2], hi, hiOdd);
                }
                lo = hn::ShiftRight<12>(hn::RearrangeToOddPlusEven(lo, loOdd));
                hi = hn::ShiftRight<12>(hn::RearrangeToOddPlusEven(hi, hiOdd));
                hn::StoreU(hn::DemoteTo(d8, hn::ReorderDemote2To(d16, lo, hi)), d8, o + i);
            }
            for (; i < cn; ++i) {
                int col[TAPS];
                for (int k = 0; k < TAPS; ++k)
                    col[k] = h[r + k][i];
                o[i] = warpVertical(col, phaseY);
            }
        }
    }
}

/// Source bytes a run's row may need beyond what lies inside the plane: a row of
/// a 4K frame and the taps' reach.
constexpr int MAX_ROW_BYTES = 4096 + 2 * TAPS * 2;

/// One plane's part of a run of tiles with one displacement: outputs [first,
/// end) of `width` samples per row (samples of `step` bytes), rows [y0, y1) of
/// `height`. Source rows past the plane's edge read its edge row, columns past
/// it the edge sample (the block reads' replication); pixels whose sample lies
/// outside the plane take the fill's. False when the run is wider than the
/// row buffers (the caller hands it to the plain form).
bool warpRunPlane(const Plane& src, const Plane& fill, const Plane& dst, int step, int width, int height, int first,
                  int end, int y0, int y1, TileShift sx, TileShift sy) {
    if (first >= end || y0 >= y1)
        return true;
    const int left = first + sx.whole + FIRST_TAP, span = end - first + TAPS - 1;
    if (span * step > MAX_ROW_BYTES)
        return false;
    const int rows = y1 - y0;
    const uint8_t* rowPtr[MAX_ROWS];
    alignas(64) uint8_t padded[MAX_ROWS][MAX_ROW_BYTES];
    const bool inside = left >= 0 && left + span <= width;
    for (int r = 0; r < rows + TAPS - 1; ++r) {
        const uint8_t* line = src.row(src.clampRow(y0 + sy.whole + FIRST_TAP + r));
        if (inside) {
            rowPtr[r] = line + static_cast<size_t>(left) * step;
            continue;
        }
        // Samples [left, left + span): the part inside copied, the rest the edge sample repeated.
        const int in0 = std::clamp(left, 0, width), in1 = std::clamp(left + span, 0, width);
        uint8_t* p = padded[r];
        for (int x = left; x < std::min(in0, left + span); ++x, p += step)
            std::memcpy(p, line, static_cast<size_t>(step));
        if (in1 > in0) {
            std::memcpy(p, line + static_cast<size_t>(in0) * step, static_cast<size_t>(in1 - in0) * step);
            p += (in1 - in0) * step;
        }
        for (int x = std::max(in1, left); x < left + span; ++x, p += step)
            std::memcpy(p, line + static_cast<size_t>(width - 1) * step, static_cast<size_t>(step));
        rowPtr[r] = padded[r];
    }
    uint8_t* o = dst.data + static_cast<size_t>(y0) * dst.pitch + static_cast<size_t>(first) * step;
    filterRun(rowPtr, step, (end - first) * step, rows, sx.phase, sy.phase, o, dst.pitch);
    // Uncovered pixels: whole rows, and columns at the two ends of the run.
    int c0 = first, c1 = end;
    while (c0 < end && uncovered(c0, sx, width))
        ++c0;
    while (c1 > c0 && uncovered(c1 - 1, sx, width))
        --c1;
    for (int y = y0; y < y1; ++y) {
        uint8_t* out = dst.data + static_cast<size_t>(y) * dst.pitch;
        const uint8_t* alt = fill.data + static_cast<size_t>(y) * fill.pitch;
        if (uncovered(y, sy, height) || c0 >= c1) {
            std::memcpy(out + first * step, alt + first * step, static_cast<size_t>((end - first) * step));
            continue;
        }
        if (c0 > first)
            std::memcpy(out + first * step, alt + first * step, static_cast<size_t>((c0 - first) * step));
        if (c1 < end)
            std::memcpy(out + c1 * step, alt + c1 * step, static_cast<size_t>((end - c1) * step));
    }
    return true;
}

/// align_warp_nv12 over tiles (tx0 .. tx1 - 1, ty), in runs of equal displacement.
void warpNV12Row(const KernelArgs& args, int tx0, int tx1, int ty) {
    const SurfaceView& src = args.surface(0);
    const SurfaceView& fill = args.surface(1);
    const SurfaceView& dst = args.surface(3);
    const Plane& table = args.plane(2);
    const auto same = [](const Plane& a, const Plane& b) {
        return a.widthBytes == b.widthBytes && a.height == b.height;
    };
    const bool usable = src.plane.valid() && src.chroma.valid() && dst.plane.valid() && dst.chroma.valid() &&
                        fill.plane.valid() && fill.chroma.valid() && table.valid() && ty < table.height &&
                        same(src.plane, dst.plane) && same(src.chroma, dst.chroma) && same(src.plane, fill.plane) &&
                        same(src.chroma, fill.chroma) && src.chroma.unit == 2 && args.i32(4) == src.plane.width() &&
                        args.i32(5) == src.plane.height && args.i32(4) / 2 == src.chroma.width() &&
                        args.i32(5) / 2 == src.chroma.height;
    if (!usable) {
        for (int tx = tx0; tx < tx1; ++tx)
            warpPlain(args, tx, ty);
        return;
    }
    const int w = src.plane.width(), h = src.plane.height;
    const int wc = src.chroma.width(), hc = src.chroma.height;
    const int16_t* shifts = reinterpret_cast<const int16_t*>(table.data + static_cast<size_t>(ty) * table.pitch);
    const int tableTiles = table.widthBytes / 4;
    int a = tx0;
    while (a < tx1) {
        if (a >= tableTiles) { // replicated table entries: the plain form reads them
            warpPlain(args, a++, ty);
            continue;
        }
        const int dx = shifts[2 * a];
        const int dy = shifts[2 * a + 1];
        int b = a + 1;
        while (b < tx1 && b < tableTiles && shifts[2 * b] == dx && shifts[2 * b + 1] == dy)
            ++b;
        const TileShift sx = splitShift(dx), sy = splitShift(dy);
        const TileShift cx = splitShift(chromaShift(dx)), cy = splitShift(chromaShift(dy));
        // The run in three parts: the tiles whose taps reach past the left edge,
        // those inside, and those past the right edge (only the first and last
        // need padded copies of their rows).
        const auto inside = [&](int tx) {
            const int l0 = tx * WARP_TILE, l1 = std::min(l0 + WARP_TILE, w);
            const int c0 = tx * WARP_TILE_UV, c1 = std::min(c0 + WARP_TILE_UV, wc);
            return l0 + sx.whole + FIRST_TAP >= 0 && l1 - 1 + sx.whole + FIRST_TAP + TAPS - 1 <= w - 1 &&
                   c0 + cx.whole + FIRST_TAP >= 0 && c1 - 1 + cx.whole + FIRST_TAP + TAPS - 1 <= wc - 1;
        };
        int i0 = a;
        while (i0 < b && !inside(i0))
            ++i0;
        int i1 = i0;
        while (i1 < b && inside(i1))
            ++i1;
        if (i0 == i1)
            i0 = i1 = b; // no tile inside: one part
        const int parts[4] = {a, i0, i1, b};
        bool done = true;
        for (int k = 0; k < 3 && done; ++k) {
            const int p0 = parts[k], p1 = parts[k + 1];
            if (p0 >= p1)
                continue;
            done = warpRunPlane(src.plane, fill.plane, dst.plane, 1, w, h, p0 * WARP_TILE, std::min(p1 * WARP_TILE, w),
                                ty * WARP_TILE, std::min((ty + 1) * WARP_TILE, h), sx, sy) &&
                   warpRunPlane(src.chroma, fill.chroma, dst.chroma, 2, wc, hc, p0 * WARP_TILE_UV,
                                std::min(p1 * WARP_TILE_UV, wc), ty * WARP_TILE_UV,
                                std::min((ty + 1) * WARP_TILE_UV, hc), cx, cy);
        }
        if (!done)
            for (int tx = a; tx < b; ++tx)
                warpPlain(args, tx, ty);
        a = b;
    }
}

constexpr KernelBinding MOTION_SIMD[] = {
    {"align_warp_nv12", warpPlain, warpNV12Row},
};

#endif

} // namespace

std::span<const KernelBinding> motionSimdKernels() {
#if ZEL5_SIMD_TIER_TARGET
    return MOTION_SIMD;
#else
    return {};
#endif
}

} // namespace zel5::kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();
