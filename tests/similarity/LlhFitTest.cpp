#include "src/similarity/LlhFit.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

using zel5::CAdaptiveParameterUnit;
using zel5::SIMILARITY_APU_PARAMS;

constexpr int ELEMENTS = 16;
constexpr int BINS = 32;

/// Unit whose class 0 was collected with value 40 (bins 8 samples wide, bin 0 centred at 16).
CAdaptiveParameterUnit classZeroWith(const std::vector<int>& counts) {
    CAdaptiveParameterUnit apu(ELEMENTS, SIMILARITY_APU_PARAMS);
    apu.setValue(0, 40);
    std::vector<int> hist(ELEMENTS * BINS, 0);
    for (size_t b = 0; b < counts.size(); ++b)
        hist[b] = counts[b];
    apu.initHistograms(hist);
    return apu;
}

/// Counts halving from bin to bin: 1024, 512, ..., 1 in bins 0 .. 10.
std::vector<int> halvingCounts() {
    std::vector<int> counts;
    for (int j = 0; j <= 10; ++j)
        counts.push_back(1024 >> j);
    return counts;
}

TEST(LlhFit, KernelConstantsFromTheScale) {
    const zel5::LlhKernelConstants k = zel5::llhKernelConstants();
    EXPECT_EQ(k.offset, 94);
    EXPECT_EQ(k.shift, 6);
}

TEST(LlhFit, FoldCountsValidIndicesAndSaturates) {
    CAdaptiveParameterUnit apu(ELEMENTS, SIMILARITY_APU_PARAMS);
    std::vector<int> seed(ELEMENTS * BINS, 0);
    seed[3] = 1048575;
    seed[4] = 1 << 21; // above the count range: brought back to it
    apu.initHistograms(seed);
    const std::vector<int16_t> entries{-1, 0, 5, 511, 512, 32767, -32768, 5, 3, 3, 4};
    zel5::foldHistogramIndices(apu, entries);
    std::vector<int> all(ELEMENTS * BINS);
    apu.retrieveAllHistograms(all);
    std::vector<int> expected(ELEMENTS * BINS, 0);
    expected[0] = 1;
    expected[3] = 1048575;
    expected[4] = 1048575;
    expected[5] = 2;
    expected[511] = 1;
    EXPECT_EQ(all, expected);
}

TEST(LlhFit, ExponentialTailGivesPositiveSlope) {
    // Tail sums at bins 0, 3 .. 7: 2047, 255, 127, 63, 31, 15; their logs relative
    // to the total are -96, -128, -161, -194, -228 (1/32 octave), so the line has
    // intercept sum -6105 and slope sum -2112: slope 2112 (a bit over one octave per
    // 8-sample bin, in 1/16384 octave), top round(-6105 / 64) + round(2112 * 40 / 512) = 70.
    CAdaptiveParameterUnit apu = classZeroWith(halvingCounts());
    int slopes = 999;
    int top = 999;
    EXPECT_TRUE(zel5::llhFitClass(apu, 0, 32768, 40, slopes, top, true));
    EXPECT_EQ(slopes, 2112);
    EXPECT_EQ(top, 70);

    // Half a step moves both halfway.
    slopes = 1000;
    top = 10;
    EXPECT_TRUE(zel5::llhFitClass(apu, 0, 16384, 40, slopes, top, true));
    EXPECT_EQ(slopes, 1556);
    EXPECT_EQ(top, 40);
}

TEST(LlhFit, AbandonedFitsKeepSlopeAndTop) {
    const std::vector<int> everyBin(BINS, 1);
    const struct {
        const char* what;
        std::vector<int> counts;
        int cls;
        int dMl;
        bool fitted;
    } cases[] = {
        {"window ends at the last bin (k0 27)", everyBin, 0, 16 + 27 * 8, true},
        {"window passes the last bin (k0 28)", everyBin, 0, 16 + 28 * 8, false},
        {"far beyond the histogram", everyBin, 0, 2047, false},
        {"tail reaches zero inside the window", {10, 10, 10, 10, 10, 10}, 0, 40, false},
        {"empty histogram", {}, 0, 40, false},
        {"unknown class", everyBin, ELEMENTS, 40, false},
    };
    for (const auto& c : cases) {
        CAdaptiveParameterUnit apu = classZeroWith(c.counts);
        int slopes = 1234;
        int top = 56;
        EXPECT_EQ(zel5::llhFitClass(apu, c.cls, 32768, c.dMl, slopes, top, true), c.fitted) << c.what;
        if (!c.fitted) {
            EXPECT_EQ(slopes, 1234) << c.what;
            EXPECT_EQ(top, 56) << c.what;
        }
    }
}

