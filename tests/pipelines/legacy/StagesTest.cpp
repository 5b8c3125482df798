// The legacy blend-control and blend stages: task contents and thread spaces
// on the CPU device, whole realizations against the kernel references chained
// by hand, the statistics path and the release of device objects.

#include "TaskContents.h"
#include "LegacyTestSupport.h"

#include "src/pipelines/legacy/BC.h"
#include "src/blendcontrol/BcTables.h"
#include "src/pipelines/legacy/Blend.h"
#include "kernels/blendcontrol/BlendControlRef.h"
#include "kernels/blending/BlendingRef.h"
#include "tests/kernels/common/KernelCheck.h"

#include <gtest/gtest.h>

#include <random>

namespace zel5::test {
namespace {

using kernels::RefPlane;
using P16 = RefPlane<uint16_t>;
using P8 = RefPlane<uint8_t>;
namespace bcref = kernels::blendcontrol;

/// Outputs of the blend-control chain computed with the references.
struct BcExpected {
    // The final confidence, after the closing minimum and maximum filters, not the raw result of
    // the hole removal that is first written to the same plane.
    P16 alignConf;
    P8 recOut;
    RefPlane<int8_t> bins[3];
};

/// The chain of BC::realize, kernel by kernel, on the references.
BcExpected bcReference(const P16& ims, const P8& recIn, const int32_t coeffs[3], int32_t sensitivity,
                       int32_t firstFrame) {
    // Every plane of the chain takes the size of ims, so recIn must have that same grid size.
    const int w = ims.width;
    const int h = ims.height;
    P16 norm(w, h), flag(w, h), agg1(w, h), agg2(w, h), c0(w, h), c1(w, h), c2(w, h), boxed(w, h), minConf(w, h),
        flagBoxed(w, h);
    BcExpected e{P16(w, h), P8(w, h), {}};
    bcref::imsNormalizeRef(ims, norm, flag, sensitivity);
    // Both aggregates are boxes of norm itself, not of each other, so the order of these two calls
    // is free. Each of the three planes is then scaled by its own coefficient.
    bcref::boxFilter3x3Ref(norm, agg1, 9, 3);
    bcref::boxFilter9x9Ref(norm, agg2, 9, 6);
    bcref::multClampRef(norm, c0, coeffs[0]);
    bcref::multClampRef(agg1, c1, coeffs[1]);
    bcref::multClampRef(agg2, c2, coeffs[2]);
    bcref::boxFilter5x5Ref(c0, boxed, 14, 0);
    bcref::removeHolesRef({&c0, &c1, &c2}, boxed, e.alignConf);
    // The minimum goes to a plane of its own and the maximum brings it back into alignConf.
    // recSimRef reads alignConf, so it has to come after both filters.
    bcref::minFilter7x7Ref(e.alignConf, minConf, 9);
    bcref::maxFilter3x3Ref(minConf, e.alignConf);
    bcref::recSimRef(recIn, e.alignConf, e.recOut, firstFrame);
    // The boxed flag plane feeds the statistics only; alignConf and recOut do not depend on it.
    bcref::boxFilter3x3Ref(flag, flagBoxed, 3, 0);
    // The planes start at -1, "no sample", as the stage's own bin planes do. A cell the collection
    // leaves unwritten therefore still compares equal.
    for (auto& b : e.bins) {
        b = RefPlane<int8_t>(w, h, -1);
    }
    // The bins are taken from the planes before multiplication, so they do not depend on the
    // coefficients passed in.
    bcref::statCollectRef(flag, flagBoxed, {&norm, &agg1, &agg2}, {&e.bins[0], &e.bins[1], &e.bins[2]}, 1);
    return e;
}

/// Caller planes of one BC realization, filled at random.
struct BcInputs {
    Buffer<unsigned short> ims;
    Buffer<unsigned char> recIn;
    Buffer<unsigned char> recOut;
    Buffer<unsigned short> alignConf;
    P16 imsPlane;
    P8 recInPlane;

