// PSNR and SSIM against worked values and a direct two-dimensional SSIM.
#include "tools/zel5-tnr/Metrics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace zel5::cli::test {
namespace {

// SSIM straight from its definition: an 11 x 11 Gaussian window at every valid position.
double directSsim(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int w, int h) {
    // The eleven weights depend only on the distance from the centre tap 5. The divisor 4.5 is 2 *
    // 1.5 * 1.5, a Gaussian of sigma 1.5. They are left unnormalised here, and sum keeps their
    // total for the window loop.
    double g[11], sum = 0;
    for (int i = 0; i < 11; ++i)
        sum += g[i] = std::exp(-(i - 5.0) * (i - 5.0) / 4.5);
    double total = 0;
    for (int y = 0; y + 11 <= h; ++y)
        for (int x = 0; x + 11 <= w; ++x) {
            double mx = 0, my = 0, xx = 0, yy = 0, xy = 0;
            for (int j = 0; j < 11; ++j)
                for (int i = 0; i < 11; ++i) {
                    // The products g[i] * g[j] add up to sum * sum over the window, so this
                    // division makes the 121 weights total 1.
                    const double k = g[i] * g[j] / (sum * sum);
                    const double va = a[size_t((y + j) * w + x + i)], vb = b[size_t((y + j) * w + x + i)];
                    mx += k * va, my += k * vb, xx += k * va * va, yy += k * vb * vb, xy += k * va * vb;
                }
            // The usual SSIM constants for 8-bit samples: (0.01 * 255)^2 and (0.03 * 255)^2.
            const double c1 = 6.5025, c2 = 58.5225;
            total += (2 * mx * my + c1) * (2 * (xy - mx * my) + c2) /
                     ((mx * mx + my * my + c1) * (xx - mx * mx + yy - my * my + c2));
        }
    return total / double((w - 10) * (h - 10));
}

TEST(Metrics, PsnrWorkedValues) {
    std::vector<uint8_t> a(100, 50), b(100, 51);
    EXPECT_NEAR(psnr(a, b), 10 * std::log10(255.0 * 255.0), 1e-9); // MSE 1: 48.13 dB
    EXPECT_EQ(psnr(a, a), PSNR_CAP);
    b.assign(100, 50);
    b[0] = 60; // MSE 1
    EXPECT_NEAR(psnr(a, b), 48.1308, 1e-4);
}

TEST(Metrics, RegionErrorsSplitTheFrameByMaskValue) {
    // The differences are 2, 3, 0 and 4. The last two pixels share the rest region, so their
    // squares add to 0 + 16 over a count of 2.
    const std::vector<uint8_t> a = {10, 10, 10, 10}, b = {12, 13, 10, 14};
    const std::vector<uint8_t> mask = {MASK_VALUE[REGION_OBJECT], MASK_VALUE[REGION_TRAIL], 0, 0};
    const auto r = regionSquaredError(a, b, mask);
    EXPECT_EQ(r[REGION_OBJECT].sum, 4);
    EXPECT_EQ(r[REGION_TRAIL].sum, 9);
    EXPECT_EQ(r[REGION_REST].sum, 16);
    EXPECT_EQ(r[REGION_REST].count, 2u);
}

TEST(Metrics, SsimMatchesTheDirectDefinition) {
    std::mt19937 rng(7);
    // Sizes around the window: smaller than the band split and with odd sides.
    for (auto [w, h] : {std::pair{11, 11}, {23, 17}, {64, 40}, {97, 131}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        std::vector<uint8_t> a(size_t(w * h)), b(a.size());
        for (size_t i = 0; i < a.size(); ++i) {
            a[i] = uint8_t(rng() % 256);
            // The second plane is the first plus an offset of -20 to 20, clamped to stay a valid
            // byte.
            b[i] = uint8_t(std::clamp(int(a[i]) + int(rng() % 41) - 20, 0, 255));
        }
        EXPECT_NEAR(ssim(a, b, w, h), directSsim(a, b, w, h), 1e-5);
        EXPECT_NEAR(ssim(a, a, w, h), 1.0, 1e-9);
    }
    // Flat planes 100 and 110: only the luminance term is left.
    std::vector<uint8_t> p(400, 100), q(400, 110);
    // Both variances and the covariance are zero, so the second factor is c2 / c2 = 1. The result
    // is 22006.5025 / 22106.5025, about 0.9955.
    EXPECT_NEAR(ssim(p, q, 20, 20), (2 * 100 * 110 + 6.5025) / (100 * 100 + 110 * 110 + 6.5025), 1e-6);
}

} // namespace
} // namespace zel5::cli::test
