// Noise kernels: worked numbers on the references, and the device form (every
// tier, one and many workers; the byte code in the interpreted run) against
// the reference on random planes of awkward sizes, guard bytes around.

#include "kernels/noise/Noise.h"
#include "kernels/noise/NoiseRef.h"
#include "tests/kernels/blending/KernelRun.h"

#include <gtest/gtest.h>

namespace zel5::test {
namespace {

using kernels::RefGrid;
using kernels::RefNV12;
using kernels::RefPlane;
using namespace kernels::noise;

// Checks the noise kernels in two ways: small planes whose results can be worked by hand go
// through the references, and random planes go through both the reference and the device. In the
// device tests the wanted planes are computed once per input. A lambda that adds the surfaces,
// runs the kernel and reads the outputs back is then handed to expectOutputs. Wanted and device
// outputs start from the same guard pattern, so an element that only one side writes shows up as a
// difference. The lambda's results and the wanted list must stay in the same order.
constexpr uint32_t FMT_32 = CM_SURFACE_FORMAT_R32_UINT;

// Both sizes must be even: the chroma planes take half of each by integer division, so an odd
// width would lose its last chroma column.
RefGrid gridOf(int w4, int h4, uint8_t y, uint8_t u, uint8_t v) {
    return {RefPlane<uint8_t>(w4, h4, y), RefPlane<uint8_t>(w4 / 2, h4 / 2, u), RefPlane<uint8_t>(w4 / 2, h4 / 2, v)};
}

TEST(NoiseRef, BlockStatsOfKnownPlanes) {
    // 8 x 4 grid: two blocks. Current 10 (block 1: 20), previous 7, the frame before 14; chroma 100 vs 97 / 101.
    RefGrid cur = gridOf(8, 4, 10, 100, 101), prev = gridOf(8, 4, 7, 97, 101);
    for (int y = 0; y < 4; ++y)
        for (int x = 4; x < 8; ++x)
            cur.y(x, y) = 20;
    const RefPlane<uint8_t> prev2(8, 4, 14);
    // The single thread writes four blocks of STATS_WORDS each although the plane holds only two,
    // so the row has room for four.
    RefPlane<uint32_t> stats = guardPlane<uint32_t>(STATS_WORDS * 4, 1);
    RefGrid keep = gridOf(8, 4, 0, 0, 0);
    kernels::noiseBlockStatsRef(cur, prev, prev2, stats, keep, 1, 1);
    // Each block gives its luma sum, the squared luma differences to the previous frame and to the
    // one before, and the squared chroma difference. Block 0: 16 x 10 = 160, 16 x (10 - 7)^2, 16 x
    // (10 - 14)^2 and, over 2 x 2 chroma samples, 4 x (100 - 97)^2, with nothing from V, which is
    // 101 in both frames. Block 1 holds 20 instead of 10, hence 13^2 and 6^2.
    const uint32_t want[8] = {160, 16 * 9, 16 * 16, 4 * 9, 320, 16 * 169, 16 * 36, 4 * 9};
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(stats(k, 0), want[k]) << "word " << k;
    // Blocks 2 and 3 of the thread lie past the 8-wide plane: they repeat the edge column.
    EXPECT_EQ(stats(8, 0), 320u);
    EXPECT_EQ(keep.y.px, cur.y.px);
    EXPECT_EQ(keep.u.px, cur.u.px);
}

TEST(NoiseRef, LaplacianOfRampsAndChecker) {
    // A linear ramp has no second difference; in a checkerboard of 0 / 1 every row's
    // second difference is -+2, the rows alternate, so |L| = 4 x 2 = 8 everywhere.
    struct Case {
        int (*value)(int x, int y);
        uint32_t lap;
    };
    // The ramp peaks at 3 x 15 + 2 x 31 = 107, so the cast to 8 bits never wraps and the ramp
    // stays linear. The factor 196 is 14 x 14, the positions in a 16 x 16 block whose 3 x 3
    // neighbourhood lies inside the block.
    const Case cases[] = {{[](int x, int y) { return 3 * x + 2 * y; }, 0u},
                          {[](int x, int y) { return (x + y) & 1; }, 196u * 8u}};
    for (const Case& c : cases) {
        RefPlane<uint8_t> luma(16, 32);
        uint32_t sum = 0;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 16; ++x) {
                luma(x, y) = uint8_t(c.value(x, y));
                // Rows 16 to 31 form block row 1, whose luma sum is the second output word.
                if (y >= 16)
                    sum += luma(x, y);
            }
        RefPlane<uint32_t> out(LAPLACE_WORDS, 1);
        kernels::noiseLaplacianRef(luma, out, 1, 16, 1, 1); // block row 1 only
        EXPECT_EQ(out(0, 0), c.lap);
        EXPECT_EQ(out(1, 0), sum);
    }
}

TEST(NoiseDevice, BlockStats) {
    auto rng = rngFor("noise_blockstats");
    auto sizes = awkwardSizes();
    for (auto wide : wideSizes()) // the row schedules' vector path over many blocks
        sizes.push_back(wide);
    for (const auto& size : sizes) {
        // Rounded up to even, 5 to 6 for example, so that the halved chroma sizes are exact.
        const int w4 = (size.first + 1) & ~1, h4 = (size.second + 1) & ~1;
        const int cw = w4 / 2, ch = h4 / 2;
        const auto randomGrid = [&] {
            RefGrid g{RefPlane<uint8_t>(w4, h4), RefPlane<uint8_t>(cw, ch), RefPlane<uint8_t>(cw, ch)};
            fillRandom(g.y, rng, 0, 255);
            fillRandom(g.u, rng, 0, 255);
            fillRandom(g.v, rng, 0, 255);
            return g;
        };
        const RefGrid cur = randomGrid(), prev = randomGrid();
        RefPlane<uint8_t> prev2(w4, h4);
        fillRandom(prev2, rng, 0, 255);
        const int tw = ceilDiv(w4, STATS_W), th = ceilDiv(h4, STATS_H);
        // The width counts the blocks that touch the plane, not those the threads cover, so the
        // last thread of a row may compute blocks that have no place in the surface.
        const int sw = STATS_WORDS * ceilDiv(w4, GRID_BLOCK);
        RefPlane<uint32_t> wantStats = guardPlane<uint32_t>(sw, th);
        RefGrid wantKeep{guardPlane<uint8_t>(w4, h4), guardPlane<uint8_t>(cw, ch), guardPlane<uint8_t>(cw, ch)};
        kernels::noiseBlockStatsRef(cur, prev, prev2, wantStats, wantKeep, tw, th);
        auto device = [&](Runner& r) {
            const int planes[7] = {r.addSurface(w4, h4, FMT_8, pack(cur.y)),  r.addSurface(cw, ch, FMT_8, pack(cur.u)),
                                   r.addSurface(cw, ch, FMT_8, pack(cur.v)),  r.addSurface(w4, h4, FMT_8, pack(prev.y)),
                                   r.addSurface(cw, ch, FMT_8, pack(prev.u)), r.addSurface(cw, ch, FMT_8, pack(prev.v)),
                                   r.addSurface(w4, h4, FMT_8, pack(prev2))};
            const int s = r.addSurface(sw, th, FMT_32, pack(guardPlane<uint32_t>(sw, th)));
            const int ky = r.addSurface(w4, h4, FMT_8, pack(guardPlane<uint8_t>(w4, h4)));
            const int ku = r.addSurface(cw, ch, FMT_8, pack(guardPlane<uint8_t>(cw, ch)));
            const int kv = r.addSurface(cw, ch, FMT_8, pack(guardPlane<uint8_t>(cw, ch)));
            const RunArg args[] = {Surf{planes[0]}, Surf{planes[1]}, Surf{planes[2]}, Surf{planes[3]},
                                   Surf{planes[4]}, Surf{planes[5]}, Surf{planes[6]}, Surf{s},
                                   Surf{ky},        Surf{ku},        Surf{kv}};
            EXPECT_EQ(r.run("noise_blockstats", args, unsigned(tw), unsigned(th)), CM_SUCCESS);
            return Outputs{r.read(s), r.read(ky), r.read(ku), r.read(kv)};
        };
        // The number after each wanted plane is its row length in bytes, hence 4 * sw for the
        // 32-bit words.
        expectOutputs(device,
                      {{"stats", pack(wantStats), 4 * sw},
                       {"keepY", pack(wantKeep.y), w4},
                       {"keepU", pack(wantKeep.u), cw},
                       {"keepV", pack(wantKeep.v), cw}},
                      std::to_string(w4) + "x" + std::to_string(h4));
    }
}

TEST(NoiseDevice, Laplacian) {
    auto rng = rngFor("noise_laplacian");
    auto sizes = awkwardSizes();
    sizes.emplace_back(100, 70);
    for (auto wide : wideSizes())
        sizes.emplace_back(wide.first, 3 * wide.second);
    for (const auto& size : sizes) {
        const int w = (size.first + 1) & ~1, h = (size.second + 1) & ~1;
        const RefNV12 frame = randomFrame(w, h, rng);
        const int blocksY = ceilDiv(h, LAPLACE_BLOCK);
        // Every block row, and every third from row 1 (rows past the frame read its last row).
        const int schedules[2][2] = {{0, 1}, {1, 3}};
        for (const auto& sched : schedules) {
            // With five block rows, the schedule from row 1 in steps of 3 needs ceil(4 / 3) = 2
            // thread rows, for block rows 1 and 4. With a single block row the division gives 0,
            // and the maximum keeps one thread row, which then lies wholly past the frame.
            const int tw = ceilDiv(w, LAPLACE_BLOCK), th = std::max(1, ceilDiv(blocksY - sched[0], sched[1]));
            RefPlane<uint32_t> want = guardPlane<uint32_t>(LAPLACE_WORDS * tw, th);
            kernels::noiseLaplacianRef(frame.y, want, sched[0], sched[1], tw, th);
            auto device = [&](Runner& r) {
                // The reference gets the luma plane alone, so random chroma that leaked into the
                // device result would show as a difference.
                const int f = r.addSurfaceUP(w, h, FMT_NV12, pack(frame));
                const int o = r.addSurface(LAPLACE_WORDS * tw, th, FMT_32, pack(guardPlane<uint32_t>(2 * tw, th)));
                const RunArg args[] = {Surf{f}, Surf{o}, I32{sched[0]}, I32{sched[1]}};
                EXPECT_EQ(r.run("noise_laplacian", args, unsigned(tw), unsigned(th)), CM_SUCCESS);
                return Outputs{r.read(o)};
            };
            expectOutputs(device, {{"out", pack(want), 8 * tw}},
                          std::to_string(w) + "x" + std::to_string(h) + " rows from " + std::to_string(sched[0]) +
                              " step " + std::to_string(sched[1]));
        }
    }
}

} // namespace
} // namespace zel5::test
