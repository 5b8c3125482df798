// The default pipeline driven directly: first frames, statistics and the
// adaptive-update counter, size changes, and the fresh state of new planes.

#include "PipelineTestSupport.h"
#include "src/pipelines/default/BcBlend2.h"
#include "src/pipelines/default/TNR2.h"
#include "src/pipelines/default/DsIms2.h"
#include "src/similarity/LlhFit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace zel5::test {
namespace {

constexpr int W = 96;
constexpr int H = 64;

/// A pipeline of its own on a pair of surfaces, with caller records.
class Pipeline : public ::testing::Test {
protected:
    Pipeline() {
        bc.coeffs[0] = 770;
        bc.coeffs[1] = 451;
        bc.coeffs[2] = 374;
        bc.tune_sensitivity = 67;
        bc.do_update = 1;
        blend.max_recursive_similarity = 10;
        std::copy(IMS_DEFAULT_D_ML.begin(), IMS_DEFAULT_D_ML.end(), ims.d_ml);
        std::copy(IMS_DEFAULT_D_SLOPES.begin(), IMS_DEFAULT_D_SLOPES.end(), ims.d_slopes);
        std::copy(IMS_DEFAULT_D_TOP.begin(), IMS_DEFAULT_D_TOP.end(), ims.d_top);
    }

    /// One frame; the second frame of a sequence carries is_first_frame 1 as the entry points write it.
    TNR2::FrameResult frame(const Nv12Frame& f, bool isFirst, bool enforce, int32_t firstMarker = 0) {
        in.load(f);
        bc.is_first_frame = firstMarker;
        return tnr.run(f.width, f.height, f.width, in.surface, out.surface, nullptr, &ims, &bc, &blend, isFirst,
                       nullptr, nullptr, enforce);
    }
    Nv12Frame noisy(uint64_t seed) const { return addNoise(clean, 6, seed); }

