#pragma once

// Helpers for the diagnostics tests: unique names under /tmp, whole-file
// reads, the text of the performance report and a child-process runner.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace zel5::test {

/// A dump name no other test process uses at the same time.
inline std::string uniqueName(const std::string& stem) {
    return "zel5_test_" + stem + "_" + std::to_string(::getpid());
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// The bytes of path from offset on (a log other processes keep appending to
/// can be far larger than what a test looks at).
inline std::string readFileFrom(const std::string& path, std::streamoff offset) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(offset);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

inline std::vector<std::string> splitWords(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

/// Words of the report row whose name is name (empty when there is none).
inline std::vector<std::string> reportRow(const std::string& report, const std::string& name) {
    for (const std::string& line : splitLines(report)) {
        std::vector<std::string> words = splitWords(line);
        if (!words.empty() && words[0] == name)
            return words;
    }
    return {};
}

/// True when TNR_TRACE holds value (nullptr: unset). Tests that need a
/// particular mask run in their own ctest entry with that environment.
inline bool traceEnvIs(const char* value) {
    const char* v = std::getenv("TNR_TRACE");
    return value == nullptr ? v == nullptr : (v != nullptr && std::strcmp(v, value) == 0);
}

/// Fixture of tests that need TNR_TRACE to hold Value; they are skipped elsewhere.
template <const char* Value> class TraceEnvTest : public testing::Test {
protected:
    void SetUp() override {
        if (!traceEnvIs(Value))
            GTEST_SKIP() << "runs with TNR_TRACE=" << Value << " (its own ctest entry)";
    }
};

inline constexpr char TRACE_PERF_VALUE[] = "perf";
inline constexpr char TRACE_KERNEL_VALUE[] = "kernel";
inline constexpr char TRACE_TXT_VALUE[] = "txt";

/// Each of these suites runs in a ctest entry of its own with that TNR_TRACE.
class TracePerf : public TraceEnvTest<TRACE_PERF_VALUE> {};
class TraceKernel : public TraceEnvTest<TRACE_KERNEL_VALUE> {};
class TraceTxt : public TraceEnvTest<TRACE_TXT_VALUE> {};

/// Output and exit status of a program run with TNR_TRACE set to trace (nullptr: unset).
struct ChildResult {
    std::string out;
    int status = -1;
};

inline ChildResult runWithTrace(const std::string& program, const char* trace, const std::string& arg) {
    ChildResult result;
    int fds[2];
    if (::pipe(fds) != 0)
        return result;
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        ::close(fds[0]);
        ::close(fds[1]);
        if (trace)
            ::setenv("TNR_TRACE", trace, 1);
        else
            ::unsetenv("TNR_TRACE");
        ::execl(program.c_str(), program.c_str(), arg.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
        result.out.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

} // namespace zel5::test
