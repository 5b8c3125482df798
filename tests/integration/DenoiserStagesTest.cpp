// The per-instance denoiser with the stages beyond the temporal filter: only a
// pipeline of its own takes them, and its maps then carry the spatial strength.

#include "integration/Denoiser.h"
#include "tests/api/SyntheticFrames.h"

#include <gtest/gtest.h>

namespace zel5::integration {
namespace {

constexpr int W = 96;
constexpr int H = 64;

PipelineOptions spatial() {
    PipelineOptions o;
    o.spatial = true;
    o.spatialNoise.luma.fill(48);
    o.spatialNoise.chroma.fill(24);
    o.spatialNoise.valid = true;
    return o;
}

Nv12Planes planes(test::Nv12Frame& f) {
    return {f.width, f.height, f.data(), size_t(f.width), f.data() + size_t(f.width) * f.height, size_t(f.width)};
}

TEST(DenoiserStages, OnlyAPipelineOfItsOwnTakesThem) {
    for (CallPath path : {CallPath::HostEntryPoint, CallPath::SurfaceEntryPoint}) {
        std::string error, why;
        auto d = Denoiser::create({path, false, 0}, error);
        ASSERT_TRUE(d) << error;
        EXPECT_FALSE(d->setStages(spatial(), why));
        EXPECT_NE(why.find("own"), std::string::npos) << why;
        EXPECT_TRUE(d->setStages(PipelineOptions{}, why)) << "switching every stage off is always fine";
    }
}

TEST(DenoiserStages, MapsCarryTheSpatialStrengthOnTheSimilarityGrid) {
    std::string error, why;
    auto d = Denoiser::create({CallPath::OwnPipeline, false, 0}, error);
    ASSERT_TRUE(d) << error;
    const test::Nv12Frame clean = test::makeScene(W, H);
    test::Nv12Frame out(W, H);
    FilterMaps maps;
    for (int i = 0; i < 3; ++i) {
        if (i == 1)
            ASSERT_TRUE(d->setStages(spatial(), why)) << why;
        test::Nv12Frame in = test::addNoise(clean, 6, uint64_t(i) + 1);
        std::string refusal;
        ASSERT_NE(d->process(planes(in), planes(out), Records{}, refusal), FrameOutcome::Refused) << refusal;
        ASSERT_EQ(d->maps(maps, why), i > 0) << why;
        if (i == 1) // the stage was switched on after the frame before it: it ran on this one
            EXPECT_FALSE(maps.spatialLuma.values.empty());
    }
    EXPECT_EQ(maps.spatialLuma.width, maps.confidence.width);
    EXPECT_EQ(maps.spatialLuma.height, maps.confidence.height);
    EXPECT_EQ(maps.spatialChroma.values.size(), maps.spatialLuma.values.size());
    // Two frames into the sequence nothing is averaged much yet: the stage has strength nearly everywhere.
    const size_t active = size_t(
        std::count_if(maps.spatialLuma.values.begin(), maps.spatialLuma.values.end(), [](uint8_t s) { return s > 0; }));
    EXPECT_GT(active, maps.spatialLuma.values.size() / 2);
    // Off again: the maps have none.
    ASSERT_TRUE(d->setStages(PipelineOptions{}, why));
    test::Nv12Frame in = test::addNoise(clean, 6, 9);
    std::string refusal;
    d->process(planes(in), planes(out), Records{}, refusal);
    ASSERT_TRUE(d->maps(maps, why)) << why;
    EXPECT_TRUE(maps.spatialLuma.values.empty());
}

} // namespace
} // namespace zel5::integration
