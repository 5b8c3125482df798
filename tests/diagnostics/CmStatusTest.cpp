/*
 * Checks how CM status codes are named and reported. A plain table test covers the code-to-name
 * lookup, while the fixture tests capture standard output around the checking function and the
 * macro that supplies its call site. In both, the code comes back unchanged and only a failure
 * prints.
 */
#include "src/diagnostics/Logger.h"
#include "src/runtime/CmStatus.h"
#include "TestSupport.h"

#include <climits>

namespace zel5 {
namespace {

// The names end at -95: -96, positive codes and both int extremes share the fallback name, so an
// out-of-range code must never index past the names.
TEST(CmStatus, NamesOfCodes) {
    const struct {
        int code;
        const char* name;
    } cases[] = {
        {0, "CM_SUCCESS"},
        {-1, "CM_FAILURE"},
        {-5, "CM_SURFACE_FORMAT_NOT_SUPPORTED"},
        {-85, "CM_SYSTEM_MEMORY_NOT_4KPAGE_ALIGNED"},
        {-95, "CM_TASK_MEDIA_RESET"},
        {-96, "Internal Error"},
        {3, "Internal Error"},
        {INT_MIN, "Internal Error"},
        {INT_MAX, "Internal Error"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(cmStatusName(c.code), c.name) << c.code;
}

// The logger announces a missing TNR_TRACE when it is created: create it first.
class CmStatusCheck : public testing::Test {
protected:
    void SetUp() override { Logger::getLogger(); }
};

TEST_F(CmStatusCheck, CheckLogsFailureWithPlaceAndReturnsCode) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(cmCheckStatus(0, "src/x.cpp", 1), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    testing::internal::CaptureStdout();
    EXPECT_EQ(cmCheckStatus(-5, "src/runtime/CmInstance.cpp", 42), -5);
    // A positive code counts as a failure too; only 0 stays silent.
    EXPECT_EQ(cmCheckStatus(3, "a.cpp", 7), 3);
    // The text carries its own line break, so each report is followed by an empty line.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "CM-ERROR: code -5, CM_SURFACE_FORMAT_NOT_SUPPORTED src/runtime/CmInstance.cpp 42\n\n"
              "CM-ERROR: code 3, Internal Error a.cpp 7\n\n");
}

TEST_F(CmStatusCheck, MacroNamesTreeRelativeCallSite) {
    testing::internal::CaptureStdout();
    // The macro reports the line it stands on, so its call must stay directly below this one.
    const int line = __LINE__ + 1;
    const int code = CM_CHK(-95);
    EXPECT_EQ(code, -95);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "CM-ERROR: code -95, CM_TASK_MEDIA_RESET tests/diagnostics/CmStatusTest.cpp " + std::to_string(line) +
                  "\n\n");
}

} // namespace
} // namespace zel5
