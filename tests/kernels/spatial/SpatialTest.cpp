// Spatial kernels: the worked numbers of the transform and the strength on the
// references, and every device form against its reference on random planes of
// awkward sizes, at every tier with one and with many device workers.

#include "kernels/spatial/Spatial.h"
#include "kernels/spatial/SpatialRef.h"
#include "tests/kernels/blending/KernelRun.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace zel5::test {
namespace {

using kernels::RefNV12;
using kernels::RefPlane;
namespace sp = kernels::spatial;

// ---------------------------------------------------------------- worked numbers

TEST(SpatialTransform, FlatBlockHasOnlyItsMean) {
    // 8 x the orthonormal DCT: the mean of a flat block of v is 32 v, every other coefficient 0.
    for (int v : {0, 1, 128, 255}) {
        int col[4];
        sp::forwardVertical(v, v, v, v, col);
        EXPECT_EQ(col[0], 16 * v);
        EXPECT_EQ(col[1] | col[2] | col[3], 0);
        int c[4];
        sp::forwardHorizontal(col[0], col[0], col[0], col[0], c);
        EXPECT_EQ(c[0], 32 * v);
        EXPECT_EQ(c[1] | c[2] | c[3], 0);
    }
}

TEST(SpatialTransform, ThresholdDecidesWhatIsRemoved) {
    // A block with one step edge: with threshold 0 nothing is removed (weight 1024 / 16);
    // with a huge threshold every coefficient but the mean is, and the removed part
    // is the block less its mean (in 1/8 levels, up to the transform's rounding).
    const int p[4][4] = {{10, 10, 90, 90}, {10, 10, 90, 90}, {10, 10, 90, 90}, {10, 10, 90, 90}};
    int r[4][4];
    EXPECT_EQ(sp::blockRemoved(p, 0, r), 64);
    for (const auto& row : r)
        for (int v : row)
            EXPECT_EQ(v, 0);
    EXPECT_EQ(sp::blockRemoved(p, 100000, r), 1024);
    for (int j = 0; j < 4; ++j)
        for (int x = 0; x < 4; ++x)
            EXPECT_NEAR(r[j][x], 8 * (p[j][x] - 50), 4) << j << ", " << x;
}

TEST(SpatialTransform, WeightIsRoundedInverseOfKeptCount) {
    const int want[17] = {0, 1024, 512, 341, 256, 205, 171, 146, 128, 114, 102, 93, 85, 79, 73, 68, 64};
    for (int n = 1; n <= 16; ++n)
        EXPECT_EQ(sp::WEIGHT[size_t(n)], want[n]) << n;
}

TEST(SpatialStrength, CellRoundsHoldsAndDropsSmallStrengths) {
    struct Case {
        uint32_t sigma, residual;
        int32_t minimum;
        int want;
    };
    const Case cases[] = {
        {16 * 40, 256, 12, 40},      // sigma 5 levels, nothing averaged: 40 / 8 levels
        {16 * 40, 128, 12, 20},      // four frames averaged: half
        {16 * 40, 38, 12, 0},        // 5.9 < 12: below the minimum, left alone
        {16 * 255, 256, 12, 255},    // at the top
        {16 * 255 * 4, 256, 0, 255}, // strength 4 x: held at 255
        {65535, 65535, 0, 255},      // the product fills 32 unsigned bits
        {1, 2047, 0, 0},             // (2047 + 2048) >> 12 = 0
        {1, 2048, 1, 1},             // rounds half up
        {1, 2048, -5, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sp::strengthCell(c.sigma, c.residual, c.minimum), c.want)
            << c.sigma << " x " << c.residual << " min " << c.minimum;
}

TEST(SpatialStrength, TablesAreIndexedByRecursiveSimilarityAndBrightness) {
    std::vector<uint16_t> tables(sp::TABLES_SIZE, 0);
    for (int i = 0; i < 256; ++i) {
        tables[size_t(sp::RESIDUAL_TABLE + i)] = uint16_t(256 - i);
        tables[size_t(sp::LUMA_SIGMA_TABLE + i)] = uint16_t(16 * i);
        tables[size_t(sp::CHROMA_SIGMA_TABLE + i)] = uint16_t(8 * i);
    }
    RefPlane<uint8_t> rs(3, 2), y4(3, 2);
    rs.px = {0, 128, 255, 0, 200, 16};
    y4.px = {100, 100, 50, 255, 7, 60};
    RefPlane<uint8_t> sY(3, 2), sC(3, 2);
    sp::spatialStrengthRef(rs, y4, tables, sY, sC, 0, 4, 256, 1, 1);
    for (size_t i = 0; i < 6; ++i) {
        const uint32_t f = 256 - rs.px[i];
        EXPECT_EQ(sY.px[i], sp::strengthCell(16 * y4.px[i], f, 0)) << i;
        EXPECT_EQ(sC.px[i], sp::strengthCell(8 * y4.px[i], f, 4)) << i;
    }
    // Cells whose recursive similarity reached the cap get none.
    sp::spatialStrengthRef(rs, y4, tables, sY, sC, 0, 0, 128, 1, 1);
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(sY.px[i] == 0, rs.px[i] >= 128 || y4.px[i] == 0) << i;
    // A table buffer cut short reads 0 past its end: no sigma, no strength.
    RefPlane<uint8_t> cutY(3, 2, 0x99), cutC(3, 2, 0x99);
    sp::spatialStrengthRef(rs, y4, std::span<const uint16_t>(tables).first(256), cutY, cutC, 0, 0, 256, 1, 1);
    for (size_t i = 0; i < 6; ++i)
        EXPECT_TRUE(cutY.px[i] == 0 && cutC.px[i] == 0) << i;
}

TEST(SpatialFilter, StrengthZeroWritesNothingAndFactorZeroKeepsEveryPixel) {
    auto rng = rngFor("spatial_filter_zero");
    RefPlane<uint8_t> src(40, 36);
    fillRandom(src, rng, 0, 255);
    RefPlane<uint8_t> none(10, 10, 0), some(10, 10, 90);
    RefPlane<uint8_t> out(40, 36, 0x99);
    sp::dct4ShrinkRef(src, none, out, 36, false, 3, 3);
    for (uint8_t v : out.px)
        ASSERT_EQ(v, 0x99);
    sp::dct4ShrinkRef(src, some, out, 0, false, 3, 3);
    EXPECT_EQ(firstDifference(src, out), "");
}

TEST(SpatialFilter, FlatAndRampPlanesComeBackUnchanged) {
    // Every coefficient of a flat block but the mean is 0: removing it changes nothing.
    RefPlane<uint8_t> flat(33, 21, 77), strength(10, 6, 255);
    RefPlane<uint8_t> out(33, 21, 0);
    sp::dct4ShrinkRef(flat, strength, out, 64, false, 3, 2);
    EXPECT_EQ(firstDifference(flat, out), "");
}

TEST(SpatialFilter, RemovesNoiseOfTheGivenStrength) {
    // Flat grey with Gaussian noise of sigma 5, strength 5 levels (40 in 1/8) and the stage's
    // factor 2.25: the error against the clean plane falls by more than half.
    std::mt19937 rng(5);
    std::normal_distribution<double> noise(0.0, 5.0);
    const int w = 96, h = 64;
    RefPlane<uint8_t> noisy(w, h);
    for (uint8_t& v : noisy.px)
        v = uint8_t(std::clamp(std::lround(120 + noise(rng)), 0L, 255L));
    RefPlane<uint8_t> strength(w / 4, h / 4, 40), out(w, h);
    sp::dct4ShrinkRef(noisy, strength, out, 36, false, w / 16, h / 16);
    double before = 0, after = 0;
    for (size_t i = 0; i < out.px.size(); ++i) {
        before += std::pow(noisy.px[i] - 120.0, 2);
        after += std::pow(out.px[i] - 120.0, 2);
    }
    EXPECT_LT(after, 0.25 * before);
}

TEST(SpatialFilter, ChromaChannelsAreFilteredApart) {
    // U flat, V noisy: U comes back exactly, and V's result does not depend on U.
    auto rng = rngFor("spatial_filter_chroma");
    const int w = 52, h = 22; // chroma plane of a 52 x 44 frame
    RefPlane<uint8_t> uv(w, h, 0, 2), other(w, h, 0, 2);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; x += 2) {
            uv(x, y) = 60;
            other(x, y) = uint8_t(rng());
            uv(x + 1, y) = other(x + 1, y) = uint8_t(100 + rng() % 40);
        }
    RefPlane<uint8_t> strength(14, 12, 200);
    RefPlane<uint8_t> a(w, h, 0, 2), b(w, h, 0, 2);
    sp::dct4ShrinkRef(uv, strength, a, 40, true, 4, 3);
    sp::dct4ShrinkRef(other, strength, b, 40, true, 4, 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; x += 2) {
            ASSERT_EQ(a(x, y), 60) << x << ", " << y;
            ASSERT_EQ(a(x + 1, y), b(x + 1, y)) << x + 1 << ", " << y;
        }
}

TEST(SpatialFilter, OneCellActivatesTheTilesWhoseWindowHoldsIt) {
    // Grid cell (9, 2): tile tx has window columns 4 tx - 1 .. 4 tx + 5, so tiles 1 and 2
    // across and tile 0 down are written; every other tile keeps the guard bytes.
    RefPlane<uint8_t> src(64, 48, 100), grid(16, 12, 0);
    grid(9, 2) = 50;
    RefPlane<uint8_t> out(64, 48, 0x99);
    sp::dct4ShrinkRef(src, grid, out, 36, false, 4, 3);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            const bool written = (x / 16 == 1 || x / 16 == 2) && y / 16 == 0;
            ASSERT_EQ(out(x, y), written ? 100 : 0x99) << x << ", " << y;
        }
}

