// The log callback, in a program of its own since the library's start-up
// lines come once per process: with a callback every line goes to it and
// nothing to standard output; without one, the lines are on standard output.
#include "CApiSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>

namespace zel5::capi::test {
namespace {

struct Lines {
    std::mutex lock;
    std::vector<std::pair<int, std::string>> lines;
    bool has(int level, const std::string& part) {
        std::lock_guard<std::mutex> g(lock);
        for (const auto& [l, text] : lines)
            if (l == level && text.find(part) != std::string::npos)
                return true;
        return false;
    }
};

void collect(void* user, int level, const char* line) {
    auto* lines = static_cast<Lines*>(user);
    std::lock_guard<std::mutex> g(lines->lock);
    lines->lines.emplace_back(level, line);
}

/// Standard output into a file for the scope.
class CapturedStdout {
public:
    CapturedStdout() : path(testing::TempDir() + "zel5-capi-stdout-" + std::to_string(::getpid())) {
        std::fflush(stdout);
        saved = dup(STDOUT_FILENO);
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, STDOUT_FILENO);
        close(fd);
    }
    ~CapturedStdout() {
        restore();
        std::remove(path.c_str());
    }
    std::string text() {
        restore();
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    void restore() {
        if (saved >= 0) {
            std::fflush(stdout);
            dup2(saved, STDOUT_FILENO);
            close(saved);
            saved = -1;
        }
    }
    std::string path;
    int saved = -1;
};

TEST(LogCallback, TakesEveryLineAndStandardOutputGetsNone) {
    Lines lines;
    std::string captured;
    {
        CapturedStdout out;
        zel5_set_log_callback(&collect, &lines);
        Handle d = makeHandle();
        Frame in = noisyFrame(64, 32, 1);
        Frame result(64, 32);
        zel5_frame i = in.view();
        zel5_frame o = result.view();
        ASSERT_EQ(zel5_denoiser_process(d.get(), &i, &o), ZEL5_OK);
        ASSERT_EQ(zel5_denoiser_process(d.get(), &i, &o), ZEL5_OK);
        EXPECT_EQ(zel5_denoiser_set(d.get(), "bc.coefs", "1"), ZEL5_EKEY);
        // A value with a line break is quoted with it escaped.
        EXPECT_EQ(zel5_denoiser_set(d.get(), "spatial", "on\noff"), ZEL5_EVALUE);
        // Wider than the device: the runtime's CM-ERROR line, whose text ends in a line break of its own.
        Frame wide(32768, 2);
        zel5_frame w = wide.view();
        EXPECT_EQ(zel5_denoiser_process(d.get(), &w, &w), ZEL5_ESIZE);
        captured = out.text();
    }
    EXPECT_EQ(captured, "");
    EXPECT_TRUE(lines.has(ZEL5_LOG_INFO, "no log setting"));
    EXPECT_TRUE(lines.has(ZEL5_LOG_INFO, "No GPU"));
    EXPECT_TRUE(lines.has(ZEL5_LOG_WARNING, "zel5_denoiser_set refused: unknown key 'bc.coefs'"));
    EXPECT_TRUE(lines.has(ZEL5_LOG_ERROR, "CM-ERROR"));
    EXPECT_TRUE(lines.has(ZEL5_LOG_WARNING, "spatial: 'on\\x0aoff' is not on or off"));
    for (const auto& [level, text] : lines.lines)
        EXPECT_EQ(text.find('\n'), std::string::npos) << "one line per call: " << text;

    // Without the callback the lines are the library's own again: on standard output.
    CapturedStdout out;
    zel5_set_log_callback(nullptr, nullptr);
    Handle d = makeHandle();
    EXPECT_EQ(zel5_denoiser_set(d.get(), "preset", "none"), ZEL5_EVALUE);
    EXPECT_EQ(out.text(),
              "zel5_denoiser_set refused: preset: 'none' is not one of auto, stage-defaults, recommended\n");
}

} // namespace
} // namespace zel5::capi::test
