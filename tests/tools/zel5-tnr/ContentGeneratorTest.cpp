// Test scenes: the region mask follows the objects, a whole-pixel pan copies
// the background, and the noise has the variance it is asked for.
#include "tools/zel5-tnr/ContentGenerator.h"
#include "tools/zel5-tnr/Landscape.h"
#include "tools/zel5-tnr/Metrics.h"

#include <gtest/gtest.h>

#include <cmath>

namespace zel5::cli::test {
namespace {

ContentGenerator::Config smallConfig(CameraMotion motion) {
    ContentGenerator::Config c;
    c.width = 128;
    c.height = 64;
    c.frames = 8;
    c.motion = motion;
    c.panSpeed = 2;
    return c;
}

// A flat grey background makes every object pixel and every pan shift easy to place.
SourceImage flat(int w, int h) {
    SourceImage img(w, h);
    std::fill(img.y.begin(), img.y.end(), uint8_t{100});
    return img;
}

TEST(ContentGenerator, MaskMarksTheObjectAndWhereItWasInTheLastFourFrames) {
    const ContentGenerator::Config c = smallConfig(CameraMotion::Static);
    MovingObject o;
    o.texture = flat(10, 10);
    o.x0 = 4;
    o.y0 = 20;
    o.vx = 5;
    const ContentGenerator g(c, flat(200, 100), {o});
    std::vector<uint8_t> mask;
    const int t = 6; // object at x 34 .. 43; it was at 29, 24, 19, 14 (from x) before
    g.mask(t, mask);
    auto at = [&](int x, int y) { return regionOf(mask[size_t(y) * size_t(c.width) + size_t(x)]); };
    EXPECT_EQ(at(34, 25), REGION_OBJECT);
    EXPECT_EQ(at(43, 25), REGION_OBJECT);
    EXPECT_EQ(at(44, 25), REGION_REST);
    EXPECT_EQ(at(33, 25), REGION_TRAIL);
    EXPECT_EQ(at(14, 25), REGION_TRAIL); // four frames back
    EXPECT_EQ(at(13, 25), REGION_REST);  // five frames back: no longer trail
    EXPECT_EQ(at(34, 19), REGION_REST);
    EXPECT_EQ(at(34, 30), REGION_REST);
    // The first frame has no trail.
    g.mask(0, mask);
    for (uint8_t m : mask)
        EXPECT_NE(regionOf(m), REGION_TRAIL);
}

TEST(ContentGenerator, WholePixelPanShiftsTheBackgroundExactly) {
    const ContentGenerator::Config c = smallConfig(CameraMotion::Pan);
    const ContentGenerator g(c, SourceImage::fromRgb(Landscape::render(200, 100, 5)), {});
    Frame a, b;
    g.clean(2, a);
    g.clean(3, b);
    // Two pixels a frame to the right; the vertical quarter of it rounds to whole rows.
    int matched = 0;
    for (int dy = -1; dy <= 1; ++dy) {
        bool same = true;
        for (int y = 2; y < c.height - 2 && same; ++y)
            for (int x = 0; x < c.width - 2 && same; ++x)
                same = a.luma()[size_t(y + dy) * size_t(c.width) + size_t(x + 2)] ==
                       b.luma()[size_t(y) * size_t(c.width) + size_t(x)];
        matched += same;
    }
    EXPECT_EQ(matched, 1);
}

TEST(ContentGenerator, NoiseHasTheRequestedSignalDependentVariance) {
    ContentGenerator::Config c = smallConfig(CameraMotion::Static);
    c.width = 512;
    c.height = 256;
    Frame clean(c.width, c.height), noisy;
    std::fill(clean.luma().begin(), clean.luma().end(), uint8_t{116}); // sigma^2 = 25 + 0.3 * 100 = 55
    std::fill(clean.chroma().begin(), clean.chroma().end(), uint8_t{128});
    c.noise.apply(clean, noisy, 3);
    auto variance = [](std::span<const uint8_t> n, int centre) {
        double s = 0;
        for (uint8_t v : n)
            s += (v - centre) * (v - centre);
        return s / double(n.size());
    };
    EXPECT_NEAR(variance(noisy.luma(), 116), 55.0, 1.5);
    EXPECT_NEAR(variance(noisy.chroma(), 128), 0.36 * 55.0, 0.8);
    Frame again;
    c.noise.apply(clean, again, 3);
    EXPECT_TRUE(std::equal(noisy.bytes().begin(), noisy.bytes().end(), again.bytes().begin()));
    c.noise.apply(clean, again, 4);
    EXPECT_FALSE(std::equal(noisy.bytes().begin(), noisy.bytes().end(), again.bytes().begin()));
}

} // namespace
} // namespace zel5::cli::test
