// Host side of the stage: record defaults and copies, the sequence
// initialisation, the motion level from the AC mean, the coefficient
// adaptation from the bin planes and, under trace bits, the printout and the
// histogram logs.

#include "StageFixture.h"

#include "src/blendcontrol/BcTables.h"
#include "src/diagnostics/Logger.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace zel5::test {
namespace {

std::vector<int32_t> coeffsOf(const BcBlend2& s) { return {s.stageCoeffs(), s.stageCoeffs() + 3}; }

/// Writes bin numbers into a level's plane: the pattern repeats over the plane.
void writeBins(const BcBlend2& stage, int level, const std::vector<int8_t>& pattern) {
    const Buffer<signed char>& plane = stage.binPlane(level);
    size_t i = 0;
    for (int y = 0; y < plane.height(); ++y)
        for (int x = 0; x < plane.width(); ++x)
            plane.row(y)[x] = pattern[i++ % pattern.size()];
}

TEST(BcBlend2Host, ConstructionDefaultsAndRecordCopies) {
    BcBlend2 stage(20);
    EXPECT_EQ(stage.bcRecord().is_first_frame, 1);
    EXPECT_EQ(stage.bcRecord().coeffs[0], 770);
    EXPECT_EQ(stage.bcRecord().coeffs[1], 451);
    EXPECT_EQ(stage.bcRecord().coeffs[2], 374);
    EXPECT_EQ(stage.bcRecord().tune_sensitivity, 67);
    EXPECT_EQ(stage.bcRecord().global_protection, 0);
    EXPECT_EQ(stage.blendRecord().max_recursive_similarity, 10);
    EXPECT_EQ(coeffsOf(stage), (std::vector<int32_t>{0, 0, 0}));
    EXPECT_EQ(stage.motionLevelComplementValue(), 0);

    zel5_bc_1_0_t bc = bcRecord(0);
    bc.tune_sensitivity = 99;
    zel5_blend_1_0_t blend = blendRecord();
    blend.max_recursive_similarity = 4;
    stage.setParams(32, 16, &bc, &blend, nullptr);
    EXPECT_EQ(stage.bcRecord().tune_sensitivity, 99);
    EXPECT_EQ(stage.blendRecord().max_recursive_similarity, 4);
    // Null records keep the copies.
    stage.setParams(32, 16, nullptr, nullptr, nullptr);
    EXPECT_EQ(stage.bcRecord().tune_sensitivity, 99);
    EXPECT_EQ(stage.blendRecord().max_recursive_similarity, 4);
}

/// New planes: the bin planes hold -1 (no sample), the weight table holds
/// BLEND_WEIGHT_LUT, the AC mean starts at 0; an update before any statistics
/// kernel ran counts nothing and leaves the coefficients.
TEST(BcBlend2Host, FreshPlanesAndAnUpdateBeforeAnyStatistics) {
    BcBlend2 stage(21);
    const zel5_bc_1_0_t bc = bcRecord(1);
    stage.setParams(70, 38, &bc, nullptr, nullptr);
    for (int level = 0; level < 3; ++level) {
        const Buffer<signed char>& plane = stage.binPlane(level);
        ASSERT_NE(plane.data(), nullptr);
        EXPECT_EQ(plane.width(), 18);
        EXPECT_EQ(plane.height(), 10);
        for (int y = 0; y < plane.height(); ++y)
            for (int x = 0; x < plane.width(); ++x)
                ASSERT_EQ(plane.row(y)[x], -1) << level << " " << x << " " << y;
    }
    ASSERT_NE(stage.weightTable().data(), nullptr);
    EXPECT_TRUE(std::equal(BLEND_WEIGHT_LUT.begin(), BLEND_WEIGHT_LUT.end(), stage.weightTable().data()));
    EXPECT_EQ(*stage.acMeanPlane()(0, 0), 0);

    stage.updateCoeffs(1);
    EXPECT_EQ(stage.histogramTotal(), 0);
    for (const BcHistogram& h : stage.histograms())
        for (const int32_t count : h)
            EXPECT_EQ(count, 0);
    EXPECT_EQ(coeffsOf(stage), (std::vector<int32_t>{0, 0, 0}));
}

/// A first-frame realization loads the record's coefficients, sets the first-
/// frame flag, rebuilds MOTION_LEVEL_LUT and the complement 256; a later frame
/// clears the flag and keeps the rest.
TEST(BcBlend2Host, SequenceInitialisation) {
    FrameSet f(32, 16, 16, 8);
    BcBlend2 stage(22);
    zel5_bc_1_0_t bc = bcRecord(1);
    bc.coeffs[0] = 500;
    bc.coeffs[1] = 400;
    bc.coeffs[2] = 300;
    stage.setParams(32, 16, &bc, nullptr, nullptr);
    std::fill(std::begin(MOTION_LEVEL_LUT), std::end(MOTION_LEVEL_LUT), uint16_t{7});

    stage.realizeBC(f.ims, f.recSim[0], f.recSim[1], 0);
    EXPECT_EQ(coeffsOf(stage), (std::vector<int32_t>{500, 400, 300}));
    EXPECT_EQ(stage.firstFrameValue(), 1);
    EXPECT_EQ(stage.motionLevelComplementValue(), 256);
    std::array<uint16_t, MOTION_LEVEL_ENTRIES> expected{};
    buildMotionLevelLut(bc, expected);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), MOTION_LEVEL_LUT));
    EXPECT_EQ(MOTION_LEVEL_LUT[96], 192);

    // Not a first frame: the flag goes to 0, coefficients and complement stay.
    stage.reset();
    zel5_bc_1_0_t next = bc;
    next.is_first_frame = 0;
    next.coeffs[0] = 1;
    stage.setParams(32, 16, &next, nullptr, nullptr);
    stage.realizeBC(f.ims, f.recSim[0], f.recSim[1], 0);
    EXPECT_EQ(coeffsOf(stage), (std::vector<int32_t>{500, 400, 300}));
    EXPECT_EQ(stage.firstFrameValue(), 0);
    EXPECT_EQ(stage.motionLevelComplementValue(), 256);
    stage.reset();
}

