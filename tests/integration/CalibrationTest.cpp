// The noise estimator on synthetic frames of known noise (every brightness
// class present, half of the picture textured), and the mapping from a noise
// estimate to records.

#include "integration/Calibration.h"
#include "integration/Settings.h"
#include "integration/Denoiser.h"
#include "src/pipelines/default/NoiseEstimator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <vector>

namespace zel5::integration {
namespace {

// Both sides are multiples of 16, so the picture splits into 60 x 34 whole blocks; the truth loops
// further down would leave out any remainder.
constexpr int W = 960, H = 544, FRAMES = 10;

/// A horizontal luma ramp 16 ... 235 (every class), a static texture in the lower
/// half, chroma ramps; frames of it with noise of sigma(y) luma and 0.6 sigma(y) chroma.
struct Synthetic {
    // NV12 in one buffer: W * H luma bytes, then H / 2 rows of W bytes in which the two chroma
    // components alternate. Chroma offsets therefore start at W * H, and both planes have a stride
    // of W.
    std::vector<uint8_t> clean;
    explicit Synthetic(uint32_t seed) : clean(size_t(W) * H * 3 / 2) {
        std::mt19937 rng(seed);
        std::uniform_int_distribution<int> tex(-12, 12);
        std::vector<int> t(size_t(W) * H);
        for (int& v : t)
            v = tex(rng);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                int v = 16 + (219 * x) / (W - 1);
                // Only the lower half gets the texture. Its outermost columns and the last row
                // stay plain because the 3 x 3 sum would read past the edges of t there.
                if (y >= H / 2 && x > 0 && y > 0 && x < W - 1 && y < H - 1) {
                    int s = 0;
                    for (int dy = -1; dy <= 1; ++dy)
                        for (int dx = -1; dx <= 1; ++dx)
                            s += t[size_t(y + dy) * W + x + dx];
                    // The mean of nine values within -12 ... 12 softens the texture. At the ramp's
                    // ends the sum can leave the range, so the clamp below turns 235 + 3 back into
                    // 235.
                    v += s / 9;
                }
                clean[size_t(y) * W + x] = uint8_t(std::clamp(v, 16, 235));
            }
        for (int y = 0; y < H / 2; ++y)
            for (int x = 0; x < W / 2; ++x) {
                clean[size_t(W) * H + size_t(y) * W + 2 * x] = uint8_t(64 + (128 * x) / (W / 2));
                clean[size_t(W) * H + size_t(y) * W + 2 * x + 1] = uint8_t(192 - (128 * y) / (H / 2));
            }
    }
};

// Adds one draw of noise to v, rounds to the nearest integer and clips to a byte. Clipping shrinks
// the noise near black: at v = 16 and sigma 14, a deviation of -16 and one of -30 both give 0. The
// truth is therefore measured on the finished frames and not taken from sigma.
uint8_t noisy(int v, double sigma, std::mt19937& rng) {
    std::normal_distribution<double> n(0.0, 1.0);
    return uint8_t(std::clamp<long>(std::lround(v + sigma * n(rng)), 0, 255));
}

/// Runs FRAMES noisy frames through a denoiser with the estimator on and
/// compares each class's luma (and, where asked, chroma) sigma with the truth:
/// the RMS of the noise over the last frame's blocks of that class.
void expectRecovered(const std::function<double(int)>& sigma, bool checkChroma, const char* label) {
    const Synthetic scene(7);
    std::string error;
    auto denoiser = Denoiser::create({CallPath::OwnPipeline, false, 0}, error);
    ASSERT_TRUE(denoiser) << error;
    PipelineOptions stages;
    stages.noiseEstimate = true;
    ASSERT_TRUE(denoiser->setStages(stages, error)) << error;
    // One generator for all frames gives each its own noise while the scene stands still. The
    // buffer in is overwritten per frame, so after the loop it holds the last one, from which the
    // truth is computed.
    std::mt19937 rng(11);
    std::vector<uint8_t> in(scene.clean.size()), out(scene.clean.size());
    for (int f = 0; f < FRAMES; ++f) {
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const int v = scene.clean[size_t(y) * W + x];
                in[size_t(y) * W + x] = noisy(v, sigma(v), rng);
            }
        for (int y = 0; y < H / 2; ++y)
            for (int x = 0; x < W; ++x) {
                // Both bytes of a chroma pair take their sigma from the same luma pixel, the
                // pair's left column in the upper of its two rows: bytes 4 and 5 of chroma row 3
                // use column 4 of luma row 6.
                const int luma = scene.clean[size_t(2 * y) * W + (x & ~1)];
                const size_t i = size_t(W) * H + size_t(y) * W + x;
                in[i] = noisy(scene.clean[i], 0.6 * sigma(luma), rng);
            }
        const Nv12Planes pi{W, H, in.data(), W, in.data() + size_t(W) * H, W};
        const Nv12Planes po{W, H, out.data(), W, out.data() + size_t(W) * H, W};
        ASSERT_NE(denoiser->process(pi, po, Records{}, error), FrameOutcome::Refused) << error;
    }
    const NoiseEstimate* est = denoiser->noiseEstimate();
    ASSERT_TRUE(est != nullptr && est->valid());
    // Truth per class of 16 x 16 blocks (the class of the clean block's mean, as the similarity stage's).
    double sumY[16] = {}, sumC[16] = {};
    int blocks[16] = {};
    for (int by = 0; by < H / 16; ++by)
        for (int bx = 0; bx < W / 16; ++bx) {
            uint32_t s = 0;
            double ey = 0, ec = 0;
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x) {
                    const size_t i = size_t(16 * by + y) * W + 16 * bx + x;
                    s += scene.clean[i];
                    ey += std::pow(double(in[i]) - scene.clean[i], 2);
                }
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 16; ++x) {
                    const size_t i = size_t(W) * H + size_t(8 * by + y) * W + 16 * bx + x;
                    ec += std::pow(double(in[i]) - scene.clean[i], 2);
                }
            // s >> 4 is 16 times the block's mean, so the inner part is about 4.5 times the mean
            // and a class spans some 14 levels. A mean of 16 gives 72 - 62 = 10, class 0; 128
            // gives 576 - 62 = 514, class 8; 235 gives 1058 - 62 = 996, class 15. The cast to int
            // comes before the subtraction, so a darker block goes negative and is clamped to 0
            // instead of wrapping.
            const int c = std::clamp(((int(9 * (s >> 4) + 16) >> 5) - 62) >> 6, 0, 15);
            // Each block adds its mean squared error, over 256 luma pixels or 128 chroma bytes of
            // both components. Dividing by the block count and taking the root later gives the
            // class's RMS.
            sumY[c] += ey / 256;
            sumC[c] += ec / 128;
            ++blocks[c];
        }
    int checked = 0;
    for (int c = 0; c < 16; ++c) {
        // Classes with few blocks are left out, which also keeps an empty class from dividing by
        // zero below.
        if (blocks[c] < 20)
            continue;
        ++checked;
        const double trueY = std::sqrt(sumY[c] / blocks[c]), trueC = std::sqrt(sumC[c] / blocks[c]);
        const double gotY = NoiseEstimator::sigmaOfGridVariance(est->gridVarLuma[size_t(c)], false);
        EXPECT_NEAR(gotY / trueY, 1.0, 0.10) << label << ", class " << c << ": luma " << gotY << ", true " << trueY;
        if (checkChroma) {
            const double gotC = NoiseEstimator::sigmaOfGridVariance(est->gridVarChroma[size_t(c)], true);
            EXPECT_NEAR(gotC / trueC, 1.0, 0.10)
                << label << ", class " << c << ": chroma " << gotC << ", true " << trueC;
        }
    }
    // Without this the test would pass even if nearly every class had been skipped.
    EXPECT_GE(checked, 12) << label;
}

