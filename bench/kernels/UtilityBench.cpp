// Utility kernels at the sizes of a 1920 x 1080 frame: reference and device
// form (through the CPU device with one worker) side by side.

#include "kernels/utility/UtilityRef.h"
#include "BenchSupport.h"
#include "tests/common/DeviceRunner.h"
#include "tests/kernels/common/KernelCheck.h"

#include <benchmark/benchmark.h>

#include <cm_rt.h>

namespace zel5 {
namespace {

using namespace bench;

using kernels::RefNV12;
using kernels::RefPlane;
using test::DeviceRunner;
using test::F32;
using test::I32;
using test::RunArg;
using test::SamplerArg;
using test::SamplerSurf;
using test::Surf;
using test::U32;

// Times format conversion, 4x downscaling, NV12 copying and resizing, each as a reference call in
// the benchmark loop and as a named kernel run through runDevice. Inputs holds a random NV12 frame
// and the planar Y, U and V made from it; the frame feeds input conversion, copy and resize, while
// the planes feed output conversion and downscaling. Each Ref and Device pair shares its tile grid
// and pixel count, so a change to one has to be made in the other.
constexpr int FRAME_W = 1920;
constexpr int FRAME_H = 1080;
constexpr int W4 = 2 * ((FRAME_W + 7) / 8); // 480
constexpr int H4 = 2 * ((FRAME_H + 7) / 8); // 270
constexpr int OUT_W = 640;                  // the scaled output
constexpr int OUT_H = 360;

struct Inputs {
    RefNV12 frame{FRAME_W, FRAME_H};
    RefPlane<uint8_t> y{FRAME_W, FRAME_H}, u{FRAME_W / 2, FRAME_H / 2}, v{FRAME_W / 2, FRAME_H / 2};