/// With global protection off the table is still rebuilt on a first frame and
/// the complement 256 then stays through whole frames.
TEST(BcBlend2Host, WithoutGlobalProtectionTheComplementStays) {
    FrameSet f(32, 16, 16, 8);
    BcBlend2 stage(23);
    zel5_bc_1_0_t bc = bcRecord(1);
    bc.global_protection = 0;
    stage.setParams(32, 16, &bc, nullptr, nullptr);
    std::fill(std::begin(MOTION_LEVEL_LUT), std::end(MOTION_LEVEL_LUT), uint16_t{7});
    realizeFrame(stage, f, false, false);
    EXPECT_EQ(MOTION_LEVEL_LUT[0], 256);
    EXPECT_EQ(MOTION_LEVEL_LUT[256], 0);
    EXPECT_EQ(stage.motionLevelComplementValue(), 256);

    bc.is_first_frame = 0;
    stage.setParams(32, 16, &bc, nullptr, nullptr);
    *stage.acMeanPlane()(0, 0) = 150; // would give another complement if it were read
    stage.updateMotionLevel();
    realizeFrame(stage, f, false, false);
    EXPECT_EQ(stage.motionLevelComplementValue(), 256);
}

/// The AC mean 256 is the table's last entry; 257 is an overflow that keeps the
/// complement and is logged whatever the trace mask.
TEST(BcBlend2Host, MotionLevelAtAndPastTheTableEnd) {
    FrameSet f(32, 16, 16, 8);
    BcBlend2 stage(24);
    zel5_bc_1_0_t bc = bcRecord(1);
    bc.global_protection_lut[2] = 300; // the second segment reaches 256: (256 - 128) x 128 / -256 + 128 = 64
    bc.global_protection_slopes[1] = 128;
    stage.setParams(32, 16, &bc, nullptr, nullptr);
    stage.setMotionlevelLUT();
    ASSERT_EQ(MOTION_LEVEL_LUT[256], 64);

    struct Case {
        uint16_t acMean;
        int32_t complement;
        bool overflow;
    };
    const Case cases[] = {{256, 192, false}, {96, 64, false}, {257, 64, true}, {0xffff, 64, true}, {0, 0, false}};
    for (const Case& c : cases) {
        *stage.acMeanPlane()(0, 0) = c.acMean;
        testing::internal::CaptureStdout();
        stage.updateMotionLevel();
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(stage.motionLevelComplementValue(), c.complement) << c.acMean;
        EXPECT_EQ(log.find("ERROR: AC mean overflow.") != std::string::npos, c.overflow) << c.acMean << log;
    }
}

