// The default pipeline with the camera-motion stage on: a static camera runs
// the plain filter bit for bit, a moving one is followed by whole-pixel moves of
// the reference's grid and gains over the filter alone, and a scene cut starts
// a sequence on its frame.

#include "PipelineTestSupport.h"
#include "src/pipelines/default/MotionAlign.h"
#include "src/pipelines/default/NoiseEstimate.h"
#include "src/pipelines/default/TNR2.h"
#include "src/similarity/LlhFit.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace zel5::test {
namespace {

constexpr int W = 384;
constexpr int H = 256;
constexpr int MARGIN = 96;

/// The synthetic scene with a random relief over it (random heights every 6
/// pixels, interpolated), so that blocks of the similarity grid match in one place only.
Nv12Frame texturedScene(int w, int h, uint64_t seed) {
    Nv12Frame f = makeScene(w, h);
    constexpr int STEP = 6;
    const int gw = w / STEP + 2, gh = h / STEP + 2;
    const Nv12Frame heights = addNoise(Nv12Frame(gw, gh, 128), 40, seed);
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            const int gx = c / STEP, gy = r / STEP;
            const double fx = double(c % STEP) / STEP, fy = double(r % STEP) / STEP;
            const double v = (1 - fy) * ((1 - fx) * heights.y(gx, gy) + fx * heights.y(gx + 1, gy)) +
                             fy * ((1 - fx) * heights.y(gx, gy + 1) + fx * heights.y(gx + 1, gy + 1));
            f.y(c, r) = static_cast<uint8_t>(std::clamp(0.5 * f.y(c, r) + v - 64, 0.0, 255.0));
        }
    return f;
}

/// Two pipelines of their own on the same frames, the second with the motion stage on.
class MotionPipelines : public ::testing::Test {
protected:
    MotionPipelines() {
        bc.coeffs[0] = 770;
        bc.coeffs[1] = 451;
        bc.coeffs[2] = 374;
        bc.tune_sensitivity = 67;
        bc.do_update = 1;
        blend.max_recursive_similarity = 25;
        std::copy(IMS_DEFAULT_D_ML.begin(), IMS_DEFAULT_D_ML.end(), ims.d_ml);
        std::copy(IMS_DEFAULT_D_SLOPES.begin(), IMS_DEFAULT_D_SLOPES.end(), ims.d_slopes);
        std::copy(IMS_DEFAULT_D_TOP.begin(), IMS_DEFAULT_D_TOP.end(), ims.d_top);
        PipelineOptions options;
        options.motion = true;
        aligned.setOptions(options);
    }

    /// The frame of the scene seen from (x, y), with noise.
    Nv12Frame view(const Nv12Frame& scene, int x, int y, uint64_t seed) const {
        Nv12Frame f(W, H);
        for (int r = 0; r < H; ++r)
            for (int c = 0; c < W; ++c)
                f.y(c, r) = scene.y(x + c, y + r);
        for (int r = 0; r < H / 2; ++r)
            for (int b = 0; b < W; ++b)
                f.uv(b, r) = scene.px[size_t(scene.width) * scene.height + size_t(y / 2 + r) * scene.width +
                                      size_t(x / 2 * 2 + b)];
        return addNoise(f, 6, seed);
    }

    TNR2::FrameResult run(TNR2& tnr, TestSurface& out, const Nv12Frame& f, int index) {
        in.load(f);
        bc.is_first_frame = index <= 1 ? 1 : 0;
        return tnr.run(W, H, W, in.surface, out.surface, nullptr, &ims, &bc, &blend, index == 0, nullptr, nullptr,
                       true);
    }

    TNR2 plain{nullptr, 31};
    TNR2 aligned{nullptr, 32};
    TestSurface in{W, H};
    TestSurface outPlain{W, H};
    TestSurface outAligned{W, H};
    Nv12Frame scene = texturedScene(W + 2 * MARGIN, H + 2 * MARGIN, 5);
    zel5_ims_1_0_t ims{};
    zel5_bc_1_0_t bc{};
    zel5_blend_1_0_t blend{};
};

TEST_F(MotionPipelines, StaticCameraRunsThePlainFilterBitForBit) {
    for (int i = 0; i < 8; ++i) {
        const Nv12Frame f = view(scene, MARGIN, MARGIN, 100 + uint64_t(i));
        const auto a = run(plain, outPlain, f, i);
        const auto b = run(aligned, outAligned, f, i);
        ASSERT_EQ(a, b) << "frame " << i;
        ASSERT_EQ(outAligned.frame(), outPlain.frame()) << "frame " << i;
        if (i > 0) {
            const MotionAlign::Report& r = aligned.motionStage()->lastReport();
            EXPECT_TRUE(r.valid && r.fitted && !r.cut) << "frame " << i;
            EXPECT_EQ(r.shiftX, 0);
            EXPECT_EQ(r.shiftY, 0);
        }
    }
}

