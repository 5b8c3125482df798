#include "InputStream.h"

#include "CliError.h"
#include "StopSignal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zel5::cli {

namespace {

constexpr size_t BUFFER_BYTES = size_t(1) << 20;
/// How long a read waits on a pipe before it looks for a stop request.
constexpr int WAIT_STEP_MS = 50;

} // namespace

/// \brief Opens the file (or takes standard input).
InputStream::InputStream(const std::string& path) : mName(path == "-" ? "standard input" : path) {
    if (path == "-") {
        mFd = STDIN_FILENO;
    } else {
        mFd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (mFd < 0)
            throw CliError(EXIT_IO, "cannot open " + path + ": " + std::strerror(errno));
        mOwned = true;
    }
    struct stat st {};
    if (fstat(mFd, &st) != 0) {
        mWaits = true;
    } else if (S_ISREG(st.st_mode)) {
        mSize = static_cast<uint64_t>(st.st_size);
    } else if (S_ISDIR(st.st_mode)) {
        if (mOwned)
            ::close(mFd);
        throw CliError(EXIT_IO, "cannot read " + mName + ": it is a directory");
    } else {
        mWaits = !S_ISBLK(st.st_mode);
    }
    // A small file needs no more buffer than its bytes (and the peek beyond them).
    mCapacity = mSize ? std::clamp<uint64_t>(*mSize + 16, 4096, BUFFER_BYTES) : BUFFER_BYTES;
    mBuffer = std::make_unique_for_overwrite<uint8_t[]>(mCapacity);
}

InputStream::~InputStream() {
    if (mOwned)
        ::close(mFd);
}

void InputStream::failRead() { throw CliError(EXIT_IO, "cannot read " + mName + ": " + std::strerror(errno)); }

/// \brief Adds bytes after the buffered ones (moved to the front first).
/// \return false at the end of the data, or when a stop was asked for while waiting
bool InputStream::fill() {
    if (mEnded)
        return false;
    if (mBegin > 0) {
        std::memmove(mBuffer.get(), mBuffer.get() + mBegin, mEnd - mBegin);
        mEnd -= mBegin;
        mBegin = 0;
    }
    for (;;) {
        if (mWaits) {
            pollfd p{mFd, POLLIN, 0};
            const int ready = ::poll(&p, 1, WAIT_STEP_MS);
            if (stopRequested()) {
                mInterrupted = true;
                mEnded = true;
                return false;
            }
            if (ready == 0 || (ready < 0 && errno == EINTR))
                continue;
        }
        const ssize_t got = ::read(mFd, mBuffer.get() + mEnd, mCapacity - mEnd);
        if (got > 0) {
            mEnd += static_cast<size_t>(got);
            return true;
        }
        if (got == 0) {
            mEnded = true;
            return false;
        }
        if (errno == EINTR || errno == EAGAIN)
            continue;
        failRead();
    }
}

size_t InputStream::read(std::span<uint8_t> buffer) {
    size_t done = 0;
    while (done < buffer.size()) {
        if (mBegin == mEnd && !fill())
            break;
        const size_t n = std::min(buffer.size() - done, mEnd - mBegin);
        std::memcpy(buffer.data() + done, mBuffer.get() + mBegin, n);
        mBegin += n;
        done += n;
    }
    mPosition += done;
    return done;
}

bool InputStream::readLine(std::string& line, size_t maxLength, bool& tooLong) {
    line.clear();
    tooLong = false;
    if (mBegin == mEnd && !fill())
        return false;
    for (;;) {
        const uint8_t* start = mBuffer.get() + mBegin;
        const size_t avail = std::min(mEnd - mBegin, maxLength - line.size() + 1);
        const auto* newline = static_cast<const uint8_t*>(std::memchr(start, '\n', avail));
        const size_t take = newline ? size_t(newline - start) : avail;
        if (line.size() + take > maxLength) {
            // maxLength bytes without a line break: stop after them.
            const size_t keep = maxLength - line.size();
            line.append(reinterpret_cast<const char*>(start), keep);
            mBegin += keep;
            mPosition += keep;
            tooLong = true;
            return true;
        }
        line.append(reinterpret_cast<const char*>(start), take);
        mBegin += take;
        mPosition += take;
        if (newline) {
            ++mBegin; // the line break is consumed
            ++mPosition;
            return true;
        }
        if (mBegin == mEnd && !fill())
            return true; // the data ends without a line break
    }
}

size_t InputStream::peek(std::span<uint8_t> buffer) {
    const size_t want = std::min<size_t>(buffer.size(), 16);
    while (mEnd - mBegin < want && fill()) {
    }
    const size_t n = std::min(want, mEnd - mBegin);
    std::copy_n(mBuffer.get() + mBegin, n, buffer.begin());
    return n;
}

std::optional<uint64_t> InputStream::remaining() const {
    if (!mSize)
        return std::nullopt;
    // A file that grew after opening can be read past the noted size; the comparison keeps the
    // unsigned difference from wrapping.
    return *mSize > mPosition ? *mSize - mPosition : 0;
}

} // namespace zel5::cli
