// Camera-motion kernels at the sizes of a 1920 x 1080 frame: reference and
// device form (through the CPU device with one worker) side by side, with the
// displacements a frame meets: one sub-pixel displacement for every tile (a
// translation), whole pixels (the reference's shift: a copy), and a zoom of
// 1 % (a different displacement in nearly every tile).

#include "kernels/motion/Motion.h"
#include "kernels/motion/MotionRef.h"
#include "BenchSupport.h"
#include "tests/common/DeviceRunner.h"
#include "tests/kernels/common/KernelCheck.h"

#include <benchmark/benchmark.h>

#include <cm_rt.h>

#include <cmath>

namespace zel5 {
namespace {

using namespace bench;

using kernels::RefNV12;
using kernels::RefPlane;
using test::DeviceRunner;
using test::I32;
using test::RunArg;
using test::Surf;

// Measures the frame warp under three kinds of displacement and the grid warp under one. table()
// turns a Motion into per-tile shifts, which the warp templates feed to the reference call or
// upload as a surface; gridMoves() does the same job for the grid. Source pixels come from one
// const Inputs, built on the first call of inputs(). Tables and surfaces are made before the timed
// loop.
constexpr int FRAME_W = 1920;
constexpr int FRAME_H = 1080;
constexpr int TILES_W = FRAME_W / kernels::motion::WARP_TILE; // 240
constexpr int TILES_H = FRAME_H / kernels::motion::WARP_TILE; // 135
constexpr int W4 = 2 * ((FRAME_W + 7) / 8);
constexpr int H4 = 2 * ((FRAME_H + 7) / 8);

enum class Motion { Translation, WholePixels, Zoom };

kernels::motion::ShiftTable table(Motion m) {
    kernels::motion::ShiftTable t(2 * TILES_W, TILES_H);
    const double cx = (FRAME_W - 1) / 2.0, cy = (FRAME_H - 1) / 2.0;
    for (int ty = 0; ty < TILES_H; ++ty)
        for (int tx = 0; tx < TILES_W; ++tx) {
            // Centre of the tile: its pixels run from 8 * tx to 8 * tx + 7. The 8 is written out,
            // so it has to follow WARP_TILE.
            const double px = 8 * tx + 3.5, py = 8 * ty + 3.5;
            double dx = 1.37, dy = -0.61;
            if (m == Motion::WholePixels) {
                dx = 2;
                dy = -1;
            } else if (m == Motion::Zoom) {
                // The zoom adds to the translation. One tile further is 8 pixels, so dx grows by
                // 0.08 pixel or 5.12 units, which changes the stored value from tile to tile. The
                // leftmost tile gets 1.37 - 9.56 = -8.19, stored as -524.
                dx += 0.01 * (px - cx);
                dy += 0.01 * (py - cy);
            }
            // floor after adding 0.5 rounds to the nearest unit for negative values too, where a
            // plain cast would cut toward zero.
            t(2 * tx, ty) = int16_t(std::floor(64 * dx + 0.5));
            t(2 * tx + 1, ty) = int16_t(std::floor(64 * dy + 0.5));
        }
    return t;
}

struct Inputs {
    RefNV12 src{FRAME_W, FRAME_H}, fill{FRAME_W, FRAME_H};
    RefPlane<uint8_t> grid{W4, H4};
    Inputs() {
        std::mt19937 rng(2027);
        test::fillRandom(src.y, rng, 0, 255);
        test::fillRandom(src.uv, rng, 0, 255);
        test::fillRandom(fill.y, rng, 0, 255);
        test::fillRandom(fill.uv, rng, 0, 255);
        test::fillRandom(grid, rng, 0, 200);
    }
};

const Inputs& inputs() {
    static const Inputs in;
    return in;
}

// The motion is a template argument because a registered function receives nothing but the State.
template <Motion M> void warpRef(benchmark::State& st) {
    const kernels::motion::ShiftTable t = table(M);
    RefNV12 out(FRAME_W, FRAME_H);
    for (auto _ : st) {
        kernels::motion::warpNV12Ref(inputs().src, inputs().fill, t, out, FRAME_W, FRAME_H, TILES_W, TILES_H);
        benchmark::DoNotOptimize(out.y.px.data());
    }
    pixels(st, FRAME_W * FRAME_H);
}
template <Motion M> void warpDevice(benchmark::State& st) {
    DeviceRunner r(1);
    const RunArg args[] = {Surf{addFrame(r, inputs().src)},
                           Surf{addFrame(r, inputs().fill)},
                           Surf{addPlane(r, table(M))},
                           Surf{addFrame(r, RefNV12(FRAME_W, FRAME_H))},
                           I32{FRAME_W},
                           I32{FRAME_H}};
    runDevice(st, r, "align_warp_nv12", args, TILES_W, TILES_H, FRAME_W * FRAME_H);
}

// 480 x 135 entries, the same size as table() gives, all set to 1 so that no shift is zero.
kernels::motion::ShiftTable gridMoves() {
    kernels::motion::ShiftTable t(W4, H4 / 2, 0);
    for (int16_t& v : t.px)
        v = 1;
    return t;
}
void gridRef(benchmark::State& st) {
    RefPlane<uint8_t> out(W4, H4);
    const kernels::motion::ShiftTable t = gridMoves();
    for (auto _ : st) {
        kernels::motion::warpGridRef(inputs().grid, t, out, W4, H4, W4 / 16 + 1, H4 / 8 + 1);
        benchmark::DoNotOptimize(out.px.data());
    }
    pixels(st, W4 * H4);
}
void gridDevice(benchmark::State& st) {
    DeviceRunner r(1);
    const RunArg args[] = {Surf{addPlane(r, inputs().grid)}, Surf{addPlane(r, gridMoves())},
                           Surf{addPlane(r, RefPlane<uint8_t>(W4, H4))}, I32{W4}, I32{H4}};
    runDevice(st, r, "align_warp_grid", args, W4 / 16 + 1, H4 / 8 + 1, W4 * H4);
}

BENCHMARK(warpRef<Motion::Translation>)->Name("BM_align_warp_nv12/translation/ref")->Unit(benchmark::kMicrosecond);
BENCHMARK(warpDevice<Motion::Translation>)
    ->Name("BM_align_warp_nv12/translation/device")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(warpRef<Motion::WholePixels>)->Name("BM_align_warp_nv12/whole-pixels/ref")->Unit(benchmark::kMicrosecond);
BENCHMARK(warpDevice<Motion::WholePixels>)
    ->Name("BM_align_warp_nv12/whole-pixels/device")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(warpRef<Motion::Zoom>)->Name("BM_align_warp_nv12/zoom1%/ref")->Unit(benchmark::kMicrosecond);
BENCHMARK(warpDevice<Motion::Zoom>)->Name("BM_align_warp_nv12/zoom1%/device")->Unit(benchmark::kMicrosecond);
BENCHMARK(gridRef)->Name("BM_align_warp_grid/ref")->Unit(benchmark::kMicrosecond);
BENCHMARK(gridDevice)->Name("BM_align_warp_grid/device")->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace zel5
