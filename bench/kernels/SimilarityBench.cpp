// Similarity kernels at the sizes of a 1920 x 1080 frame: reference and
// device form (through the CPU device with one worker) side by side.

#include "kernels/similarity/SimilarityRef.h"
#include "BenchSupport.h"
#include "tests/common/DeviceRunner.h"
#include "tests/kernels/common/KernelCheck.h"

#include <benchmark/benchmark.h>

#include <cm_rt.h>

#include <cstring>

namespace zel5 {
namespace {

using namespace bench;

using kernels::RefNV12;
using kernels::RefPlane;
using namespace kernels::similarity;
using test::DeviceRunner;
using test::I32;
using test::I32x16;
using test::RunArg;
using test::Surf;

// Times the similarity kernels one by one, though in use they form a chain. The Inputs constructor
// runs the reference chain once, so a benchmark reads finished intermediate planes and its time
// holds no earlier stage. The Ref functions write to local planes, and the Device functions upload
// the same inputs and leave the loop to runDevice. The thread counts in the device calls are
// rounded up to cover the 480 x 270 grid with the block size of the kernel.
constexpr int FRAME_W = 1920;
constexpr int FRAME_H = 1080;
constexpr int W4 = 2 * ((FRAME_W + 7) / 8); // 480
constexpr int H4 = 2 * ((FRAME_H + 7) / 8); // 270

/// Inputs of every kernel: two random frames, their downscaled planes and the similarity planes.
struct Inputs {
    RefNV12 cur{FRAME_W, FRAME_H}, ref{FRAME_W, FRAME_H};
    RefPlane<uint8_t> curY{W4, H4}, curU{W4 / 2, H4 / 2}, curV{W4 / 2, H4 / 2};
    RefPlane<uint8_t> refY{W4, H4}, refU{W4 / 2, H4 / 2}, refV{W4 / 2, H4 / 2};
    RefPlane<int16_t> box{W4, H4}, dev{W4, H4}, diff{W4, H4};
    LogLikelihoodArgs llh;

