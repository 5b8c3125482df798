// Parameter printouts of the legacy stages (trace bit param).

#include "LegacyTestSupport.h"

#include "src/pipelines/legacy/BC.h"
#include "src/pipelines/legacy/Blend.h"

#include <gtest/gtest.h>

namespace zel5::test {
namespace {

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
int countOf(const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++n;
    }
    return n;
}

// Gives the three coefficients values that differ from the defaults of bcRecord, so the text shows
// that the printout comes from the record passed to setParams. global_protection is set as well,
// yet the expected text has no line for it; the whole output is compared, so an extra line would
// fail.
TEST(LegacyPrintParams, BcPrintsTheRecordWithItsOwnCoefficients) {
    BC bc;
    zel5_bc_1_0_t record = bcRecord(0);
    record.do_update = 2;
    record.coeffs[0] = 11;
    record.coeffs[1] = 22;
    record.coeffs[2] = 33;
    record.gpu_mode = 5;
    record.global_protection = 1;
    bc.setParams(64, 32, &record);
    const std::string text = captureStdout([&] { bc.printParams(); });
    EXPECT_EQ(text, "--------------zel5_bc_1_0_t--------------\n"
                    " enable = 1\n"
                    " is_first_frame = 0\n"
                    " do_update = 2\n"
                    " coeffs[0] = 11\n"
                    " coeffs[1] = 22\n"
                    " coeffs[2] = 33\n"
                    " gpu_mode = 5\n"
                    " tune_sensitivity = 67\n\n");
}

TEST(LegacyPrintParams, BlendPrintsEveryFieldOfTheRecord) {
    Blend blend;
    zel5_blend_1_0_t record{};
    // The record is filled as a run of 32-bit integers, each holding 1000 plus its index. A
    // printed value therefore tells which field was read: w_out_prev_LUT starts at index 7 and
    // shows 1007 to 1038.
    auto* fields = reinterpret_cast<int32_t*>(&record);
    for (size_t i = 0; i < sizeof(record) / sizeof(int32_t); ++i) {
        fields[i] = static_cast<int32_t>(1000 + i);
    }
    blend.setParams(64, 32, &record);
    const std::string text = captureStdout([&] { blend.printParams(); });
    // rfind with start position 0 can match only at the very beginning, which makes this a prefix
    // test.
    EXPECT_EQ(
        text.rfind("--------------zel5_blend_1_0_t--------------\n\n enable = 1000\n enable_main_output = 1001\n", 0),
        0u)
        << text;
    // Each fragment spans the border between two fields, so it checks the last index of one array,
    // the start of the next and their order together.
    for (const char* line :
         {"\n spatial_alpha = 1006\n w_out_prev_LUT[0] = 1007\n",
          "\n w_out_prev_LUT[31] = 1038\n w_out_spl_LUT[0] = 1039\n",
          "\n output_cu_x[5] = 1076\n output_cu_a[0] = 1077\n",
          "\n output_cu_b[4] = 1086\n max_recursive_similarity_vsn = 1087\n w_vsn_out_prev_LUT[0] = 1088\n",
          "\n w_vsn_out_prev_LUT[31] = 1119\n  w_vsn_out_spl_LUT[0] = 1120\n",
          "\n  w_vsn_out_spl_LUT[31] = 1151\n\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line;
    }
    // Only array elements print a closing bracket before the equals sign, so this counts the 144
    // array entries and leaves out the scalar fields.
    EXPECT_EQ(countOf(text, "] = "), 32 + 32 + 6 + 5 + 5 + 32 + 32);
    // Heading, empty line, seven fields, 80 array lines, one field, 64 array lines, and the log line break.
    EXPECT_EQ(countOf(text, "\n"), 1 + 1 + 7 + 80 + 1 + 64 + 1);
}

} // namespace
} // namespace zel5::test
