// Legacy 4x downscale: thread spaces, the plane-size check (including the
// rounded-up quarter size of frames that are not a multiple of 8), results
// against the planar downscale references, reset and refusals.

#include "StageDevice.h"
#include "src/pipelines/legacy/Downscale4x.h"
#include "kernels/utility/UtilityRef.h"
#include "tests/kernels/common/KernelCheck.h"

#include <gtest/gtest.h>

#include <random>

namespace zel5::test {
namespace {

using kernels::RefPlane;

// Quarter size rounded up to an even number, so that the chroma planes, half of it, stay whole:
// 1926 gives 2 * (1933 / 8) = 482, 21 gives 6, and 1080 gives exactly 270.
constexpr int quarter(int v) { return 2 * ((v + 7) / 8); }

/// Random full-size planes of a W x H frame and quarter-size outputs of the given luma size.
struct DownscaleCase {
    // The output size is passed separately from the frame size so that a test can offer planes
    // that do not fit. One generator fills y, u and v in this order, so the seed fixes all three;
    // they stay available as input for the references.
    DownscaleCase(int w, int h, int outW, int outH, uint32_t seed) : y(w, h), u(w / 2, h / 2), v(w / 2, h / 2) {
        std::mt19937 rng(seed);
        fillRandom(y, rng, 0, 255);
        fillRandom(u, rng, 0, 255);
        fillRandom(v, rng, 0, 255);
        inY = bufferOf(y);
        inU = bufferOf(u);
        inV = bufferOf(v);
        outY = Buffer<unsigned char>(outW, outH, true);
        outU = Buffer<unsigned char>(outW / 2, outH / 2, true);
        outV = Buffer<unsigned char>(outW / 2, outH / 2, true);
    }
    int realize(Downscale4x& ds) { return ds.realize(inY, inU, inV, outY, outU, outV, true); }