// ---------------------------------------------------------------- device against reference

/// Frame sizes for the filters: the awkward and wide sizes rounded up to even ones.
std::vector<std::pair<int, int>> frameSizes() {
    std::vector<std::pair<int, int>> out;
    auto sizes = awkwardSizes();
    for (auto s : wideSizes())
        sizes.push_back(s);
    sizes.emplace_back(1920, 40);
    for (const auto& [w, h] : sizes)
        out.emplace_back((w + 1) & ~1, (h + 1) & ~1);
    return out;
}

/// Pixels with texture the filter acts on: a ramp, steps, noise of several strengths and saturated patches.
template <class Rng> void fillContent(RefPlane<uint8_t>& p, Rng& rng) {
    const int kind = int(rng() % 3);
    std::normal_distribution<double> noise(0.0, 2.0 + double(rng() % 12));
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            double v = kind == 0 ? double(rng() % 256) : 40.0 + 3.0 * x + 2.0 * y + ((x / 7 + y / 5) % 2) * 60.0;
            if (kind != 0)
                v += noise(rng);
            if (kind == 2 && (x / 9 + y / 4) % 5 == 0)
                v = (x + y) % 2 ? 0 : 255;
            p(x, y) = uint8_t(std::clamp(std::lround(v), 0L, 255L));
        }
}

