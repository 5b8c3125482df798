/*
 * Exercises the process-wide logger through what it leaves behind: captured standard output, files
 * under /tmp, and the output of a child process for work done at exit. The trace mask decides
 * which tests apply, so some skip themselves or check the mask first. Since the logger and its
 * timing table outlive a single test, entries and dump files get unique names, and counts that
 * other tests may raise are compared as differences.
 */
#include "src/api/GlobalCounters.h"
#include "src/diagnostics/Logger.h"
#include "src/diagnostics/SafeFile.h"
#include "zel5/zel5_tnr.h"
#include "TestSupport.h"

#include <cstdio>
#include <cstring>
#include <system_error>

#include <sys/stat.h>

namespace zel5 {
namespace {

using test::TraceKernel;
using test::TracePerf;
using test::TraceTxt;

const std::string TITLE = "--------------Performance information---------------------";
const std::string HEADER =
    "NAME                                  PERCENT      TOTAL(us)     TIME(us/call)         #CALLS";

// Returns what body prints to standard output. Calls must not be nested, because GoogleTest allows
// one stdout capture at a time.
std::string captured(const std::function<void()>& body) {
    testing::internal::CaptureStdout();
    body();
    return testing::internal::GetCapturedStdout();
}

TEST(LoggerUntraced, LogMsgWritesLineToStdoutAndLogFile) {
    const std::string logPath = "/tmp/tnr.log";
    struct stat before {};
    // A log that does not exist yet counts as size 0, so everything in it is then read as new.
    if (::stat(logPath.c_str(), &before) != 0)
        before.st_size = 0;
    Logger* logger = Logger::getLogger();
    const std::string text = test::uniqueName("line");

    // Level 0 drops the message from both outputs; level 1 sends it to both. The unique text makes
    // the search below safe against lines from other processes.
    EXPECT_EQ(captured([&] { logger->LogMsg(0, "dropped " + text); }), "");
    EXPECT_EQ(captured([&] { logger->LogMsg(1, text); }), text + "\n");

    // Other test processes append to the same log: look only past the old end.
    const std::string appended = test::readFileFrom(logPath, before.st_size);
    EXPECT_NE(appended.find(text + "\n"), std::string::npos);
    EXPECT_EQ(appended.find("dropped " + text), std::string::npos);
}

TEST(LoggerUntraced, ReportListsTableAndGrowsE2ETotal) {
    Logger* logger = Logger::getLogger();
    const std::string name = test::uniqueName("rows");
    logger->LogTimer(name, 7);
    logger->LogTimer(name, 8);

    const std::string report = captured([&] { logger->PrintPerf(); });
    const std::vector<std::string> lines = test::splitLines(report);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], TITLE);
    EXPECT_EQ(lines[1], HEADER);
    // Row words are name, percent, total, time per call and calls. Here 7 + 8 = 15 us over 2 calls
    // gives 7, as the average is cut to a whole number.
    const std::vector<std::string> row = test::reportRow(report, name);
    ASSERT_EQ(row.size(), 5u);
    EXPECT_EQ(row[2], "15");
    EXPECT_EQ(row[3], "7");
    EXPECT_EQ(row[4], "2");

    // The table keeps its entries: a second report adds E2ETotal again.
    const int e2eCalls = std::stoi(test::reportRow(report, "E2ETotal").at(4));
    const std::string again = captured([&] { logger->PrintPerf(); });
    // Compared with the first report, not with a fixed number, since earlier reports in the same
    // process have already added to E2ETotal.
    EXPECT_EQ(std::stoi(test::reportRow(again, "E2ETotal").at(4)), e2eCalls + 1);
    EXPECT_EQ(test::reportRow(again, name).at(4), "2");
}