TEST_F(MotionPipelines, MovingCameraIsFollowedByTheReferencesGrid) {
    // The camera moves 3 pixels right and 2 down a frame (the frame's pixel p
    // shows what the last frame showed at p + (3, 2)): the grid follows, the
    // rest of the motion is the current frame's resampling.
    double gainPlain = 0, gainAligned = 0;
    int gridX = 0, gridY = 0;
    for (int i = 0; i < 10; ++i) {
        const int x = 20 + 3 * i, y = 30 + 2 * i;
        const Nv12Frame clean = view(scene, x, y, 0), f = addNoise(clean, 0, 0);
        Nv12Frame noisy = view(scene, x, y, 200 + uint64_t(i));
        run(plain, outPlain, noisy, i);
        run(aligned, outAligned, noisy, i);
        (void)f;
        if (i == 0)
            continue;
        // The grid moves by even pixels (whole chroma samples) and lags the camera by at most one.
        const MotionAlign::Report& r = aligned.motionStage()->lastReport();
        EXPECT_TRUE(r.fitted && !r.cut && !r.rebased) << "frame " << i;
        gridX += r.shiftX;
        gridY += r.shiftY;
        EXPECT_EQ(r.shiftX % 2, 0);
        EXPECT_EQ(r.shiftY % 2, 0);
        EXPECT_LE(std::abs(3 * i - gridX), 1) << "frame " << i;
        EXPECT_LE(std::abs(2 * i - gridY), 1) << "frame " << i;
        EXPECT_NEAR(r.motion.tx, 3.0 * i - (gridX - r.shiftX), 0.25) << "frame " << i;
        EXPECT_NEAR(r.motion.ty, 2.0 * i - (gridY - r.shiftY), 0.25) << "frame " << i;
        if (i >= 6) {
            const Nv12Frame cleanView = view(scene, x, y, 0);
            gainPlain += lumaPsnr(outPlain.frame(), cleanView) - lumaPsnr(noisy, cleanView);
            gainAligned += lumaPsnr(outAligned.frame(), cleanView) - lumaPsnr(noisy, cleanView);
        }
    }
    EXPECT_GT(gainAligned, gainPlain + 4 * 1.5) << "1.5 dB more a frame over the last four frames";
}

TEST_F(MotionPipelines, TheNoiseEstimateOfAMovingCameraIsTheOneWithTheStageOff) {
    // The similarity grid of a resampled frame is not the camera's noise: the
    // estimator measures the frame as it came, so the estimate is the same as
    // without the stage.
    PipelineOptions measuring;
    measuring.noiseEstimate = true;
    plain.setOptions(measuring);
    measuring.motion = true;
    aligned.setOptions(measuring);
    for (int i = 0; i < 8; ++i) {
        const Nv12Frame noisy = view(scene, 20 + 3 * i, 30 + 2 * i, 300 + uint64_t(i));
        run(plain, outPlain, noisy, i);
        run(aligned, outAligned, noisy, i);
    }
    ASSERT_GT(std::abs(aligned.motionStage()->lastReport().motion.tx), 0.1); // the current frame was resampled
    const NoiseEstimate* a = plain.noiseEstimate();
    const NoiseEstimate* b = aligned.noiseEstimate();
    ASSERT_TRUE(a != nullptr && b != nullptr && a->valid() && b->valid());
    EXPECT_EQ(a->curve.luma, b->curve.luma);
    EXPECT_EQ(a->curve.chroma, b->curve.chroma);
}

TEST_F(MotionPipelines, ACameraThatStartsToMoveIsEstimatedAgain) {
    // Still for six frames (checked, not estimated), then 2 pixels right a frame.
    for (int i = 0; i < 10; ++i) {
        const int x = 40 + (i < 6 ? 0 : 2 * (i - 5));
        run(aligned, outAligned, view(scene, x, 50, 400 + uint64_t(i)), i);
        if (i == 0)
            continue;
        const MotionAlign::Report& r = aligned.motionStage()->lastReport();
        EXPECT_EQ(r.shiftX, i < 6 ? 0 : 2) << "frame " << i;
        EXPECT_EQ(r.shiftY, 0) << "frame " << i;
        EXPECT_NEAR(r.motion.tx, i < 6 ? 0.0 : 2.0, 0.25) << "frame " << i;
    }
}

TEST_F(MotionPipelines, SceneCutStartsASequenceOnItsFrame) {
    const Nv12Frame other = texturedScene(H + 2 * MARGIN, W + 2 * MARGIN, 9);
    Nv12Frame second(W + 2 * MARGIN, H + 2 * MARGIN);
    // Another picture: the scene's transpose, darker.
    for (int r = 0; r < second.height; ++r)
        for (int c = 0; c < second.width; ++c)
            second.y(c, r) = static_cast<uint8_t>(255 - other.y(r, c));
    for (size_t i = size_t(second.width) * second.height; i < second.px.size(); ++i)
        second.px[i] = 128;
    for (int i = 0; i < 8; ++i) {
        const Nv12Frame f = view(i < 5 ? scene : second, MARGIN + i, MARGIN, 300 + uint64_t(i));
        const TNR2::FrameResult result = run(aligned, outAligned, f, i);
        if (i == 5) {
            EXPECT_EQ(result, TNR2::FrameResult::Primed) << "the cut frame starts a sequence";
            EXPECT_TRUE(aligned.motionStage()->lastReport().cut);
            EXPECT_EQ(outAligned.frame(), f) << "nothing is blended across the cut";
        } else if (i > 0) {
            EXPECT_EQ(result, TNR2::FrameResult::Blended) << "frame " << i;
            EXPECT_FALSE(aligned.motionStage()->lastReport().cut) << "frame " << i;
        }
    }
}

} // namespace
} // namespace zel5::test
