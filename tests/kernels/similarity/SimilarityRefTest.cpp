// Worked numbers of the similarity kernels, checked on the references.

#include "kernels/similarity/Similarity.h"
#include "kernels/similarity/SimilarityRef.h"

#include <gtest/gtest.h>

#include <numeric>

namespace zel5::kernels::similarity {
namespace {

TEST(SimilarityRef, DownscalesKeepUniformPlanes) {
    // 22 x 14 is not a multiple of 8: the 6 x 4 output reaches past a quarter of the frame
    // and is filled by edge replication. U and V differ, so mixing the bytes of a U,V pair
    // at the edge would show.
    RefNV12 frame(22, 14);
    for (int v = 0; v < 256; ++v) {
        std::fill(frame.y.px.begin(), frame.y.px.end(), uint8_t(v));
        for (size_t i = 0; i < frame.uv.px.size(); ++i)
            frame.uv.px[i] = uint8_t(i % 2 == 0 ? v : 255 - v);
        RefPlane<uint8_t> y(6, 4), u(3, 2), vv(3, 2);
        downscale4xNV12YRef(frame, y);
        downscale4xNV12UVRef(frame, u, vv);
        for (uint8_t p : y.px)
            ASSERT_EQ(p, v);
        for (uint8_t p : u.px)
            ASSERT_EQ(p, v);
        for (uint8_t p : vv.px)
            ASSERT_EQ(p, 255 - v);
    }
}

TEST(SimilarityRef, LumaAndChromaRoundTheVerticalTapsDifferently) {
    // Pairs of taps rounded together (luma) or every tap alone (chroma) part on this column.
    EXPECT_EQ(downscaleLumaVertical(72, 74, 74, 73, 75, 74, 73, 72), 18);
    EXPECT_EQ(downscaleChromaVertical(72, 74, 74, 73, 75, 74, 73, 72), 19);
}

TEST(SimilarityRef, BoxAndDeviationOfUniformLuma) {
    struct Case {
        int v, box, dev;
    };
    // m = (57 box + 16) >> 5: 0, 802, 2045
    for (const Case c : {Case{0, 0, 0}, Case{100, 450, 18}, Case{255, 1148, 45}}) {
        RefPlane<uint8_t> luma(5, 3, uint8_t(c.v));
        RefPlane<int16_t> box(5, 3), dev(5, 3);
        imsBoxfilterRef(luma, box);
        imsPatchvarianceRef(luma, box, dev);
        for (int i = 0; i < 15; ++i) {
            ASSERT_EQ(box.px[i], c.box) << c.v;
            ASSERT_EQ(dev.px[i], c.dev) << c.v;
        }
    }
}

TEST(SimilarityRef, ImageDifferenceInSigned8BitArithmetic) {
    struct Case {
        int curY, refY, curU, refU, curV, refV, diff;
    };
    const Case cases[] = {
        {10, 240, 128, 128, 128, 128, 832}, // dY = wrap8(230) = -26: (64 * 26 + 1) >> 1
        {50, 50, 0, 200, 77, 77, 742},      // dU = wrap8(200) = -56: b = 21, c = -98 (shift floors)
        {0, 127, 128, 0, 0, 127, 2047},     // dY 127, dU -128, dV 127: clamped
    };
    for (const Case& c : cases) {
        RefPlane<uint8_t> cy(3, 3, uint8_t(c.curY)), ry(3, 3, uint8_t(c.refY));
        RefPlane<uint8_t> cu(2, 2, uint8_t(c.curU)), ru(2, 2, uint8_t(c.refU));
        RefPlane<uint8_t> cv(2, 2, uint8_t(c.curV)), rv(2, 2, uint8_t(c.refV));
        RefPlane<int16_t> diff(3, 3);
        imsImagediffRef(cy, cu, cv, ry, ru, rv, diff);
        for (int16_t d : diff.px)
            ASSERT_EQ(d, c.diff) << c.curY << " " << c.refY;
    }
}

LogLikelihoodArgs stageArgs() {
    LogLikelihoodArgs a;
    a.dMl.fill(32);
    a.dSlopes.fill(1019);
    a.dTop.fill(13);
    // geometry the adaptive unit derives for the value 40: bins 8 wide, bin 0 centred at 16
    a.binbias.fill(16);
    a.binstepExp.fill(3);
    return a;
}

TEST(SimilarityRef, LogLikelihoodBrightnessClassOfSigned16BitBox) {
    // With d = 0, d_ml = -1 and d_top[c] = -(c + 1) the similarity is 8 (c + 1): it tells the class.
    LogLikelihoodArgs a = stageArgs();
    a.dMl.fill(-1);
    for (int c = 0; c < 16; ++c)
        a.dTop[c] = -(c + 1);
    struct Case {
        int16_t box;
        int cls;
    };
    const Case cases[] = {
        {50, 0},      // darker than the offset 94: negative, class 0
        {-1, 0},      // negative box values are signed
        {125, 0},     // (31 + 32) >> 6
        {126, 1},     // (32 + 32) >> 6
        {286, 3},     // 94 + 3 x 64
        {1054, 15},   // 94 + 15 x 64
        {2047, 15},   // clamped
        {-32768, 15}, // b - 94 wraps in 16 bits to 32674
    };
    RefPlane<int16_t> box(std::size(cases), 1), zero(std::size(cases), 1, 0);
    for (size_t i = 0; i < std::size(cases); ++i)
        box.px[i] = cases[i].box;
    RefPlane<uint16_t> sim(std::size(cases), 1);
    RefPlane<int16_t> hist(std::size(cases), 1, 7);
    imsLoglikelihoodRef(box, zero, zero, a, sim, hist);
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(sim.px[i], 8 * (cases[i].cls + 1)) << "box " << cases[i].box;
}

TEST(SimilarityRef, LogLikelihoodValue) {
    struct Case {
        int32_t dMl, dSlope, dTop;
        uint16_t d;
        uint16_t sim;
    };
    const Case cases[] = {
        // p = 20380, q = (3328 + 16 - 20380) >> 5 = -533: L = 533, bit 0 cleared, d_ml < d
        {32, 1019, 13, 40, 532},
        {40, 1019, 13, 40, 533},
        // q > 0 gives L = 0; the flag alone
        {32, 1019, 13, 2, 1},
        // -q = 65636 is reduced mod 65536 to 100 before the clamp to 4095
        {31, 131273, 0, 32, 100},
        // products beyond 32 bits: (2^31 - 1) x 65535
        {0, 2147483647, 0, 65535, 4094},
        {-5, -2147483647 - 1, -2147483647 - 1, 65535, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(similarityValue(c.dMl, c.dSlope, c.dTop, c.d), c.sim) << c.dSlope << " " << c.d;
}

TEST(SimilarityRef, LogLikelihoodValueIn32BitsAtTheBoundsItClaims) {
    // The device forms the products in 32 bits when every class is within these bounds.
    for (int32_t slope : {-32767, 32767})
        for (int32_t top : {-(1 << 22) + 1, (1 << 22) - 1})
            for (uint16_t d : {uint16_t(0), uint16_t(1), uint16_t(65535)}) {
                ASSERT_TRUE(similarityFitsIn32(slope, top));
                ASSERT_EQ(similarityValue<int32_t>(7, slope, top, d), similarityValue<int64_t>(7, slope, top, d))
                    << slope << " " << top << " " << d;
            }
    EXPECT_FALSE(similarityFitsIn32(32768, 0));
    EXPECT_FALSE(similarityFitsIn32(-32768, 0));
    EXPECT_FALSE(similarityFitsIn32(0, 1 << 22));
    EXPECT_FALSE(similarityFitsIn32(0, -(1 << 22)));
}

TEST(SimilarityRef, LogLikelihoodZeroDifferenceFlagsAndNeverIndexes) {
    LogLikelihoodArgs a = stageArgs();
    for (int c = 0; c < 16; ++c)
        a.dMl[c] = c % 3 == 0 ? -1 : c; // some classes below 0
    a.stats = 1;
    RefPlane<int16_t> box(33, 9), dev(33, 9, 500), diff(33, 9, 0);
    for (size_t i = 0; i < box.px.size(); ++i)
        box.px[i] = int16_t(94 + (i * 37) % 1050);
    RefPlane<uint16_t> sim(33, 9);
    RefPlane<int16_t> hist(33, 9, 7);
    imsLoglikelihoodRef(box, dev, diff, a, sim, hist);
    for (size_t i = 0; i < box.px.size(); ++i) {
        const int c = brightnessClass(box.px[i], 94, 6);
        ASSERT_EQ(sim.px[i] & 1, a.dMl[c] >= 0 ? 1 : 0);
        ASSERT_EQ(hist.px[i], -1);
    }
}

TEST(SimilarityRef, LogLikelihoodStatsFlagZeroKeepsIndexPlane) {
    LogLikelihoodArgs a = stageArgs();
    RefPlane<int16_t> box(20, 10, 300), dev(20, 10, 100), diff(20, 10, 50);
    RefPlane<uint16_t> sim(20, 10);
    RefPlane<int16_t> hist(20, 10, int16_t(0x5a5a));
    imsLoglikelihoodRef(box, dev, diff, a, sim, hist);
    for (int16_t h : hist.px)
        ASSERT_EQ(h, 0x5a5a);
}

/// Index plane of a w x h log-likelihood run where every pixel is valid except those listed.
RefPlane<int16_t> indicesWithInvalid(int w, int h, std::initializer_list<std::pair<int, int>> invalid) {
    LogLikelihoodArgs a = stageArgs();
    a.stats = 1;
    RefPlane<int16_t> box(w, h, 286), dev(w, h, 100), diff(w, h, 56); // class 3, bin (56 - 16 + 4) >> 3 = 5
    for (auto [x, y] : invalid)
        diff(x, y) = 100; // not below the deviation
    RefPlane<uint16_t> sim(w, h);
    RefPlane<int16_t> hist(w, h, 7);
    imsLoglikelihoodRef(box, dev, diff, a, sim, hist);
    return hist;
}

TEST(SimilarityRef, LogLikelihoodRowPairRule) {
    const int16_t idx = 3 * 32 + 5;
    // All valid: every pixel indexed.
    for (int16_t v : indicesWithInvalid(16, 8, {}).px)
        ASSERT_EQ(v, idx);
    // One invalid pixel in each row pair: the whole block is -1.
    for (int16_t v : indicesWithInvalid(16, 8, {{0, 0}, {15, 3}, {7, 4}, {3, 7}}).px)
        ASSERT_EQ(v, -1);
    // Row pair 2 complete: valid pixels indexed, invalid ones -1; the next block is decided alone.
    const RefPlane<int16_t> h =
        indicesWithInvalid(32, 8, {{0, 0}, {15, 3}, {3, 7}, {16, 0}, {17, 2}, {18, 4}, {19, 6}});
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 32; ++x) {
            const bool bad = (x == 0 && y == 0) || (x == 15 && y == 3) || (x == 3 && y == 7);
            ASSERT_EQ(h(x, y), x >= 16 ? -1 : bad ? -1 : idx) << x << "," << y;
        }
}

TEST(SimilarityRef, LogLikelihoodRowPairsPastTheEdgeUseReplicatedPixels) {
    const int16_t idx = 3 * 32 + 5;
    // Rows 0 and 1 each hold an invalid pixel; row 2 is the last row, and the pair of rows
    // 2 and 3 (a replica of row 2) is complete, so the block is indexed.
    const RefPlane<int16_t> h = indicesWithInvalid(10, 3, {{4, 0}, {9, 1}});
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 10; ++x)
            ASSERT_EQ(h(x, y), (x == 4 && y == 0) || (x == 9 && y == 1) ? -1 : idx);
    // An invalid pixel in the last column is replicated across the outside part of every pair.
    for (int16_t v : indicesWithInvalid(10, 3, {{9, 0}, {9, 2}}).px)
        ASSERT_EQ(v, -1);
}

TEST(SimilarityRef, LogLikelihoodHistogramBins) {
    // Value 40 geometry (bin 0 centred at 16, 8 wide): nearest bin, clamped to 0..31.
    struct Case {
        uint16_t d, v;
        int16_t index;
    };
    const Case cases[] = {{56, 100, 96 + 5}, {59, 100, 96 + 5}, {60, 100, 96 + 6}, {10, 20, 96}, {1000, 2000, 96 + 31}};
    for (const Case& c : cases) {
        LogLikelihoodArgs a = stageArgs();
        a.stats = 1;
        RefPlane<int16_t> box(16, 2, 286), dev(16, 2, int16_t(c.v)), diff(16, 2, int16_t(c.d));
        RefPlane<uint16_t> sim(16, 2);
        RefPlane<int16_t> hist(16, 2, 7);
        imsLoglikelihoodRef(box, dev, diff, a, sim, hist);
        EXPECT_EQ(hist(0, 0), c.index) << c.d;
    }
    // binstep_exp 0 takes the difference itself; a negative exponent multiplies.
    EXPECT_EQ(histIndex(2, 20, 5, 0, 5), 64 + 15);
    EXPECT_EQ(histIndex(2, 20, 18, -2, 5), 64 + 8);
    EXPECT_EQ(histIndex(0, 65535, -2147483647 - 1, 62, 5), 0);
}

} // namespace
} // namespace zel5::kernels::similarity
