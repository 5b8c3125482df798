#include "src/diagnostics/PerfReport.h"
#include "TestSupport.h"

namespace zel5 {
namespace {

const char* const HEADER =
    "NAME                                  PERCENT      TOTAL(us)     TIME(us/call)         #CALLS";

TEST(PerfReport, ExactTextOrderedByTotal) {
    const TimingTable table{
        {"TNR2Run", {600, 3}},   {"Reset", {10, 4}},    {"a_timer_name_longer_than_thirty", {1, 1}},
        {"E2ETotal", {1000, 1}}, {"CopySurf", {10, 3}},
    };
    const std::vector<std::string> expected{
        HEADER,
        "E2ETotal                               100.00%           1000              1000              1",
        "TNR2Run                                 60.00%            600               200              3",
        // Equal totals are both kept (here in name order); time per call is truncated.
        "CopySurf                                 1.00%             10                 3              3",
        "Reset                                    1.00%             10                 2              4",
        // A name longer than its field is written whole and pushes the row right.
        "a_timer_name_longer_than_thirty           0.10%              1                 1              1",
    };
    EXPECT_EQ(perfReportLines(table, 1000), expected);
}

TEST(PerfReport, PercentRoundsToTwoDecimals) {
    const std::vector<std::string> lines = perfReportLines({{"x", {2, 1}}}, 3);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1],
              "x                                       66.67%              2                 2              1");
}

TEST(PerfReport, EmptyTableIsHeaderOnly) { EXPECT_EQ(perfReportLines({}, 0), std::vector<std::string>{HEADER}); }

} // namespace
} // namespace zel5