TEST(LoggerExit, ReportAtExitOnlyWithPerfOrKernel) {
    // A null trace stands for an unset variable. The probe records a timing in each of these runs,
    // so the exact output shows that no table is printed at exit without perf or kernel.
    const test::ChildResult unset = test::runWithTrace(ZEL5_LOGGER_PROBE, nullptr, "timer");
    EXPECT_EQ(unset.out, "no log setting\r\nmask=0\n");
    const test::ChildResult txt = test::runWithTrace(ZEL5_LOGGER_PROBE, "txt", "timer");
    EXPECT_EQ(txt.out, "mask=200\n");

    for (const char* trace : {"perf", "kernel"}) {
        const test::ChildResult r = test::runWithTrace(ZEL5_LOGGER_PROBE, trace, "timer");
        EXPECT_EQ(r.status, 0);
        const std::vector<std::string> lines = test::splitLines(r.out);
        // The probe's mask line comes first, which shifts title and header to indexes 1 and 2; the
        // two rows looked up below make five lines.
        ASSERT_GE(lines.size(), 5u) << trace;
        EXPECT_EQ(lines[1], TITLE) << trace;
        EXPECT_EQ(lines[2], HEADER) << trace;
        const std::vector<std::string> row = test::reportRow(r.out, "ProbeTimer");
        ASSERT_EQ(row.size(), 5u) << trace;
        EXPECT_EQ(row[2], "5") << trace;
        EXPECT_EQ(row[4], "1") << trace;
        EXPECT_EQ(test::reportRow(r.out, "E2ETotal").at(1), "100.00%") << trace;
    }
}

// ---- binary dumps (no txt bit) ----

class LogArrayBinary : public testing::Test {
protected:
    // Skipping here keeps the test body from running; TearDown still runs, with nothing to remove.
    void SetUp() override {
        if (traceOn(TRACE_TXT))
            GTEST_SKIP() << "needs TNR_TRACE without txt";
    }
    void TearDown() override {
        for (const std::string& p : cleanup)
            std::remove(p.c_str());
    }
    // Gives the path a binary dump of this name goes to. Any leftover is removed first, so that an
    // appending dump starts from nothing, and the path is queued for TearDown.
    std::string binPath(const std::string& name) {
        const std::string path = "/tmp/" + name + ".bin";
        std::remove(path.c_str());
        cleanup.push_back(path);
        return path;
    }
    std::vector<std::string> cleanup;
};

TEST_F(LogArrayBinary, CharDumpAppendsOrTruncatesRawBytes) {
    const std::string name = test::uniqueName("chars");
    const std::string path = binPath(name);
    char data[] = {1, -1, static_cast<char>(200)};
    Logger* logger = Logger::getLogger();

    EXPECT_EQ(captured([&] { logger->LogArray(1, data, 3, name, true); }), "");
    // The length is given explicitly so that the comparison covers exactly three bytes: 1, -1 as
    // ff and 200 as c8.
    EXPECT_EQ(test::readFile(path), std::string("\x01\xff\xc8", 3));
    logger->LogArray(1, data, 3, name, true);
    EXPECT_EQ(test::readFile(path), std::string("\x01\xff\xc8\x01\xff\xc8", 6));
    logger->LogArray(1, data, 2, name, false);
    EXPECT_EQ(test::readFile(path), std::string("\x01\xff", 2));
    logger->LogArray(0, data, 3, name, true);
    // The dump at level 0 wrote nothing: the two bytes of the truncating dump before it remain.
    EXPECT_EQ(test::readFile(path).size(), 2u);
}

TEST_F(LogArrayBinary, IntDumpWritesFourBytesPerElementInHostOrder) {
    const std::string name = test::uniqueName("ints");
    const std::string path = binPath(name);
    int data[8] = {0, 1, -1, 0x12345678, INT32_MIN, INT32_MAX, 256, -256};
    Logger* logger = Logger::getLogger();

    logger->LogArray(1, data, 8, name, true);
    logger->LogArray(1, data, 8, name, true);
    const std::string once(reinterpret_cast<const char*>(data), sizeof data);
    EXPECT_EQ(test::readFile(path), once + once);
    // Zero elements without append still opens and truncates the file, so the 64 bytes from the
    // two dumps above are gone.
    logger->LogArray(1, data, 0, name, false);
    EXPECT_EQ(test::readFile(path), "");
}

// Both dumps refuse a path that is a symbolic link, but they fail differently: the char dump
// prints a message and returns, the int dump throws. The unchanged target at the end shows that
// neither wrote through the link, whether truncating or appending.
TEST_F(LogArrayBinary, PlantedSymlinkIsNotFollowed) {
    const std::string name = test::uniqueName("planted");
    const std::string path = binPath(name);
    const std::string target = "/tmp/" + test::uniqueName("planted_target");
    cleanup.push_back(target);
    test::writeFile(target, "keep");
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);

    Logger* logger = Logger::getLogger();
    char chars[] = {1, 2, 3};
    EXPECT_EQ(captured([&] { logger->LogArray(1, chars, 3, name, false); }), "Failed to open " + path + "\n");

    int ints[] = {1, 2};
    try {
        logger->LogArray(1, ints, 2, name, true);
        ADD_FAILURE() << "int dump through a link did not throw";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::error_code(ELOOP, std::system_category()));
        // Only the start is compared, because system_error appends the error's own description,
        // whose wording depends on the platform.
        EXPECT_EQ(std::string(e.what()).rfind("failed to open " + path, 0), 0u) << e.what();
    }
    EXPECT_EQ(test::readFile(target), "keep");
}