TEST(LlhFit, TopIsClampedOnlyWhenAsked) {
    // 1000 samples in bin 0 and a flat tail of 10 beyond: every point of the window
    // lies at 32 * log2(10 / 1010) = -215, the slope is 0 and the line's value -215.
    std::vector<int> counts(21, 0);
    counts[0] = 1000;
    counts[20] = 10;
    CAdaptiveParameterUnit apu = classZeroWith(counts);
    int slopes = 300;
    int top = 20;
    EXPECT_TRUE(zel5::llhFitClass(apu, 0, 32768, 40, slopes, top, false));
    EXPECT_EQ(slopes, 0);
    EXPECT_EQ(top, -215);
    top = 20;
    EXPECT_TRUE(zel5::llhFitClass(apu, 0, 32768, 40, slopes, top, true));
    EXPECT_EQ(top, 0);
}

TEST(LlhFit, UpdateAllClassesFromFoldedStatistics) {
    std::array<int32_t, 16> dMl = zel5::IMS_DEFAULT_D_ML;
    std::array<int32_t, 16> dSlopes = zel5::IMS_DEFAULT_D_SLOPES;
    std::array<int32_t, 16> dTop = zel5::IMS_DEFAULT_D_TOP;
    std::array<int32_t, 16> outofbounds{};
    dMl[0] = 40;
    dMl[2] = 240; // bins 32 wide, bin 0 centred at 64
    outofbounds[1] = 1;

    CAdaptiveParameterUnit apu(ELEMENTS, SIMILARITY_APU_PARAMS);
    apu.setValues(dMl);
    apu.initHistograms();
    std::vector<int16_t> entries{-1, 512, 30000};
    for (int j = 0; j <= 10; ++j)
        entries.insert(entries.end(), 1024 >> j, static_cast<int16_t>(j));
    entries.insert(entries.end(), 100, static_cast<int16_t>(2 * BINS + 31));
    zel5::foldHistogramIndices(apu, entries);

    zel5::updateApuLlh(apu, 1000, 32, dMl, dSlopes, dTop, outofbounds, true);

    // Class 0: the peak sits in bin 0 with estimate 12, below bin 0's centre, so the
    // step is full; the fit starts at bin 0 and finds one octave per 8 samples.
    EXPECT_EQ(dMl[0], 12);
    EXPECT_EQ(outofbounds[0], 1);
    EXPECT_EQ(dSlopes[0], 2048);
    EXPECT_EQ(dTop[0], 64);
    // Class 1: no samples, so no step; its flag is cleared.
    EXPECT_EQ(dMl[1], 32);
    EXPECT_EQ(outofbounds[1], 0);
    EXPECT_EQ(dSlopes[1], zel5::IMS_DEFAULT_D_SLOPES[1]);
    EXPECT_EQ(dTop[1], zel5::IMS_DEFAULT_D_TOP[1]);
    // Class 2: everything in the top bin; the value jumps to 1072, which is bin 31
    // of the old geometry, so the location moves but slope and top stay.
    EXPECT_EQ(dMl[2], 1072);
    EXPECT_EQ(outofbounds[2], 1);
    EXPECT_EQ(dSlopes[2], zel5::IMS_DEFAULT_D_SLOPES[2]);
    EXPECT_EQ(dTop[2], zel5::IMS_DEFAULT_D_TOP[2]);
    for (int i = 3; i < 16; ++i) {
        EXPECT_EQ(dMl[i], zel5::IMS_DEFAULT_D_ML[i]) << i;
        EXPECT_EQ(dSlopes[i], zel5::IMS_DEFAULT_D_SLOPES[i]) << i;
        EXPECT_EQ(dTop[i], zel5::IMS_DEFAULT_D_TOP[i]) << i;
    }
}

} // namespace
