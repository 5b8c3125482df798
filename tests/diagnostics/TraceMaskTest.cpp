#include "src/diagnostics/Logger.h"
#include "src/diagnostics/TraceMask.h"
#include "TestSupport.h"

namespace zel5 {
namespace {

struct MaskCase {
    const char* value;
    uint32_t mask;
};

TEST(TraceMask, KeywordsMatchAsSubstrings) {
    const MaskCase cases[] = {
        {"", 0},
        {"all", 0xBFFFFDFF},
        {"all,txt", 0xBFFFFFFF},
        {"kernel", 0x1},
        {"perf", 0x2},
        {"kernel,perf,txt", 0x203},
        {"tnr", 0x8},
        {"bcds", 0x50},
        {"ims", 0x20},
        {"blend", 0x80},
        {"convert", 0x100},
        {"verbose", 0x400},
        {"turbo", 0x800},
        {"debug", 0x8000},
        {"params", 0x8000},
        {"jit", 0x8000000},
        {"timing", 0x10000000}, // "in" inside a longer word
        {"output", 0x20000000}, // "out"
        {"input", 0x10000000},
        {"PERF", 0},            // case-sensitive
        {"perf txt;ds", 0x212}, // separators are not needed nor parsed
        {"all-in-out", 0xBFFFFDFF},
    };
    for (const MaskCase& c : cases)
        EXPECT_EQ(static_cast<uint32_t>(traceMaskFromString(c.value)), c.mask) << "TNR_TRACE=" << c.value;
}

// The logger reads TNR_TRACE once, at its creation, in the real process.
TEST(TraceMask, LoggerTakesMaskFromEnvironment) {
    const struct {
        const char* trace;
        const char* expected;
    } cases[] = {
        {nullptr, "no log setting\r\nmask=0\n"}, {"kernel", "mask=1\n"}, {"all", "mask=bffffdff\n"},
        {"all,txt", "mask=bfffffff\n"},          {"txt", "mask=200\n"},
    };
    for (const auto& c : cases) {
        const test::ChildResult r = test::runWithTrace(ZEL5_LOGGER_PROBE, c.trace, "mask");
        EXPECT_EQ(r.status, 0);
        // With kernel or perf the report follows at exit; only the start is compared here.
        EXPECT_EQ(r.out.substr(0, std::strlen(c.expected)), c.expected) << (c.trace ? c.trace : "(unset)");
    }
}

} // namespace
} // namespace zel5