    TNR2 tnr{nullptr, 7};
    TestSurface in{W, H};
    TestSurface out{W, H};
    Nv12Frame clean = makeScene(W, H);
    zel5_ims_1_0_t ims{};
    zel5_bc_1_0_t bc{};
    zel5_blend_1_0_t blend{};
};

TEST_F(Pipeline, FirstFrameOnlyPrimesTheReference) {
    const Nv12Frame f0 = noisy(1);
    std::string log = captureStdout([&] { EXPECT_EQ(frame(f0, true, true), TNR2::FrameResult::Primed); });
    EXPECT_TRUE(contains(log, "TNR2: Process the first frame"));
    EXPECT_EQ(out.frame(), f0);
    EXPECT_EQ(readNv12(tnr.referenceFrame()), f0);
    EXPECT_EQ(tnr.similarityStage().realizations(), 0) << "no similarity work on a first frame";
    EXPECT_EQ(tnr.blendStage().realizations(), 0);
    EXPECT_FALSE(tnr.similarityStage().firstRunCompleted());
    EXPECT_FALSE(tnr.blendStage().firstRunCompleted());
    EXPECT_FALSE(tnr.statisticsPending());

    // A later first frame resets both stages again.
    frame(noisy(2), false, true, 1);
    EXPECT_TRUE(tnr.similarityStage().firstRunCompleted());
    EXPECT_EQ(frame(f0, true, true), TNR2::FrameResult::Primed);
    EXPECT_FALSE(tnr.similarityStage().firstRunCompleted());
    EXPECT_FALSE(tnr.blendStage().firstRunCompleted());
}

TEST_F(Pipeline, SecondFrameCollectsStatisticsAndAnEnforcedUpdateConsumesThem) {
    frame(noisy(1), true, true);
    const int recBefore = tnr.recursiveIndex();
    std::string log = captureStdout([&] { EXPECT_EQ(frame(noisy(2), false, true, 1), TNR2::FrameResult::Blended); });
    EXPECT_TRUE(contains(log, "Do adaptive params stats calculation\n"));
    EXPECT_TRUE(contains(log, "Do adaptive params update enforced by run"));
    EXPECT_TRUE(contains(log, "Do adaptive params update 0"));
    EXPECT_FALSE(tnr.statisticsPending());
    EXPECT_NE(tnr.recursiveIndex(), recBefore);
}

TEST_F(Pipeline, AdaptiveUpdateCounterFollowsKeyChangesAndPendingStatistics) {
    frame(noisy(1), true, false);
    frame(noisy(2), false, false, 1);
    EXPECT_TRUE(tnr.statisticsPending());

    // Unchanged key (-1, the initial one) and nothing enforced: nothing happens.
    std::string log = captureStdout([&] { tnr.doAdaptiveParamUpdate(-1, false); });
    EXPECT_TRUE(contains(log, "Do adaptive params update - skipped due to counter 0"));
    EXPECT_TRUE(tnr.statisticsPending());

    // While statistics are pending, the next frame collects none.
    log = captureStdout([&] { frame(noisy(3), false, false); });
    EXPECT_TRUE(contains(log, "Do adaptive params stats calculation - skipped"));

    // A new key arms three updates; the first one consumes the statistics.
    log = captureStdout([&] { tnr.doAdaptiveParamUpdate(5, false); });
    EXPECT_TRUE(contains(log, "Do adaptive params update 3"));
    EXPECT_FALSE(tnr.statisticsPending());
    EXPECT_EQ(tnr.adaptiveUpdatesLeft(), 2u);

    // Armed, but no frame has left statistics: skipped, the counter stays.
    log = captureStdout([&] { tnr.doAdaptiveParamUpdate(5, false); });
    EXPECT_TRUE(contains(log, "Do adaptive params update - skipped\n"));
    EXPECT_EQ(tnr.adaptiveUpdatesLeft(), 2u);

    // Each processed frame allows one more update until the counter runs out.
    for (uint32_t left : {1u, 0u}) {
        frame(noisy(10 + left), false, false);
        tnr.doAdaptiveParamUpdate(5, false);
        EXPECT_EQ(tnr.adaptiveUpdatesLeft(), left);
        EXPECT_FALSE(tnr.statisticsPending());
    }
    frame(noisy(20), false, false);
    log = captureStdout([&] { tnr.doAdaptiveParamUpdate(5, false); });
    EXPECT_TRUE(contains(log, "skipped due to counter 0"));
    EXPECT_TRUE(tnr.statisticsPending());

    // enforce runs an update whatever the counter says.
    tnr.doAdaptiveParamUpdate(5, true);
    EXPECT_FALSE(tnr.statisticsPending());
}

TEST_F(Pipeline, UpdatesThatStillFindOutOfRangeClassesRearmTheCounter) {
    // Every class starts far above its measurements: their estimates fall into
    // the first bin, outside the histograms, so each update re-arms three more.
    // A noisy flat frame followed by itself two levels brighter gives (almost)
    // every downscaled pixel as a sample, all in the brightness class 8.
    ims.update_limit = 32;
    ims.update_coeff = 64;
    std::fill(std::begin(ims.d_ml), std::end(ims.d_ml), 2047);
    const Nv12Frame flat = addNoise(Nv12Frame(W, H, 128), 16, 1);
    frame(flat, true, false);
    frame(brighter(flat, 2), false, false, 1);
    tnr.doAdaptiveParamUpdate(9, false);
    EXPECT_GT(tnr.similarityStage().getOBSum(), 0);
    EXPECT_EQ(tnr.adaptiveUpdatesLeft(), 3u);
    EXPECT_LT(tnr.similarityStage().workingDMl()[8], 2047) << "the update moved the sampled class";
}

TEST_F(Pipeline, FirstFrameOfANewSizeRestartsTheSequence) {
    frame(noisy(1), true, true);
    frame(noisy(2), false, true, 1);

    const Nv12Frame other = addNoise(makeScene(64, 48), 6, 3);
    TestSurface smallIn(64, 48), smallOut(64, 48);
    smallIn.load(other);
    std::string log = captureStdout([&] {
        EXPECT_EQ(tnr.run(64, 48, 64, smallIn.surface, smallOut.surface, nullptr, &ims, &bc, &blend, false, nullptr,
                          nullptr, true),
                  TNR2::FrameResult::Primed);
    });
    EXPECT_TRUE(contains(log, "frame size changed from 96x64 to 64x48"));
    EXPECT_EQ(smallOut.frame(), other);
    EXPECT_EQ(tnr.similarityWidth(), 16);
    EXPECT_EQ(tnr.similarityHeight(), 12);
}

TEST_F(Pipeline, NewPlanesHoldNothingAKernelCouldNotHaveWritten) {
    frame(noisy(1), true, true);
    const Buffer<short>& histIdx = tnr.similarityStage().histogramIndexPlane();
    for (int y = 0; y < histIdx.height(); ++y)
        for (int x = 0; x < histIdx.width(); ++x)
            ASSERT_EQ(*histIdx(x, y), -1) << "no sample yet at " << x << "," << y;

    // With adaptation on, a frame that collects nothing (statistics pending)
    // followed by an update must count no samples at all.
    ims.update_limit = 32;
    ims.update_coeff = 64;
    DsIms2& stage = tnr.similarityStage();
    stage.setParams(W, H, &ims);
    Buffer<unsigned short> map(stage.currentGeometry().w4, stage.currentGeometry().h4, false);
    TestSurface cur(W, H), ref(W, H);
    cur.load(noisy(2));
    ref.load(noisy(3));
    stage.realize(cur.surface, ref.surface, map, true, false);
    stage.updateAPU();
    std::vector<int> counts(16 * 32);
    stage.adaptiveUnit().retrieveAllHistograms(counts);
    EXPECT_TRUE(std::all_of(counts.begin(), counts.end(), [](int c) { return c == 0; }));
}

TEST_F(Pipeline, HostMemoryFramesAlternateBetweenTheTwoOutputBuffers) {
    TNR2 host(nullptr, 8);
    const Nv12Frame f0 = noisy(1);
    Nv12Frame src = f0, dst(W, H);
    EXPECT_EQ(host.run(W, H, W, src.data(), dst.data(), nullptr, &ims, &bc, &blend, true, nullptr, nullptr, true),
              TNR2::FrameResult::Primed);
    EXPECT_EQ(dst, f0);
    EXPECT_EQ(host.outputIndex(), 1);
    src = noisy(2);
    bc.is_first_frame = 1;
    EXPECT_EQ(host.run(W, H, W, src.data(), dst.data(), nullptr, &ims, &bc, &blend, false, nullptr, nullptr, true),
              TNR2::FrameResult::Blended);
    EXPECT_EQ(host.outputIndex(), 0);
    EXPECT_NE(dst, src);
}

TEST_F(Pipeline, HostMemoryScaledOutputComesWithBlendedFramesOnly) {
    TNR2 host(nullptr, 9);
    scale_factor_t factor{{0, 0, W, H}, W, H, W / 2, H / 2};
    const size_t scaledBytes = size_t(W / 2) * (H / 2) * 3 / 2;
    std::vector<uint8_t> scaled(scaledBytes, 0x5A);
    Nv12Frame src = noisy(1), dst(W, H);

    // A first frame has no scaled frame: the caller's buffer stays as it was.
    EXPECT_EQ(host.run(W, H, W, src.data(), dst.data(), nullptr, &ims, &bc, &blend, true, scaled.data(), &factor, true),
              TNR2::FrameResult::Primed);
    EXPECT_EQ(scaled, std::vector<uint8_t>(scaledBytes, 0x5A));

    // A blended frame fills it: a half-size view of the scene, not the sentinel.
    src = noisy(2);
    bc.is_first_frame = 1;
    EXPECT_EQ(
        host.run(W, H, W, src.data(), dst.data(), nullptr, &ims, &bc, &blend, false, scaled.data(), &factor, true),
        TNR2::FrameResult::Blended);
    const size_t untouched = size_t(std::count(scaled.begin(), scaled.end(), uint8_t(0x5A)));
    EXPECT_LT(untouched, scaledBytes / 20);

    // A scaled size NV12 cannot hold is refused with the frame; nothing is written.
    scale_factor_t odd = factor;
    odd.out_width = W / 2 + 1;
    std::fill(scaled.begin(), scaled.end(), 0x5A);
    const Nv12Frame before = dst;
    EXPECT_EQ(host.run(W, H, W, src.data(), dst.data(), nullptr, &ims, &bc, &blend, false, scaled.data(), &odd, true),
              TNR2::FrameResult::Refused);
    EXPECT_EQ(dst, before);
    EXPECT_EQ(scaled, std::vector<uint8_t>(scaledBytes, 0x5A));
}

TEST(PipelineIds, LivePipelinesNeverShareStageTasks) {
    TNR2 a(nullptr, 0);
    TNR2 b(nullptr, 0);
    EXPECT_EQ(a.taskId(), 0);
    EXPECT_NE(b.taskId(), 0);
    EXPECT_NE(b.taskId(), 1) << "id 1 belongs to slot 1";
    EXPECT_NE(a.blendStage().stageTask(), b.blendStage().stageTask());
    EXPECT_NE(a.surfaceCopy().taskName(), b.surfaceCopy().taskName());
}

} // namespace
} // namespace zel5::test
