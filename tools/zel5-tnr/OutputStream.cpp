/*
 * Writes bytes through a buffered stdio stream and turns errors into exceptions. After the first
 * failure write() and flush() return silently, so one fault is reported once.
 */
#include "OutputStream.h"

#include "CliError.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zel5::cli {

/// \brief Opens the destination with a large write buffer.
OutputStream::OutputStream(const std::string& path, int stdoutFd) : mName(path == "-" ? "standard output" : path) {
    if (path == "-") {
        // Works on a duplicate, so the fclose in the destructor leaves the caller's descriptor
        // open.
        const int fd = dup(stdoutFd);
        mFile = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    } else {
        mFile = std::fopen(path.c_str(), "wb");
    }
    if (!mFile)
        throw CliError(EXIT_IO, "cannot write " + mName + ": " + std::strerror(errno));
    // Must come before the first write to the stream; the buffer holds 1 MiB.
    std::setvbuf(mFile, nullptr, _IOFBF, 1 << 20);
}

OutputStream::~OutputStream() { std::fclose(mFile); }

void OutputStream::fail() {
    mFailed = true;
    throw CliError(EXIT_IO, "cannot write " + mName + ": " + std::strerror(errno));
}

void OutputStream::write(std::span<const uint8_t> bytes) {
    if (mFailed)
        return;
    if (std::fwrite(bytes.data(), 1, bytes.size(), mFile) != bytes.size())
        fail();
}

void OutputStream::write(const std::string& text) {
    write(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

void OutputStream::flush() {
    if (mFailed)
        return;
    // Errors of data still in the buffer surface here.
    if (std::fflush(mFile) != 0)
        fail();
}

} // namespace zel5::cli
