// Blending kernels at the sizes of a 1920 x 1080 frame: reference and device
// form (through the CPU device with one worker) side by side.

#include "kernels/blending/BlendingRef.h"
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
using test::U32;

// Times seven blending kernels, each through a pair of functions. The Ref function calls the
// reference form in its loop and marks the output as used; the Device function wraps the same
// inputs in surfaces, adds output surfaces and hands the launch loop to runDevice. Both read one
// const Inputs, built on the first call of inputs(). The two halves of a pair must agree on
// constants, thread counts and the item count, since these are written out separately in both.
constexpr int FRAME_W = 1920;
constexpr int FRAME_H = 1080;
// Rounds up to whole 8-pixel blocks before doubling, so the grid is even for any frame size: (1080
// + 7) / 8 = 135, doubled 270.
constexpr int W = 2 * ((FRAME_W + 7) / 8); // 480: the similarity grid
constexpr int H = 2 * ((FRAME_H + 7) / 8); // 270
constexpr int W2 = 2 * W;                  // 960: the half-resolution grid
constexpr int H2 = 2 * H;                  // 540

struct Inputs {
    RefPlane<uint16_t> conf{W, H};  ///< alignment confidence
    RefPlane<uint8_t> recSim{W, H}; ///< recursive similarity
    // Random in its own right, not the upscaled recSim, so the weights benchmark does not depend
    // on the upscale kernel.
    RefPlane<uint8_t> upRecSim{W2, H2};
    RefPlane<uint16_t> weights{W2, H2};
    std::vector<uint16_t> table = std::vector<uint16_t>(2048); ///< 4096-byte buffer, the blend weight table first
    RefNV12 cur{FRAME_W, FRAME_H}, ref{FRAME_W, FRAME_H};
    RefPlane<uint8_t> curU{W2, H2}, refU{W2, H2};

    Inputs() {
        std::mt19937 rng(2026);
        test::fillRandom(conf, rng, 0, 256);
        test::fillRandom(recSim, rng, 8, 88);
        test::fillRandom(upRecSim, rng, 8, 88);
        test::fillRandom(weights, rng, 0, 1024);
        // Entry x is 1024 - 8192 / x, rounded: 0 at 8, 512 at 16, 992 at 255. Below 8 the result
        // is negative and would wrap in uint16_t, so the loop starts at 8 and the lower entries
        // keep their zero, as do those from 256 on.
        for (int x = 8; x < 256; ++x)
            table[size_t(x)] = uint16_t(std::lround(1024.0 - 8192.0 / x));
        for (RefNV12* f : {&cur, &ref}) {
            test::fillRandom(f->y, rng, 0, 255);
            test::fillRandom(f->uv, rng, 0, 255);
        }
        test::fillRandom(curU, rng, 0, 255);
        test::fillRandom(refU, rng, 0, 255);
    }
};

const Inputs& inputs() {
    static const Inputs in;
    return in;
}

void averageColRef(benchmark::State& st) {
    RefPlane<uint16_t> out(W, H);
    for (auto _ : st) {
        // With W = 480 the remainder W % 8 is 0. The last argument is the thread count, (270 + 7)
        // / 8 = 34, which the device launch below repeats; 33 threads of 8 rows would end at row
        // 264.
        kernels::channelAverageColRef(1, inputs().conf, out, W / 8 * 8, 8, W % 8, (H + 7) / 8);
        benchmark::DoNotOptimize(out.px.data());
    }
    pixels(st, W * H);
}
void averageColDevice(benchmark::State& st) {
    DeviceRunner r(1);
    const RunArg args[] = {I32{1},
                           Surf{addPlane(r, inputs().conf)},
                           Surf{addPlane(r, RefPlane<uint16_t>(W, H))},
                           U32{W / 8 * 8},
                           I32{8},
                           I32{W % 8}};
    runDevice(st, r, "channel_average_col", args, 1, (H + 7) / 8, W * H);
}

