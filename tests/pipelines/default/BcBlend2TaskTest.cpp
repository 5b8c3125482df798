// The stage's task and runtime objects: kernels and their order, thread
// spaces, arguments, the resize thread space, scaled-output changes, the
// sampler-surface cache and what the stage releases.

#include "StageFixture.h"

#include <gtest/gtest.h>

namespace zel5::test {
namespace {

using Extent = BcBlend2::Extent;

void expectExtent(const Extent& e, unsigned w, unsigned h, const char* what) {
    EXPECT_EQ(e.width, w) << what;
    EXPECT_EQ(e.height, h) << what;
}

TEST(BcBlend2Geometry, FullHdWorkedNumbers) {
    const BcBlend2::Geometry g = BcBlend2::geometry(1920, 1080);
    EXPECT_EQ(g.w, 480);
    EXPECT_EQ(g.h, 270);
    EXPECT_EQ(g.w2, 960);
    EXPECT_EQ(g.h2, 540);
    expectExtent(g.imsNormalize, 30, 34, "normalisation");
    expectExtent(g.boxFilter3x3, 60, 45, "3 x 3 box");
    expectExtent(g.boxFilter9x9, 60, 34, "9 x 9 box");
    expectExtent(g.boxFilter5x5, 60, 68, "5 x 5 box");
    expectExtent(g.minFilter7x7, 60, 135, "minimum");
    expectExtent(g.maxFilter3x3, 60, 45, "maximum");
    expectExtent(g.statCollect, 60, 34, "statistics");
    expectExtent(g.acMeanCol, 1, 34, "column average");
    expectExtent(g.acMeanRow, 1, 1, "row average");
    expectExtent(g.upscale, 60, 34, "upscale and weights");
    expectExtent(g.blendY, 240, 135, "luma blend");
    expectExtent(g.blendUV, 120, 68, "chroma blend");
}

TEST(BcBlend2Geometry, OddSizesRoundUp) {
    // 1921 x 1081: the grid rounds each side up to whole 8-pixel cells, doubled.
    const BcBlend2::Geometry g = BcBlend2::geometry(1921, 1081);
    EXPECT_EQ(g.w, 482);
    EXPECT_EQ(g.h, 272);
    // Chroma blocks cover width / 2 (truncated) pairs: 960 / 8 = 120.
    expectExtent(g.blendUV, 120, 68, "chroma blend");
    expectExtent(g.blendY, 241, 136, "luma blend");
}

TEST(BcBlend2Geometry, ResizeExtentRefusesNonPositiveSizes) {
    struct Case {
        scale_factor_t factor;
        bool usable;
    };
    const Case cases[] = {
        {{{0, 0, 1920, 1080}, 1920, 1080, 960, 540}, true}, {{{0, 0, 1920, 1080}, 1920, 1080, 0, 540}, false},
        {{{0, 0, 1920, 1080}, 1920, 1080, 960, -2}, false}, {{{0, 0, 1920, 1080}, 0, 1080, 960, 540}, false},
        {{{0, 0, 1920, 1080}, 1920, -1, 960, 540}, false},
    };
    for (const Case& c : cases) {
        Extent e{7, 7};
        EXPECT_EQ(BcBlend2::resizeExtent(c.factor, e), c.usable) << c.factor.out_width << " " << c.factor.in_width;
        if (c.usable)
            expectExtent(e, 120, 270, "resize");
        else
            expectExtent(e, 7, 7, "untouched");
    }
}

/// A 1920 x 1080 frame with a scaled output: the task holds the fifteen kernels
/// in frame order, each followed by a sync point, on the listed thread spaces,
/// and the channel averages get n / 8 x 8 and n mod 8 of the grid's sides.
TEST(BcBlend2Task, FullHdFrameHoldsFifteenKernelsInOrder) {
    FrameSet f(1920, 1080, 960, 540);
    BcBlend2 stage(0);
    const zel5_bc_1_0_t bc = bcRecord(1);
    const zel5_blend_1_0_t blend = blendRecord();
    scale_factor_t factor = f.factor();
    stage.setParams(1920, 1080, &bc, &blend, &factor);
    realizeFrame(stage, f, true, true);

    const std::vector<TaskEntry> entries = taskEntries(stage.stageTask());
    ASSERT_EQ(taskKernelNames(stage.stageTask()), framesKernelsWithResize());
    const unsigned spaces[15][2] = {{30, 34}, {60, 45}, {60, 34}, {60, 68}, {60, 135},  {60, 45},  {1, 34},   {1, 1},
                                    {60, 45}, {60, 34}, {60, 34}, {60, 34}, {240, 135}, {120, 68}, {120, 270}};
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_TRUE(entries[i].syncAfter) << entries[i].name;
        EXPECT_EQ(entries[i].threadsW, spaces[i][0]) << entries[i].name;
        EXPECT_EQ(entries[i].threadsH, spaces[i][1]) << entries[i].name;
    }
    const TaskEntry& col = entries[6];
    EXPECT_EQ(col.intArg(0), 1); // global protection
    EXPECT_EQ(col.intArg(3), 480);
    EXPECT_EQ(col.intArg(4), 8);
    EXPECT_EQ(col.intArg(5), 0);
    const TaskEntry& row = entries[7];
    EXPECT_EQ(row.intArg(3), 8);
    EXPECT_EQ(row.intArg(4), 264);
    EXPECT_EQ(row.intArg(5), 6);
    EXPECT_TRUE(stage.taskHasResize());
}

/// Later frames refresh arguments without adding kernels again; reset empties
/// the task and the next frame adds them once more.
TEST(BcBlend2Task, KernelsAreAddedOnceUntilReset) {
    FrameSet f(64, 48, 32, 24);
    BcBlend2 stage(1);
    const zel5_bc_1_0_t first = bcRecord(1);
    const zel5_bc_1_0_t next = bcRecord(0);
    stage.setParams(64, 48, &first, nullptr, nullptr);
    realizeFrame(stage, f, false, true);
    EXPECT_TRUE(stage.firstRunCompleted());
    EXPECT_EQ(taskKernelNames(stage.stageTask()), FRAME_KERNELS);

    stage.setParams(64, 48, &next, nullptr, nullptr);
    realizeFrame(stage, f, false, false);
    realizeFrame(stage, f, false, false);
    EXPECT_EQ(taskKernelNames(stage.stageTask()), FRAME_KERNELS);
    // The arguments are refreshed: the first-frame flag of the recursive-similarity kernel is now 0.
    EXPECT_EQ(taskEntries(stage.stageTask())[5].intArg(6), 0);
    EXPECT_EQ(stage.realizations(), 3);

    stage.reset();
    EXPECT_FALSE(stage.firstRunCompleted());
    EXPECT_TRUE(taskKernelNames(stage.stageTask()).empty());
    realizeFrame(stage, f, false, false);
    EXPECT_EQ(taskKernelNames(stage.stageTask()), FRAME_KERNELS);
}

/// The task follows the scaled-output request: a frame that asks for it after
/// one that did not (and the reverse) rebuilds the task instead of running the
/// kernel set of the first frame.
TEST(BcBlend2Task, ScaledOutputChangesRebuildTheTask) {
    FrameSet f(64, 48, 32, 24);
    BcBlend2 stage(2);
    const zel5_bc_1_0_t bc = bcRecord(1);
    scale_factor_t factor = f.factor();
    stage.setParams(64, 48, &bc, nullptr, &factor);

    struct Step {
        bool scaled;
        const std::vector<std::string>& expected;
    };
    const std::vector<std::string> withResize = framesKernelsWithResize();
    const Step steps[] = {{false, FRAME_KERNELS}, {true, withResize}, {true, withResize}, {false, FRAME_KERNELS}};
    for (const Step& s : steps) {
        std::memset(f.scaled.mem, 0x5a, f.scaled.bytes);
        realizeFrame(stage, f, s.scaled, false);
        EXPECT_EQ(taskKernelNames(stage.stageTask()), s.expected) << "scaled " << s.scaled;
        EXPECT_EQ(stage.taskHasResize(), s.scaled);
        // The scaled frame is written exactly when asked for.
        EXPECT_EQ(f.scaled.mem[0] != 0x5a || f.scaled.mem[1] != 0x5a, s.scaled) << "scaled " << s.scaled;
    }
}

/// The resize thread space follows the frame size only: a same-size setParams
/// with another factor keeps it, a null factor at a size change creates none,
/// and a frame that then asks for a scaled output gets one made from its factor.
TEST(BcBlend2Task, ResizeThreadSpaceFollowsTheFrameSize) {
    FrameSet f(64, 48, 32, 24);
    BcBlend2 stage(3);
    scale_factor_t factor = f.factor();
    stage.setParams(64, 48, nullptr, nullptr, &factor);
    CmThreadSpace* const first = stage.resizeThreadSpace();
    ASSERT_NE(first, nullptr);
    expectExtent(stage.resizeThreadExtent(), 4, 12, "32 x 24 output");

    scale_factor_t other = factor;
    other.out_width = 16;
    other.out_height = 8;
    stage.setParams(64, 48, nullptr, nullptr, &other);
    EXPECT_EQ(stage.resizeThreadSpace(), first);
    expectExtent(stage.resizeThreadExtent(), 4, 12, "kept");

    stage.setParams(32, 16, nullptr, nullptr, nullptr);
    EXPECT_EQ(stage.resizeThreadSpace(), nullptr);

    FrameSet small(32, 16, 16, 8);
    scale_factor_t smallFactor = small.factor();
    stage.setParams(32, 16, nullptr, nullptr, &smallFactor);
    EXPECT_EQ(stage.resizeThreadSpace(), nullptr);
    realizeFrame(stage, small, true, false);
    EXPECT_EQ(taskKernelNames(stage.stageTask()), framesKernelsWithResize());
    expectExtent(stage.resizeThreadExtent(), 2, 4, "made at the frame");
    EXPECT_EQ(taskEntries(stage.stageTask()).back().threadsW, 2u);
}

/// A factor with a non-positive size is refused with a logged reason: no resize
/// thread space, no resize kernel, and the rest of the frame runs.
TEST(BcBlend2Task, NonPositiveFactorSizesRefuseOnlyTheScaledOutput) {
    const int sizes[][4] = {{0, 24, 64, 48}, {32, 0, 64, 48}, {32, 24, 0, 48}, {32, 24, 64, -48}};
    for (const auto& s : sizes) {
        FrameSet f(64, 48, 32, 24);
        BcBlend2 stage(4);
        const zel5_bc_1_0_t bc = bcRecord(1);
        scale_factor_t factor{{0, 0, 64, 48}, s[2], s[3], s[0], s[1]};
        testing::internal::CaptureStdout();
        stage.setParams(64, 48, &bc, nullptr, &factor);
        EXPECT_EQ(stage.resizeThreadSpace(), nullptr);
        std::memset(f.output.mem, 0x33, f.output.bytes);
        stage.realize(f.ims, f.recSim[0], f.recSim[1], f.current.surface, f.reference.surface, f.output.surface, true,
                      f.scaled.surface, &factor, false);
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_NE(log.find("scaled output refused"), std::string::npos) << log;
        EXPECT_EQ(taskKernelNames(stage.stageTask()), FRAME_KERNELS);
        EXPECT_EQ(stage.resizeThreadSpace(), nullptr);
        // The blend ran: the output now holds the blended frame, which the reference mirrors.
        EXPECT_EQ(std::memcmp(f.output.mem, f.reference.mem, f.output.bytes), 0);
    }
}

/// One sampler surface index per surface, reused on every lookup, and kept until
/// the stage goes; its destruction releases them and its thread spaces.
TEST(BcBlend2Task, SamplerSurfacesAndThreadSpacesLiveWithTheStage) {
    CmInstance* rt = CmInstance::getInstance();
    FrameSet f(64, 48, 32, 24);
    SurfaceIndex* a = nullptr;
    SurfaceIndex* b = nullptr;
    CmThreadSpace* resizeSpace = nullptr;
    {
        BcBlend2 stage(5);
        scale_factor_t factor = f.factor();
        stage.setParams(64, 48, nullptr, nullptr, &factor);
        resizeSpace = stage.resizeThreadSpace();
        EXPECT_EQ(stage.getSamplerSurfaceIdx(f.output.surface, a), 0);
        ASSERT_NE(a, nullptr);
        SurfaceIndex* again = nullptr;
        EXPECT_EQ(stage.getSamplerSurfaceIdx(f.output.surface, again), 0);
        EXPECT_EQ(again, a);
        EXPECT_EQ(stage.getSamplerSurfaceIdx(f.current.surface, b), 0);
        EXPECT_NE(b, a);
        EXPECT_EQ(stage.samplerSurfaceCount(), 2u);

        // Frames with a scaled output look the output's index up, they do not add one.
        realizeFrame(stage, f, true, false);
        realizeFrame(stage, f, true, false);
        EXPECT_EQ(stage.samplerSurfaceCount(), 2u);
        const TaskEntry resize = taskEntries(stage.stageTask()).back();
        EXPECT_EQ(resize.kernel->slot(1).index[0], a->get_data());
    }
    // Handles the stage destroyed are unknown to the device now.
    testing::internal::CaptureStdout();
    EXPECT_EQ(rt->destroySampler2DSurface(a), CM_INVALID_ARG_VALUE);
    EXPECT_EQ(rt->destroySampler2DSurface(b), CM_INVALID_ARG_VALUE);
    EXPECT_EQ(rt->destroyThreadSpace(resizeSpace), CM_INVALID_ARG_VALUE);
    testing::internal::GetCapturedStdout();
}

/// A frame-size change drops the cached sampler views: the frames of the old size
/// may be destroyed and a new surface may take an old one's address.
TEST(BcBlend2Task, SizeChangeDropsCachedSamplerSurfaces) {
    CmInstance* rt = CmInstance::getInstance();
    FrameSet f(64, 48, 32, 24);
    BcBlend2 stage(6);
    scale_factor_t factor = f.factor();
    stage.setParams(64, 48, nullptr, nullptr, &factor);
    SurfaceIndex* old = nullptr;
    EXPECT_EQ(stage.getSamplerSurfaceIdx(f.output.surface, old), 0);
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(stage.samplerSurfaceCount(), 1u);

    stage.setParams(32, 24, nullptr, nullptr, &factor);
    EXPECT_EQ(stage.samplerSurfaceCount(), 0u);
    testing::internal::CaptureStdout();
    EXPECT_EQ(rt->destroySampler2DSurface(old), CM_INVALID_ARG_VALUE); // already released
    testing::internal::GetCapturedStdout();
    SurfaceIndex* fresh = nullptr;
    EXPECT_EQ(stage.getSamplerSurfaceIdx(f.output.surface, fresh), 0);
    EXPECT_NE(fresh, nullptr);
    EXPECT_EQ(stage.samplerSurfaceCount(), 1u);
}

/// A stage built again with the same id gets its named task back, emptied.
TEST(BcBlend2Task, TaskIsNamedByTheId) {
    FrameSet f(32, 16, 16, 8);
    CmTask* task = nullptr;
    {
        BcBlend2 stage(7);
        task = stage.stageTask();
        EXPECT_EQ(CmInstance::getInstance()->findTaskByName("BC_BLEND7"), task);
        stage.setParams(32, 16, nullptr, nullptr, nullptr);
        realizeFrame(stage, f, false, false);
        EXPECT_EQ(taskKernelNames(task), FRAME_KERNELS);
    }
    BcBlend2 again(7);
    EXPECT_EQ(again.stageTask(), task);
    EXPECT_TRUE(taskKernelNames(task).empty());
}

} // namespace
} // namespace zel5::test