/// Each stage maps its AC mean through the table of its own record: a second
/// pipeline building another curve into the process-wide table does not change
/// the first one's motion level.
TEST(BcBlend2Host, StagesKeepTheirOwnMotionCurve) {
    FrameSet f(32, 16, 16, 8);
    BcBlend2 first(25);
    BcBlend2 second(26);
    zel5_bc_1_0_t bc = bcRecord(1); // P 64, 128, 192, slopes 512: entry 96 is 192
    first.setParams(32, 16, &bc, nullptr, nullptr);
    first.setMotionlevelLUT();
    zel5_bc_1_0_t steep = bc;
    steep.global_protection_lut[0] = 0;
    steep.global_protection_lut[1] = 0;
    steep.global_protection_lut[2] = 0; // every entry above 0 is 0
    second.setParams(32, 16, &steep, nullptr, nullptr);
    second.setMotionlevelLUT();
    ASSERT_EQ(MOTION_LEVEL_LUT[96], 0); // the exported table holds the last build

    *first.acMeanPlane()(0, 0) = 96;
    *second.acMeanPlane()(0, 0) = 96;
    first.updateMotionLevel();
    second.updateMotionLevel();
    EXPECT_EQ(first.motionLevelComplementValue(), 256 - 192);
    EXPECT_EQ(second.motionLevelComplementValue(), 256);
}

/// Every valid sample of the three planes in bin 8 puts each level's 1/256 point
/// at bin 8: each coefficient moves halfway to 1024 (770 -> 897). Values outside
/// 0 .. 62 are skipped, only plane 0 counts the total, and a second update of
/// the same planes counts them again.
TEST(BcBlend2Host, UpdateCoeffsFromTheBinPlanes) {
    FrameSet f(70, 38, 16, 8);
    BcBlend2 stage(25);
    const zel5_bc_1_0_t bc = bcRecord(1);
    stage.setParams(70, 38, &bc, nullptr, nullptr);
    realizeFrame(stage, f, false, true); // loads 770, 451, 374 and clears the histograms
    ASSERT_EQ(coeffsOf(stage), (std::vector<int32_t>{770, 451, 374}));

    const std::vector<int8_t> pattern = {8, -1, 8, 63, 8, 100, 8, -128}; // half of the 180 samples valid
    writeBins(stage, 0, pattern);
    writeBins(stage, 1, pattern);
    writeBins(stage, 2, {8, 8, 8, 8, 8, 8, 8, 8});
    stage.updateCoeffs(1);
    EXPECT_EQ(stage.histogramTotal(), 90);
    EXPECT_EQ(stage.histograms()[0][8], 90);
    EXPECT_EQ(stage.histograms()[1][8], 90);
    EXPECT_EQ(stage.histograms()[2][8], 180);
    EXPECT_EQ(coeffsOf(stage), (std::vector<int32_t>{897, 738, 699}));

    stage.updateCoeffs(1);
    EXPECT_EQ(stage.histogramTotal(), 180);
    EXPECT_EQ(stage.histograms()[2][8], 360);
    EXPECT_EQ(coeffsOf(stage), (std::vector<int32_t>{961, 881, 862}));

    // Update 0 does nothing; do_update 0 fills the histograms but keeps the coefficients.
    stage.updateCoeffs(0);
    EXPECT_EQ(stage.histogramTotal(), 180);
    zel5_bc_1_0_t off = bc;
    off.do_update = 0;
    stage.setParams(70, 38, &off, nullptr, nullptr);
    stage.updateCoeffs(1);
    EXPECT_EQ(stage.histogramTotal(), 270);
    EXPECT_EQ(coeffsOf(stage), (std::vector<int32_t>{961, 881, 862}));
}

/// A realization that collects statistics clears histograms and total; one that
/// does not leaves them.
TEST(BcBlend2Host, CollectingRealizationClearsTheHistograms) {
    FrameSet f(32, 16, 16, 8);
    BcBlend2 stage(26);
    const zel5_bc_1_0_t bc = bcRecord(1);
    stage.setParams(32, 16, &bc, nullptr, nullptr);
    realizeFrame(stage, f, false, false);
    writeBins(stage, 0, {3});
    stage.updateCoeffs(1);
    ASSERT_EQ(stage.histogramTotal(), 32);
    realizeFrame(stage, f, false, false);
    EXPECT_EQ(stage.histogramTotal(), 32);
    realizeFrame(stage, f, false, true);
    EXPECT_EQ(stage.histogramTotal(), 0);
    EXPECT_EQ(stage.histograms()[0][3], 0);
}

