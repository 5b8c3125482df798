#include "src/blendcontrol/BcTables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <random>
#include <vector>

namespace {

using zel5::BC_HIST_BINS;
using zel5::BC_HIST_MAX;
using zel5::BC_INV_LUT;
using zel5::BcHistogram;
using zel5::BLEND_WEIGHT_LUT;
using zel5::MOTION_LEVEL_ENTRIES;

using MotionTable = std::array<uint16_t, MOTION_LEVEL_ENTRIES>;

zel5_bc_1_0_t motionRecord(int p0, int p1, int p2, int s0, int s1) {
    zel5_bc_1_0_t bc{};
    bc.global_protection = 1;
    bc.global_protection_lut[0] = p0;
    bc.global_protection_lut[1] = p1;
    bc.global_protection_lut[2] = p2;
    bc.global_protection_slopes[0] = s0;
    bc.global_protection_slopes[1] = s1;
    return bc;
}

MotionTable built(const zel5_bc_1_0_t& bc) {
    MotionTable lut{};
    lut.fill(0x9999);
    zel5::buildMotionLevelLut(bc, lut);
    return lut;
}

TEST(BcTables, InverseTable) {
    const std::vector<std::pair<int, int>> cases{{0, 2047}, {1, 1820}, {2, 1638}, {3, 1489}, {4, 1365}, {5, 1260},
                                                 {6, 1170}, {7, 1092}, {8, 1024}, {24, 512}, {56, 256}, {62, 234}};
    for (const auto& [i, v] : cases)
        EXPECT_EQ(BC_INV_LUT[i], v) << i;
}

TEST(BcTables, BlendWeightTable) {
    for (int x = 0; x <= 8; ++x)
        EXPECT_EQ(BLEND_WEIGHT_LUT[x], 0) << x;
    EXPECT_EQ(BLEND_WEIGHT_LUT[9], 114);
    EXPECT_EQ(BLEND_WEIGHT_LUT[16], 512);
    EXPECT_EQ(BLEND_WEIGHT_LUT[255], 992);
    for (int x = 9; x < 256; ++x)
        EXPECT_GE(BLEND_WEIGHT_LUT[x], BLEND_WEIGHT_LUT[x - 1]) << x;
}

TEST(MotionLevelLut, TwoFallingSegments) {
    const MotionTable lut = built(motionRecord(64, 128, 192, 512, 512));
    for (int x = 0; x <= 64; ++x)
        EXPECT_EQ(lut[x], 256) << x;
    EXPECT_EQ(lut[65], 254);
    EXPECT_EQ(lut[96], 192);
    EXPECT_EQ(lut[128], 128);
    EXPECT_EQ(lut[129], 126);
    EXPECT_EQ(lut[160], 64);
    EXPECT_EQ(lut[192], 0);
    for (int x = 193; x <= 256; ++x)
        EXPECT_EQ(lut[x], 0) << x;
}

TEST(MotionLevelLut, TruncatesTowardZeroInSinglePrecision) {
    // 256 - (x * 3) / 256 for x = 1 .. 100: truncation, not rounding.
    const MotionTable lut = built(motionRecord(0, 100, 100, 3, 0));
    EXPECT_EQ(lut[0], 256);
    EXPECT_EQ(lut[1], 255);   // 255.988
    EXPECT_EQ(lut[85], 255);  // 255.004
    EXPECT_EQ(lut[86], 254);  // 254.992
    EXPECT_EQ(lut[100], 254); // 254.828
    EXPECT_EQ(lut[101], 0);
}

TEST(MotionLevelLut, EntriesOutsideTheLevelRangeAreClamped) {
    // Steep first segment: 256 - 4x is in range up to x = 64 and kept exactly; below 0
    // it is 0 (not the low 16 bits of a negative value).
    MotionTable lut = built(motionRecord(0, 256, 256, 1024, 0));
    for (int x = 1; x <= 64; ++x)
        EXPECT_EQ(lut[x], 256 - 4 * x) << x;
    for (int x = 65; x <= 256; ++x)
        EXPECT_EQ(lut[x], 0) << x;

    // Rising slopes would pass 256.
    lut = built(motionRecord(0, 100, 256, -512, -512));
    EXPECT_EQ(lut[1], 256);
    EXPECT_EQ(lut[100], 256);
    EXPECT_EQ(lut[101], 130);
    EXPECT_EQ(lut[164], 256);
    EXPECT_EQ(lut[256], 256);

    // Extreme record values stay in range without undefined conversions.
    for (const zel5_bc_1_0_t& bc :
         {motionRecord(INT_MIN, INT_MIN, INT_MAX, INT_MAX, INT_MIN),
          motionRecord(INT_MIN, INT_MAX, INT_MAX, INT_MIN, INT_MAX), motionRecord(-5, INT_MIN, INT_MAX, 0, INT_MAX)}) {
        lut = built(bc);
        for (int x = 0; x < MOTION_LEVEL_ENTRIES; ++x)
            EXPECT_LE(lut[x], 256) << x;
    }
}

TEST(MotionLevelLut, UnorderedBreakpointsSkipSegments) {
    // P1 below P0: the first segment is empty and the second starts at P0.
    MotionTable lut = built(motionRecord(100, 50, 200, 512, 512));
    EXPECT_EQ(lut[100], 256);
    EXPECT_EQ(lut[101], 26); // 128 - 2 * (101 - 50)
    EXPECT_EQ(lut[114], 0);  // 128 - 128
    EXPECT_EQ(lut[115], 0);  // would be negative
    EXPECT_EQ(lut[200], 0);
    EXPECT_EQ(lut[201], 0);

    // P2 below P0 as well: only the flat top and 0.
    lut = built(motionRecord(200, 100, 50, 512, 512));
    EXPECT_EQ(lut[200], 256);
    EXPECT_EQ(lut[201], 0);
}

TEST(MotionLevelLut, AcMeanMapsThroughTheSharedTable) {
    zel5::publishMotionLevelLut(motionRecord(0, 512, 512, 128, 0)); // 256 - x / 2
    EXPECT_EQ(zel5::MOTION_LEVEL_LUT[256], 128);

    zel5::MotionLevelUpdate u = zel5::motionLevelFromAcMean(256, 77);
    EXPECT_TRUE(u.valid);
    EXPECT_EQ(u.motionLevel, 128);
    EXPECT_EQ(u.complement, 128);

    u = zel5::motionLevelFromAcMean(10, 77);
    EXPECT_TRUE(u.valid);
    EXPECT_EQ(u.motionLevel, 251);
    EXPECT_EQ(u.complement, 5);

    for (const int v : {257, 65535, -1}) {
        u = zel5::motionLevelFromAcMean(v, 77);
        EXPECT_FALSE(u.valid) << v;
        EXPECT_EQ(u.complement, 77) << v;
    }
}

TEST(BcHistograms, FoldSkipsInvalidBinsAndSaturates) {
    BcHistogram hist{};
    hist[3] = BC_HIST_MAX;
    int32_t total = BC_HIST_MAX - 2;
    const std::vector<int8_t> plane{-1, 0, 62, 63, 127, -128, 5, 5, 3};
    zel5::foldBcBins(plane, hist, &total);
    EXPECT_EQ(hist[0], 1);
    EXPECT_EQ(hist[5], 2);
    EXPECT_EQ(hist[62], 1);
    EXPECT_EQ(hist[3], BC_HIST_MAX);
    EXPECT_EQ(total, BC_HIST_MAX);

    // Planes 1 and 2 do not count the total; the same plane folded again counts twice.
    BcHistogram level1{};
    zel5::foldBcBins(plane, level1);
    zel5::foldBcBins(plane, level1);
    EXPECT_EQ(level1[5], 4);
    EXPECT_EQ(level1[3], 2);
    EXPECT_EQ(total, BC_HIST_MAX);
}

TEST(BcHistograms, FoldEqualsSampleBySampleSaturation) {
    // Counted in bulk, the fold must give what adding the samples one at a
    // time gives, from any starting count (negative, at the bound, past it).
    std::mt19937 rng(17);
    std::uniform_int_distribution<int> bin(-128, 127), small(0, 70), pick(0, 4);
    const int32_t starts[] = {-5, -1, 0, 7, BC_HIST_MAX - 3, BC_HIST_MAX, BC_HIST_MAX + 9};
    for (int round = 0; round < 40; ++round) {
        std::vector<int8_t> plane(static_cast<size_t>(1 + round * 37));
        // Odd rounds are sparse, as statistics planes are: mostly "no sample"
        // and other invalid bytes, a valid bin here and there.
        std::uniform_int_distribution<int> sparse(0, 60);
        for (int8_t& b : plane) {
            if (round % 2 == 0)
                b = static_cast<int8_t>(pick(rng) == 0 ? bin(rng) : small(rng));
            else
                b = static_cast<int8_t>(sparse(rng) == 0 ? small(rng) : (pick(rng) == 0 ? bin(rng) | 64 : -1));
        }
        BcHistogram hist{}, want{};
        for (int b = 0; b < BC_HIST_BINS; ++b)
            hist[b] = want[b] = starts[(b + round) % 7];
        int32_t total = starts[round % 7], wantTotal = total;
        for (const int8_t b : plane) {
            if (b < 0 || b >= BC_HIST_BINS)
                continue;
            wantTotal = std::clamp(wantTotal, -1, BC_HIST_MAX - 1) + 1;
            want[b] = std::clamp(want[b], -1, BC_HIST_MAX - 1) + 1;
        }
        zel5::foldBcBins(plane, hist, &total);
        EXPECT_EQ(hist, want) << round;
        EXPECT_EQ(total, wantTotal) << round;
    }
}

TEST(BcHistograms, RowFoldCountsOnlyTheRowsSamples) {
    // Three rows of five samples, eight bytes apart: the padding holds bin 1 and must not count.
    const std::vector<int8_t> plane{4, 4, -1, 62, 0, 1, 1, 1, 4, 63, 9, 9, 9, 1, 1, 1, 0, 0, 0, 0, 7};
    BcHistogram hist{};
    int32_t total = 0;
    zel5::foldBcBinRows(plane.data(), 8, 5, 3, hist, &total);
    EXPECT_EQ(hist[1], 0);
    EXPECT_EQ(hist[4], 3);
    EXPECT_EQ(hist[9], 3);
    EXPECT_EQ(hist[0], 5);
    EXPECT_EQ(hist[7], 1);
    EXPECT_EQ(hist[62], 1);
    EXPECT_EQ(total, 13);

    // A lone bin among invalid bytes, at every position of a word and at both ends of the bin range.
    for (const int8_t filler : {int8_t(-1), int8_t(63), int8_t(127), int8_t(-128)})
        for (const int8_t lone : {int8_t(0), int8_t(62)})
            for (size_t at = 0; at < 19; ++at) {
                std::vector<int8_t> row(19, filler);
                row[at] = lone;
                BcHistogram h{};
                zel5::foldBcBins(row, h);
                EXPECT_EQ(h[static_cast<size_t>(lone)], 1) << int(filler) << " " << int(lone) << " at " << at;
            }
}

TEST(BcCoeffs, ThresholdBinAndHalfwayMove) {
    // 25600 samples: the threshold is 100. Bins 0 .. 7 hold exactly 100 (not more),
    // so the running sum first exceeds it at bin 8: 770 -> (770 + 1024 + 1) >> 1.
    BcHistogram atEight{};
    for (int b = 0; b < 8; ++b)
        atEight[b] = b < 4 ? 25 : 0;
    atEight[8] = 1;
    atEight[40] = 25474;
    EXPECT_EQ(zel5::bcThresholdBin(atEight, 25600), 8);
    EXPECT_EQ(zel5::bcAdaptCoeff(770, 8), 897);

    BcHistogram fewSamples{};
    fewSamples[62] = 100; // never exceeds 100
    EXPECT_EQ(zel5::bcThresholdBin(fewSamples, 25600), 62);

    BcHistogram firstBin{};
    firstBin[0] = 101;
    EXPECT_EQ(zel5::bcThresholdBin(firstBin, 25600), 0);

    std::array<int32_t, 3> coeffs{770, 451, 374};
    const std::array<BcHistogram, 3> hists{atEight, fewSamples, firstBin};
    EXPECT_TRUE(zel5::bcUpdateCoeffs(coeffs, hists, 25600, 1));
    EXPECT_EQ(coeffs, (std::array<int32_t, 3>{897, (451 + 234 + 1) >> 1, (374 + 2047 + 1) >> 1}));
}

TEST(BcCoeffs, NoUpdateWithoutPermissionOrSamples) {
    BcHistogram hist{};
    hist[0] = 5;
    const std::array<BcHistogram, 3> hists{hist, hist, hist};
    std::array<int32_t, 3> coeffs{770, 451, 374};
    EXPECT_FALSE(zel5::bcUpdateCoeffs(coeffs, hists, 25600, 0));
    EXPECT_FALSE(zel5::bcUpdateCoeffs(coeffs, hists, 25600, -1));
    EXPECT_FALSE(zel5::bcUpdateCoeffs(coeffs, hists, 0, 1));
    EXPECT_EQ(coeffs, (std::array<int32_t, 3>{770, 451, 374}));
    // A handful of samples: the threshold rounds to 0, so the first non-empty bin decides.
    EXPECT_TRUE(zel5::bcUpdateCoeffs(coeffs, hists, 5, 1));
    EXPECT_EQ(coeffs[0], (770 + 2047 + 1) >> 1);
}

TEST(BcCoeffs, ExtremeCoefficientsDoNotOverflow) {
    EXPECT_EQ(zel5::bcAdaptCoeff(INT_MAX, 0), static_cast<int32_t>((static_cast<long long>(INT_MAX) + 2047 + 1) >> 1));
    EXPECT_EQ(zel5::bcAdaptCoeff(INT_MIN, 62), static_cast<int32_t>((static_cast<long long>(INT_MIN) + 234 + 1) >> 1));
    EXPECT_EQ(zel5::bcAdaptCoeff(770, 63), 502); // bin index clamped to the table
}

} // namespace
