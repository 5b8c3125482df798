/*
 * Checks how durations round to microseconds and what Timer leaves in the logger's performance
 * report. Tests that read the report close the timer's scope first, so that its destructor has run
 * before the report is printed and parsed. The logger is shared by the whole process, so these
 * tests each use a timer name of their own.
 */
#include "src/diagnostics/Logger.h"
#include "src/diagnostics/RoundedMicros.h"
#include "src/diagnostics/Timer.h"
#include "TestSupport.h"

#include <thread>

namespace zel5 {
namespace {

using namespace std::chrono_literals;

// 2500 ns giving 3 tells this rounding apart from half-to-even, which would give 2.
TEST(RoundedMicros, HalvesRoundAwayFromZero) {
    const struct {
        std::chrono::nanoseconds in;
        uint64_t out;
    } cases[] = {
        {0ns, 0},    {499ns, 0},  {500ns, 1},        {1499ns, 1},   {1500ns, 2},
        {2499ns, 2}, {2500ns, 3}, {1000000ns, 1000}, {3s, 3000000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(roundedMicros(c.in), c.out) << c.in.count() << " ns";
}

/// Row of name in a report printed now: {total, calls}, {0, 0} when there is none.
std::pair<uint64_t, int> reported(const std::string& name) {
    testing::internal::CaptureStdout();
    Logger::getLogger()->PrintPerf();
    const std::vector<std::string> row = test::reportRow(testing::internal::GetCapturedStdout(), name);
    // A row splits into name, percent, total, time per call and calls, so total is word 2 and
    // calls word 4; name must hold no spaces.
    if (row.size() != 5)
        return {0, 0};
    return {std::stoull(row[2]), std::stoi(row[4])};
}

// Runs without TNR_TRACE.
TEST(TimerUntraced, DisabledTimerMeasuresNothingAndRecordsNothing) {
    if (traceOn(TRACE_PERF))
        GTEST_SKIP() << "needs TNR_TRACE without perf";
    const std::string name = test::uniqueName("disabled");
    {
        Timer t(name);
        std::this_thread::sleep_for(2ms);
        t.stop();
        EXPECT_EQ(t.execTime(), 0u);
        t.print();
    }
    EXPECT_EQ(reported(name).second, 0);
}

TEST(TimerUntraced, ForcedTimerRecords) {
    const std::string name = test::uniqueName("forced");
    {
        // Neither stop nor print is called: leaving the scope has to record the time.
        Timer t(name, true);
        std::this_thread::sleep_for(1ms);
    }
    const auto [total, calls] = reported(name);
    EXPECT_EQ(calls, 1);
    EXPECT_GE(total, 1000u);
}

using test::TracePerf;

TEST_F(TracePerf, StopKeepsFirstEndTime) {
    Timer t(test::uniqueName("stop"));
    std::this_thread::sleep_for(1ms);
    t.stop();
    const uint64_t first = t.execTime();
    // Had the second stop moved the end time, execTime would grow by about 3000 or more.
    std::this_thread::sleep_for(3ms);
    t.stop();
    EXPECT_GE(first, 1000u);
    EXPECT_EQ(t.execTime(), first);
}

TEST_F(TracePerf, PrintThenDestroyRecordsOnce) {
    const std::string name = test::uniqueName("once");
    uint64_t measured = 0;
    {
        Timer t(name);
        std::this_thread::sleep_for(1ms);
        t.print();
        measured = t.execTime();
        t.print();
    }
    const auto [total, calls] = reported(name);
    EXPECT_EQ(calls, 1);
    // Equality shows that the second print and the destructor added no time to the row.
    EXPECT_EQ(total, measured);
}

TEST_F(TracePerf, TimersOfOneNameShareARow) {
    const std::string name = test::uniqueName("shared");
    { Timer a(name); }
    { Timer b(name); }
    EXPECT_EQ(reported(name).second, 2);
}

} // namespace
} // namespace zel5
