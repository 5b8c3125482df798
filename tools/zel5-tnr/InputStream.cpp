#include "InputStream.h"

#include "CliError.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zel5::cli {

/// \brief Opens the file (or takes standard input) with a large read buffer.
InputStream::InputStream(const std::string& path) : mName(path == "-" ? "standard input" : path) {
    if (path == "-") {
        mFile = stdin;
    } else {
        mFile = std::fopen(path.c_str(), "rb");
        if (!mFile)
            throw CliError(EXIT_IO, "cannot open " + path + ": " + std::strerror(errno));
        mOwned = true;
    }
    std::setvbuf(mFile, nullptr, _IOFBF, 1 << 20);
    struct stat st {};
    if (fstat(fileno(mFile), &st) == 0 && S_ISREG(st.st_mode))
        mSize = static_cast<uint64_t>(st.st_size);
    else if (S_ISDIR(st.st_mode))
        throw CliError(EXIT_IO, "cannot read " + mName + ": it is a directory");
}

InputStream::~InputStream() {
    if (mOwned)
        std::fclose(mFile);
}

void InputStream::failRead() { throw CliError(EXIT_IO, "cannot read " + mName + ": " + std::strerror(errno)); }

size_t InputStream::read(std::span<uint8_t> buffer) {
    size_t done = 0;
    while (mPeekedCount > 0 && done < buffer.size()) {
        buffer[done++] = mPeeked[mPeekedStart++];
        --mPeekedCount;
    }
    if (done < buffer.size()) {
        done += std::fread(buffer.data() + done, 1, buffer.size() - done, mFile);
        if (done < buffer.size() && std::ferror(mFile))
            failRead();
    }
    mPosition += done;
    return done;
}

int InputStream::nextByte() {
    if (mPeekedCount > 0) {
        --mPeekedCount;
        ++mPosition;
        return mPeeked[mPeekedStart++];
    }
    const int c = std::fgetc(mFile);
    if (c == EOF) {
        if (std::ferror(mFile))
            failRead();
        return -1;
    }
    ++mPosition;
    return c;
}

bool InputStream::readLine(std::string& line, size_t maxLength, bool& tooLong) {
    line.clear();
    tooLong = false;
    int c = nextByte();
    if (c < 0)
        return false;
    while (c >= 0 && c != '\n') {
        if (line.size() == maxLength) {
            tooLong = true;
            return true;
        }
        line.push_back(static_cast<char>(c));
        c = nextByte();
    }
    return true;
}

size_t InputStream::peek(std::span<uint8_t> buffer) {
    const size_t want = std::min(buffer.size(), sizeof(mPeeked));
    if (mPeekedStart > 0) {
        std::memmove(mPeeked, mPeeked + mPeekedStart, mPeekedCount);
        mPeekedStart = 0;
    }
    while (mPeekedCount < want) {
        const size_t got = std::fread(mPeeked + mPeekedCount, 1, want - mPeekedCount, mFile);
        if (got == 0) {
            if (std::ferror(mFile))
                failRead();
            break;
        }
        mPeekedCount += got;
    }
    const size_t n = std::min(want, mPeekedCount);
    std::copy_n(mPeeked, n, buffer.begin());
    return n;
}

std::optional<uint64_t> InputStream::remaining() const {
    if (!mSize)
        return std::nullopt;
    return *mSize > mPosition ? *mSize - mPosition : 0;
}

} // namespace zel5::cli