void averageRowRef(benchmark::State& st) {
    RefPlane<uint16_t> out(W, H);
    for (auto _ : st) {
        kernels::channelAverageRowRef(1, inputs().conf, out, H / 8 * 8, H % 8);
        benchmark::DoNotOptimize(out.px.data());
    }
    // Counts H = 270 items per iteration, not the whole plane. The device form does the same, so
    // those two rates compare with each other but not with those of the column kernel.
    pixels(st, H);
}
void averageRowDevice(benchmark::State& st) {
    DeviceRunner r(1);
    // The 8 stands before the start position here, while the column kernel takes it after. H / 8 *
    // 8 = 264 and H % 8 = 6, so this size does exercise a remainder.
    const RunArg args[] = {I32{1},
                           Surf{addPlane(r, inputs().conf)},
                           Surf{addPlane(r, RefPlane<uint16_t>(W, H))},
                           I32{8},
                           U32{H / 8 * 8},
                           I32{H % 8}};
    runDevice(st, r, "channel_average_row", args, 1, 1, H);
}

void upscaleRef(benchmark::State& st) {
    RefPlane<uint8_t> out(W2, H2);
    for (auto _ : st) {
        kernels::upscaleRS2xRef(inputs().recSim, out, W2 / 16, (H2 + 15) / 16);
        benchmark::DoNotOptimize(out.px.data());
    }
    pixels(st, W2 * H2);
}
void upscaleDevice(benchmark::State& st) {
    DeviceRunner r(1);
    const RunArg args[] = {Surf{addPlane(r, inputs().recSim)}, Surf{addPlane(r, RefPlane<uint8_t>(W2, H2))}};
    runDevice(st, r, "upscaleRS_2x", args, W2 / 16, (H2 + 15) / 16, W2 * H2);
}

void weightsRef(benchmark::State& st) {
    RefPlane<uint16_t> out(W2, H2);
    for (auto _ : st) {
        // The span narrows the 2048-entry buffer to the 256 entries that the constructor fills.
        kernels::calcBlendWeightsRef(inputs().upRecSim, {inputs().table.data(), 256}, out, 10, W2 / 16, (H2 + 15) / 16);
        benchmark::DoNotOptimize(out.px.data());
    }
    pixels(st, W2 * H2);
}
void weightsDevice(benchmark::State& st) {
    DeviceRunner r(1);
    const std::vector<uint16_t>& t = inputs().table;
    // The device gets the whole buffer, with its size in bytes: 2048 * 2 = 4096.
    const int lut = r.addBuffer({reinterpret_cast<const uint8_t*>(t.data()), t.size() * 2});
    const RunArg args[] = {Surf{addPlane(r, inputs().upRecSim)}, Surf{lut},
                           Surf{addPlane(r, RefPlane<uint16_t>(W2, H2))}, I32{10}};
    runDevice(st, r, "calc_blend_weights", args, W2 / 16, (H2 + 15) / 16, W2 * H2);
}

void blendYRef(benchmark::State& st) {
    // The frame is copied to a local, so the shared Inputs stay as they are whatever the call does
    // with it.
    RefNV12 ref = inputs().ref, out(FRAME_W, FRAME_H);
    for (auto _ : st) {
        kernels::blendChannelYRef(inputs().cur.y, ref.y, inputs().weights, out.y, FRAME_W / 8, FRAME_H / 8);
        benchmark::DoNotOptimize(out.y.px.data());
    }
    pixels(st, FRAME_W * FRAME_H);
}
void blendYDevice(benchmark::State& st) {
    DeviceRunner r(1);
    // addFrame uploads luma and chroma together, so this luma kernel also receives the chroma
    // rows; the copying happens before the timed loop.
    const RunArg args[] = {Surf{addFrame(r, inputs().cur)}, Surf{addFrame(r, inputs().ref)},
                           Surf{addPlane(r, inputs().weights)}, Surf{addFrame(r, RefNV12(FRAME_W, FRAME_H))}};
    runDevice(st, r, "blend_channel_y", args, FRAME_W / 8, FRAME_H / 8, FRAME_W * FRAME_H);
}

