#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

namespace zel5::cli {

/// A byte sink: a file, or the process's video output for the name "-".
/// Write errors raise CliError(EXIT_IO) naming the destination.
class OutputStream {
public:
    /// Opens (creates or truncates) path; "-" writes to stdoutFd.
    OutputStream(const std::string& path, int stdoutFd);
    ~OutputStream();
    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;

    const std::string& name() const { return mName; }
    void write(std::span<const uint8_t> bytes);
    void write(const std::string& text);
    /// Pushes buffered bytes to the file; CliError(EXIT_IO) on failure.
    void flush();

private:
    void fail();

    std::string mName;
    std::FILE* mFile = nullptr;
    bool mFailed = false;
};

} // namespace zel5::cli