// ---- reports under perf and kernel ----

TEST_F(TracePerf, ReportShowsTimingRows) {
    Logger* logger = Logger::getLogger();
    // The mask must equal the perf bit alone; a further trace setting fails here.
    EXPECT_EQ(logger->Loglevel(), TRACE_PERF);
    for (uint64_t us : {100u, 200u, 300u})
        logger->LogTimer("TNR2Run", us);

    const std::string report = captured([] { print_perf_info(); });
    const std::vector<std::string> lines = test::splitLines(report);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], TITLE);
    EXPECT_EQ(lines[1], HEADER);
    const std::vector<std::string> row = test::reportRow(report, "TNR2Run");
    ASSERT_EQ(row.size(), 5u);
    // 100 + 200 + 300 = 600 us over 3 calls, 200 each. The name is not unique, so another timing
    // under it in the same process would change these numbers.
    EXPECT_EQ(row[2], "600");
    EXPECT_EQ(row[3], "200");
    EXPECT_EQ(row[4], "3");
    // Rows must come in order of falling total, ties allowed. Starting at the largest value lets
    // the first row pass, and index 2 skips title and header.
    uint64_t previous = UINT64_MAX;
    for (size_t i = 2; i < lines.size(); ++i) {
        const uint64_t total = std::stoull(test::splitWords(lines[i]).at(2));
        EXPECT_LE(total, previous) << lines[i];
        previous = total;
    }
}

TEST_F(TraceKernel, KernelAverageJoinsReportOnceFramesRan) {
    Logger* logger = Logger::getLogger();
    EXPECT_EQ(logger->Loglevel(), TRACE_KERNEL);
    // With no frames there is nothing to divide by, so the row must be absent even though kernel
    // time is set.
    frameCount = 0;
    totalKernelUs = 1001;
    EXPECT_TRUE(test::reportRow(captured([] { print_perf_info(); }), "Kernel_Average").empty());

    frameCount = 4;
    const std::vector<std::string> row = test::reportRow(captured([] { print_perf_info(); }), "Kernel_Average");
    ASSERT_EQ(row.size(), 5u);
    EXPECT_EQ(row[2], "250"); // integer division of the total kernel time by the frame count
    EXPECT_EQ(row[4], "1");
    // Both counters are global: cleared so that later reports in this process do not gain another
    // average.
    frameCount = 0;
    totalKernelUs = 0;
}

TEST(PrintPerfInfo, SilentWithoutPerfOrKernel) {
    if (traceOn(TRACE_PERF | TRACE_KERNEL))
        GTEST_SKIP() << "needs TNR_TRACE without perf and kernel";
    EXPECT_EQ(captured([] { print_perf_info(); }), "");
}

// ---- text dumps ----

TEST_F(TraceTxt, DumpsBecomeTraceLinesAndFileIsOnlyCreated) {
    Logger* logger = Logger::getLogger();
    const std::string name = test::uniqueName("text");
    const std::string path = "/tmp/" + name + ".txt";
    test::writeFile(path, "old");

    char chars[] = {1, -1, static_cast<char>(200)};
    // The byte 200 is printed as a signed number: 200 - 256 = -56.
    EXPECT_EQ(captured([&] { logger->LogArray(1, chars, 3, name, true); }), "[0] = 1\n[1] = -1\n[2] = -56\n");
    EXPECT_EQ(test::readFile(path), "old");

    int ints[] = {7, INT32_MIN, 42};
    EXPECT_EQ(captured([&] { logger->LogArray(1, ints, 3, name, false); }), "[0] = 7\n[1] = -2147483648\n[2] = 42\n");
    EXPECT_EQ(test::readFile(path), "");
    std::remove(path.c_str());
}

} // namespace
} // namespace zel5