/// Frames before any setParams, or without surfaces, are skipped with a message.
TEST(BcBlend2Host, FramesWithoutSizeOrSurfacesAreSkipped) {
    FrameSet f(32, 16, 16, 8);
    BcBlend2 stage(27);
    testing::internal::CaptureStdout();
    realizeFrame(stage, f, false, false);
    stage.setParams(32, 16, nullptr, nullptr, nullptr);
    CmSurface2DUP* none = nullptr;
    stage.realize(f.ims, f.recSim[0], f.recSim[1], none, f.reference.surface, f.output.surface, true, nullptr, nullptr,
                  false);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("frame skipped"), std::string::npos) << log;
    EXPECT_EQ(stage.realizations(), 0);
    EXPECT_TRUE(taskKernelNames(stage.stageTask()).empty());
}

// ---- Under TNR_TRACE with param, bc and blend (own ctest entries) ----

TEST(BcBlend2Traced, PrintoutOfBothRecords) {
    ASSERT_TRUE(traceOn(TRACE_DEBUG));
    FrameSet f(32, 16, 16, 8);
    BcBlend2 stage(30);
    zel5_bc_1_0_t bc = bcRecord(1);
    bc.gpu_mode = 2;
    zel5_blend_1_0_t blend = blendRecord();
    blend.spatial_alpha = 5;
    stage.setParams(32, 16, &bc, &blend, nullptr);
    testing::internal::CaptureStdout();
    stage.realizeBC(f.ims, f.recSim[0], f.recSim[1], 0);
    const std::string log = testing::internal::GetCapturedStdout();
    stage.reset();
    const std::string bcBlock = "--------------zel5_bc_1_0_t--------------\n"
                                " enable = 1\n"
                                " is_first_frame = 1\n"
                                " do_update = 1\n"
                                " coeffs = [ 770 451 374 ]\n"
                                " gpu_mode = 2\n"
                                " tune_sensitivity = 67\n"
                                " global protection LUT value = [ 64 128 192 ]\n"
                                " global protection LUT slopes = [ 512 512 ]\n"
                                " (1 - global protection motion level) = 256\n";
    const std::string blendBlock = "--------------zel5_blend_1_0_t--------------\n"
                                   " enable = 1\n"
                                   " enable_main_output = 0\n"
                                   " enable_vision_output = 0\n"
                                   " single_output_mode = 0\n"
                                   " spatial_weight_coeff = 0\n"
                                   " max_recursive_similarity = 10\n"
                                   " spatial_alpha = 5\n"
                                   " max_recursive_similarity_vsn = 0\n";
    EXPECT_NE(log.find(bcBlock + blendBlock), std::string::npos) << log;

    // Not a first frame: no table lines.
    bc.is_first_frame = 0;
    stage.setParams(32, 16, &bc, nullptr, nullptr);
    testing::internal::CaptureStdout();
    stage.printParams();
    const std::string later = testing::internal::GetCapturedStdout();
    EXPECT_NE(later.find(" tune_sensitivity = 67\n (1 - global protection motion level) = 256\n"), std::string::npos)
        << later;
}

TEST(BcBlend2Traced, MotionLevelAndHistogramLogs) {
    ASSERT_TRUE(traceOn(TRACE_BC));
    FrameSet f(32, 16, 16, 8);
    BcBlend2 stage(31);
    const zel5_bc_1_0_t bc = bcRecord(1);
    stage.setParams(32, 16, &bc, nullptr, nullptr);
    realizeFrame(stage, f, false, true);
    realizeFrame(stage, f, false, true);
    ASSERT_EQ(stage.realizations(), 2);

    *stage.acMeanPlane()(0, 0) = 96;
    writeBins(stage, 0, {1});
    writeBins(stage, 1, {2});
    writeBins(stage, 2, {5, -1});
    testing::internal::CaptureStdout();
    stage.updateMotionLevel();
    stage.updateCoeffs(1);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("AC mean: 96 Motion level:192\n"), std::string::npos) << log;
    for (int p = 0; p < 3; ++p)
        EXPECT_NE(log.find("-------After m_IMSsmth_histograms=" + std::to_string(p) + "\n"), std::string::npos) << log;

    // Each plane's dump replaces the file: it ends holding plane 2's bins.
    const std::string path = std::string("/tmp/2_BC_IMSsmth_histogram") + (traceOn(TRACE_TXT) ? ".txt" : ".bin");
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in.is_open()) << path;
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_EQ(bytes.size(), BC_HIST_BINS * sizeof(int32_t));
    std::vector<int32_t> dumped(BC_HIST_BINS);
    std::memcpy(dumped.data(), bytes.data(), bytes.size());
    EXPECT_EQ(dumped[5], 16);
    EXPECT_EQ(dumped[1], 0);
}

} // namespace
} // namespace zel5::test
