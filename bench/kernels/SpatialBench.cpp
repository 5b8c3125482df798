// Spatial kernels at the sizes of a 1920 x 1080 frame: reference and device
// form (through the CPU device with one worker) side by side. The filters run
// on a noisy textured frame with every tile active (a frame after a restart
// of the recursion, or a pan) and with the scattered strength of a still scene
// (2 x 2 cell patches where the recursion restarted on noise, about one tile
// in ten active, as the evaluation's still scene after warm-up).

#include "kernels/spatial/Spatial.h"
#include "kernels/spatial/SpatialRef.h"
#include "BenchSupport.h"
#include "tests/common/DeviceRunner.h"
#include "tests/kernels/common/KernelCheck.h"

#include <benchmark/benchmark.h>

#include <cm_rt.h>

#include <cmath>

namespace zel5 {
namespace {

using namespace bench;
namespace sp = kernels::spatial;

using kernels::RefNV12;
using kernels::RefPlane;
using test::DeviceRunner;
using test::I32;
using test::RunArg;
using test::Surf;

// Times the strength kernel and the dct4 shrink filters in two forms: the Ref functions call the
// reference code inside the benchmark loop, and the Device functions hand a kernel name, its
// arguments and a tile grid to runDevice. Both forms read one shared, constant Inputs object, and
// the filters take either its full or its sparse strength grid. The two forms of a pair compare
// fairly only while their constants, tile counts and pixel counts agree.
constexpr int FRAME_W = 1920;
constexpr int FRAME_H = 1080;
constexpr int W = 2 * ((FRAME_W + 7) / 8); // 480: the similarity grid
constexpr int H = 2 * ((FRAME_H + 7) / 8); // 270
// Rounded up so that a partial tile counts: 1080 rows give 1095 / 16 = 68 tiles, the last holding
// only 8 rows of the frame.
constexpr int TW = (FRAME_W + 15) / 16;    // filter tiles
constexpr int TH = (FRAME_H + 15) / 16;

struct Inputs {
    RefNV12 frame{FRAME_W, FRAME_H};
    RefPlane<uint8_t> recSim{W, H}, luma4{W, H};
    std::vector<uint16_t> tables = std::vector<uint16_t>(sp::TABLES_SIZE);
    RefPlane<uint8_t> full{W, H};   ///< strength everywhere: about 5 levels luma
    RefPlane<uint8_t> sparse{W, H}; ///< 2 x 2 patches, one in 700 cells