// The last two curves run in opposite directions: sigma goes from 4 at y = 16 up to about 12.1 at
// y = 235 in one, and from 14 down to 6 in the other, so one sigma for the whole picture cannot
// pass. For the flat 3 the chroma, at 1.8, is not checked.
TEST(NoiseEstimator, RecoversKnownNoiseCurvesPerClass) {
    expectRecovered([](int) { return 3.0; }, false, "flat 3");
    expectRecovered([](int) { return 8.0; }, true, "flat 8");
    expectRecovered([](int y) { return std::sqrt(16.0 + 0.6 * (y - 16)); }, true, "signal-dependent 16 + 0.6 (y - 16)");
    expectRecovered([](int y) { return 14.0 - 8.0 * (y - 16) / 219.0; }, true, "dark-heavy 14 ... 6");
}

// Shows only that the two conversions undo each other, for luma and for chroma; the curves
// recovered above tie them to real pixel noise.
TEST(NoiseEstimator, GridVarianceTableInvertsItself) {
    for (double s : {0.5, 1.0, 3.0, 8.0, 15.0, 29.0, 40.0})
        for (bool chroma : {false, true})
            EXPECT_NEAR(NoiseEstimator::sigmaOfGridVariance(NoiseEstimator::gridVarianceOfSigma(s, chroma), chroma), s,
                        1e-9)
                << s;
}

