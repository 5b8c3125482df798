// Sizes of the similarity grid and the thread spaces for worked frame sizes.

#include "src/pipelines/default/SurfaceCopy.h"
#include "src/pipelines/default/DsIms2.h"

#include <gtest/gtest.h>

namespace zel5 {
namespace {

TEST(Geometry, SimilarityGridIsTwiceTheRoundedUpEighth) {
    // A side is divided by 8, rounded up, then doubled, so the grid side is even even for tiny
    // frames: 1926 / 8 = 240.75 gives 241 and then 482, while 2 gives 1 and then 2.
    const std::pair<int, int> sides[] = {{1920, 480}, {1080, 270}, {1921, 482}, {1081, 272}, {1926, 482},
                                         {1082, 272}, {8, 2},      {9, 4},      {2, 2}};
    for (const auto& [side, grid] : sides)
        EXPECT_EQ(DsIms2::gridSide(side), grid) << side;
}

TEST(Geometry, DownscaleAndSimilarityThreadSpacesOf1080p) {
    // The extents follow from the 480 x 270 grid, with partial blocks rounded up: 270 / 4 = 67.5
    // gives 68 rows for luma downscaling, 270 / 16 = 16.875 gives 17 for the image difference.
    const DsIms2::Geometry g = DsIms2::geometry(1920, 1080);
    EXPECT_EQ(g.w4, 480);
    EXPECT_EQ(g.h4, 270);
    auto eq = [](DsIms2::Extent e, unsigned w, unsigned h) { return e.width == w && e.height == h; };
    EXPECT_TRUE(eq(g.downscaleY, 120, 68));
    EXPECT_TRUE(eq(g.downscaleUV, 60, 34));
    EXPECT_TRUE(eq(g.boxFilter, 60, 34));
    EXPECT_TRUE(eq(g.patchVariance, 60, 34));
    EXPECT_TRUE(eq(g.imageDiff, 30, 17));
    EXPECT_TRUE(eq(g.logLikelihood, 30, 34));
}

TEST(Geometry, SurfaceCopyCoversTheFrameWith128x8Blocks) {
    const SurfaceCopy::ThreadSpaceSize a = SurfaceCopy::threadSpaceFor(1920, 1080);
    EXPECT_EQ(a.width, 15u);
    EXPECT_EQ(a.height, 135u);
    // One pixel beyond a whole block adds a thread on that side: 1920 / 128 is exactly 15, but
    // 1921 needs 16.
    const SurfaceCopy::ThreadSpaceSize b = SurfaceCopy::threadSpaceFor(1921, 1081);
    EXPECT_EQ(b.width, 16u);
    EXPECT_EQ(b.height, 136u);
}

} // namespace
} // namespace zel5