    RefPlane<uint8_t> y, u, v;
    Buffer<unsigned char> inY, inU, inV, outY, outU, outV;
};

using Downscale4xTest = StageTest;

TEST_F(Downscale4xTest, FullHdThreadSpaces) {
    Downscale4x ds;
    ds.setParams(1920, 1080, nullptr);
    DownscaleCase c(1920, 1080, 480, 270, 1);
    EXPECT_EQ(c.outU.width(), 240);
    EXPECT_EQ(c.outU.height(), 135);
    EXPECT_EQ(c.realize(ds), 0);
    // Threads cover 4 x 4 output pixels, rounded up: luma 480 x 270 takes 120 x 68, chroma 240 x
    // 135 takes 60 x 34.
    EXPECT_EQ(spies[SPY_DOWNSCALE_Y].spaceWidth(), 120);
    EXPECT_EQ(spies[SPY_DOWNSCALE_Y].spaceHeight(), 68);
    EXPECT_EQ(spies[SPY_DOWNSCALE_UV].spaceWidth(), 60);
    EXPECT_EQ(spies[SPY_DOWNSCALE_UV].spaceHeight(), 34);
    EXPECT_EQ(spies[SPY_DOWNSCALE_Y].launches, 1);
    // U and V each take a launch of the same chroma kernel.
    EXPECT_EQ(spies[SPY_DOWNSCALE_UV].launches, 2);

    // Same size again: the thread spaces are kept.
    const int spaces = dev->live.threadSpaces;
    ds.setParams(1920, 1080, nullptr);
    EXPECT_EQ(dev->live.threadSpaces, spaces);
}

TEST_F(Downscale4xTest, PlaneSizeCheck) {
    struct Case {
        int outW, outH;
        bool runs;
    };
    // The integer ratio of input to output separates the cases: 1920 / 479 and 1080 / 269 are
    // still 4 and run, while 1920 / 481 and 1080 / 271 drop to 3 and do not. A zero width does not
    // run either.
    for (const Case& k : {Case{480, 270, true}, Case{479, 270, true}, Case{481, 270, false}, Case{480, 269, true},
                          Case{480, 271, false}, Case{0, 270, false}}) {
        SCOPED_TRACE(std::to_string(k.outW) + "x" + std::to_string(k.outH));
        Downscale4x ds;
        ds.setParams(1920, 1080, nullptr);
        DownscaleCase c(1920, 1080, k.outW, k.outH, 2);
        for (KernelSpy& spy : spies)
            spy.clear();
        const int before = submissions();
        // The status is 0 even when the planes do not fit and nothing runs, so only the launches,
        // submissions and realize count below tell the outcomes apart.
        EXPECT_EQ(c.realize(ds), 0);
        EXPECT_EQ(spies[SPY_DOWNSCALE_Y].launches, k.runs ? 1 : 0);
        EXPECT_EQ(submissions() - before, k.runs ? 1 : 0);
        EXPECT_EQ(ds.getRealizeCount(), k.runs ? 1u : 0u);
    }
}

TEST_F(Downscale4xTest, MatchesThePlanarReferences) {
    // 1926 x 1082 and 37 x 21 have quarter sizes rounded up (482 x 272, 10 x 6),
    // whose integer ratio to the input is 3: the pipeline's own planes.
    for (const auto& [w, h] : {std::pair{1926, 1082}, std::pair{37, 21}, std::pair{1920, 1080}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        const int w4 = quarter(w);
        const int h4 = quarter(h);
        Downscale4x ds;
        ds.setParams(w, h, nullptr);
        DownscaleCase c(w, h, w4, h4, 3);
        EXPECT_EQ(c.realize(ds), 0);
        // Stops here if the size check turned the planes away, which the status would not show;
        // comparing outputs that were not written would only mislead.
        ASSERT_EQ(ds.getRealizeCount(), 1u);

        RefPlane<uint8_t> y(w4, h4), u(w4 / 2, h4 / 2), v(w4 / 2, h4 / 2);
        // Chroma of the 482 x 272 output is 241 x 136, so 61 x 34 threads, the last column of them
        // covering a single pixel column.
        const int uvThreadsW = (w4 / 2 + 3) / 4;
        const int uvThreadsH = (h4 / 2 + 3) / 4;
        kernels::downscaleY4xRef(c.y, y, (w4 + 3) / 4, (h4 + 3) / 4);
        kernels::downscaleUV4xRef(c.u, u, uvThreadsW, uvThreadsH);
        kernels::downscaleUV4xRef(c.v, v, uvThreadsW, uvThreadsH);
        EXPECT_EQ(firstDifference(y, planeOf(c.outY)), "");
        EXPECT_EQ(firstDifference(u, planeOf(c.outU)), "");
        EXPECT_EQ(firstDifference(v, planeOf(c.outV)), "");
    }
}

TEST_F(Downscale4xTest, ResetReaddsTheKernelsOnce) {
    Downscale4x ds;
    ds.setParams(64, 32, nullptr);
    DownscaleCase c(64, 32, 16, 8, 4);
    c.realize(ds);
    c.realize(ds);
    // The next realize has to fill the task again. Were the kernels added on top of the old ones,
    // that run would launch them twice, giving 4 and 8 in place of the 3 and 6 expected below.
    ds.reset();
    EXPECT_FALSE(ds.isFirstRunDone());
    c.realize(ds);
    EXPECT_EQ(spies[SPY_DOWNSCALE_Y].launches, 3);
    EXPECT_EQ(spies[SPY_DOWNSCALE_UV].launches, 6);
    EXPECT_EQ(ds.getRealizeCount(), 3u);
}

TEST_F(Downscale4xTest, RefusesWithoutThreadSpacesOrSurfaces) {
    DownscaleCase good(64, 32, 16, 8, 5);
    // Its 16 x 8 size is right for a 64 x 32 frame, so the refusal must come from the missing
    // storage and not from the size check.
    Buffer<unsigned char> sizedButEmpty;
    sizedButEmpty.init_dim(16, 8);
    struct Case {
        const char* name;
        int width, height;
        bool emptyOutput;
    };
    for (const Case& k : {Case{"no setParams", 0, 0, false}, Case{"negative size", -64, 32, false},
                          Case{"output without storage", 64, 32, true}}) {
        SCOPED_TRACE(k.name);
        Downscale4x ds;
        // Width 0 stands for no setParams call at all; the negative width does reach setParams.
        if (k.width != 0)
            ds.setParams(k.width, k.height, nullptr);
        const int before = submissions();
        int status = 0;
        const std::string log = captureStdout([&] {
            status = ds.realize(good.inY, good.inU, good.inV, k.emptyOutput ? sizedButEmpty : good.outY, good.outU,
                                good.outV, true);
        });
        // Unlike planes of the wrong size, which return 0, these cases report an error.
        EXPECT_NE(status, 0);
        EXPECT_EQ(submissions(), before);
        EXPECT_NE(log.find("Downscale4x: realize skipped"), std::string::npos);
    }
}

} // namespace
} // namespace zel5::test