/// A strength grid with zero regions (inactive tiles), small and large strengths.
template <class Rng> RefPlane<uint8_t> randomGrid(int w, int h, Rng& rng) {
    RefPlane<uint8_t> g(w, h);
    const int mode = int(rng() % 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool zero = mode == 0 ? false : mode == 1 ? ((x / 5 + y / 3) % 3 != 0) : rng() % 10 != 0;
            g(x, y) = zero ? 0 : uint8_t(rng() % (rng() % 4 == 0 ? 256 : 60));
        }
    return g;
}

/// Grid sizes: the pipeline's, and now and then a smaller or larger one (edge replication, cells past the frame).
template <class Rng> std::pair<int, int> gridSize(int w, int h, Rng& rng) {
    const int gw = 2 * ceilDiv(w, 8), gh = 2 * ceilDiv(h, 8);
    switch (rng() % 4) {
    case 0: return {std::max(1, gw - int(rng() % 5)), std::max(1, gh - int(rng() % 5))};
    case 1: return {gw + int(rng() % 7), gh + int(rng() % 7)};
    default: return {gw, gh};
    }
}

int32_t randomFactor(std::mt19937& rng) {
    const int32_t factors[] = {36, 40, 0, 1, 64, 70, -3, 20};
    return rng() % 3 == 0 ? factors[rng() % 8] : (rng() % 2 ? 36 : 40);
}

