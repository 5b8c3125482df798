/*
 * Checks openDiagnosticsFile against real files under /tmp: how it appends, truncates and sets
 * permissions, what it refuses to open, and which flags its descriptor carries. The fixture hands
 * out per-process paths and removes them after each test.
 */
#include "src/diagnostics/SafeFile.h"
#include "TestSupport.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>

namespace zel5 {
namespace {

class SafeFile : public testing::Test {
protected:
    void TearDown() override {
        for (const std::string& p : cleanup)
            std::remove(p.c_str());
    }
    std::string tmpPath(const std::string& stem) {
        std::string p = "/tmp/" + test::uniqueName(stem);
        // A file left by an earlier run with the same process id would spoil the append and mode
        // checks.
        std::remove(p.c_str());
        cleanup.push_back(p);
        return p;
    }
    // Takes over fd and closes it. A failed ASSERT here leaves just this helper, not the calling
    // test.
    static void put(int fd, const std::string& s) {
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(writeAll(fd, std::as_bytes(std::span(s.data(), s.size()))));
        ::close(fd);
    }
    std::vector<std::string> cleanup;
};

TEST_F(SafeFile, AppendsOrTruncates) {
    const std::string path = tmpPath("modes");
    // The umask belongs to the whole process, so it is fixed for the one creating call and then
    // restored.
    const mode_t old = ::umask(022);
    put(openDiagnosticsFile(path, true), "ab");
    ::umask(old);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u); // 0666 less the umask

    put(openDiagnosticsFile(path, true), "cd");
    EXPECT_EQ(test::readFile(path), "abcd");
    put(openDiagnosticsFile(path, false), "e");
    EXPECT_EQ(test::readFile(path), "e");
}

TEST_F(SafeFile, RefusesSymlinkAndFifo) {
    const std::string target = tmpPath("target");
    test::writeFile(target, "keep");
    const std::string link = tmpPath("link");
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    for (bool append : {true, false}) {
        // Cleared so that a value from an earlier call cannot satisfy the check.
        errno = 0;
        EXPECT_EQ(openDiagnosticsFile(link, append), -1);
        EXPECT_EQ(errno, ELOOP);
    }
    EXPECT_EQ(test::readFile(target), "keep");

    // Opening a FIFO for writing would wait for a reader forever.
    const std::string fifo = tmpPath("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    errno = 0;
    EXPECT_EQ(openDiagnosticsFile(fifo, true), -1);
    // ENXIO is what POSIX gives a non-blocking write-only open of a FIFO without a reader.
    EXPECT_TRUE(errno == EINVAL || errno == ENXIO) << errno;
}

TEST_F(SafeFile, DescriptorIsBlockingAndCloseOnExec) {
    const std::string path = tmpPath("flags");
    const int fd = openDiagnosticsFile(path, true);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    ::close(fd);
}

} // namespace
} // namespace zel5
