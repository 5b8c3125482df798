// The camera-motion estimate on synthetic pairs of known motion: a textured
// pattern rendered exactly at the reference's and the current frame's
// positions, noise on both, the 4x luma of both made by the similarity grid's
// downscale, and the estimated displacement compared with the true one over
// the whole frame.

#include "kernels/RefPlane.h"
#include "kernels/utility/UtilityRef.h"
#include "src/pipelines/default/MotionEstimator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

namespace zel5 {
namespace {

constexpr int W = 1280;
constexpr int H = 720;

/// A band-limited pattern: cosines of random direction and wavelengths of 12 to 120 pixels.
struct Pattern {
    struct Wave {
        double ux, uy, phase, amplitude;
    };
    std::vector<Wave> waves;
    explicit Pattern(uint32_t seed) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> u(0, 1);
        for (int k = 0; k < 48; ++k) {
            const double angle = 2 * M_PI * u(rng), wavelength = 12 + 108 * u(rng);
            waves.push_back(
                {std::cos(angle) / wavelength, std::sin(angle) / wavelength, 2 * M_PI * u(rng), 6 + 10 * u(rng)});
        }
    }
    double at(double x, double y) const {
        double v = 128;
        for (const Wave& w : waves)
            v += w.amplitude * std::cos(2 * M_PI * (w.ux * x + w.uy * y) + w.phase);
        return v;
    }
};

/// The frame whose pixel p shows the pattern at p + d(p) (identity for the reference), with noise.
/// cos(u (p + d(p)) + phase) is separable in x and y for an affine d: per wave a
/// cosine and a sine per column and per row.
kernels::RefPlane<uint8_t> render(const Pattern& pattern, const MotionModel& m, double sigma, std::mt19937& rng) {
    const double cx = (W - 1) / 2.0, cy = (H - 1) / 2.0;
    std::normal_distribution<double> noise(0, sigma);
    std::vector<double> sum(size_t(W) * H, 128.0);
    std::vector<double> cosX(W), sinX(W);
    for (const Pattern::Wave& w : pattern.waves) {
        // u . (p + t + B (p - c)) = ax x + ay y + a0
        const double ax = w.ux * (1 + m.b00) + w.uy * m.b10, ay = w.ux * m.b01 + w.uy * (1 + m.b11);
        const double a0 = w.ux * (m.tx - m.b00 * cx - m.b01 * cy) + w.uy * (m.ty - m.b10 * cx - m.b11 * cy);
        for (int x = 0; x < W; ++x) {
            cosX[x] = std::cos(2 * M_PI * ax * x);
            sinX[x] = std::sin(2 * M_PI * ax * x);
        }
        for (int y = 0; y < H; ++y) {
            const double phase = 2 * M_PI * (ay * y + a0) + w.phase;
            const double cy_ = w.amplitude * std::cos(phase), sy_ = w.amplitude * std::sin(phase);
            double* row = sum.data() + size_t(y) * W;
            for (int x = 0; x < W; ++x)
                row[x] += cosX[x] * cy_ - sinX[x] * sy_;
        }
    }
    kernels::RefPlane<uint8_t> p(W, H);
    for (size_t i = 0; i < sum.size(); ++i)
        p.px[i] = static_cast<uint8_t>(std::clamp(std::lround(sum[i] + noise(rng)), 0L, 255L));
    return p;
}

kernels::RefPlane<uint8_t> downscale(const kernels::RefPlane<uint8_t>& full) {
    const int w4 = 2 * ((W + 7) / 8), h4 = 2 * ((H + 7) / 8);
    kernels::RefPlane<uint8_t> out(w4, h4);
    kernels::downscaleY4xRef(full, out, (w4 + 3) / 4, (h4 + 3) / 4);
    return out;
}

/// RMS of the displacement error over a 16-pixel grid of the frame.
double rmsError(const MotionModel& got, const MotionModel& want) {
    const double cx = (W - 1) / 2.0, cy = (H - 1) / 2.0;
    double sum = 0;
    int n = 0;
    for (int y = 8; y < H; y += 16)
        for (int x = 8; x < W; x += 16) {
            const double ex = got.dx(x, y, cx, cy) - want.dx(x, y, cx, cy);
            const double ey = got.dy(x, y, cx, cy) - want.dy(x, y, cx, cy);
            sum += ex * ex + ey * ey;
            ++n;
        }
    return std::sqrt(sum / n);
}

MotionModel similarity(double tx, double ty, double zoom, double rollDegrees) {
    const double a = (1 + zoom) * std::cos(rollDegrees * M_PI / 180) - 1;
    const double b = (1 + zoom) * std::sin(rollDegrees * M_PI / 180);
    MotionModel m;
    m.tx = tx;
    m.ty = ty;
    m.b00 = a;
    m.b01 = -b;
    m.b10 = b;
    m.b11 = a;
    return m;
}

TEST(MotionEstimator, FindsShiftsZoomsAndRollsOfKnownSizeOnNoisyFrames) {
    struct Case {
        const char* name;
        MotionModel motion;
        double limit; ///< RMS displacement error over the frame, pixels
    };
    // Shifts within the coarse search (+-48 pixels), sub-pixel and whole; zooms of
    // 0.3 % and 1 % (up to 7 pixels at the corners), a roll of 0.1 degree.
    const Case cases[] = {
        {"shift (0.3, -0.7)", similarity(0.3, -0.7, 0, 0), 0.1},
        {"shift (-5.5, 2.25)", similarity(-5.5, 2.25, 0, 0), 0.1},
        {"shift (17.6, -9.1)", similarity(17.6, -9.1, 0, 0), 0.1},
        {"shift (3, 4) whole pixels", similarity(3, 4, 0, 0), 0.1},
        {"zoom +0.3 %", similarity(1.2, -0.4, 0.003, 0), 0.1},
        {"zoom -1 %", similarity(-2.5, 0.8, -0.01, 0), 0.1},
        {"roll 0.1 degree", similarity(0.6, 1.4, 0, 0.1), 0.1},
    };
    std::mt19937 rng(23);
    int seed = 1;
    for (const Case& c : cases) {
        const Pattern pattern(static_cast<uint32_t>(seed++));
        // The current frame with the full noise, the reference (a denoised output) with a third.
        const kernels::RefPlane<uint8_t> cur = downscale(render(pattern, c.motion, 6.0, rng));
        const kernels::RefPlane<uint8_t> ref = downscale(render(pattern, MotionModel{}, 2.0, rng));
        MotionEstimator estimator;
        estimator.setSize(W, H);
        const PlaneView cv{cur.px.data(), cur.width, cur.height, cur.width};
        const PlaneView rv{ref.px.data(), ref.width, ref.height, ref.width};
        const MotionEstimator::Result r = estimator.estimate(cv, rv);
        ASSERT_TRUE(r.fitted) << c.name;
        std::printf("%-28s RMS error %.3f px, share %.2f\n", c.name, rmsError(r.model, c.motion), r.share);
        EXPECT_LT(rmsError(r.model, c.motion), c.limit)
            << c.name << ": estimated t (" << r.model.tx << ", " << r.model.ty << "), zoom " << r.model.zoom()
            << ", roll " << r.model.roll();
        EXPECT_GT(r.share, 0.8) << c.name << ": a textured frame agrees almost everywhere";
    }
}

TEST(MotionEstimator, FlatFramesGiveNoFitAndKeepThePrior) {
    kernels::RefPlane<uint8_t> flat(2 * ((W + 7) / 8), 2 * ((H + 7) / 8), 100);
    MotionEstimator estimator;
    estimator.setSize(W, H);
    MotionModel prior;
    prior.tx = 2.5;
    estimator.setPrior(prior);
    const PlaneView v{flat.px.data(), flat.width, flat.height, flat.width};
    const MotionEstimator::Result r = estimator.estimate(v, v);
    EXPECT_FALSE(r.fitted);
    EXPECT_DOUBLE_EQ(r.model.tx, 2.5);
    EXPECT_DOUBLE_EQ(estimator.prior().tx, 2.5);
}

} // namespace
} // namespace zel5