TEST(SpatialDevice, Strength) {
    auto rng = rngFor("spatial_strength");
    auto sizes = awkwardSizes();
    for (auto s : wideSizes())
        sizes.push_back(s);
    for (const auto& [w, h] : sizes) {
        RefPlane<uint8_t> rs(w, h), y4(w, h);
        fillRandom(rs, rng, 0, 255);
        fillRandom(y4, rng, 0, 255);
        // The stage's tables are 1536 bytes; a short buffer reads 0 past its end.
        const size_t bytes = rng() % 5 == 0 ? 2 * (rng() % 700) + 2 : 2 * sp::TABLES_SIZE;
        std::vector<uint8_t> raw(bytes);
        for (uint8_t& b : raw)
            b = uint8_t(rng());
        if (rng() % 2 == 0) // entries of the stage's range: sigma x strength <= 16320, residual <= 256
            for (size_t i = 0; i + 1 < bytes; i += 2) {
                const uint16_t v = uint16_t(i / 2 < 256 ? rng() % 257 : rng() % 16321);
                raw[i] = uint8_t(v & 255);
                raw[i + 1] = uint8_t(v >> 8);
            }
        std::vector<uint16_t> tables(bytes / 2);
        std::memcpy(tables.data(), raw.data(), tables.size() * 2);
        const int32_t minY = int32_t(rng() % 20) - 2, minC = int32_t(rng() % 20);
        const int32_t caps[] = {256, 80, 200, 0, 1000, -4};
        const int32_t cap = caps[rng() % 6];
        const int tw = ceilDiv(w, sp::STRENGTH_BLOCK_W), th = ceilDiv(h, sp::STRENGTH_BLOCK_H);
        RefPlane<uint8_t> wantY = guardPlane<uint8_t>(w, h), wantC = guardPlane<uint8_t>(w, h);
        sp::spatialStrengthRef(rs, y4, tables, wantY, wantC, minY, minC, cap, tw, th);
        auto device = [&, w = w, h = h](Runner& r) {
            const int a = r.addSurface(w, h, FMT_8, pack(rs));
            const int b = r.addSurface(w, h, FMT_8, pack(y4));
            const int t = r.addBuffer(raw);
            const int oy = r.addSurface(w, h, FMT_8, pack(guardPlane<uint8_t>(w, h)));
            const int oc = r.addSurface(w, h, FMT_8, pack(guardPlane<uint8_t>(w, h)));
            const RunArg args[] = {Surf{a}, Surf{b}, Surf{t}, Surf{oy}, Surf{oc}, I32{minY}, I32{minC}, I32{cap}};
            EXPECT_EQ(r.run("spatial_strength", args, unsigned(tw), unsigned(th)), CM_SUCCESS);
            return Outputs{r.read(oy), r.read(oc)};
        };
        expectOutputs(device, {{"luma strength", pack(wantY), w}, {"chroma strength", pack(wantC), w}},
                      std::to_string(w) + "x" + std::to_string(h) + " table bytes " + std::to_string(bytes) + " cap " +
                          std::to_string(cap));
    }
}

/// One filter kernel on random frames: the reference on the frame's luma or chroma plane.
void checkFilter(const char* kernel, bool chroma) {
    auto rng = rngFor(kernel);
    for (const auto& [w, h] : frameSizes()) {
        RefNV12 frame(w, h);
        fillContent(frame.y, rng);
        fillContent(frame.uv, rng);
        const auto [gw, gh] = gridSize(w, h, rng);
        const RefPlane<uint8_t> grid = randomGrid(gw, gh, rng);
        const int32_t k = randomFactor(rng);
        // Luma and chroma tiles cover the same part of the frame: 16 x 16 pixels.
        const int tw = ceilDiv(w, sp::LUMA_TILE) + (rng() % 5 == 0 ? 1 : 0);
        const int th = ceilDiv(h, sp::LUMA_TILE) + (rng() % 5 == 0 ? 1 : 0);
        RefNV12 want = guardFrame(w, h);
        if (chroma)
            sp::dct4ShrinkRef(frame.uv, grid, want.uv, k, true, tw, th);
        else
            sp::dct4ShrinkRef(frame.y, grid, want.y, k, false, tw, th);
        auto device = [&, w = w, h = h, gw = gw, gh = gh](Runner& r) {
            const int f = r.addSurfaceUP(w, h, FMT_NV12, pack(frame));
            const int g = r.addSurface(gw, gh, FMT_8, pack(grid));
            const int o = r.addSurfaceUP(w, h, FMT_NV12, pack(guardFrame(w, h)));
            const RunArg args[] = {Surf{f}, Surf{g}, Surf{o}, I32{k}};
            EXPECT_EQ(r.run(kernel, args, unsigned(tw), unsigned(th)), CM_SUCCESS);
            return Outputs{r.read(o)};
        };
        expectOutputs(device, {{"output", pack(want), w}},
                      std::to_string(w) + "x" + std::to_string(h) + " grid " + std::to_string(gw) + "x" +
                          std::to_string(gh) + " factor " + std::to_string(k));
    }
}

TEST(SpatialDevice, FilterLuma) { checkFilter("spatial_dct4_y", false); }
TEST(SpatialDevice, FilterChroma) { checkFilter("spatial_dct4_uv", true); }

} // namespace
} // namespace zel5::test