    // The frame has to be filled before the conversion, which derives y, u and v from it. The tile
    // counts 1920 / 16 = 120 and 1080 / 6 = 180 divide exactly and equal CONVERT_TW and
    // CONVERT_TH.
    Inputs() {
        std::mt19937 rng(2026);
        test::fillRandom(frame.y, rng, 0, 255);
        test::fillRandom(frame.uv, rng, 0, 255);
        kernels::convertInputRef(frame, y, u, v, FRAME_W / 16, FRAME_H / 6);
    }
};

const Inputs& inputs() {
    // The first call does the filling and conversion; later calls return the same constant object,
    // so no benchmark can alter another's input.
    static const Inputs in;
    return in;
}

// A tile covers 16 x 6 luma pixels, and both conversion directions use this grid. The added 15 and
// 5 round up, which changes nothing at 1920 x 1080.
constexpr unsigned CONVERT_TW = (FRAME_W + 15) / 16, CONVERT_TH = (FRAME_H + 5) / 6;

void convertInputRef(benchmark::State& st) {
    RefPlane<uint8_t> y(FRAME_W, FRAME_H), u(FRAME_W / 2, FRAME_H / 2), v(FRAME_W / 2, FRAME_H / 2);
    for (auto _ : st) {
        // The kernels:: prefix tells the measured routine from this benchmark function of the same
        // name; convertOutputRef and resizeRef do likewise.
        kernels::convertInputRef(inputs().frame, y, u, v, CONVERT_TW, CONVERT_TH);
        benchmark::DoNotOptimize(y.px.data());
    }
    pixels(st, FRAME_W * FRAME_H);
}
void convertInputDevice(benchmark::State& st) {
    DeviceRunner r(1);
    // The source frame comes first, then the destinations, for which the already converted planes
    // supply matching sizes.
    const RunArg args[] = {Surf{addFrame(r, inputs().frame)}, Surf{addPlane(r, inputs().y)},
                           Surf{addPlane(r, inputs().u)}, Surf{addPlane(r, inputs().v)}};
    runDevice(st, r, "convert_input", args, CONVERT_TW, CONVERT_TH, FRAME_W * FRAME_H);
}

void convertOutputRef(benchmark::State& st) {
    RefNV12 out(FRAME_W, FRAME_H);
    for (auto _ : st) {
        kernels::convertOutputRef(inputs().y, inputs().u, inputs().v, out, CONVERT_TW, CONVERT_TH);
        benchmark::DoNotOptimize(out.y.px.data());
    }
    pixels(st, FRAME_W * FRAME_H);
}
void convertOutputDevice(benchmark::State& st) {
    DeviceRunner r(1);
    // The reverse of convertInputDevice: three planes in, and the shared frame's contents as the
    // initial NV12 destination.
    const RunArg args[] = {Surf{addPlane(r, inputs().y)}, Surf{addPlane(r, inputs().u)}, Surf{addPlane(r, inputs().v)},
                           Surf{addFrame(r, inputs().frame)}};
    runDevice(st, r, "convert_output", args, CONVERT_TW, CONVERT_TH, FRAME_W * FRAME_H);
}

void downscaleYRef(benchmark::State& st) {
    RefPlane<uint8_t> out(W4, H4);
    for (auto _ : st) {
        // Tiles are 4 x 4 output pixels: 480 / 4 = 120 across and 273 / 4 = 68 down. The last tile
        // row reaches 272, two rows past the output.
        kernels::downscaleY4xRef(inputs().y, out, W4 / 4, (H4 + 3) / 4);
        benchmark::DoNotOptimize(out.px.data());
    }
    // Throughput counts output pixels, 480 x 270 = 129600, not the sixteen times larger source.
    pixels(st, W4 * H4);
}
void downscaleYDevice(benchmark::State& st) {
    DeviceRunner r(1);
    const RunArg args[] = {Surf{addPlane(r, inputs().y)}, Surf{addPlane(r, RefPlane<uint8_t>(W4, H4))}};
    runDevice(st, r, "downscaleY_4x", args, W4 / 4, (H4 + 3) / 4, W4 * H4);
}

void downscaleUVRef(benchmark::State& st) {
    RefPlane<uint8_t> out(W4 / 2, H4 / 2);
    for (auto _ : st) {
        // Only the U plane is scaled, from 960 x 540 to 240 x 135. The grid is 60 x 34 tiles, and
        // its last row again overhangs, 136 against 135.
        kernels::downscaleUV4xRef(inputs().u, out, W4 / 8, (H4 / 2 + 3) / 4);
        benchmark::DoNotOptimize(out.px.data());
    }
    pixels(st, W4 * H4 / 4);
}
void downscaleUVDevice(benchmark::State& st) {
    DeviceRunner r(1);
    const RunArg args[] = {Surf{addPlane(r, inputs().u)}, Surf{addPlane(r, RefPlane<uint8_t>(W4 / 2, H4 / 2))}};
    runDevice(st, r, "downscaleUV_4x", args, W4 / 8, (H4 / 2 + 3) / 4, W4 * H4 / 4);
}

// Tiles of 128 x 8 luma pixels give 2047 / 128 = 15 by 1087 / 8 = 135, which covers the frame
// exactly.
constexpr unsigned COPY_TW = (FRAME_W + 127) / 128, COPY_TH = (FRAME_H + 7) / 8;

void surfaceCopyRef(benchmark::State& st) {
    // One source is written to two destinations per iteration, yet the pixel count below includes
    // the frame once.
    RefNV12 a(FRAME_W, FRAME_H), b(FRAME_W, FRAME_H);
    for (auto _ : st) {
        kernels::surfaceCopyNV12Ref(inputs().frame, a, b, COPY_TW, COPY_TH);
        benchmark::DoNotOptimize(a.y.px.data());
    }
    pixels(st, FRAME_W * FRAME_H);
}
void surfaceCopyDevice(benchmark::State& st) {
    DeviceRunner r(1);
    const RunArg args[] = {Surf{addFrame(r, inputs().frame)}, Surf{addFrame(r, RefNV12(FRAME_W, FRAME_H))},
                           Surf{addFrame(r, RefNV12(FRAME_W, FRAME_H))}};
    runDevice(st, r, "SurfaceCopy_NV12", args, COPY_TW, COPY_TH, FRAME_W * FRAME_H);
}

// Shared by both resize forms so that they scale alike, 3 to 1 in each direction. The 1.0f keeps
// the reciprocals in floating point; integer division would give 0. Fields not set here keep the
// defaults of ResizeParams.
kernels::ResizeParams scaledOutput() {
    kernels::ResizeParams p;
    p.param[2] = FRAME_W;
    p.param[3] = FRAME_H;
    p.invInWidth = 1.0f / FRAME_W;
    p.invInHeight = 1.0f / FRAME_H;
    p.invOutWidth = 1.0f / OUT_W;
    p.invOutHeight = 1.0f / OUT_H;
    return p;
}

void resizeRef(benchmark::State& st) {
    // A reference to the shared frame, not a copy, so the views built below refer to planes that
    // outlive the loop.
    const RefNV12& f = inputs().frame;
    kernels::SurfaceView src;
    src.format = CM_SURFACE_FORMAT_NV12;
    src.width = FRAME_W;
    src.height = FRAME_H;
    src.plane = kernels::planeView(f.y);
    src.chroma = kernels::planeView(f.uv);
    kernels::ResizeTarget out{RefPlane<uint8_t>(OUT_W, OUT_H), RefPlane<uint8_t>(OUT_W, OUT_H / 2, 0, 2)};
    for (auto _ : st) {
        // Each tile covers 8 x 2 output pixels, so 80 x 180 tiles fill 640 x 360.
        kernels::resizeRef(src, out, scaledOutput(), OUT_W / 8, OUT_H / 2);
        benchmark::DoNotOptimize(out.plane.px.data());
    }
    pixels(st, OUT_W * OUT_H);
}
void resizeDevice(benchmark::State& st) {
    DeviceRunner r(1);
    const kernels::ResizeParams p = scaledOutput();
    // The frame has to be added first, because the sampler surface is made from the index this
    // returns.
    const int src = addFrame(r, inputs().frame);
    const RunArg args[] = {SamplerArg{r.addSampler()},
                           SamplerSurf{r.addSamplerSurface(src)},
                           Surf{addFrame(r, RefNV12(OUT_W, OUT_H))},
                           U32{0},
                           U32{0},
                           U32{p.param[2]},
                           U32{p.param[3]},
                           F32{p.invInWidth},
                           F32{p.invInHeight},
                           F32{p.invOutWidth},
                           F32{p.invOutHeight},
                           I32{3},
                           U32{1}};
    runDevice(st, r, "resize", args, OUT_W / 8, OUT_H / 2, OUT_W * OUT_H);
}

// Each pair shares a name up to /ref or /device, so a benchmark filter on the common part runs
// both forms.
BENCHMARK(convertInputRef)->Name("BM_convert_input/ref")->Unit(benchmark::kMicrosecond);
BENCHMARK(convertInputDevice)->Name("BM_convert_input/device")->Unit(benchmark::kMicrosecond);
BENCHMARK(convertOutputRef)->Name("BM_convert_output/ref")->Unit(benchmark::kMicrosecond);
BENCHMARK(convertOutputDevice)->Name("BM_convert_output/device")->Unit(benchmark::kMicrosecond);
BENCHMARK(downscaleYRef)->Name("BM_downscaleY_4x/ref")->Unit(benchmark::kMicrosecond);
BENCHMARK(downscaleYDevice)->Name("BM_downscaleY_4x/device")->Unit(benchmark::kMicrosecond);
BENCHMARK(downscaleUVRef)->Name("BM_downscaleUV_4x/ref")->Unit(benchmark::kMicrosecond);
BENCHMARK(downscaleUVDevice)->Name("BM_downscaleUV_4x/device")->Unit(benchmark::kMicrosecond);
BENCHMARK(surfaceCopyRef)->Name("BM_SurfaceCopy_NV12/ref")->Unit(benchmark::kMicrosecond);
BENCHMARK(surfaceCopyDevice)->Name("BM_SurfaceCopy_NV12/device")->Unit(benchmark::kMicrosecond);
BENCHMARK(resizeRef)->Name("BM_resize/ref")->Unit(benchmark::kMicrosecond);
BENCHMARK(resizeDevice)->Name("BM_resize/device")->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace zel5
