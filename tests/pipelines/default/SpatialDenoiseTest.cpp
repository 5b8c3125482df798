// The spatial stage of the default pipeline: its strength tables, and the
// pipeline with the stage switched on against the same pipeline without it
// (the reference, the first frame, the scaled output, switching it off).

#include "PipelineTestSupport.h"
#include "src/pipelines/default/SpatialDenoise.h"
#include "src/pipelines/default/TNR2.h"
#include "src/similarity/LlhFit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace zel5::test {
namespace {

constexpr int W = 96;
constexpr int H = 64;
constexpr int SIGMA = 6; // the synthetic noise: 6 levels in luma, 3 in chroma

NoiseCurve flatCurve(int luma8, int chroma8) {
    NoiseCurve c;
    c.luma.fill(static_cast<uint16_t>(luma8));
    c.chroma.fill(static_cast<uint16_t>(chroma8));
    c.valid = true;
    return c;
}

PipelineOptions spatialOn() {
    PipelineOptions o;
    o.spatial = true;
    o.spatialNoise = flatCurve(8 * SIGMA, 4 * SIGMA);
    return o;
}

TEST(SpatialTables, ResidualFollowsTheBlendWeightUpToTheCap) {
    std::vector<uint16_t> t(3 * 256);
    // A cap of 32 frames limits nothing: the residual sigma of a running average of x / 8 frames.
    SpatialDenoise::buildTables(flatCurve(40, 24), 16, 32, false, t.data());
    const std::pair<int, int> residual[] = {{0, 256},  {8, 256}, {9, 241},  {16, 181}, {24, 148},
                                            {32, 128}, {64, 91}, {120, 66}, {200, 51}, {255, 45}};
    for (const auto& [x, want] : residual)
        EXPECT_EQ(t[size_t(x)], want) << "recursive similarity " << x;
    // With a cap of 10 frames the weight, and so the residual, stays at the cap's.
    SpatialDenoise::buildTables(flatCurve(40, 24), 16, 10, false, t.data());
    EXPECT_EQ(t[80], 81); // 256 sqrt(1 - 922 / 1024), the blend weight of 10 frames
    EXPECT_EQ(t[200], t[80]);
    // A first frame has nothing averaged anywhere.
    SpatialDenoise::buildTables(flatCurve(40, 24), 16, 10, true, t.data());
    EXPECT_TRUE(std::all_of(t.begin(), t.begin() + 256, [](uint16_t v) { return v == 256; }));
}

TEST(SpatialTables, SigmaByBrightnessTimesTheStrength) {
    NoiseCurve c = flatCurve(0, 0);
    for (int i = 0; i < NoiseCurve::POINTS; ++i) {
        c.luma[size_t(i)] = static_cast<uint16_t>(10 * i);
        c.chroma[size_t(i)] = static_cast<uint16_t>(i == 15 ? 4000 : 5 * i); // beyond 255 is held there
    }
    std::vector<uint16_t> t(3 * 256);
    SpatialDenoise::buildTables(c, 24, 10, false, t.data()); // strength 1.5
    for (int y : {0, 8, 100, 231, 255}) {
        EXPECT_EQ(t[256 + size_t(y)], 24 * NoiseCurve::sigmaAtLevel(c.luma, y)) << y;
        EXPECT_EQ(t[512 + size_t(y)], 24 * std::min(NoiseCurve::sigmaAtLevel(c.chroma, y), 255)) << y;
    }
    EXPECT_EQ(t[512 + 255], 24 * 255);
    // Strength is held to 0 .. 4.
    SpatialDenoise::buildTables(c, 1000, 10, false, t.data());
    EXPECT_EQ(t[256 + 100], 64 * NoiseCurve::sigmaAtLevel(c.luma, 100));
}

TEST(SpatialTables, CapLeavesAveragedCellsAloneUnlessTheRecursionIsShort) {
    EXPECT_EQ(SpatialDenoise::capOf(10, false), 80);
    EXPECT_EQ(SpatialDenoise::capOf(25, false), 200);
    for (const auto& [n, first] :
         {std::pair{10, true}, std::pair{3, false}, std::pair{0, false}, std::pair{32, false}, std::pair{-4, false}})
        EXPECT_EQ(SpatialDenoise::capOf(n, first), 256) << n << " first " << first;
}

double psnr(const Nv12Frame& a, const Nv12Frame& b) {
    double se = 0;
    for (size_t i = 0; i < size_t(a.width) * a.height; ++i)
        se += (double(a.px[i]) - b.px[i]) * (double(a.px[i]) - b.px[i]);
    return 10 * std::log10(255.0 * 255.0 * a.width * a.height / std::max(se, 1e-9));
}

/// Two pipelines in host memory on the same frames and records: one with the stage, one without.
class SpatialPipeline : public ::testing::Test {
protected:
    SpatialPipeline() {
        bc.coeffs[0] = 770;
        bc.coeffs[1] = 451;
        bc.coeffs[2] = 374;
        bc.tune_sensitivity = 67;
        bc.do_update = 1;
        blend.max_recursive_similarity = 10;
        std::copy(IMS_DEFAULT_D_ML.begin(), IMS_DEFAULT_D_ML.end(), ims.d_ml);
        std::copy(IMS_DEFAULT_D_SLOPES.begin(), IMS_DEFAULT_D_SLOPES.end(), ims.d_slopes);
        std::copy(IMS_DEFAULT_D_TOP.begin(), IMS_DEFAULT_D_TOP.end(), ims.d_top);
        with.setOptions(spatialOn());
    }
    TNR2::FrameResult frame(TNR2& tnr, const Nv12Frame& f, int index, Nv12Frame& out, uint8_t* scaled = nullptr,
                            scale_factor_t* factor = nullptr) {
        Nv12Frame src = f;
        out = Nv12Frame(W, H);
        bc.is_first_frame = index <= 1 ? 1 : 0;
        return tnr.run(W, H, W, src.data(), out.data(), nullptr, &ims, &bc, &blend, index == 0, scaled, factor, true);
    }
    Nv12Frame noisy(uint64_t seed) const { return addNoise(clean, SIGMA, seed); }

