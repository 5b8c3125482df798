// Worked numbers of the blend-control kernels, on the references, and the
// defined behaviour of scalars outside their usual ranges.

#include "kernels/blendcontrol/BlendControl.h"
#include "kernels/blendcontrol/BlendControlRef.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace zel5::kernels::blendcontrol {
namespace {

constexpr uint16_t GUARD16 = 0x9999;

Plane16 uniform16(int w, int h, uint16_t v) { return Plane16(w, h, v); }

TEST(BlendControlRef, NormalizeKeepsFullConfidenceForZeroSimilarityOrSensitivity) {
    // s = 0 or 1 gives 256 for any sensitivity; sensitivity 0 gives 256 for any s.
    for (int32_t sens : {0, 1, 67, 512, 65535, INT_MAX, INT_MIN}) {
        Plane16 sim(2, 1);
        sim(0, 0) = 0;
        sim(1, 0) = 1;
        Plane16 norm(2, 1, GUARD16), flag(2, 1, GUARD16);
        imsNormalizeRef(sim, norm, flag, sens);
        EXPECT_EQ(norm(0, 0), 256) << sens;
        EXPECT_EQ(norm(1, 0), 256) << sens;
        EXPECT_EQ(flag(0, 0), 0);
        EXPECT_EQ(flag(1, 0), 1);
    }
    const std::vector<uint16_t> values = {0, 1, 2, 3, 1000, 4094, 4095, 65535};
    Plane16 sim(int(values.size()), 1);
    sim.px = values;
    Plane16 norm(sim.width, 1, GUARD16), flag(sim.width, 1, GUARD16);
    imsNormalizeRef(sim, norm, flag, 0);
    for (int x = 0; x < sim.width; ++x) {
        EXPECT_EQ(norm(x, 0), 256) << values[x];
        EXPECT_EQ(flag(x, 0), values[x] & 1) << values[x];
    }
}

TEST(BlendControlRef, NormalizeIgnoresTheFlagBit) {
    // L = 1000: 256 - ((1000 * 67 + 256) >> 9) = 256 - 131 = 125, for s = 1000 and 1001;
    // a large similarity saturates at 0; the fused kernel's clamp output is mc(norm, c).
    Plane16 sim(3, 1);
    sim.px = {1000, 1001, 4095};
    Plane16 norm(3, 1, GUARD16), flag(3, 1, GUARD16), clamp0(3, 1, GUARD16);
    imsNormalizeMultClamp0Ref(sim, norm, flag, 67, clamp0, 770);
    EXPECT_EQ(norm.px, (std::vector<uint16_t>{125, 125, 0}));
    EXPECT_EQ(flag.px, (std::vector<uint16_t>{0, 1, 1}));
    // (770 * 125 + 128) >> 8 = 376, held to 256
    EXPECT_EQ(clamp0.px, (std::vector<uint16_t>{256, 256, 0}));
    imsNormalizeMultClamp0Ref(sim, norm, flag, 67, clamp0, 300);
    // (300 * 125 + 128) >> 8 = 146
    EXPECT_EQ(clamp0.px, (std::vector<uint16_t>{146, 146, 0}));
}

TEST(BlendControlRef, FullConfidencePassesUnchanged) {
    const Plane16 full = uniform16(21, 13, 256);
    const std::array<const Plane16*, 3> levels = {&full, &full, &full};
    const Plane16 box = uniform16(21, 13, 25 * 256);
    auto expectFull = [](const Plane16& p, const char* what) {
        for (uint16_t v : p.px)
            ASSERT_EQ(v, 256) << what;
    };
    Plane16 out(21, 13, GUARD16);
    multClampRef(full, out, 256);
    expectFull(out, "multiply-and-clamp");
    removeHolesRef(levels, box, out);
    expectFull(out, "hole removal");
    boxFilter5x5RemoveHolesRef(full, 14, 0, levels, out);
    expectFull(out, "fused hole removal");
    minFilter7x7Ref(full, out, 9);
    expectFull(out, "minimum");
    maxFilter3x3Ref(full, out);
    expectFull(out, "maximum");
}

TEST(BlendControlRef, HoleInFullConfidenceTakesTheNeighbourhoodMean) {
    // One 0 in a 5 x 5 area at 256: B = 24 x 256 = 6144 > 5888, so the hole
    // becomes (164 x 6144 + 2048) >> 12 = 246; its neighbours are already at
    // full confidence and stay. With m1 = m2 = 256 the product is f itself.
    Plane16 src = uniform16(9, 9, 256);
    src(4, 4) = 0;
    const Plane16 full = uniform16(9, 9, 256);
    Plane16 out(9, 9, GUARD16);
    boxFilter5x5RemoveHolesRef(src, 14, 0, {&src, &full, &full}, out);
    EXPECT_EQ(out(4, 4), 246);
    EXPECT_EQ(out(4, 3), 256);
    EXPECT_EQ(out(2, 4), 256);

    Plane16 box(9, 9, GUARD16);
    boxFilter5x5Ref(src, box, 14, 0);
    EXPECT_EQ(box(4, 4), 6144);
    Plane16 half = uniform16(9, 9, 128);
    removeHolesRef({&src, &half, &half}, box, out);
    // ((246 x 128 + 128) >> 8 = 123) then (123 x 128 + 128) >> 8 = 62
    EXPECT_EQ(out(4, 4), 62);
    EXPECT_EQ(out(0, 0), 64);

    // Two holes: B = 23 x 256 = 5888 is not above the threshold, the holes stay.
    src(3, 4) = 0;
    boxFilter5x5RemoveHolesRef(src, 14, 0, {&src, &full, &full}, out);
    EXPECT_EQ(out(4, 4), 0);
    EXPECT_EQ(out(3, 4), 0);
}

TEST(BlendControlRef, BoxFilterArithmetic) {
    // A uniform 256 plane: the 3 x 3 sum is 2304. 65535 everywhere sums to
    // 589815, which is 65527 modulo 65536. Scalars outside their usual range
    // are defined: bits from 16 up cut nothing, bits <= 0 leave 0; shifts
    // beyond 16 bits either way leave 0.
    struct Case {
        uint16_t v;
        int32_t bits, shift;
        uint16_t want;
    };
    const Case cases[] = {
        {256, 9, 3, 288}, // (2304 + 4) >> 3
        {256, 16, 0, 2304},    {256, 9, 0, 511},      {256, 0, 0, 0},        {256, -5, 0, 0},   {256, INT_MAX, 0, 2304},
        {256, INT_MIN, 0, 0},  {256, 16, -1, 4608},   {256, 16, -5, 8192},   {256, 16, -16, 0}, {256, 16, INT_MIN, 0},
        {256, 16, 11, 1},      {256, 16, 12, 1},      {256, 16, 13, 0},      {256, 16, 17, 0},  {256, 16, INT_MAX, 0},
        {65535, 16, 0, 65527}, {65535, 16, 1, 32764}, {65535, 14, 0, 16383},
    };
    for (const Case& c : cases) {
        Plane16 out(5, 5, GUARD16);
        boxFilter3x3Ref(uniform16(5, 5, c.v), out, c.bits, c.shift);
        EXPECT_EQ(out(2, 2), c.want) << "v " << c.v << " bits " << c.bits << " shift " << c.shift;
    }
    // 9 x 9 with (9, 6): (81 x 256 + 32) >> 6 = 324; mc(324, 100) = (32400 + 128) >> 8 = 127.
    Plane16 out(11, 11, GUARD16), clamp(11, 11, GUARD16);
    boxFilter9x9MultClamp2Ref(uniform16(11, 11, 256), out, 9, 6, clamp, 100);
    EXPECT_EQ(out(5, 5), 324);
    EXPECT_EQ(clamp(5, 5), 127);
}

TEST(BlendControlRef, MultClampOfAnyCoefficient) {
    // mc(v, c) = min((c v + 128) >> 8, 256); a negative product gives 0.
    Plane16 src(5, 1);
    src.px = {0, 1, 255, 256, 65535};
    struct Case {
        int32_t coeff;
        std::vector<uint16_t> want;
    };
    const Case cases[] = {
        {256, {0, 1, 255, 256, 256}},
        {128, {0, 1, 128, 128, 256}},
        {0, {0, 0, 0, 0, 0}},
        {-1, {0, 0, 0, 0, 0}},
        {INT_MIN, {0, 0, 0, 0, 0}},
        {INT_MAX, {0, 256, 256, 256, 256}},
        {65536, {0, 256, 256, 256, 256}},
    };
    for (const Case& c : cases) {
        Plane16 out(5, 1, GUARD16);
        multClampRef(src, out, c.coeff);
        EXPECT_EQ(out.px, c.want) << c.coeff;
    }
}

TEST(BlendControlRef, MinimumIsHeldToBits) {
    Plane16 src = uniform16(9, 9, 300);
    src(8, 8) = 7;
    Plane16 out(9, 9, GUARD16);
    minFilter7x7Ref(src, out, 8);
    EXPECT_EQ(out(0, 0), 255); // no 7 in reach, held to 2^8 - 1
    EXPECT_EQ(out(5, 5), 7);   // (8, 8) is within 3
    EXPECT_EQ(out(4, 4), 255);
}

TEST(BlendControlRef, FirstFrameRecursiveSimilarityIgnoresTheIncomingPlane) {
    // r = 8 on a first frame: clamp(((8 c + 128) >> 8) + 8, 0, 255).
    for (uint16_t c : {0, 1, 15, 16, 256, 4000, 8191}) {
        const uint8_t want = static_cast<uint8_t>(std::min(((8 * c + 128) >> 8) + 8, 255));
        Plane8 recIn(6, 5);
        for (size_t i = 0; i < recIn.px.size(); ++i)
            recIn.px[i] = static_cast<uint8_t>(37 * i);
        Plane8 recOut(6, 5, 0x99);
        recSimRef(recIn, uniform16(6, 5, c), recOut, 1);
        for (uint8_t v : recOut.px)
            ASSERT_EQ(v, want) << c;
        // The fused kernel with complement 256 has c = M.
        Plane16 maxOut(6, 5, GUARD16);
        recOut = Plane8(6, 5, 0x99);
        maxFilter3x3RecSimRef(uniform16(6, 5, c), maxOut, recIn, 256, recOut, 1);
        for (uint8_t v : recOut.px)
            ASSERT_EQ(v, want) << c;
        EXPECT_EQ(maxOut(3, 2), c);
    }
}

TEST(BlendControlRef, RecursiveSimilarityProductIsSixteenBits) {
    struct Case {
        int32_t complement;
        uint16_t m;
        uint8_t r;
        int32_t firstFrame;
        uint8_t want;
    };
    const Case cases[] = {
        {256, 32, 80, 0, 18},    // (2560 + 128) >> 8 = 10, + 8
        {256, 256, 255, 0, 255}, // 65280: 255 + 8 held to 255
        {256, 300, 255, 0, 51},  // 76500 mod 65536 = 10964: 43 + 8
        {128, 600, 255, 0, 51},  // c = 300
        {-256, 1, 0, 1, 255},    // c = (-256 + 128) >> 8 = -1; -8 mod 65536 = 65528: 256 + 8 held
        {0, 256, 200, 0, 8},     // full motion: one step only
        {256, 16, 255, 7, 9},    // any non-zero flag is a first frame: r = 8, (128 + 128) >> 8 = 1
    };
    for (const Case& c : cases) {
        Plane8 recIn(1, 1, c.r), recOut(1, 1, 0x99);
        Plane16 maxOut(1, 1, GUARD16);
        maxFilter3x3RecSimRef(uniform16(1, 1, c.m), maxOut, recIn, c.complement, recOut, c.firstFrame);
        EXPECT_EQ(recOut(0, 0), c.want) << c.complement << " " << c.m << " " << int(c.r);
    }
}

/// One 8 x h block with flags and boxed flags set to "valid" except where listed.
struct StatFixture {
    Plane16 flag, boxed, agg0, agg1, agg2;
    BinPlane bins0, bins1, bins2;
    explicit StatFixture(int h)
        : flag(8, h, 1), boxed(8, h, 9), agg0(8, h), agg1(8, h), agg2(8, h), bins0(8, h, 0x55), bins1(8, h, 0x55),
          bins2(8, h, 0x55) {
        for (int i = 0; i < 8 * h; ++i) {
            agg0.px[i] = static_cast<uint16_t>(4 * i);
            agg1.px[i] = static_cast<uint16_t>(300 - 4 * i);
            agg2.px[i] = static_cast<uint16_t>(i);
        }
    }
    void run(int32_t update = 1) {
        statCollectRef(flag, boxed, {&agg0, &agg1, &agg2}, {&bins0, &bins1, &bins2}, update);
    }
    static int8_t want(uint16_t agg) { return static_cast<int8_t>(agg < 32 ? 0 : std::min((agg - 30) >> 2, 62)); }
};

TEST(BlendControlRef, StatCollectAllValidBlockWritesBins) {
    StatFixture f(8);
    f.run();
    for (int i = 0; i < 64; ++i) {
        ASSERT_EQ(f.bins0.px[i], StatFixture::want(f.agg0.px[i])) << i;
        ASSERT_EQ(f.bins1.px[i], StatFixture::want(f.agg1.px[i])) << i;
        ASSERT_EQ(f.bins2.px[i], StatFixture::want(f.agg2.px[i])) << i;
    }
    // spot values: 31 -> 0, 32 -> 0, 34 -> 1, 278 -> 62, 65535 -> 62
    for (auto [agg, bin] : {std::pair{31, 0}, {32, 0}, {33, 0}, {34, 1}, {277, 61}, {278, 62}, {65535, 62}})
        EXPECT_EQ(statBin(agg), bin) << agg;
}

TEST(BlendControlRef, StatCollectNeedsOneWholeValidHalf) {
    {
        // Upper half has an invalid pixel (no flag, boxed 6), the lower half is whole:
        // the block counts, the invalid pixel alone is -1; a pixel without
        // flag but with boxed 7 is valid.
        StatFixture f(8);
        f.flag(2, 1) = 0;
        f.boxed(2, 1) = 6;
        f.flag(5, 6) = 0;
        f.boxed(5, 6) = 7;
        f.run();
        EXPECT_EQ(f.bins0(2, 1), NO_BIN);
        EXPECT_EQ(f.bins2(2, 1), NO_BIN);
        EXPECT_EQ(f.bins0(3, 1), StatFixture::want(f.agg0(3, 1)));
        EXPECT_EQ(f.bins1(5, 6), StatFixture::want(f.agg1(5, 6)));
    }
    {
        // Both halves broken (boxed 2 fails even with the flag set): all 64 bins are -1 in every plane.
        StatFixture f(8);
        f.boxed(0, 0) = 2;
        f.flag(7, 7) = 0;
        f.boxed(7, 7) = 3;
        f.run();
        for (const BinPlane* b : {&f.bins0, &f.bins1, &f.bins2})
            for (int8_t v : b->px)
                ASSERT_EQ(v, NO_BIN);
    }
}

TEST(BlendControlRef, StatCollectBlockPastTheEdgeUsesReplicatedRows) {
    // A 5-row plane: the block's lower half is row 4 replicated. With row 4
    // valid the block counts even though the upper half is broken; with one
    // invalid pixel in row 4 it does not.
    StatFixture f(5);
    f.flag(1, 0) = 0;
    f.boxed(1, 0) = 0;
    f.run();
    EXPECT_EQ(f.bins0(1, 0), NO_BIN);
    EXPECT_EQ(f.bins0(0, 0), StatFixture::want(f.agg0(0, 0)));
    EXPECT_EQ(f.bins0(6, 4), StatFixture::want(f.agg0(6, 4)));

    f.flag(6, 4) = 0;
    f.boxed(6, 4) = 0;
    f.run();
    for (int8_t v : f.bins0.px)
        ASSERT_EQ(v, NO_BIN);
}

TEST(BlendControlRef, StatCollectWithoutUpdateWritesNothing) {
    StatFixture f(8);
    f.run(0);
    for (const BinPlane* b : {&f.bins0, &f.bins1, &f.bins2})
        for (int8_t v : b->px)
            ASSERT_EQ(v, 0x55);
}

} // namespace
} // namespace zel5::kernels::blendcontrol