void blendUVRef(benchmark::State& st) {
    RefNV12 ref = inputs().ref, out(FRAME_W, FRAME_H);
    for (auto _ : st) {
        kernels::blendNV12UVRef(inputs().cur.uv, ref.uv, inputs().weights, out.uv, (FRAME_W / 2 + 7) / 8,
                                (FRAME_H / 2 + 7) / 8);
        benchmark::DoNotOptimize(out.uv.px.data());
    }
    // U and V bytes count separately: 1920 * 540 = 1036800. The planar variant below blends a
    // single 960 x 540 plane and counts 518400.
    pixels(st, FRAME_W * FRAME_H / 2);
}
void blendUVDevice(benchmark::State& st) {
    DeviceRunner r(1);
    const RunArg args[] = {Surf{addFrame(r, inputs().cur)}, Surf{addFrame(r, inputs().ref)},
                           Surf{addPlane(r, inputs().weights)}, Surf{addFrame(r, RefNV12(FRAME_W, FRAME_H))}};
    runDevice(st, r, "blend_NV12UV", args, (FRAME_W / 2 + 7) / 8, (FRAME_H / 2 + 7) / 8, FRAME_W * FRAME_H / 2);
}

void blendPlanarUVRef(benchmark::State& st) {
    RefPlane<uint8_t> out(W2, H2);
    for (auto _ : st) {
        // 960 / 8 = 120 by (540 + 7) / 8 = 68 blocks; the last row of blocks reaches 4 lines past
        // the plane.
        kernels::blendChannelUVRef(inputs().curU, inputs().refU, inputs().weights, out, W2 / 8, (H2 + 7) / 8);
        benchmark::DoNotOptimize(out.px.data());
    }
    pixels(st, W2 * H2);
}
void blendPlanarUVDevice(benchmark::State& st) {
    DeviceRunner r(1);
    const RunArg args[] = {Surf{addPlane(r, inputs().curU)}, Surf{addPlane(r, inputs().refU)},
                           Surf{addPlane(r, inputs().weights)}, Surf{addPlane(r, RefPlane<uint8_t>(W2, H2))}};
    runDevice(st, r, "blend_channel_uv", args, W2 / 8, (H2 + 7) / 8, W2 * H2);
}

// Explicit names replace the function names, so both halves of a pair share the kernel's name and
// a filter on the suffix selects one side.
BENCHMARK(averageColRef)->Name("BM_channel_average_col/ref")->Unit(benchmark::kMicrosecond);
BENCHMARK(averageColDevice)->Name("BM_channel_average_col/device")->Unit(benchmark::kMicrosecond);
BENCHMARK(averageRowRef)->Name("BM_channel_average_row/ref")->Unit(benchmark::kMicrosecond);
BENCHMARK(averageRowDevice)->Name("BM_channel_average_row/device")->Unit(benchmark::kMicrosecond);
BENCHMARK(upscaleRef)->Name("BM_upscaleRS_2x/ref")->Unit(benchmark::kMicrosecond);
BENCHMARK(upscaleDevice)->Name("BM_upscaleRS_2x/device")->Unit(benchmark::kMicrosecond);
BENCHMARK(weightsRef)->Name("BM_calc_blend_weights/ref")->Unit(benchmark::kMicrosecond);
BENCHMARK(weightsDevice)->Name("BM_calc_blend_weights/device")->Unit(benchmark::kMicrosecond);
BENCHMARK(blendYRef)->Name("BM_blend_channel_y/ref")->Unit(benchmark::kMicrosecond);
BENCHMARK(blendYDevice)->Name("BM_blend_channel_y/device")->Unit(benchmark::kMicrosecond);
BENCHMARK(blendUVRef)->Name("BM_blend_NV12UV/ref")->Unit(benchmark::kMicrosecond);
BENCHMARK(blendUVDevice)->Name("BM_blend_NV12UV/device")->Unit(benchmark::kMicrosecond);
BENCHMARK(blendPlanarUVRef)->Name("BM_blend_channel_uv/ref")->Unit(benchmark::kMicrosecond);
BENCHMARK(blendPlanarUVDevice)->Name("BM_blend_channel_uv/device")->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace zel5