TEST(Calibration, RecordsForFlatNoiseFollowTheFittedTable) {
    // The study's table for flat noise (chroma 0.6 sigma): d_slopes, d_ml, sens, max_rec.
    struct Case {
        double sigma;
        int slopes, ml, sens, maxRec;
    };
    const Case cases[] = {{2, 2914, 12, 32, 7},  {3, 2289, 15, 32, 10}, {5, 1557, 22, 31, 17},
                          {8, 1026, 34, 30, 26}, {12, 699, 49, 29, 31}, {15, 562, 61, 28, 31}};
    for (const Case& c : cases) {
        NoiseEstimate noise;
        for (int k = 0; k < 16; ++k) {
            noise.gridVarLuma[size_t(k)] = float(NoiseEstimator::gridVarianceOfSigma(c.sigma, false));
            noise.gridVarChroma[size_t(k)] = float(NoiseEstimator::gridVarianceOfSigma(0.6 * c.sigma, true));
            noise.share[size_t(k)] = 10;
        }
        noise.frames = 1;
        const Records r = recordsForNoise(noise);
        ASSERT_TRUE(r.ims && r.bc && r.blend);
        EXPECT_NEAR(r.ims->d_slopes[5], c.slopes, 0.01 * c.slopes) << "sigma " << c.sigma;
        EXPECT_NEAR(r.ims->d_ml[5], c.ml, 1) << "sigma " << c.sigma;
        EXPECT_EQ(r.ims->d_top[5], 16);
        EXPECT_EQ(r.ims->update_limit, 0) << "the adaptive unit is off under auto";
        EXPECT_EQ(r.bc->tune_sensitivity, c.sens) << "sigma " << c.sigma;
        EXPECT_EQ(r.blend->max_recursive_similarity, c.maxRec) << "sigma " << c.sigma;
    }
}

TEST(Calibration, AutoRecordsOfACurveMatchTheEstimateTheyDescribe) {
    NoiseCurve curve;
    // The curve holds sigma in eighths: 64 is 8.0. The chroma value 38.4 is rounded to 38, which
    // is 4.75 and prints as 4.8. The records expected below are those of the table's sigma 8 row.
    curve.luma.fill(8 * 8);
    curve.chroma.fill(uint16_t(std::lround(8 * 4.8)));
    curve.valid = true;
    const Records r = autoRecords(curve);
    EXPECT_NEAR(r.ims->d_slopes[7], 1026, 12);
    EXPECT_EQ(r.bc->tune_sensitivity, 30);
    EXPECT_EQ(r.blend->max_recursive_similarity, 26);
    EXPECT_EQ(describeNoise(curve), "sigma 8.0 @ 32, 8.0 @ 128, 8.0 @ 224 (chroma 4.8, 4.8, 4.8)");
}

TEST(Calibration, ASettingsChangeKeepsTheFitAndAppliesTheFieldsOverIt) {
    const Synthetic scene(3);
    std::string error;
    auto denoiser = Denoiser::create({CallPath::OwnPipeline, false, 0}, error);
    ASSERT_TRUE(denoiser) << error;
    Settings settings;
    // Default settings have auto records on, so this call also starts the fitting that
    // lastAutoRecords() reports.
    ASSERT_TRUE(denoiser->apply(settings, error)) << error;
    std::mt19937 rng(5);
    std::vector<uint8_t> in(scene.clean.size()), out(scene.clean.size());
    auto frames = [&](int n) {
        for (int f = 0; f < n; ++f) {
            for (size_t i = 0; i < in.size(); ++i)
                in[i] = noisy(scene.clean[i], 6.0, rng);
            const Nv12Planes pi{W, H, in.data(), W, in.data() + size_t(W) * H, W};
            const Nv12Planes po{W, H, out.data(), W, out.data() + size_t(W) * H, W};
            ASSERT_NE(denoiser->process(pi, po, settings.records(), error), FrameOutcome::Refused) << error;
        }
    };
    frames(4);
    ASSERT_TRUE(denoiser->lastAutoRecords().bc.has_value());
    const Records fitted = denoiser->lastAutoRecords().filled();
    // A stage switched off: the fit stays as it was, no refit.
    ASSERT_EQ(settings.set("motion", "off", error), SetResult::Ok) << error;
    ASSERT_TRUE(denoiser->apply(settings, error)) << error;
    EXPECT_EQ(denoiser->lastAutoRecords().filled().bc->tune_sensitivity, fitted.bc->tune_sensitivity);
    // A field given by key goes over the fit at once; the other fields stay the fit's.
    ASSERT_EQ(settings.set("bc.tune_sensitivity", "3", error), SetResult::Ok) << error;
    ASSERT_TRUE(denoiser->apply(settings, error)) << error;
    // Read before another frame is processed, so the 3 has to come from apply() itself. The
    // sensitivities in the table above stay within 28 ... 32, so 3 cannot be mistaken for a fitted
    // value.
    const Records over = denoiser->lastAutoRecords().filled();
    EXPECT_EQ(over.bc->tune_sensitivity, 3);
    EXPECT_EQ(over.blend->max_recursive_similarity, fitted.blend->max_recursive_similarity);
    frames(1);
    EXPECT_EQ(denoiser->lastAutoRecords().filled().bc->tune_sensitivity, 3);
}

TEST(Calibration, AutoNeedsAPipelineOfTheDenoisersOwn) {
    std::string error;
    auto host = Denoiser::create({CallPath::HostEntryPoint, false, 0}, error);
    ASSERT_TRUE(host) << error;
    EXPECT_FALSE(host->setAutoRecords(true, {}, error));
    EXPECT_NE(error, "");
}

} // namespace
} // namespace zel5::integration
