// Blending kernels: the worked numbers on the references, and every device form
// against its reference on random planes of awkward sizes, through the device
// with one and with many workers.

#include "kernels/blending/Blending.h"
#include "kernels/blending/BlendingRef.h"
#include "tests/kernels/blending/KernelRun.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

namespace zel5::test {
namespace {

using kernels::RefNV12;
using kernels::RefPlane;

// ---------------------------------------------------------------- worked numbers

TEST(BlendPixel, RoundsTowardsMinusInfinity) {
    // The expected values follow cur + (((ref - cur) * weight + 512) >> 10), reduced to its low 8
    // bits, so a weight of 1024 stands for 1.0.
    struct Case {
        int cur, ref, weight, want;
    };
    // The last case traced: 255 * 2048 + 512 = 522752, shifted right by 10 gives 510, and 510 -
    // 256 = 254. The negative cases depend on an arithmetic shift, which rounds down instead of
    // towards zero.
    const Case cases[] = {
        {10, 200, 0, 10},                        // weight 0 keeps the current pixel
        {10, 200, 1024, 200},                    // weight 1024 gives the reference exactly
        {200, 10, 1024, 10},  {10, 11, 512, 11}, // (512 + 512) >> 10 = 1
        {11, 10, 512, 11},                       // (-512 + 512) >> 10 = 0
        {100, 0, 6, 99},                         // (-600 + 512) >> 10 = -1: a truncating shift would keep 100
        {255, 0, 1023, 0},                       // floor(-254.25) = -255
        {0, 255, 2048, 254},                     // past 1.0 the result overshoots and keeps its low 8 bits
    };
    for (const Case& c : cases)
        EXPECT_EQ(kernels::blendPixel(c.cur, c.ref, c.weight), c.want)
            << c.cur << " towards " << c.ref << " with " << c.weight;
}

TEST(UpscaleRef, UniformPlaneStaysUniform) {
    // The ends of the 8-bit range are included because a filter whose weights or rounding were
    // slightly off would drift or wrap there first.
    for (int v : {0, 1, 77, 254, 255}) {
        RefPlane<uint8_t> in(13, 7, uint8_t(v));
        RefPlane<uint8_t> out(26, 14);
        // The thread counts are in output blocks of 16 x 16: 26 x 14 needs 2 across and 1 down,
        // and the second block is only partly inside the plane.
        kernels::upscaleRS2xRef(in, out, 2, 1);
        for (uint8_t o : out.px)
            ASSERT_EQ(o, v);
    }
}

TEST(UpscaleRef, LeftAndRightBordersReplicate) {
    // I(-1) = I(0) and I(2) = I(1): the outer output columns equal the input.
    RefPlane<uint8_t> in(2, 1);
    in(0, 0) = 100;
    in(1, 0) = 200;
    RefPlane<uint8_t> out(4, 2);
    kernels::upscaleRS2xRef(in, out, 1, 1);
    // The inner values lie a quarter and three quarters of the way from 100 to 200. The input has
    // a single row, so both output rows must come out the same.
    const uint8_t want[4] = {100, 125, 175, 200};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(out(x, y), want[x]) << x << ", " << y;
}

TEST(CalcBlendWeightsRef, MaximumLimitsTheTableIndex) {
    // Entries 3 * i + 1 are all different and never 0, so a wrong index or an unwritten weight
    // cannot pass by coincidence.
    std::vector<uint16_t> table(256);
    for (int i = 0; i < 256; ++i)
        table[size_t(i)] = uint16_t(3 * i + 1);
    RefPlane<uint8_t> up(16, 16);
    std::iota(up.px.begin(), up.px.end(), 0); // every recursive similarity once
    struct Case {
        int maxRecSim;
        // A plain function pointer is enough here because the lambdas in the table capture
        // nothing. It maps a similarity to the table entry that must be read.
        int (*index)(int u);
    };
    // The limit is 8 * maxRecSim, so 10 gives 80. With -1 the limit is -8, which lies below every
    // similarity, so all 256 pixels read the one wrapped entry 248.
    const Case cases[] = {
        {10, [](int u) { return std::min(u, 80); }}, // everything above 80 reads entry 80
        {32, [](int u) { return u; }},               // 8 x 32 = 256: no limit
        {0, [](int) { return 0; }},
        {-1, [](int) { return 248; }}, // -8 mod 256
    };
    for (const Case& c : cases) {
        RefPlane<uint16_t> w(16, 16);
        // One 16 x 16 block covers the plane. Since pixel number u holds the value u, the weight
        // at position u is the answer for similarity u.
        kernels::calcBlendWeightsRef(up, table, w, c.maxRecSim, 1, 1);
        for (int u = 0; u < 256; ++u)
            ASSERT_EQ(w.px[size_t(u)], table[size_t(c.index(u))]) << "max " << c.maxRecSim << ", u " << u;
    }
}

TEST(ChannelAverageRef, ColumnAverageSumsExactlyNColumns) {
    // n = 13 (8 in the block loop, 5 in the remainder): columns 13 ... 15 must not count.
    RefPlane<uint16_t> src(16, 3, 65535);
    // Only columns 0 to 12 are overwritten. The remaining ones keep 65535, so counting even one of
    // them would raise the mean by thousands.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 13; ++x)
            src(x, y) = uint16_t(1000 * y + x);
    RefPlane<uint16_t> dst(16, 3, 0x9999);
    kernels::channelAverageColRef(1, src, dst, 8, 8, 5, 1);
    for (int y = 0; y < 3; ++y) {
        // 78 is 0 + 1 + ... + 12, so the three rows expect 6, 1006 and 2006.
        EXPECT_EQ(dst(0, y), (13000 * y + 78) / 13) << "row " << y;
        for (int x = 1; x < 16; ++x)
            ASSERT_EQ(dst(x, y), 0x9999) << "only column 0 is written";
    }
}

TEST(ChannelAverageRef, RowAverageDividesByTheRowCount) {
    // 21 rows of 10 and 3 rows of 1000 below: the mean over 21 rows is 10.
    RefPlane<uint16_t> src(9, 24, 10);
    for (int y = 21; y < 24; ++y)
        for (int x = 0; x < 9; ++x)
            src(x, y) = 1000;
    // Makes column 0 differ from its neighbours, whose mean stays 10. Reading one row too many
    // would give (231 + 1000) / 22 = 55 instead of 11.
    src(0, 20) = 31; // sum 231: 231 / 21 = 11
    RefPlane<uint16_t> dst(9, 9, 0x9999);
    kernels::channelAverageRowRef(1, src, dst, 16, 5);
    // The kernel fills an 8 x 8 block: the mean of source column 0 repeated down column 0, and
    // zeros in columns 1 to 7. The means of the other source columns appear nowhere. Row 8 and
    // column 8 lie outside the block and keep the fill value.
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 9; ++x)
            EXPECT_EQ(dst(x, y), x == 8 || y == 8 ? 0x9999 : x == 0 ? 11 : 0) << x << ", " << y;
}

TEST(ChannelAverageRef, DisabledWritesNothingAndEmptyCountWritesZero) {
    RefPlane<uint16_t> src(8, 8, 500);
    RefPlane<uint16_t> col(8, 8, 0x9999), row(8, 8, 0x9999);
    // The disabled calls must come first: they leave 0x9999 in both planes, and the later check
    // for 0 proves a write only because the planes did not start at 0.
    kernels::channelAverageColRef(0, src, col, 8, 8, 0, 1);
    kernels::channelAverageRowRef(0, src, row, 8, 0);
    for (size_t i = 0; i < 64; ++i)
        ASSERT_TRUE(col.px[i] == 0x9999 && row.px[i] == 0x9999) << "enable 0 wrote element " << i;
    // n = 0 has no mean: the kernels write 0 rather than converting 0 / 0.
    kernels::channelAverageColRef(1, src, col, 0, 8, 0, 1);
    kernels::channelAverageRowRef(1, src, row, 0, 0);
    for (int y = 0; y < 8; ++y)
        EXPECT_TRUE(col(0, y) == 0 && row(0, y) == 0) << "row " << y;
}

TEST(ChannelAverageRef, SumsInSinglePrecisionInIndexOrder) {
    // Past 2^24 a float sum drops small addends: 300 x 65535 then 256 ones.
    RefPlane<uint16_t> src(556, 1, 1);
    // 300 * 65535 is 19660500, above 2^24 = 16777216, where neighbouring floats are 2 apart.
    // Adding 1 is then a tie that rounds back to the old sum, so the 256 ones that follow are
    // lost.
    for (int x = 0; x < 300; ++x)
        src(x, 0) = 65535;
    // The expectation repeats the additions in the same order, because the rounding depends on it.
    // The float sum ends at 19660544, which gives 35360 after division by 556, while the exact sum
    // 19660756 would give 35361. A kernel that sums in integers or in another order can therefore
    // fail here.
    float sum = 0.0f;
    for (uint16_t v : src.px)
        sum += float(v);
    RefPlane<uint16_t> dst(1, 1);
    // The 556 columns are passed as 552 in whole groups of 8 plus a remainder of 4.
    kernels::channelAverageColRef(1, src, dst, 552, 8, 4, 1);
    EXPECT_EQ(dst(0, 0), uint16_t(sum / 556.0f));
    EXPECT_NE(double(sum), 300.0 * 65535 + 256) << "the case must exercise float rounding";
}

// ---------------------------------------------------------------- device against reference

/// The awkward sizes and the wide ones, for kernels with a row schedule.
std::vector<std::pair<int, int>> rowSizes() {
    auto sizes = awkwardSizes();
    for (auto s : wideSizes())
        sizes.push_back(s);
    return sizes;
}

/// NV12 frames need even sizes; the awkward and wide sizes rounded up to even ones.
std::vector<std::pair<int, int>> frameSizes() {
    std::vector<std::pair<int, int>> out;
    for (const auto& size : rowSizes()) {
        const auto w = size.first;
        const auto h = size.second;
        // Adding 1 and clearing the lowest bit turns 9 x 17 into 10 x 18 and leaves even sizes
        // alone. Different sizes may meet, as 1 x 1 and 2 x 2 do, and then run again on other
        // random data.
        out.emplace_back((w + 1) & ~1, (h + 1) & ~1);
    }
    return out;
}

// Repeat 0 uses the parameters the stage passes; later repeats draw unusual ones. Raising this
// adds random cases, but it also shifts the generator for the sizes that follow.
constexpr int REPEATS = 2;

TEST(BlendingDevice, ChannelAverageCol) {
    auto rng = rngFor("channel_average_col");
    auto sizes = awkwardSizes();
    // Values average about 32767, so 700 columns sum to roughly 22.9 million, beyond the 16.7
    // million up to which a float holds every integer.
    sizes.emplace_back(700, 9); // sums past 2^24
    for (const auto& size : sizes) {
        const auto w = size.first;
        const auto h = size.second;
        for (int rep = 0; rep < REPEATS; ++rep) {
            RefPlane<uint16_t> src(w, h);
            fillRandom(src, rng, 0, 65535);
            // The stage passes n = width and k = 8; beyond that, n past the plane
            // (replicated columns), other k and the disabled kernel.
            const int n = rep == 0 ? w : std::uniform_int_distribution<int>(0, 2 * w + 9)(rng);
            const int k = rep == 0 ? 8 : std::uniform_int_distribution<int>(1, 13)(rng);
            const int enable = rep == 0 || rng() % 4 != 0;
            // The kernel takes the count in two parts, so n = 13 becomes 8 and 5. Both parts must
            // come from the same n, or the sum and the divisor would no longer match the
            // reference.
            const uint32_t n8 = uint32_t(n / 8 * 8);
            // Each thread handles k rows, so h = 17 with k = 8 takes 3 threads and the last one
            // reaches past the bottom of the plane.
            const int threadsH = ceilDiv(h, k);
            RefPlane<uint16_t> want = guardPlane<uint16_t>(w, h, 1);
            kernels::channelAverageColRef(enable, src, want, n8, k, n % 8, threadsH);
            // Called once per tier and worker count, each time with a new Runner, so it creates
            // its surfaces afresh. It must not draw from rng, or the runs would see inputs that
            // the reference result was not computed from.
            auto device = [&](Runner& r) {
                const int s = r.addSurface(w, h, FMT_16, pack(src));
                const int d = r.addSurface(w, h, FMT_16, pack(guardPlane<uint16_t>(w, h)));
                const RunArg args[] = {I32{enable}, Surf{s}, Surf{d}, U32{n8}, I32{k}, I32{n % 8}};
                // EXPECT is needed because gtest's ASSERT macros return void and cannot be used in
                // a lambda that returns Outputs.
                EXPECT_EQ(r.run("channel_average_col", args, 1, unsigned(threadsH)), CM_SUCCESS);
                return Outputs{r.read(d)};
            };
            // The planes are compared as bytes, hence a row width of 2 * w; the column in a
            // failure message is a byte column, twice the pixel column.
            expectOutputs(device, {{"dst", pack(want), 2 * w}},
                          std::to_string(w) + "x" + std::to_string(h) + " n " + std::to_string(n) + " k " +
                              std::to_string(k) + " enable " + std::to_string(enable));
        }
    }
}

TEST(BlendingDevice, ChannelAverageRow) {
    auto rng = rngFor("channel_average_row");
    auto sizes = awkwardSizes();
    sizes.emplace_back(3, 700);
    for (const auto& size : sizes) {
        const auto w = size.first;
        const auto h = size.second;
        for (int rep = 0; rep < REPEATS; ++rep) {
            RefPlane<uint16_t> src(w, h);
            fillRandom(src, rng, 0, 65535);
            const int n = rep == 0 ? h : std::uniform_int_distribution<int>(0, 2 * h + 9)(rng);
            const int enable = rep == 0 || rng() % 4 != 0;
            const uint32_t n8 = uint32_t(n / 8 * 8);
            RefPlane<uint16_t> want = guardPlane<uint16_t>(w, h);
            kernels::channelAverageRowRef(enable, src, want, n8, n % 8);
            auto device = [&](Runner& r) {
                const int s = r.addSurface(w, h, FMT_16, pack(src));
                const int d = r.addSurface(w, h, FMT_16, pack(guardPlane<uint16_t>(w, h)));
                // The device kernel takes a constant 8 ahead of the two count parts, a parameter
                // the reference function does not have.
                const RunArg args[] = {I32{enable}, Surf{s}, Surf{d}, I32{8}, U32{n8}, I32{n % 8}};
                // One thread is enough, as the result is a single 8 x 8 block. Planes such as 3 x
                // 700 hold only part of that block.
                EXPECT_EQ(r.run("channel_average_row", args, 1, 1), CM_SUCCESS);
                return Outputs{r.read(d)};
            };
            expectOutputs(device, {{"dst", pack(want), 2 * w}},
                          std::to_string(w) + "x" + std::to_string(h) + " n " + std::to_string(n));
        }
    }
}

TEST(BlendingDevice, UpscaleRS2x) {
    auto rng = rngFor("upscaleRS_2x");
    for (const auto& size : rowSizes()) {
        const auto w = size.first;
        const auto h = size.second;
        RefPlane<uint8_t> in(w, h);
        fillRandom(in, rng, 0, 255);
        // Now and then a thread space a block wider and taller than the output: those blocks write nothing.
        const int extra = rng() % 4 == 0 ? 1 : 0;
        // For a 9 x 17 input the output is 18 x 34, which needs 2 x 3 blocks, or 3 x 4 with the
        // extra ones. The reference and the device must be given the same counts.
        const int tw = ceilDiv(2 * w, 16) + extra, th = ceilDiv(2 * h, 16) + extra;
        RefPlane<uint8_t> want = guardPlane<uint8_t>(2 * w, 2 * h);
        kernels::upscaleRS2xRef(in, want, tw, th);
        auto device = [&](Runner& r) {
            const int s = r.addSurface(w, h, FMT_8, pack(in));
            const int d = r.addSurface(2 * w, 2 * h, FMT_8, pack(guardPlane<uint8_t>(2 * w, 2 * h)));
            const RunArg args[] = {Surf{s}, Surf{d}};
            EXPECT_EQ(r.run("upscaleRS_2x", args, unsigned(tw), unsigned(th)), CM_SUCCESS);
            return Outputs{r.read(d)};
        };
        expectOutputs(device, {{"out", pack(want), 2 * w}}, std::to_string(w) + "x" + std::to_string(h));
    }
}

TEST(BlendingDevice, CalcBlendWeights) {
    auto rng = rngFor("calc_blend_weights");
    for (const auto& size : rowSizes()) {
        const auto w = size.first;
        const auto h = size.second;
        for (int rep = 0; rep < REPEATS; ++rep) {
            RefPlane<uint8_t> up(w, h);
            fillRandom(up, rng, 0, 255);
            // The stage's table buffer is 4096 bytes; a short one reads 0 past its end.
            const size_t tableBytes = rep == 0 ? 4096 : 2 * (rng() % 300) + 2;
            std::vector<uint8_t> lut(tableBytes);
            for (uint8_t& b : lut)
                b = uint8_t(rng());
            std::vector<uint16_t> table(tableBytes / 2);
            // Copying the bytes gives the reference the same 16-bit entries, in the machine's own
            // byte order, that the device reads from the raw buffer.
            std::memcpy(table.data(), lut.data(), table.size() * 2);
            // The range puts the limit 8 * maxRecSim between -320 and 320, which covers limits
            // that bind, limits from 256 up that do not, and negative ones that wrap.
            const int maxRecSim = std::uniform_int_distribution<int>(-40, 40)(rng);
            // Beyond the stage's equal sizes, a weights plane larger than the input (its
            // extra rows and columns read the input's replicated edge).
            const int ww = w + (rep == 0 ? 0 : int(rng() % 20)), wh = h + (rep == 0 ? 0 : int(rng() % 20));
            // The thread space follows the weights plane, not the input. With up to 19 extra
            // columns, a whole block can lie beyond the input's right edge.
            const int tw = ceilDiv(ww, 16), th = ceilDiv(wh, 16);
            RefPlane<uint16_t> want = guardPlane<uint16_t>(ww, wh);
            kernels::calcBlendWeightsRef(up, table, want, maxRecSim, tw, th);
            auto device = [&](Runner& r) {
                const int u = r.addSurface(w, h, FMT_8, pack(up));
                const int t = r.addBuffer(lut);
                const int d = r.addSurface(ww, wh, FMT_16, pack(guardPlane<uint16_t>(ww, wh)));
                const RunArg args[] = {Surf{u}, Surf{t}, Surf{d}, I32{maxRecSim}};
                EXPECT_EQ(r.run("calc_blend_weights", args, unsigned(tw), unsigned(th)), CM_SUCCESS);
                return Outputs{r.read(d)};
            };
            expectOutputs(device, {{"weights", pack(want), 2 * ww}},
                          std::to_string(w) + "x" + std::to_string(h) + " to " + std::to_string(ww) + "x" +
                              std::to_string(wh) + " max " + std::to_string(maxRecSim) + " table bytes " +
                              std::to_string(tableBytes));
        }
    }
}

/// Weights for blending: mostly 0 ... 1024, sometimes past 1.0.
template <class Rng> RefPlane<uint16_t> randomWeights(int w, int h, Rng& rng) {
    RefPlane<uint16_t> p(w, h);
    // The choice is made once per plane: about one plane in eight draws from the full 16-bit
    // range, where nearly all weights exceed 1024 and the blend overshoots and wraps.
    fillRandom(p, rng, 0, rng() % 8 == 0 ? 65535 : 1024);
    return p;
}

TEST(BlendingDevice, BlendChannelY) {
    auto rng = rngFor("blend_channel_y");
    for (const auto& size : frameSizes()) {
        const auto w = size.first;
        const auto h = size.second;
        const RefNV12 cur = randomFrame(w, h, rng), ref = randomFrame(w, h, rng);
        // The grid has 4 weights for each 8 luma pixels in both directions, rounded up to whole
        // blocks: a width of 10 takes 2 blocks and so 8 weights.
        const RefPlane<uint16_t> weights = randomWeights(4 * ceilDiv(w, 8), 4 * ceilDiv(h, 8), rng);
        const int tw = ceilDiv(w, 8), th = ceilDiv(h, 8);
        // The kernel writes the blended luma back into the reference frame, so the expected
        // reference is a copy. The original must stay unchanged because each device run uploads it
        // again.
        RefNV12 wantOut = guardFrame(w, h), wantRef = ref;
        // Only the luma planes are passed. The expected chroma thus stays guard bytes in the
        // output and the old content in the reference, and comparing whole frames catches a stray
        // write to either.
        kernels::blendChannelYRef(cur.y, wantRef.y, weights, wantOut.y, tw, th);
        auto device = [&](Runner& r) {
            const int c = r.addSurfaceUP(w, h, FMT_NV12, pack(cur));
            const int f = r.addSurfaceUP(w, h, FMT_NV12, pack(ref));
            const int wt = r.addSurface(weights.width, weights.height, FMT_16, pack(weights));
            const int o = r.addSurfaceUP(w, h, FMT_NV12, pack(guardFrame(w, h)));
            const RunArg args[] = {Surf{c}, Surf{f}, Surf{wt}, Surf{o}};
            EXPECT_EQ(r.run("blend_channel_y", args, unsigned(tw), unsigned(th)), CM_SUCCESS);
            // The order must match the list given to expectOutputs, which pairs outputs by
            // position.
            return Outputs{r.read(o), r.read(f)};
        };
        expectOutputs(device, {{"output", pack(wantOut), w}, {"reference", pack(wantRef), w}},
                      std::to_string(w) + "x" + std::to_string(h));
    }
}

TEST(BlendingDevice, BlendNV12UV) {
    auto rng = rngFor("blend_NV12UV");
    for (const auto& size : frameSizes()) {
        const auto w = size.first;
        const auto h = size.second;
        const RefNV12 cur = randomFrame(w, h, rng), ref = randomFrame(w, h, rng);
        const RefPlane<uint16_t> weights = randomWeights(4 * ceilDiv(w, 8), 4 * ceilDiv(h, 8), rng);
        // Chroma is w / 2 pairs by h / 2 rows, so blocks of 8 are counted on the halved size. The
        // weight grid keeps its luma-derived size, which is at least one weight per pair: 36 for
        // the 35 pairs of a 70-wide frame.
        const int tw = ceilDiv(w / 2, 8), th = ceilDiv(h / 2, 8);
        RefNV12 wantOut = guardFrame(w, h), wantRef = ref;
        // The mirror of the luma case: here the luma of both expected frames must remain as it
        // was.
        kernels::blendNV12UVRef(cur.uv, wantRef.uv, weights, wantOut.uv, tw, th);
        auto device = [&](Runner& r) {
            const int c = r.addSurfaceUP(w, h, FMT_NV12, pack(cur));
            const int f = r.addSurfaceUP(w, h, FMT_NV12, pack(ref));
            const int wt = r.addSurface(weights.width, weights.height, FMT_16, pack(weights));
            const int o = r.addSurfaceUP(w, h, FMT_NV12, pack(guardFrame(w, h)));
            const RunArg args[] = {Surf{c}, Surf{f}, Surf{wt}, Surf{o}};
            EXPECT_EQ(r.run("blend_NV12UV", args, unsigned(tw), unsigned(th)), CM_SUCCESS);
            return Outputs{r.read(o), r.read(f)};
        };
        expectOutputs(device, {{"output", pack(wantOut), w}, {"reference", pack(wantRef), w}},
                      std::to_string(w) + "x" + std::to_string(h));
    }
}

TEST(BlendingDevice, BlendChannelUVLeavesTheReferenceAlone) {
    auto rng = rngFor("blend_channel_uv");
    for (const auto& size : rowSizes()) {
        const auto w = size.first;
        const auto h = size.second;
        // A planar chroma plane of w x h belongs to a frame of about 2w x 2h,
        // whose weight grid (and the stage's thread space) is 4 ceil(width / 8) wide.
        const int frameW = 2 * w + int(rng() % 2), frameH = 2 * h + int(rng() % 2);
        const int w2 = 4 * ceilDiv(frameW, 8), h2 = 4 * ceilDiv(frameH, 8);
        RefPlane<uint8_t> cur(w, h), ref(w, h);
        fillRandom(cur, rng, 0, 255);
        fillRandom(ref, rng, 0, 255);
        const RefPlane<uint16_t> weights = randomWeights(w2, h2, rng);
        // Threads are counted on the weight grid, so some may fall outside the plane. With w = 8
        // and frameW = 17 the grid is 12 wide and needs 2 threads across, though one covers all 8
        // pixels.
        const int tw = ceilDiv(w2, 8), th = ceilDiv(h2, 8);
        RefPlane<uint8_t> want = guardPlane<uint8_t>(w, h);
        kernels::blendChannelUVRef(cur, ref, weights, want, tw, th);
        auto device = [&](Runner& r) {
            const int c = r.addSurface(w, h, FMT_8, pack(cur));
            const int f = r.addSurface(w, h, FMT_8, pack(ref));
            const int wt = r.addSurface(w2, h2, FMT_16, pack(weights));
            const int o = r.addSurface(w, h, FMT_8, pack(guardPlane<uint8_t>(w, h)));
            const RunArg args[] = {Surf{c}, Surf{f}, Surf{wt}, Surf{o}};
            EXPECT_EQ(r.run("blend_channel_uv", args, unsigned(tw), unsigned(th)), CM_SUCCESS);
            return Outputs{r.read(o), r.read(f)};
        };
        // The expected reference is the untouched input, unlike in the two NV12 kernels, which
        // store their result there as well.
        expectOutputs(device, {{"output", pack(want), w}, {"reference", pack(ref), w}},
                      std::to_string(w) + "x" + std::to_string(h));
    }
}

TEST(BlendingDevice, FrameBlendLeavesTheReferenceEqualToTheOutput) {
    // The default stage's pair: luma then chroma on the same three frames.
    auto rng = rngFor("blend_pair");
    // Even, as NV12 requires, but not multiples of 8 or 16, so both passes end in partial blocks:
    // 9 x 5 threads for luma and 5 x 3 for chroma.
    const int w = 70, h = 38;
    const RefNV12 cur = randomFrame(w, h, rng), ref = randomFrame(w, h, rng);
    const RefPlane<uint16_t> weights = randomWeights(4 * ceilDiv(w, 8), 4 * ceilDiv(h, 8), rng);
    RefNV12 wantOut = guardFrame(w, h), wantRef = ref;
    kernels::blendChannelYRef(cur.y, wantRef.y, weights, wantOut.y, ceilDiv(w, 8), ceilDiv(h, 8));
    kernels::blendNV12UVRef(cur.uv, wantRef.uv, weights, wantOut.uv, ceilDiv(w / 2, 8), ceilDiv(h / 2, 8));
    // Checks the property on the reference functions first. It justifies comparing both device
    // surfaces with wantOut below, and it would fail if the two passes left any guard byte in the
    // output.
    ASSERT_EQ(firstByteDifference(pack(wantOut), pack(wantRef), w), "");
    for (unsigned workers : {1u, 0u}) {
        // Builds its own Runner and selects no instruction-set tier, unlike expectOutputs.
        Runner r(workers);
        const int c = r.addSurfaceUP(w, h, FMT_NV12, pack(cur));
        const int f = r.addSurfaceUP(w, h, FMT_NV12, pack(ref));
        const int wt = r.addSurface(weights.width, weights.height, FMT_16, pack(weights));
        const int o = r.addSurfaceUP(w, h, FMT_NV12, pack(guardFrame(w, h)));
        const RunArg args[] = {Surf{c}, Surf{f}, Surf{wt}, Surf{o}};
        ASSERT_EQ(r.run("blend_channel_y", args, unsigned(ceilDiv(w, 8)), unsigned(ceilDiv(h, 8))), CM_SUCCESS);
        // Runs on the same surfaces with the same arguments, so it has to keep the luma that the
        // first kernel has just written to the output and the reference.
        ASSERT_EQ(r.run("blend_NV12UV", args, unsigned(ceilDiv(w / 2, 8)), unsigned(ceilDiv(h / 2, 8))), CM_SUCCESS);
        EXPECT_EQ(firstByteDifference(pack(wantOut), r.read(o), w), "") << "workers " << workers;
        EXPECT_EQ(firstByteDifference(pack(wantOut), r.read(f), w), "") << "workers " << workers;
    }
}

} // namespace
} // namespace zel5::test
