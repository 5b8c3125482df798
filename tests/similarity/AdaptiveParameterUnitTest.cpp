/*
 * Checks an adaptive parameter unit that keeps a value and a histogram of samples per element and
 * moves the value towards the histogram's most likely sample. Data goes through it in a fixed
 * order: setValue sets the value, initHistograms derives the bin width and bias from it and loads
 * the counts, updateHistogram adds samples, and updateValue takes a step towards the estimate of
 * generalizedMaxLikelihood. Arithmetic is in integers with fixed-point steps, so the expected
 * numbers are exact, rounding included. Many cases use the value 40, whose bins are 8 wide and
 * start at a bias of 16.
 */
#include "src/similarity/CAdaptiveParameterUnit.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <utility>
#include <vector>

namespace {

using zel5::APUparams;
using zel5::CAdaptiveParameterUnit;
using zel5::SIMILARITY_APU_PARAMS;

// The histograms of the elements lie one after another, BINS counts each, so a full source holds
// 16 * 32 = 512 counts. BINS has to agree with the bin count of SIMILARITY_APU_PARAMS.
constexpr int ELEMENTS = 16;
constexpr int BINS = 32;

using BinCounts = std::vector<std::pair<int, int>>; // (bin, count)

/// A 16-element unit whose element 0 has the given value (so its bin geometry)
/// and the given counts; the other elements keep value 0 and empty histograms.
CAdaptiveParameterUnit unitWith(int value, const BinCounts& counts) {
    // The value has to be set before initHistograms, because that call derives the bin geometry
    // from it. In the other order element 0 would keep the geometry of value 0.
    CAdaptiveParameterUnit apu(ELEMENTS, SIMILARITY_APU_PARAMS);
    apu.setValue(0, value);
    std::vector<int> hist(ELEMENTS * BINS, 0);
    for (const auto& [bin, count] : counts)
        hist[apu.sub2ind(0, bin)] = count;
    apu.initHistograms(hist);
    return apu;
}

// For checks that need only the estimate of element 0. The result is -1 when its histogram is
// empty.
int estimate(CAdaptiveParameterUnit& apu) {
    int peakCount = 0;
    return apu.generalizedMaxLikelihood(0, peakCount);
}

// Each case changes one copy of the valid stage parameters, so a rejection comes from the changed
// fields. Where one change would break a second rule as well, the case adjusts that field too.
TEST(APUparams, ConstraintsAcceptStageConfigurationAndRejectBrokenOnes) {
    EXPECT_TRUE(SIMILARITY_APU_PARAMS.satisfiesConstraints());
    struct Case {
        const char* what;
        void (*mutate)(APUparams&);
        bool ok;
    };
    const Case cases[] = {
        {"value_bits 0", [](APUparams& p) { p.value_bits = 0; }, false},
        {"bins_exp 3 with offset 0",
         [](APUparams& p) {
             // The allowed range of bins_exp moves with the offset, from offset + 3 to offset + 8.
             // With offset 0 the value 3 is just allowed, while below it is refused with the
             // unchanged offset.
             p.bins_exp = 3;
             p.binstep_offset = 0;
             p.inv_lut_exp = 5;
         },
         true},
        {"bins_exp below offset + 3", [](APUparams& p) { p.bins_exp = 3; }, false},
        {"bins_exp above offset + 8", [](APUparams& p) { p.bins_exp = 10; }, false},
        {"binstep_offset -2",
         [](APUparams& p) {
             p.binstep_offset = -2;
             // With offset -2 the range for bins_exp would be 1 to 6, so 3 fits and the refusal is
             // due to the offset itself.
             p.bins_exp = 3;
         },
         false},
        {"limit_precision above step_precision", [](APUparams& p) { p.limit_precision = 16; }, false},
        {"limit_precision equal to step_precision", [](APUparams& p) { p.limit_precision = 15; }, true},
        {"inv_lut_exp too small for the bins", [](APUparams& p) { p.inv_lut_exp = 0; }, false},
        {"inv_lut_exp minimum", [](APUparams& p) { p.inv_lut_exp = 1; }, true},
        {"inv_precision below inv_lut_exp", [](APUparams& p) { p.inv_precision = 4; }, false},
        {"sample_bits below value_bits", [](APUparams& p) { p.sample_bits = 10; }, false},
        {"count_bits 0", [](APUparams& p) { p.count_bits = 0; }, false},
        {"step_precision negative",
         [](APUparams& p) {
             p.step_precision = -1;
             // Lowered together with step_precision, so that the limit does not exceed it and the
             // negative step precision is the reason for the refusal.
             p.limit_precision = -1;
         },
         false},
        // Exponents that would overflow 32-bit powers of two.
        {"value_bits 31",
         [](APUparams& p) {
             p.value_bits = 31;
             // Raised as well, because sample_bits below value_bits would be refused for its own
             // reason.
             p.sample_bits = 31;
         },
         false},
        {"count_bits 31", [](APUparams& p) { p.count_bits = 31; }, true},
        {"count_bits 32", [](APUparams& p) { p.count_bits = 32; }, false},
        {"step_precision 31", [](APUparams& p) { p.step_precision = 31; }, false},
        {"inv_precision 31", [](APUparams& p) { p.inv_precision = 31; }, false},
    };
    for (const Case& c : cases) {
        // A fresh copy per case keeps the changes from adding up.
        APUparams p = SIMILARITY_APU_PARAMS;
        c.mutate(p);
        EXPECT_EQ(p.satisfiesConstraints(), c.ok) << c.what;
    }
}

// satisfiesConstraints only reports, while VerifyConstraints and the constructor end the process
// with status 1. Both run in child processes here, and the last line shows that valid parameters
// return normally.
TEST(APUparamsDeathTest, BrokenConfigurationEndsTheProcessWithStatusOne) {
    APUparams p = SIMILARITY_APU_PARAMS;
    p.sample_bits = 10;
    EXPECT_EXIT(p.VerifyConstraints(), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT({ CAdaptiveParameterUnit apu(ELEMENTS, p); }, ::testing::ExitedWithCode(1), "");
    EXPECT_TRUE(SIMILARITY_APU_PARAMS.VerifyConstraints());
}

TEST(CAdaptiveParameterUnit, ReciprocalTable) {
    const CAdaptiveParameterUnit apu(ELEMENTS, SIMILARITY_APU_PARAMS);
    // Entry i is 1024 / (i + 1) rounded to the nearest integer: entry 2 is 341.3, so 341, and
    // entry 4 is 204.8, so 205. It lets the estimate divide by a sum of counts with a
    // multiplication and a shift.
    const std::vector<int> expected{1024, 512, 341, 256, 205, 171, 146, 128, 114, 102, 93, 85, 79, 73, 68, 64,
                                    60,   57,  54,  51,  49,  47,  45,  43,  41,  39,  38, 37, 35, 34, 33, 32};
    EXPECT_EQ(std::vector<int>(apu.getInvLut().begin(), apu.getInvLut().end()), expected);
}

// For these values the bias is half the largest power of two not above the value: 40 gives 32 / 2
// = 16. The bin width exponent is the bit length plus 2, at most 11, minus 5 and never below 0: 40
// has 6 bits, so 8 - 5 = 3, while 2047 would reach 13 and is held at 11 - 5 = 6.
TEST(CAdaptiveParameterUnit, BinGeometryFollowsValue) {
    const struct {
        int value, binstepExp, binbias;
    } cases[] = {
        {0, 0, 0},   {1, 0, 0},   {5, 0, 2},     {7, 0, 2},     {8, 1, 4},
        {40, 3, 16}, {64, 4, 32}, {511, 6, 128}, {512, 6, 256}, {2047, 6, 512},
    };
    CAdaptiveParameterUnit apu(ELEMENTS, SIMILARITY_APU_PARAMS);
    for (int e = 0; e < static_cast<int>(std::size(cases)); ++e)
        apu.setValue(e, cases[e].value);
    apu.initHistograms();
    for (int e = 0; e < static_cast<int>(std::size(cases)); ++e) {
        EXPECT_EQ(apu.getBinstepExp(e), cases[e].binstepExp) << "value " << cases[e].value;
        EXPECT_EQ(apu.getBinbias(e), cases[e].binbias) << "value " << cases[e].value;
    }
}

// Existing counts were sorted with the old geometry, so setValue must not change it under them.
// Only initHistograms, which replaces the counts, may switch to the new one.
TEST(CAdaptiveParameterUnit, GeometryChangesOnlyWithInitHistograms) {
    CAdaptiveParameterUnit apu = unitWith(40, {});
    apu.setValue(0, 2047);
    EXPECT_EQ(apu.getBinstepExp(0), 3);
    EXPECT_EQ(apu.getBinbias(0), 16);
    apu.initHistograms();
    EXPECT_EQ(apu.getBinstepExp(0), 6);
    EXPECT_EQ(apu.getBinbias(0), 512);
}

// The peak's centre is shifted by (right - left) / (left + peak + right) of a bin width. For
// counts 0, 20, 10 the sum 30 picks reciprocal 34, and 10 * 34 / 128 = 2.7 rounds to 3, so 56
// becomes 59. An edge bin stands in for its missing neighbour, which moves bin 0 from 16 to 12 and
// bin 31 from 264 to 268.
TEST(CAdaptiveParameterUnit, GeneralizedMaxLikelihoodOnValue40) {
    // Bins are 8 samples wide, bin b centred at 16 + 8b.
    const struct {
        const char* what;
        BinCounts counts;
        int expected;
        int peakCount;
    } cases[] = {
        {"single bin 5", {{5, 9}}, 56, 9},
        {"symmetric neighbours", {{4, 10}, {5, 20}, {6, 10}}, 56, 20},
        {"heavier right neighbour", {{4, 0}, {5, 20}, {6, 10}}, 59, 20},
        {"tie keeps the lower bin", {{4, 20}, {5, 20}}, 52, 20},
        {"bin 0 is its own left neighbour", {{0, 100}}, 12, 100},
        {"bin 31 is its own right neighbour", {{31, 7}}, 268, 7},
        {"top bin skipped behind a lower peak", {{10, 5}, {31, 50}}, 96, 5},
        {"top bin examined after bin 30", {{30, 5}, {31, 50}}, 268, 50},
        {"empty histogram", {}, -1, 0},
    };
    for (const auto& c : cases) {
        CAdaptiveParameterUnit apu = unitWith(40, c.counts);
        // Starts at a value no histogram can give, so the empty case has to write its 0.
        int peakCount = -7;
        EXPECT_EQ(apu.generalizedMaxLikelihood(0, peakCount), c.expected) << c.what;
        EXPECT_EQ(peakCount, c.peakCount) << c.what;
    }
}

// The same counts give 96 in the test above, where the top bin is skipped because the peak so far,
// bin 10, is not its neighbour. With skipping off, bin 31 wins by 50 to 5.
TEST(CAdaptiveParameterUnit, TopBinTakesPartWhenNotSkipped) {
    APUparams p = SIMILARITY_APU_PARAMS;
    p.skip_top_bin = false;
    CAdaptiveParameterUnit apu(ELEMENTS, p);
    apu.setValue(0, 40);
    std::vector<int> hist(ELEMENTS * BINS, 0);
    // Element 0 comes first in the array, so its bin number is also the index.
    hist[10] = 5;
    hist[31] = 50;
    apu.initHistograms(hist);
    EXPECT_EQ(estimate(apu), 268);
}

TEST(CAdaptiveParameterUnit, LargeCountsAreScaledToTheReciprocalTable) {
    // 2^20 - 1 in the peak and in its right neighbour: both scaled by 2^16 to 16, so the
    // reciprocal index is 31 (the last entry) and the offset 16 * 32 / 2^7 = 4.
    CAdaptiveParameterUnit apu = unitWith(40, {{5, 1048575}, {6, 1048575}});
    EXPECT_EQ(estimate(apu), 60);
}

// The returned step is a fraction in units of 1 / 2^15, so 32768 means going all the way to the
// estimate. It is the smaller of rate times peak count and limit times 128. An estimate outside
// the range of bin centres sets the fast flag and lifts the limit from 32 to 256, which allows a
// full step.
TEST(CAdaptiveParameterUnit, UpdateValueStepsTowardsEstimate) {
    // Estimate 59 inside the range: step min(64 * 20, 32 * 128) = 1280, 40 + 1280 * 19 / 2^15 -> 41.
    CAdaptiveParameterUnit inside = unitWith(40, {{4, 0}, {5, 20}, {6, 10}});
    bool fast = false;
    EXPECT_EQ(inside.updateValue(0, 64, 32, fast), 1280);
    EXPECT_EQ(inside[0], 41);
    EXPECT_FALSE(fast);

    // Estimate 12 below the centre of bin 0: the limit becomes 256, step 6400, 40 - 5 -> 35.
    CAdaptiveParameterUnit below = unitWith(40, {{0, 100}});
    fast = false;
    EXPECT_EQ(below.updateValue(0, 64, 32, fast), 6400);
    EXPECT_EQ(below[0], 35);
    EXPECT_TRUE(fast);

    // An incoming fast flag lifts the limit although the estimate is inside; it is then cleared.
    CAdaptiveParameterUnit carried = unitWith(40, {{4, 0}, {5, 20}, {6, 10}});
    fast = true;
    // 2000 * 20 = 40000 is capped by the lifted limit at 256 * 128 = 32768, so the value lands
    // exactly on the estimate 59.
    EXPECT_EQ(carried.updateValue(0, 2000, 32, fast), 32768);
    EXPECT_EQ(carried[0], 59);
    EXPECT_FALSE(fast);
}

// With fast_adapt off the estimate 12 is still outside the range, but the limit stays at 32 and
// the caller's flag is neither used nor written. The change of -3.5 rounds to -3, as halves go up.
TEST(CAdaptiveParameterUnit, UpdateValueWithoutFastAdaptKeepsLimitAndFlag) {
    APUparams p = SIMILARITY_APU_PARAMS;
    p.fast_adapt = false;
    CAdaptiveParameterUnit apu(ELEMENTS, p);
    apu.setValue(0, 40);
    std::vector<int> hist(ELEMENTS * BINS, 0);
    hist[0] = 100;
    apu.initHistograms(hist);
    bool fast = true;
    EXPECT_EQ(apu.updateValue(0, 64, 32, fast), 4096);
    EXPECT_EQ(apu[0], 37); // step capped at 32 * 128: 40 + round(4096 * (12 - 40) / 2^15)
    EXPECT_TRUE(fast);
}

// Without counts there is no estimate to step to, so the step is 0 and the value stays. The flag
// is cleared all the same, so it does not carry over to a later update.
TEST(CAdaptiveParameterUnit, EmptyHistogramLeavesValueAndClearsFast) {
    CAdaptiveParameterUnit apu = unitWith(40, {});
    bool fast = true;
    EXPECT_EQ(apu.updateValue(0, 64, 32, fast), 0);
    EXPECT_EQ(apu[0], 40);
    EXPECT_FALSE(fast);
}

TEST(CAdaptiveParameterUnit, UpdateValuesUsesEachElementsOwnFastFlag) {
    CAdaptiveParameterUnit apu(ELEMENTS, SIMILARITY_APU_PARAMS);
    apu.setValue(0, 40);
    apu.setValue(1, 40);
    std::vector<int> hist(ELEMENTS * BINS, 0);
    hist[apu.sub2ind(0, 0)] = 100; // out of range: sets its own flag
    hist[apu.sub2ind(1, 5)] = 20;  // inside: must not inherit element 0's flag
    hist[apu.sub2ind(1, 6)] = 10;
    apu.initHistograms(hist);
    // The last argument is the starting flag of every element. The results match those of single
    // updates: 40 - 5 = 35 for element 0 and 40 + 1 = 41 for element 1.
    apu.updateValues(64, 32, false);
    EXPECT_EQ(apu[0], 35);
    EXPECT_EQ(apu[1], 41);
}

// Samples, bins, counts and values are each held within their range and never wrap around. Counts
// stay between 0 and 2^20 - 1, samples and values between 0 and 2047.
TEST(CAdaptiveParameterUnit, CountsSamplesAndValuesSaturate) {
    CAdaptiveParameterUnit apu = unitWith(40, {});
    EXPECT_EQ(apu.updateHistogram(0, 60, 1), 6);      // (60 - 16) / 8 = 5.5 rounds up
    EXPECT_EQ(apu.updateHistogram(0, -5, 1), 0);      // sample clamped to 0, bin clamped to 0
    EXPECT_EQ(apu.updateHistogram(0, 100000, 1), 31); // sample clamped to 2047
    EXPECT_EQ(apu.updateHistogram(0, 60, 2000000), 6);
    EXPECT_EQ(apu.updateHistogram(0, 60, 2000000), 6);
    // (20 - 16) / 8 = 0.5 rounds up to bin 1. Subtracting 5 from its empty count stops at 0, while
    // the bin number is still returned.
    EXPECT_EQ(apu.updateHistogram(0, 20, -5), 1);
    std::vector<int> h(BINS);
    apu.retrieveHistogram(0, h);
    EXPECT_EQ(h[6], 1048575);
    EXPECT_EQ(h[1], 0);
    EXPECT_EQ(h[0], 1);
    EXPECT_EQ(h[31], 1);
    // The most negative amount empties the bin instead of wrapping to a large count.
    apu.updateHistogram(0, 60, INT_MIN);
    apu.retrieveHistogram(0, h);
    EXPECT_EQ(h[6], 0);

    apu.setValue(1, 5000);
    EXPECT_EQ(apu[1], 2047);
    apu.setValue(1, -3);
    EXPECT_EQ(apu[1], 0);

    // A full step towards an estimate above the value range stops at 2047.
    CAdaptiveParameterUnit high = unitWith(2047, {{31, 100}});
    bool fast = false;
    // Value 2047 has bins 64 wide from 512, so bin 31 is centred at 2496 and the estimate is 2528.
    // The full step would reach it, and the final clamp holds the value at 2047.
    high.updateValue(0, 1000, 256, fast);
    EXPECT_EQ(high[0], 2047);
    EXPECT_TRUE(fast);

    // A value written through the reference outside the range is brought back by the next update.
    CAdaptiveParameterUnit raw = unitWith(40, {{5, 9}});
    raw[0] = INT_MIN;
    // The step is 64 * 9 = 576 and starts from the raw value, with the clamp coming last. Clamping
    // first would end at 1, since 576 * 56 / 2^15 is nearly 1. The distance to the estimate does
    // not fit in 32 bits, so the sum needs a wider type.
    EXPECT_EQ(raw.updateValue(0, 64, 32), 576);
    EXPECT_EQ(raw[0], 0);
}

TEST(CAdaptiveParameterUnit, SetValuesStopsAtTheLastElement) {
    CAdaptiveParameterUnit apu(4, SIMILARITY_APU_PARAMS);
    const std::vector<int> v{10, 20, 30, 40, 50};
    // The arguments are the first element and the number of values, and the source is read from
    // its own start. Elements 2 and 3 take 10 and 20, and the three values left over are dropped.
    apu.setValues(v, 2, 5);
    std::vector<int> out(4, -1);
    apu.getAllValues(out);
    EXPECT_EQ(out, (std::vector<int>{0, 0, 10, 20}));
    apu.setValues(v);
    apu.getAllValues(out);
    EXPECT_EQ(out, (std::vector<int>{10, 20, 30, 40}));
    apu.setValues(v, 1, 1);
    apu.getAllValues(out);
    EXPECT_EQ(out, (std::vector<int>{10, 10, 30, 40}));
}

// An index outside the unit is refused by each method in its own way: -1, a step of 0, a cleared
// output or an untouched string. None of them may write into another element, which the sum and
// the value at the end confirm.
TEST(CAdaptiveParameterUnit, UnknownElementsAreRefused) {
    CAdaptiveParameterUnit apu = unitWith(40, {{5, 9}});
    for (const int e : {-1, ELEMENTS, 1 << 20}) {
        apu.setValue(e, 7);
        EXPECT_EQ(apu.updateHistogram(e, 60, 1), -1);
        int peakCount = 5;
        EXPECT_EQ(apu.generalizedMaxLikelihood(e, peakCount), -1);
        EXPECT_EQ(peakCount, 0);
        bool fast = true;
        EXPECT_EQ(apu.updateValue(e, 64, 32, fast), 0);
        EXPECT_FALSE(fast);
        EXPECT_EQ(apu.getBinstepExp(e), -1);
        EXPECT_EQ(apu.getBinbias(e), -1);
        std::vector<int> h(BINS, 3);
        apu.retrieveHistogram(e, h);
        EXPECT_EQ(h, std::vector<int>(BINS, 0));
        std::string text = "x";
        EXPECT_EQ(apu.elementInfoToString(e, text), -1);
        EXPECT_EQ(text, "x");
        apu[e] = 99; // lands in a scratch slot
        // The scratch slot is reset on access, so a stray write is not seen by the next reader.
        EXPECT_EQ(apu[e], 0);
    }
    std::vector<int> all(ELEMENTS * BINS);
    apu.retrieveAllHistograms(all);
    int sum = 0;
    for (const int c : all)
        sum += c;
    // Only the 9 counts loaded at the start are there, so the refused updates went nowhere.
    EXPECT_EQ(sum, 9);
    EXPECT_EQ(apu[0], 40);
}

TEST(CAdaptiveParameterUnit, ElementText) {
    CAdaptiveParameterUnit apu = unitWith(40, {{4, 10}, {5, 20}, {6, 10}});
    std::string text = "> ";
    // The text is appended to what the string already holds, and the return value is the element's
    // current value.
    EXPECT_EQ(apu.elementInfoToString(0, text), 40);
    std::string expected = "> ELEMENT 0:   value=40  binstep_exp=3  binbias=16\nhistogram:";
    for (int b = 0; b < BINS; ++b)
        expected += b == 4 || b == 6 ? " 10" : b == 5 ? " 20" : " 0";
    expected += "  [total 40, ML=56]";
    EXPECT_EQ(text, expected);
    apu.innerStateToLOG(); // formats every element; must leave the state alone
    EXPECT_EQ(estimate(apu), 56);
}

// Collecting the counts must not change them, so the estimate is the same after it. Without a
// source initHistograms clears the counts, and a source shorter than the memory leaves the rest at
// zero.
TEST(CAdaptiveParameterUnit, InitHistogramsReplacesCountsAndDefragIsIdempotent) {
    CAdaptiveParameterUnit apu = unitWith(40, {{5, 9}});
    apu.defragMultithreadHistogram();
    EXPECT_EQ(estimate(apu), 56);
    apu.initHistograms();
    EXPECT_EQ(estimate(apu), -1);
    const std::vector<int> partial{0, 0, 4}; // a short source loads only what it holds
    apu.initHistograms(partial);
    // The 4 counts are in bin 2 of element 0, centred at 16 + 2 * 8 = 32. The value is still 40,
    // so the geometry has not changed.
    EXPECT_EQ(estimate(apu), 32);
}

TEST(CAdaptiveParameterUnit, ChangingBinCountResizesHistograms) {
    CAdaptiveParameterUnit apu(2, SIMILARITY_APU_PARAMS);
    APUparams p = SIMILARITY_APU_PARAMS;
    p.bins_exp = 6;
    // The memory has to grow with the bin count, here from 2 * 32 to 2 * 64 entries. The new
    // geometry takes effect with the initHistograms call below.
    apu.setParams(p);
    EXPECT_EQ(apu.numBins(), 64);
    EXPECT_EQ(apu.histMemory().size(), 2u * 64u);
    apu.setValue(1, 2047); // binstep_exp max(min(13, 11) - 6, 0) = 5, bias 512
    apu.initHistograms();
    // (2047 - 512) / 32 = 47.97 rounds to bin 48.
    EXPECT_EQ(apu.updateHistogram(1, 2047, 1), 48);
    // A bin number past the end is held at the last bin, 63, so the index is 1 * 64 + 63 = 127 and
    // stays inside the element.
    EXPECT_EQ(apu.sub2ind(1, 100), 127);
}

} // namespace