    // The order matters: the downscaled planes come from the random frames, box from curY, dev
    // from curY and box, and diff from the planes of both frames. An earlier call would read
    // planes that are not computed yet.
    Inputs() {
        std::mt19937 rng(2026);
        for (RefNV12* f : {&cur, &ref}) {
            test::fillRandom(f->y, rng, 0, 255);
            test::fillRandom(f->uv, rng, 0, 255);
        }
        downscale4xNV12YRef(cur, curY);
        downscale4xNV12UVRef(cur, curU, curV);
        downscale4xNV12YRef(ref, refY);
        downscale4xNV12UVRef(ref, refU, refV);
        imsBoxfilterRef(curY, box);
        imsPatchvarianceRef(curY, box, dev);
        imsImagediffRef(curY, curU, curV, refY, refU, refV, diff);
        // These tables have 16 entries, matched by index with binbias and binstepExp below.
        llh.dMl = {32, 32, 32, 32, 32, 42, 42, 32, 32, 32, 32, 32, 32, 32, 32, 58};
        llh.dSlopes = {4095, 1861, 1504, 1214, 1019, 1003, 911, 992, 989, 830, 997, 1261, 1530, 1806, 2466, 4095};
        llh.dTop = {0, 10, 15, 10, 13, 34, 29, 22, 24, 19, 22, 6, 31, 26, 28, 0};
        for (int c = 0; c < 16; ++c) { // geometry of the value 32: bins 4 wide, bin 0 centred at 16
            llh.binbias[c] = 16;
            llh.binstepExp[c] = 2;
        }
        // The remaining scalars, offset, shift, countBits and binsExp, keep the defaults of
        // LogLikelihoodArgs; the device benchmark passes them from this same object.
        llh.stats = 1;
    }
};

const Inputs& inputs() {
    static const Inputs in;
    return in;
}

// Repacks a table as a device argument. The source type fixes the length at 16, so a table of
// another size does not compile.
I32x16 table(const std::array<int32_t, 16>& t) {
    I32x16 v;
    std::copy(t.begin(), t.end(), v.v);
    return v;
}

void downscaleYRef(benchmark::State& st) {
    RefPlane<uint8_t> out(W4, H4);
    for (auto _ : st) {
        downscale4xNV12YRef(inputs().cur, out);
        benchmark::DoNotOptimize(out.px.data());
    }
    pixels(st, W4 * H4);
}
void downscaleYDevice(benchmark::State& st) {
    DeviceRunner r(1);
    const RunArg args[] = {Surf{addFrame(r, inputs().cur)}, Surf{addPlane(r, RefPlane<uint8_t>(W4, H4))}};
    // One thread per 4 x 4 output pixels: 483 / 4 = 120 by 273 / 4 = 68. The last row of threads
    // reaches 2 lines past the 270 of the plane.
    runDevice(st, r, "downscale4x_NV12Y", args, (W4 + 3) / 4, (H4 + 3) / 4, W4 * H4);
}

void downscaleUVRef(benchmark::State& st) {
    RefPlane<uint8_t> u(W4 / 2, H4 / 2), v(W4 / 2, H4 / 2);
    for (auto _ : st) {
        downscale4xNV12UVRef(inputs().cur, u, v);
        // Both planes are marked as used; with one left out, the compiler might be free to drop
        // work for it.
        benchmark::DoNotOptimize(u.px.data());
        benchmark::DoNotOptimize(v.px.data());
    }
    // Two planes of 240 x 135 make 64800 items, half of the luma count.
    pixels(st, W4 * H4 / 2);
}
void downscaleUVDevice(benchmark::State& st) {
    DeviceRunner r(1);
    const RunArg args[] = {Surf{addFrame(r, inputs().cur)}, Surf{addPlane(r, RefPlane<uint8_t>(W4 / 2, H4 / 2))},
                           Surf{addPlane(r, RefPlane<uint8_t>(W4 / 2, H4 / 2))}};
    // The same 4 x 4 blocks on the chroma size: 243 / 4 = 60 by 138 / 4 = 34.
    runDevice(st, r, "downscale4x_NV12UV", args, (W4 / 2 + 3) / 4, (H4 / 2 + 3) / 4, W4 * H4 / 2);
}

void boxfilterRef(benchmark::State& st) {
    RefPlane<int16_t> out(W4, H4);
    for (auto _ : st) {
        imsBoxfilterRef(inputs().curY, out);
        benchmark::DoNotOptimize(out.px.data());
    }
    pixels(st, W4 * H4);
}
void boxfilterDevice(benchmark::State& st) {
    DeviceRunner r(1);
    // The device form is told the grid size through two integers, which the reference call does
    // not take.
    const RunArg args[] = {Surf{addPlane(r, inputs().curY)}, Surf{addPlane(r, RefPlane<int16_t>(W4, H4))}, I32{W4},
                           I32{H4}};
    runDevice(st, r, "ims_boxfilter", args, (W4 + 7) / 8, (H4 + 7) / 8, W4 * H4);
}

void patchvarianceRef(benchmark::State& st) {
    RefPlane<int16_t> out(W4, H4);
    for (auto _ : st) {
        // Reads the box plane computed in Inputs, so the box filter is not part of this time.
        imsPatchvarianceRef(inputs().curY, inputs().box, out);
        benchmark::DoNotOptimize(out.px.data());
    }
    pixels(st, W4 * H4);
}
void patchvarianceDevice(benchmark::State& st) {
    DeviceRunner r(1);
    const RunArg args[] = {Surf{addPlane(r, inputs().curY)}, Surf{addPlane(r, inputs().box)},
                           Surf{addPlane(r, RefPlane<int16_t>(W4, H4))}, I32{W4}, I32{H4}};
    // Blocks of 8 x 8: 487 / 8 = 60 by 277 / 8 = 34, as for the box filter.
    runDevice(st, r, "ims_patchvariance", args, (W4 + 7) / 8, (H4 + 7) / 8, W4 * H4);
}

void imagediffRef(benchmark::State& st) {
    const Inputs& in = inputs();
    RefPlane<int16_t> out(W4, H4);
    for (auto _ : st) {
        imsImagediffRef(in.curY, in.curU, in.curV, in.refY, in.refU, in.refV, out);
        benchmark::DoNotOptimize(out.px.data());
    }
    pixels(st, W4 * H4);
}
void imagediffDevice(benchmark::State& st) {
    const Inputs& in = inputs();
    DeviceRunner r(1);
    // Three planes of the current frame, then three of the other one, then the output, in the
    // order of the reference call. Chroma planes are half the luma size each way.
    const RunArg args[] = {Surf{addPlane(r, in.curY)},
                           Surf{addPlane(r, in.curU)},
                           Surf{addPlane(r, in.curV)},
                           Surf{addPlane(r, in.refY)},
                           Surf{addPlane(r, in.refU)},
                           Surf{addPlane(r, in.refV)},
                           Surf{addPlane(r, RefPlane<int16_t>(W4, H4))}};
    // Blocks of 16 x 16: 495 / 16 = 30 by 285 / 16 = 17, and 17 * 16 = 272 covers the 270 lines.
    runDevice(st, r, "ims_imagediff", args, (W4 + 15) / 16, (H4 + 15) / 16, W4 * H4);
}

void loglikelihoodRef(benchmark::State& st) {
    const Inputs& in = inputs();
    // Two outputs of different element type: sim is unsigned, idx signed. The device list adds its
    // two output surfaces in the same order.
    RefPlane<uint16_t> sim(W4, H4);
    RefPlane<int16_t> idx(W4, H4);
    for (auto _ : st) {
        imsLoglikelihoodRef(in.box, in.dev, in.diff, in.llh, sim, idx);
        benchmark::DoNotOptimize(sim.px.data());
        benchmark::DoNotOptimize(idx.px.data());
    }
    pixels(st, W4 * H4);
}
void loglikelihoodDevice(benchmark::State& st) {
    const Inputs& in = inputs();
    const LogLikelihoodArgs& a = in.llh;
    DeviceRunner r(1);
    // Three inputs and two outputs come first, then the five tables, then the five scalars. Many
    // of these share a type, so two swapped entries would still compile and quietly change the
    // work.
    const RunArg args[] = {Surf{addPlane(r, in.box)},
                           Surf{addPlane(r, in.dev)},
                           Surf{addPlane(r, in.diff)},
                           Surf{addPlane(r, RefPlane<uint16_t>(W4, H4))},
                           Surf{addPlane(r, RefPlane<int16_t>(W4, H4))},
                           table(a.dMl),
                           table(a.dSlopes),
                           table(a.dTop),
                           table(a.binbias),
                           table(a.binstepExp),
                           I32{a.offset},
                           I32{a.shift},
                           I32{a.countBits},
                           I32{a.binsExp},
                           I32{a.stats}};
    // Blocks here are 16 wide but 8 high: 495 / 16 = 30 by 277 / 8 = 34 threads.
    runDevice(st, r, "ims_loglikelihood", args, (W4 + 15) / 16, (H4 + 7) / 8, W4 * H4);
}

// Registered in the order of the chain, with reference and device next to each other in the
// report.
BENCHMARK(downscaleYRef)->Name("BM_downscale4x_NV12Y/ref")->Unit(benchmark::kMicrosecond);
BENCHMARK(downscaleYDevice)->Name("BM_downscale4x_NV12Y/device")->Unit(benchmark::kMicrosecond);
BENCHMARK(downscaleUVRef)->Name("BM_downscale4x_NV12UV/ref")->Unit(benchmark::kMicrosecond);
BENCHMARK(downscaleUVDevice)->Name("BM_downscale4x_NV12UV/device")->Unit(benchmark::kMicrosecond);
BENCHMARK(boxfilterRef)->Name("BM_ims_boxfilter/ref")->Unit(benchmark::kMicrosecond);
BENCHMARK(boxfilterDevice)->Name("BM_ims_boxfilter/device")->Unit(benchmark::kMicrosecond);
BENCHMARK(patchvarianceRef)->Name("BM_ims_patchvariance/ref")->Unit(benchmark::kMicrosecond);
BENCHMARK(patchvarianceDevice)->Name("BM_ims_patchvariance/device")->Unit(benchmark::kMicrosecond);
BENCHMARK(imagediffRef)->Name("BM_ims_imagediff/ref")->Unit(benchmark::kMicrosecond);
BENCHMARK(imagediffDevice)->Name("BM_ims_imagediff/device")->Unit(benchmark::kMicrosecond);
BENCHMARK(loglikelihoodRef)->Name("BM_ims_loglikelihood/ref")->Unit(benchmark::kMicrosecond);
BENCHMARK(loglikelihoodDevice)->Name("BM_ims_loglikelihood/device")->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace zel5