    TNR2 with{nullptr, 11};
    TNR2 without{nullptr, 12};
    Nv12Frame clean = makeScene(W, H);
    zel5_ims_1_0_t ims{};
    zel5_bc_1_0_t bc{};
    zel5_blend_1_0_t blend{};
};

TEST_F(SpatialPipeline, FiltersTheOutputAndLeavesTheReferenceToTheBlend) {
    for (int i = 0; i < 6; ++i) {
        const Nv12Frame f = noisy(uint64_t(i) + 1);
        Nv12Frame a, b;
        const auto ra = frame(with, f, i, a), rb = frame(without, f, i, b);
        ASSERT_EQ(ra, rb) << "frame " << i;
        EXPECT_EQ(ra, i == 0 ? TNR2::FrameResult::Primed : TNR2::FrameResult::Blended);
        // The next frame's reference is what the blend wrote (on a first frame: the input).
        EXPECT_EQ(readNv12(with.referenceFrame()), readNv12(without.referenceFrame())) << "frame " << i;
        if (i == 0)
            EXPECT_EQ(readNv12(with.referenceFrame()), f);
        // Nothing has been averaged yet here: the stage filters, and gets closer to the scene.
        EXPECT_NE(a, b) << "frame " << i;
        EXPECT_GT(psnr(a, clean), psnr(b, clean) + 1.0) << "frame " << i;
    }
    ASSERT_NE(with.spatialStage(), nullptr);
    EXPECT_EQ(without.spatialStage(), nullptr);
}

TEST_F(SpatialPipeline, ScaledOutputIsMadeFromTheFilteredFrame) {
    // An identity resize returns its source: the scaled frame is the output itself.
    scale_factor_t identity{{0, 0, W, H}, W, H, W, H};
    std::vector<uint8_t> sa(size_t(W) * H * 3 / 2), sb(sa.size());
    for (int i = 0; i < 3; ++i) {
        const Nv12Frame f = noisy(uint64_t(i) + 20);
        Nv12Frame a, b;
        frame(with, f, i, a, sa.data(), &identity);
        frame(without, f, i, b, sb.data(), &identity);
        if (i == 0)
            continue; // a first frame has no scaled frame
        EXPECT_EQ(sa, a.px) << "frame " << i;
        EXPECT_EQ(sb, b.px) << "frame " << i;
        EXPECT_NE(sa, sb) << "frame " << i;
    }
}

TEST_F(SpatialPipeline, SwitchedOffOrWithoutACurveTheOutputIsTheBlends) {
    for (int i = 0; i < 4; ++i) {
        const Nv12Frame f = noisy(uint64_t(i) + 40);
        PipelineOptions o = spatialOn();
        if (i == 2)
            o.spatial = false; // off: the stage is released
        else if (i == 3)
            o.spatialNoise.valid = false; // no curve: nothing to follow
        with.setOptions(o);
        Nv12Frame a, b;
        frame(with, f, i, a);
        frame(without, f, i, b);
        if (i >= 2) {
            EXPECT_EQ(a, b) << "frame " << i;
            EXPECT_EQ(with.spatialStage(), nullptr) << "frame " << i;
        }
    }
}

TEST_F(SpatialPipeline, StrengthZeroRunsNothingAndMoreFiltersMore) {
    const Nv12Frame f0 = noisy(60);
    PipelineOptions none = spatialOn(), strong = spatialOn();
    none.spatialStrength = 0;
    strong.spatialStrength = 32;
    TNR2 weak{nullptr, 13}, hard{nullptr, 14};
    weak.setOptions(none);
    hard.setOptions(strong);
    Nv12Frame a, b, c;
    frame(weak, f0, 0, a);
    frame(without, f0, 0, b);
    frame(hard, f0, 0, c);
    EXPECT_EQ(a, b);
    EXPECT_EQ(weak.spatialStage(), nullptr);
    // Twice the thresholds remove more: the frame ends up smoother than with the default strength.
    Nv12Frame d;
    frame(with, f0, 0, d);
    double roughC = 0, roughD = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 1; x < W; ++x) {
            roughC += std::abs(c.y(x, y) - c.y(x - 1, y));
            roughD += std::abs(d.y(x, y) - d.y(x - 1, y));
        }
    EXPECT_LT(roughC, roughD);
}

} // namespace
} // namespace zel5::test
