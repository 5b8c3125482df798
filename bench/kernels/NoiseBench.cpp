// Noise kernels at the sizes of a 1920 x 1080 frame: reference and device form
// (through the CPU device with one worker, at the active tier) side by side.
// noise_laplacian runs as the estimator runs it: every 32nd block row.

#include "kernels/noise/Noise.h"
#include "kernels/noise/NoiseRef.h"
#include "BenchSupport.h"
#include "tests/common/DeviceRunner.h"
#include "tests/kernels/common/KernelCheck.h"

#include <benchmark/benchmark.h>

#include <cm_rt.h>

namespace zel5 {
namespace {

using namespace bench;
using namespace kernels::noise;

using kernels::RefGrid;
using kernels::RefNV12;
using kernels::RefPlane;
using test::DeviceRunner;
using test::I32;
using test::RunArg;
using test::Surf;

// Times the block statistics and the Laplacian kernel, each as a reference call and as a device
// launch over the same const Inputs. The constants here fix output sizes and thread counts for
// both sides, so a change reaches the two together. The reference functions write to local planes,
// the device functions to surfaces that addWords or addPlane creates before the loop.
constexpr int FRAME_W = 1920, FRAME_H = 1080;
constexpr int W = 2 * ((FRAME_W + 7) / 8), H = 2 * ((FRAME_H + 7) / 8); // 480 x 270: the similarity grid
// Rounded up, so a partial block at the right or bottom edge still gets a thread.
constexpr int TW = (W + STATS_W - 1) / STATS_W, TH = (H + STATS_H - 1) / STATS_H;
constexpr int SW = STATS_WORDS * STATS_BLOCKS * TW;
// One word group per 16 x 16 block across, 1935 / 16 = 120. Down, the frame has 1095 / 16 = 68
// block rows, and a step of 32 leaves (68 + 31) / 32 = 3.
constexpr int LW = (FRAME_W + 15) / 16, LH = ((FRAME_H + 15) / 16 + 31) / 32;

struct Inputs {
    RefGrid cur, prev;
    RefPlane<uint8_t> prev2{W, H};
    RefNV12 frame{FRAME_W, FRAME_H};
    Inputs() {
        std::mt19937 rng(2026);
        for (RefGrid* g : {&cur, &prev}) {
            *g = {RefPlane<uint8_t>(W, H), RefPlane<uint8_t>(W / 2, H / 2), RefPlane<uint8_t>(W / 2, H / 2)};
            test::fillRandom(g->y, rng, 0, 255);
            test::fillRandom(g->u, rng, 0, 255);
            test::fillRandom(g->v, rng, 0, 255);
        }
        test::fillRandom(prev2, rng, 0, 255);
        // The chroma plane is not filled, as the Laplacian reference takes frame.y alone.
        test::fillRandom(frame.y, rng, 0, 255);
    }
};

const Inputs& inputs() {
    static const Inputs in;
    return in;
}

// Adds a zero-filled output of 32-bit words, 4 * w bytes per row. addPlane cannot serve here
// because it chooses between 8-bit and 16-bit formats.
int addWords(DeviceRunner& r, int w, int h) {
    return r.addSurface(w, h, CM_SURFACE_FORMAT_R32_UINT, std::vector<uint8_t>(size_t(4 * w) * h));
}

void statsRef(benchmark::State& st) {
    RefPlane<uint32_t> stats(SW, TH);
    RefGrid keep{RefPlane<uint8_t>(W, H), RefPlane<uint8_t>(W / 2, H / 2), RefPlane<uint8_t>(W / 2, H / 2)};
    for (auto _ : st) {
        kernels::noiseBlockStatsRef(inputs().cur, inputs().prev, inputs().prev2, stats, keep, TW, TH);
        benchmark::DoNotOptimize(stats.px.data());
    }
    pixels(st, W * H);
}
void statsDevice(benchmark::State& st) {
    DeviceRunner r(1);
    const Inputs& in = inputs();
    // The last three surfaces take the place of keep in the reference call. They are separate from
    // the three inputs at the front, though they start with the same pixels.
    const RunArg args[] = {Surf{addPlane(r, in.cur.y)},  Surf{addPlane(r, in.cur.u)},  Surf{addPlane(r, in.cur.v)},
                           Surf{addPlane(r, in.prev.y)}, Surf{addPlane(r, in.prev.u)}, Surf{addPlane(r, in.prev.v)},
                           Surf{addPlane(r, in.prev2)},  Surf{addWords(r, SW, TH)},    Surf{addPlane(r, in.cur.y)},
                           Surf{addPlane(r, in.cur.u)},  Surf{addPlane(r, in.cur.v)}};
    runDevice(st, r, "noise_blockstats", args, TW, TH, W * H);
}
void laplacianRef(benchmark::State& st) {
    RefPlane<uint32_t> out(LAPLACE_WORDS * LW, LH);
    for (auto _ : st) {
        kernels::noiseLaplacianRef(inputs().frame.y, out, 5, 32, LW, LH);
        benchmark::DoNotOptimize(out.px.data());
    }
    // Counts the pixels of the sampled block rows, 1920 * 16 * 3 = 92160, not those of the frame.
    pixels(st, FRAME_W * 16 * LH);
}
void laplacianDevice(benchmark::State& st) {
    DeviceRunner r(1);
    const RunArg args[] = {Surf{addFrame(r, inputs().frame)}, Surf{addWords(r, LAPLACE_WORDS * LW, LH)}, I32{5},
                           I32{32}};
    runDevice(st, r, "noise_laplacian", args, LW, LH, FRAME_W * 16 * LH);
}

} // namespace
} // namespace zel5

// Members of the unnamed namespace can be named through zel5 in this file, which lets the
// registration stand at global scope.
BENCHMARK(zel5::statsRef)->Name("BM_noise_blockstats/ref")->Unit(benchmark::kMicrosecond);
BENCHMARK(zel5::statsDevice)->Name("BM_noise_blockstats/device")->Unit(benchmark::kMicrosecond);
BENCHMARK(zel5::laplacianRef)->Name("BM_noise_laplacian/ref")->Unit(benchmark::kMicrosecond);
BENCHMARK(zel5::laplacianDevice)->Name("BM_noise_laplacian/device")->Unit(benchmark::kMicrosecond);