    // One fixed-seed generator feeds every plane in turn, so runs repeat, but adding or reordering
    // a draw changes everything filled after it.
    Inputs() {
        std::mt19937 rng(2026);
        std::normal_distribution<double> noise(0.0, 6.0);
        // Without noise the texture spans 40 to 140. Clamping comes before the cast, so an outlier
        // saturates instead of wrapping.
        for (int y = 0; y < FRAME_H; ++y)
            for (int x = 0; x < FRAME_W; ++x)
                frame.y(x, y) = uint8_t(
                    std::clamp(std::lround(90 + 50 * std::sin(x * 0.05) * std::cos(y * 0.03) + noise(rng)), 0L, 255L));
        for (uint8_t& v : frame.uv.px)
            v = uint8_t(std::clamp(std::lround(128 + 0.6 * noise(rng)), 0L, 255L));
        test::fillRandom(recSim, rng, 8, 200);
        test::fillRandom(luma4, rng, 16, 235);
        // Residual entries fall from 256 at index 0 to 1 at index 255; both sigma tables are flat,
        // at 640 and 384.
        for (int i = 0; i < 256; ++i) {
            tables[size_t(sp::RESIDUAL_TABLE + i)] = uint16_t(256 - i);
            tables[size_t(sp::LUMA_SIGMA_TABLE + i)] = uint16_t(16 * 40);
            tables[size_t(sp::CHROMA_SIGMA_TABLE + i)] = uint16_t(16 * 24);
        }
        test::fillRandom(full, rng, 30, 50);
        // Stopping one cell short of the right and bottom edges keeps each patch inside the grid.
        // The 479 x 269 possible corners give about 184 patches.
        for (int y = 0; y + 1 < H; ++y)
            for (int x = 0; x + 1 < W; ++x)
                if (rng() % 700 == 0)
                    sparse(x, y) = sparse(x + 1, y) = sparse(x, y + 1) = sparse(x + 1, y + 1) = 40;
    }
};

const Inputs& inputs() {
    // Built on the first call and kept until the program ends, so references to its planes stay
    // valid across benchmarks.
    static const Inputs in;
    return in;
}

std::vector<uint8_t> tableBytes() {
    const auto& t = inputs().tables;
    std::vector<uint8_t> bytes(t.size() * 2);
    std::memcpy(bytes.data(), t.data(), bytes.size());
    return bytes;
}

void strengthRef(benchmark::State& st) {
    RefPlane<uint8_t> sY(W, H), sC(W, H);
    for (auto _ : st) {
        // The 30 x 34 tiles cover 16 x 8 cells each; 34 tile rows reach 272, two past the grid's
        // 270.
        sp::spatialStrengthRef(inputs().recSim, inputs().luma4, inputs().tables, sY, sC, 12, 8, 256, W / 16,
                               (H + 7) / 8);
        benchmark::DoNotOptimize(sY.px.data());
    }
    pixels(st, W * H);
}
void strengthDevice(benchmark::State& st) {
    DeviceRunner r(1);
    // The order follows the reference call: two input grids, tables, two outputs, then 12, 8 and
    // 256, which have to change in both places together.
    const RunArg args[] = {Surf{addPlane(r, inputs().recSim)},
                           Surf{addPlane(r, inputs().luma4)},
                           Surf{r.addBuffer(tableBytes())},
                           Surf{addPlane(r, RefPlane<uint8_t>(W, H))},
                           Surf{addPlane(r, RefPlane<uint8_t>(W, H))},
                           I32{12},
                           I32{8},
                           I32{256}};
    runDevice(st, r, "spatial_strength", args, W / 16, (H + 7) / 8, W * H);
}

template <bool CHROMA> void filterRef(benchmark::State& st, const RefPlane<uint8_t>& grid) {
    // The copy supplies planes of the right size. The source stays the shared frame, so each
    // iteration filters the same input, not the previous result.
    RefNV12 out = inputs().frame;
    for (auto _ : st) {
        if (CHROMA)
            sp::dct4ShrinkRef(inputs().frame.uv, grid, out.uv, 40, true, TW, TH);
        else
            sp::dct4ShrinkRef(inputs().frame.y, grid, out.y, 36, false, TW, TH);
        benchmark::DoNotOptimize(out.y.px.data());
    }
    // Chroma counts U and V samples separately: 1920 x 1080 / 2 = 1036800.
    pixels(st, CHROMA ? FRAME_W * FRAME_H / 2 : FRAME_W * FRAME_H);
}
template <bool CHROMA> void filterDevice(benchmark::State& st, const RefPlane<uint8_t>& grid) {
    DeviceRunner r(1);
    // The device kernels take whole NV12 frames where the reference takes one plane; 40 and 36
    // repeat the values in filterRef.
    const RunArg args[] = {Surf{addFrame(r, inputs().frame)}, Surf{addPlane(r, grid)},
                           Surf{addFrame(r, inputs().frame)}, I32{CHROMA ? 40 : 36}};
    runDevice(st, r, CHROMA ? "spatial_dct4_uv" : "spatial_dct4_y", args, TW, TH,
              CHROMA ? FRAME_W * FRAME_H / 2 : FRAME_W * FRAME_H);
}

// These wrappers fix the plane and the strength grid, since BENCHMARK registers functions that
// take only the state.
void lumaRef(benchmark::State& st) { filterRef<false>(st, inputs().full); }
void lumaDevice(benchmark::State& st) { filterDevice<false>(st, inputs().full); }
void chromaRef(benchmark::State& st) { filterRef<true>(st, inputs().full); }
void chromaDevice(benchmark::State& st) { filterDevice<true>(st, inputs().full); }
void lumaStillRef(benchmark::State& st) { filterRef<false>(st, inputs().sparse); }
void lumaStillDevice(benchmark::State& st) { filterDevice<false>(st, inputs().sparse); }
void chromaStillRef(benchmark::State& st) { filterRef<true>(st, inputs().sparse); }
void chromaStillDevice(benchmark::State& st) { filterDevice<true>(st, inputs().sparse); }

BENCHMARK(strengthRef)->Name("BM_spatial_strength/ref")->Unit(benchmark::kMicrosecond);
BENCHMARK(strengthDevice)->Name("BM_spatial_strength/device")->Unit(benchmark::kMicrosecond);
BENCHMARK(lumaRef)->Name("BM_spatial_dct4_y/ref")->Unit(benchmark::kMicrosecond);
BENCHMARK(lumaDevice)->Name("BM_spatial_dct4_y/device")->Unit(benchmark::kMicrosecond);
BENCHMARK(chromaRef)->Name("BM_spatial_dct4_uv/ref")->Unit(benchmark::kMicrosecond);
BENCHMARK(chromaDevice)->Name("BM_spatial_dct4_uv/device")->Unit(benchmark::kMicrosecond);
BENCHMARK(lumaStillRef)->Name("BM_spatial_dct4_y_still/ref")->Unit(benchmark::kMicrosecond);
BENCHMARK(lumaStillDevice)->Name("BM_spatial_dct4_y_still/device")->Unit(benchmark::kMicrosecond);
BENCHMARK(chromaStillRef)->Name("BM_spatial_dct4_uv_still/ref")->Unit(benchmark::kMicrosecond);
BENCHMARK(chromaStillDevice)->Name("BM_spatial_dct4_uv_still/device")->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace zel5
