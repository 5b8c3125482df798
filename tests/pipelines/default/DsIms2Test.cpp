// The downscale-and-similarity stage on its own: record handling with
// adaptation off and on, the histogram-index map and its folding.

#include "PipelineTestSupport.h"
#include "src/pipelines/default/DsIms2.h"
#include "src/similarity/LlhFit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

namespace zel5::test {
namespace {

constexpr int W = 128;
constexpr int H = 80;

class Similarity : public ::testing::Test {
protected:
    Similarity() {
        std::copy(IMS_DEFAULT_D_ML.begin(), IMS_DEFAULT_D_ML.end(), rec.d_ml);
        std::copy(IMS_DEFAULT_D_SLOPES.begin(), IMS_DEFAULT_D_SLOPES.end(), rec.d_slopes);
        std::copy(IMS_DEFAULT_D_TOP.begin(), IMS_DEFAULT_D_TOP.end(), rec.d_top);
        // A noisy flat scene against itself two levels darker: the difference is
        // the same everywhere and the noise texture is just strong enough to
        // make (almost) every downscaled pixel a valid statistics sample.
        const Nv12Frame current = addNoise(Nv12Frame(W, H, 128), 16, 1);
        cur.load(current);
        ref.load(brighter(current, -2));
    }
    void realize(bool collect) {
        stage.setParams(W, H, &rec);
        stage.realize(cur.surface, ref.surface, map, true, collect);
    }
    /// Entries of the index map that name a histogram bin.
    int binEntries() const {
        const Buffer<short>& idx = stage.histogramIndexPlane();
        int n = 0;
        for (int y = 0; y < idx.height(); ++y)
            for (int x = 0; x < idx.width(); ++x) {
                const short v = *idx(x, y);
                EXPECT_GE(v, -1);
                EXPECT_LT(v, 512);
                n += v >= 0;
            }
        return n;
    }

    DsIms2 stage{5};
    TestSurface cur{W, H};
    TestSurface ref{W, H};
    Buffer<unsigned short> map{DsIms2::gridSide(W), DsIms2::gridSide(H), true};
    zel5_ims_1_0_t rec{};
};

TEST_F(Similarity, WithAdaptationOffTheRecordRulesEveryFrame) {
    realize(true);
    EXPECT_FALSE(stage.adaptationEnabled());
    EXPECT_EQ(binEntries(), 0) << "no statistics are collected while adaptation is off";
    rec.d_ml[3] = 99;
    rec.d_top[4] = 7;
    realize(true);
    EXPECT_EQ(stage.workingDMl()[3], 99);
    EXPECT_EQ(stage.workingDTop()[4], 7);
    stage.updateAPU();
    EXPECT_EQ(stage.workingDMl()[3], 99) << "updateAPU does nothing while adaptation is off";
    EXPECT_TRUE(std::equal(rec.d_slopes, rec.d_slopes + 16, stage.workingDSlopes()));
}

TEST_F(Similarity, WithAdaptationOnTheRecordSeedsTheFirstFrameOnly) {
    rec.update_limit = 32;
    rec.update_coeff = 64;
    std::string log = captureStdout([&] { realize(true); });
    EXPECT_TRUE(contains(log, "Set initial IMS adaptive params from PAL"));
    const int entries = binEntries();
    ASSERT_GT(entries, 0) << "a noisy textured pair has valid samples";

    // Folding counts every entry once.
    stage.updateAPU();
    std::vector<int> counts(16 * 32);
    stage.adaptiveUnit().retrieveAllHistograms(counts);
    EXPECT_EQ(std::accumulate(counts.begin(), counts.end(), 0), entries);

    // Later frames keep the adapted values and ignore the record's arrays.
    const std::vector<int32_t> adapted(stage.workingDMl(), stage.workingDMl() + 16);
    rec.d_ml[0] = 1000;
    log = captureStdout([&] { realize(false); });
    EXPECT_TRUE(contains(log, "Skip PAL setting and use IMS adaptive params from previous run"));
    EXPECT_EQ(std::vector<int32_t>(stage.workingDMl(), stage.workingDMl() + 16), adapted);

    // Until a reset: then the record seeds them again.
    stage.reset();
    realize(false);
    EXPECT_EQ(stage.workingDMl()[0], 1000);
}

TEST_F(Similarity, SameSizeKeepsThePlanesButTakesTheRecord) {
    stage.setParams(W, H, &rec);
    const auto storage = stage.histogramIndexPlane().storage();
    rec.update_coeff = 17;
    stage.setParams(W, H, &rec);
    EXPECT_EQ(stage.histogramIndexPlane().storage(), storage);
    EXPECT_EQ(stage.record().update_coeff, 17);
    stage.setParams(W, H, nullptr);
    EXPECT_EQ(stage.record().update_coeff, 17) << "a null record keeps the last copy";
    EXPECT_EQ(stage.getOBSum(), 0);
}

} // namespace
} // namespace zel5::test