    // Members are initialized in declaration order, and the buffers are declared before the
    // planes. Filling the buffers in the body keeps bufferOf from reading a plane that is not
    // constructed yet. The same order fixes the random draws: ims first, then recIn.
    BcInputs(int w, int h, std::mt19937& rng)
        : imsPlane(randomPlane<uint16_t>(w, h, rng, 0, 4095)), recInPlane(randomPlane<uint8_t>(w, h, rng, 0, 255)) {
        ims = bufferOf(imsPlane);
        recIn = bufferOf(recInPlane);
        recOut = Buffer<unsigned char>(w, h, true);
        alignConf = Buffer<unsigned short>(w, h, true);
    }
};

TEST(BcStage, TaskHoldsElevenKernelsInCallOrderWithTheirThreadSpaces) {
    BC bc;
    bc.setParams(1920, 1080, nullptr);
    // The grid is a quarter of the frame each way: 1920 / 4 = 480 and 1080 / 4 = 270. The caller's
    // surfaces below are made in grid size, not frame size.
    ASSERT_EQ(bc.currentGeometry().w, 480);
    ASSERT_EQ(bc.currentGeometry().h, 270);
    Buffer<unsigned short> ims(480, 270, false), conf(480, 270, false);
    Buffer<unsigned char> recIn(480, 270, false), recOut(480, 270, false);
    bc.realize(ims, recIn, recOut, conf, 0, true);

    // The spaces follow from the 480 x 270 grid, with partial blocks rounded up. 30 x 34 fits 16 x
    // 8 blocks (270 / 8 = 33.75, so 34), 60 x 45 fits 8 x 6, 60 x 68 fits 8 x 4 and 60 x 135 fits
    // 8 x 2.
    const std::vector<TaskEntry> want = {
        {"bc_imsNormalize", 30, 34}, {"bc_boxfilter3x3", 60, 45}, {"bc_boxfilter9x9", 60, 34},
        {"bc_multClamp", 30, 34},    {"bc_multClamp", 30, 34},    {"bc_multClamp", 30, 34},
        {"bc_boxfilter5x5", 60, 68}, {"bc_removeholes", 30, 34},  {"bc_minfilter7x7", 60, 135},
        {"bc_maxfilter3x3", 60, 45}, {"bc_recsim", 30, 34}};
    // Equality of entries covers name, width and height but not the thread space pointer or id, so
    // the expected list can be written by hand.
    EXPECT_EQ(taskContents("BC"), want);

    // A later realization asking for statistics refreshes arguments only: the task keeps its eleven kernels.
    bc.realize(ims, recIn, recOut, conf, 1, true);
    EXPECT_EQ(taskContents("BC").size(), 11u);

    // After reset, a first realization with statistics adds the 3 x 3 box of the flag plane and the statistics kernel.
    bc.reset();
    // No setParams call comes between the reset and this one, so the test also expects the frame
    // size to survive a reset.
    bc.realize(ims, recIn, recOut, conf, 1, true);
    std::vector<TaskEntry> withStats = want;
    // Inserting before the last entry puts the two kernels between bc_maxfilter3x3 and bc_recsim,
    // which stays last: thirteen kernels in all.
    withStats.insert(withStats.end() - 1, {{"bc_boxfilter3x3", 60, 45}, {"bc_statcollect", 60, 34}});
    EXPECT_EQ(taskContents("BC"), withStats);
}

TEST(BcStage, ThreadSpacesAreReleasedOnSizeChangeAndDestruction) {
    // Declared outside the block so that the entries outlive the stage. Their space pointers may
    // dangle by then, which is why they are only looked up in the device table and matched by id,
    // not dereferenced.
    std::vector<TaskEntry> spaces;
    {
        BC bc;
        bc.setParams(64, 48, nullptr);
        Buffer<unsigned short> ims(16, 12, false), conf(16, 12, false);
        Buffer<unsigned char> recIn(16, 12, false), recOut(16, 12, false);
        // Statistics are on so that the thread spaces of the two optional kernels are covered as
        // well.
        bc.realize(ims, recIn, recOut, conf, 1, true);
        spaces = taskContents("BC");
        for (const TaskEntry& e : spaces) {
            // Without this check the later expectations would also pass for spaces that had never
            // been registered.
            ASSERT_TRUE(threadSpaceAlive(e)) << e;
        }
        // The old spaces must be gone as soon as the size changes, before another realization asks
        // for new ones.
        bc.setParams(128, 48, nullptr);
        for (const TaskEntry& e : spaces) {
            EXPECT_FALSE(threadSpaceAlive(e)) << e;
        }
        bc.realize(ims, recIn, recOut, conf, 1, true);
        // A new snapshot is needed here: the earlier entries are already dead and would prove
        // nothing about the destructor.
        spaces = taskContents("BC");
    }
    for (const TaskEntry& e : spaces) {
        EXPECT_FALSE(threadSpaceAlive(e)) << e;
    }
    // The task outlives the stage in the runtime instance; it keeps no destroyed kernel.
    EXPECT_TRUE(taskContents("BC").empty());
}

TEST(BcStage, RealizationsMatchTheChainedReferencesBitForBit) {
    std::mt19937 rng = rngFor("legacy BC realization");
    const int frameW = 100;
    const int frameH = 70; // grid 26 x 18: partial blocks for every kernel
    BC bc;
    zel5_bc_1_0_t record = bcRecord(1);
    record.coeffs[0] = 901;
    record.coeffs[1] = 333;
    record.coeffs[2] = 1500;
    record.tune_sensitivity = 123;
    bc.setParams(frameW, frameH, &record);
    const int w = bc.currentGeometry().w;
    const int h = bc.currentGeometry().h;
    // A quarter of 100 is 25 and a quarter of 70 is 17.5, yet the grid is 26 x 18. Size surfaces
    // from currentGeometry, not by dividing the frame size.
    ASSERT_EQ(w, 26);
    ASSERT_EQ(h, 18);

    // Frame 1 starts the recursion and loads the record's coefficients.
    BcInputs f1(w, h, rng);
    bc.realize(f1.ims, f1.recIn, f1.recOut, f1.alignConf, 0, true);
    const BcExpected e1 = bcReference(f1.imsPlane, f1.recInPlane, record.coeffs, record.tune_sensitivity, 1);
    EXPECT_EQ(firstDifference(e1.alignConf, planeOf(f1.alignConf)), "");
    EXPECT_EQ(firstDifference(e1.recOut, planeOf(f1.recOut)), "");

    // Frame 2 continues it: the stage keeps its coefficients although the record's changed.
    const int32_t stage[3] = {901, 333, 1500};
    record.is_first_frame = 0;
    record.coeffs[0] = 256;
    record.tune_sensitivity = 40;
    bc.setParams(frameW, frameH, &record);
    // The previous similarity comes from the caller's plane, so fresh random data can stand in for
    // frame 1's recOut.
    BcInputs f2(w, h, rng);
    bc.realize(f2.ims, f2.recIn, f2.recOut, f2.alignConf, 0, true);
    // Only the coefficients are held back. The new sensitivity of 40 applies at once, so the
    // reference takes the old coefficients together with the new sensitivity.
    const BcExpected e2 = bcReference(f2.imsPlane, f2.recInPlane, stage, 40, 0);
    EXPECT_EQ(firstDifference(e2.alignConf, planeOf(f2.alignConf)), "");
    EXPECT_EQ(firstDifference(e2.recOut, planeOf(f2.recOut)), "");
    EXPECT_EQ(bc.stageCoeffs()[0], 901);
}

TEST(BcStage, StatisticsCountTheBinsOfThePreviousSubmissionNeverUnwrittenPlanes) {
    std::mt19937 rng = rngFor("legacy BC statistics");
    BC bc;
    zel5_bc_1_0_t record = bcRecord(1);
    // With updating enabled, unchanged coefficients after the first realization show that the lack
    // of samples held them, not a setting.
    record.do_update = 1;
    bc.setParams(100, 70, &record);
    const int w = bc.currentGeometry().w;
    const int h = bc.currentGeometry().h;
    // The planes can be read right after setParams, before any realization.
    for (int p = 0; p < 3; ++p) {
        const RefPlane<int8_t> bins = planeOf(bc.binPlane(p));
        EXPECT_TRUE(std::all_of(bins.px.begin(), bins.px.end(), [](int8_t b) { return b == -1; }));
    }

    // The host pass of the first collecting realization runs before its task: it finds
    // the planes as allocated (-1, no sample), so it counts nothing and adapts nothing.
    BcInputs f1(w, h, rng);
    bc.realize(f1.ims, f1.recIn, f1.recOut, f1.alignConf, 1, true);
    EXPECT_EQ(bc.histogramTotal(), 0);
    for (const BcHistogram& hist : bc.histograms()) {
        EXPECT_TRUE(std::all_of(hist.begin(), hist.end(), [](int32_t n) { return n == 0; }));
    }
    EXPECT_EQ(bc.stageCoeffs()[0], 770);
    const BcExpected e1 = bcReference(f1.imsPlane, f1.recInPlane, record.coeffs, record.tune_sensitivity, 1);
    // The task has run by now, so the planes hold frame 1's bins, which the next host pass will
    // count.
    for (int p = 0; p < 3; ++p) {
        EXPECT_EQ(firstDifference(e1.bins[p], planeOf(bc.binPlane(p))), "") << "bin plane " << p;
    }

    // The second one counts the first frame's bins and moves the coefficients halfway to BC_INV_LUT.
    record.is_first_frame = 0;
    // The size is unchanged, so this call must keep the bin planes: the second realization still
    // has to read what frame 1 wrote.
    bc.setParams(100, 70, &record);
    BcInputs f2(w, h, rng);
    bc.realize(f2.ims, f2.recIn, f2.recOut, f2.alignConf, 1, true);
    std::array<BcHistogram, 3> hist{};
    int32_t total = 0;
    for (int p = 0; p < 3; ++p) {
        // The total is accumulated for plane 0 only. Passing it for all three would count the
        // samples of each plane instead of those of one.
        foldBcBins(std::span<const int8_t>(e1.bins[p].px), hist[p], p == 0 ? &total : nullptr);
    }
    // A total of zero would make the comparisons below hold without any counting.
    ASSERT_GT(total, 0);
    EXPECT_EQ(bc.histogramTotal(), total);
    EXPECT_EQ(bc.histograms(), hist);
    // The coefficients the stage started from; bcUpdateCoeffs changes them in place.
    int32_t coeffs[3] = {770, 451, 374};
    ASSERT_TRUE(bcUpdateCoeffs(coeffs, hist, total, 1));
    EXPECT_EQ(bc.stageCoeffs()[0], coeffs[0]);
    EXPECT_EQ(bc.stageCoeffs()[1], coeffs[1]);
    EXPECT_EQ(bc.stageCoeffs()[2], coeffs[2]);
}

TEST(BcStage, RealizeWithoutSizeOrSurfacesQueuesNothing) {
    BC bc;
    Buffer<unsigned short> none16;
    Buffer<unsigned char> none8;
    const std::string log = captureStdout([&] { bc.realize(none16, none8, none8, none16, 1, true); });
    EXPECT_NE(log.find("BC: no frame size or surface set"), std::string::npos);
    // The task is looked up in the instance shared by the whole process, so this also relies on
    // stages of earlier tests having taken their kernels out of it.
    EXPECT_TRUE(taskContents("BC").empty());
    EXPECT_EQ(bc.realizations(), 0);

    // The second half of the guard: a size is set now, but the surfaces are still empty.
    bc.setParams(16, 16, nullptr);
    captureStdout([&] { bc.realize(none16, none8, none8, none16, 0, true); });
    EXPECT_TRUE(taskContents("BC").empty());
}

/// Planes of one Blend realization, filled at random.
struct BlendInputs {
    P8 y, u, v, refY, refU, refV, recSim;
    // Chroma planes have half the luma size each way, for example 50 x 35 for a 100 x 70 frame; gw
    // and gh give the size of the similarity plane alone.
    BlendInputs(int width, int height, int gw, int gh, std::mt19937& rng)
        : y(randomPlane<uint8_t>(width, height, rng, 0, 255)),
          u(randomPlane<uint8_t>(width / 2, height / 2, rng, 0, 255)),
          v(randomPlane<uint8_t>(width / 2, height / 2, rng, 0, 255)),
          refY(randomPlane<uint8_t>(width, height, rng, 0, 255)),
          refU(randomPlane<uint8_t>(width / 2, height / 2, rng, 0, 255)),
          refV(randomPlane<uint8_t>(width / 2, height / 2, rng, 0, 255)),
          recSim(randomPlane<uint8_t>(gw, gh, rng, 0, 255)) {}
};

TEST(BlendStage, TaskHoldsFiveKernelsWithTheirThreadSpacesReleasedWithTheStage) {
    std::vector<TaskEntry> spaces;
    {
        Blend blend;
        blend.setParams(1920, 1080, nullptr);
        EXPECT_EQ(blend.currentGeometry().w2, 960);
        EXPECT_EQ(blend.currentGeometry().h2, 540);
        Buffer<unsigned char> y(1920, 1080, false), u(960, 540, false), v(960, 540, false), rec(480, 270, false);
        // The same planes serve as input, reference and output because only the task's contents
        // are checked here, not the pixels.
        blend.realize(y, u, v, y, u, v, rec, y, u, v, true);
        // Luma is 1920 / 8 = 240 by 1080 / 8 = 135. Chroma is 960 / 8 = 120 by 540 / 8 = 67.5,
        // rounded up to 68, and has one kernel for U and one for V.
        const std::vector<TaskEntry> want = {{"upscaleRS_2x", 60, 34},
                                             {"calc_blend_weights", 60, 34},
                                             {"blend_channel_y", 240, 135},
                                             {"blend_channel_uv", 120, 68},
                                             {"blend_channel_uv", 120, 68}};
        EXPECT_EQ(taskContents("BLEND"), want);
        blend.realize(y, u, v, y, u, v, rec, y, u, v, true);
        EXPECT_EQ(taskContents("BLEND").size(), 5u);
        // Taken while the stage is alive, since the task is expected to be empty once it is
        // destroyed.
        spaces = taskContents("BLEND");
    }
    for (const TaskEntry& e : spaces) {
        EXPECT_FALSE(threadSpaceAlive(e)) << e;
    }
    EXPECT_TRUE(taskContents("BLEND").empty());
}

TEST(BlendStage, RealizationsMatchTheChainedReferencesBitForBit) {
    std::mt19937 rng = rngFor("legacy Blend realization");
    const int width = 100;
    const int height = 70;
    Blend blend;
    zel5_blend_1_0_t record = blendRecord();
    for (const int32_t maxRecSim : {10, 3}) {
        // The second pass: same size, new record; only the copy changes and the kernel sees the new maximum.
        record.max_recursive_similarity = maxRecSim;
        blend.setParams(width, height, &record);
        const Blend::Geometry& g = blend.currentGeometry();
        // The similarity plane is half of w2 x h2 each way; the first kernel doubles it to the
        // size of the weights.
        BlendInputs in(width, height, g.w2 / 2, g.h2 / 2, rng);
        Buffer<unsigned char> bY = bufferOf(in.y), bU = bufferOf(in.u), bV = bufferOf(in.v);
        Buffer<unsigned char> rY = bufferOf(in.refY), rU = bufferOf(in.refU), rV = bufferOf(in.refV);
        Buffer<unsigned char> rec = bufferOf(in.recSim);
        Buffer<unsigned char> oY(width, height, true), oU(width / 2, height / 2, true), oV(width / 2, height / 2, true);
        blend.realize(bY, bU, bV, rY, rU, rV, rec, oY, oU, oV, true);

        P8 up(g.w2, g.h2);
        RefPlane<uint16_t> weights(g.w2, g.h2);
        P8 wantY(width, height), wantU(width / 2, height / 2), wantV(width / 2, height / 2);
        // A copy, because blendChannelYRef writes to its reference plane. It ends up holding what
        // the stage should have left in rY.
        P8 refY = in.refY;
        // The references get the stage's own thread space sizes, so they walk the same number of
        // blocks as the kernels, partial ones included.
        kernels::upscaleRS2xRef(in.recSim, up, g.upscale.width, g.upscale.height);
        kernels::calcBlendWeightsRef(up, BLEND_WEIGHT_LUT, weights, maxRecSim, g.upscale.width, g.upscale.height);
        kernels::blendChannelYRef(in.y, refY, weights, wantY, g.blendY.width, g.blendY.height);
        // U and V are blended with the same weight plane as luma, so the weights must be complete
        // before any of the three blends.
        kernels::blendChannelUVRef(in.u, in.refU, weights, wantU, g.blendUV.width, g.blendUV.height);
        kernels::blendChannelUVRef(in.v, in.refV, weights, wantV, g.blendUV.width, g.blendUV.height);
        EXPECT_EQ(firstDifference(wantY, planeOf(oY)), "") << "max " << maxRecSim;
        EXPECT_EQ(firstDifference(wantU, planeOf(oU)), "") << "max " << maxRecSim;
        EXPECT_EQ(firstDifference(wantV, planeOf(oV)), "") << "max " << maxRecSim;
        // The luma kernel also writes the blend into the reference; the chroma kernels do not.
        EXPECT_EQ(firstDifference(refY, planeOf(rY)), "");
        EXPECT_EQ(firstDifference(in.refU, planeOf(rU)), "");
    }
}

} // namespace
} // namespace zel5::test
