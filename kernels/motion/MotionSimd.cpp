// SIMD device forms of the camera-motion kernels, compiled once per
// instruction-set tier (kernels/simd/KernelTier.h picks one per CPU).
//
// align_warp_nv12's row schedule takes a thread row's tiles in runs of equal
// displacement (a translation moves every tile alike, so a run is usually the
// whole row): a run whose taps all lie inside the plane is filtered with
// full-width vectors, luma and interleaved chroma alike (the chroma taps are two
// bytes apart); a whole-pixel run is a copy. Any other run (taps past an edge,
// uncovered pixels) goes to the plain form tile by tile, so the edge rules live
// in one place. The horizontal pass is exact in 16 bits (a phase's weights add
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

/// Resamples `rows` rows of n bytes at one phase pair. src points at the first
/// tap of the first output (row - 2, column - 2 steps); taps are `step` bytes
/// apart; every tap lies inside the plane.
void filterRun(const uint8_t* src, size_t pitch, int step, int n, int rows, int phaseX, int phaseY, uint8_t* dst,
               size_t dstPitch) {
    const int8_t* wx = WARP_WEIGHTS[phaseX];
    const int8_t* wy = WARP_WEIGHTS[phaseY];
    if (phaseX == 0 && phaseY == 0) {
        for (int r = 0; r < rows; ++r)
            std::memcpy(dst + r * dstPitch, src + (r - FIRST_TAP) * pitch + -FIRST_TAP * step, static_cast<size_t>(n));
        return;
    }
    const hn::ScalableTag<int16_t> d16;
    const hn::Rebind<uint8_t, decltype(d16)> d8;
    const hn::ScalableTag<int32_t> d32;
    const hn::Rebind<int16_t, decltype(d32)> d16h;
    const hn::Rebind<uint8_t, decltype(d32)> d8q;
    const int n16 = static_cast<int>(hn::Lanes(d16));
    const int n32 = static_cast<int>(hn::Lanes(d32));
    alignas(64) int16_t h[MAX_ROWS][CHUNK];
    decltype(hn::Set(d16, 0)) tapX[TAPS];
    decltype(hn::Set(d32, 0)) tapY[TAPS];
    for (int k = 0; k < TAPS; ++k) {
        tapX[k] = hn::Set(d16, int16_t{wx[k]});
        tapY[k] = hn::Set(d32, int32_t{wy[k]});
    }
    for (int c0 = 0; c0 < n; c0 += CHUNK) {
        const int cn = std::min(CHUNK, n - c0);
        for (int r = 0; r < rows + TAPS - 1; ++r) {
            const uint8_t* s = src + r * pitch + c0;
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
            for (; i + n32 <= cn; i += n32) {
                auto acc = hn::Set(d32, 2048);
                for (int k = 0; k < TAPS; ++k)
                    acc = hn::Add(acc, hn::Mul(hn::PromoteTo(d32, hn::LoadU(d16h, h[r + k] + i)), tapY[k]));
                hn::StoreU(hn::DemoteTo(d8q, hn::ShiftRight<12>(acc)), d8q, o + i);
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

/// One plane's part of a run of tiles [a, b) with one displacement: outputs
/// [first, end) of `width` samples per row (samples of `step` bytes), rows
/// [y0, y1) of `height`. False when a tap would leave the plane (or a pixel
/// would be uncovered): the caller hands the run to the plain form.
bool warpRunPlane(const Plane& src, const Plane& dst, int step, int width, int height, int first, int end, int y0,
                  int y1, TileShift sx, TileShift sy) {
    if (first >= end || y0 >= y1)
        return true;
    const int left = first + sx.whole + FIRST_TAP, right = end - 1 + sx.whole + FIRST_TAP + TAPS - 1;
    const int top = y0 + sy.whole + FIRST_TAP, bottom = y1 - 1 + sy.whole + FIRST_TAP + TAPS - 1;
    if (left < 0 || right > width - 1 || top < 0 || bottom > height - 1)
        return false;
    const uint8_t* s = src.data + static_cast<size_t>(top) * src.pitch + static_cast<size_t>(left) * step;
    uint8_t* o = dst.data + static_cast<size_t>(y0) * dst.pitch + static_cast<size_t>(first) * step;
    filterRun(s, src.pitch, step, (end - first) * step, y1 - y0, sx.phase, sy.phase, o, dst.pitch);
    return true;
}

/// align_warp_nv12 over tiles (tx0 .. tx1 - 1, ty), in runs of equal displacement.
void warpNV12Row(const KernelArgs& args, int tx0, int tx1, int ty) {
    const SurfaceView& src = args.surface(0);
    const SurfaceView& dst = args.surface(3);
    const Plane& table = args.plane(2);
    const bool usable = src.plane.valid() && src.chroma.valid() && dst.plane.valid() && dst.chroma.valid() &&
                        table.valid() && ty < table.height && src.plane.width() == dst.plane.width() &&
                        src.plane.height == dst.plane.height && src.chroma.height == dst.chroma.height &&
                        src.chroma.widthBytes == dst.chroma.widthBytes;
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
        // The run's tiles whose taps lie inside both planes (an interval): the
        // vector path takes them, the plain form the ones before and after.
        const auto inside = [&](int tx) {
            const int l0 = tx * WARP_TILE, l1 = std::min(l0 + WARP_TILE, w);
            const int c0 = tx * WARP_TILE_UV, c1 = std::min(c0 + WARP_TILE_UV, wc);
            return l0 + sx.whole + FIRST_TAP >= 0 && l1 - 1 + sx.whole + FIRST_TAP + TAPS - 1 <= w - 1 &&
                   c0 + cx.whole + FIRST_TAP >= 0 && c1 - 1 + cx.whole + FIRST_TAP + TAPS - 1 <= wc - 1;
        };
        int first = a;
        while (first < b && !inside(first))
            ++first;
        int end = first;
        while (end < b && inside(end))
            ++end;
        const bool done =
            first < end &&
            warpRunPlane(src.plane, dst.plane, 1, w, h, first * WARP_TILE, std::min(end * WARP_TILE, w), ty * WARP_TILE,
                         std::min((ty + 1) * WARP_TILE, h), sx, sy) &&
            warpRunPlane(src.chroma, dst.chroma, 2, wc, hc, first * WARP_TILE_UV, std::min(end * WARP_TILE_UV, wc),
                         ty * WARP_TILE_UV, std::min((ty + 1) * WARP_TILE_UV, hc), cx, cy);
        if (!done) {
            first = end = b;
        }
        for (int tx = a; tx < first; ++tx)
            warpPlain(args, tx, ty);
        for (int tx = end; tx < b; ++tx)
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
