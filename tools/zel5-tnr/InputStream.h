#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace zel5::cli {

/// A byte source: a file, or standard input for the name "-". Read errors
/// raise CliError(EXIT_IO) naming the source. A pipe or terminal is waited on
/// in short steps, so that a stop signal (StopSignal.h) ends the wait: the
/// data then ends where it was.
class InputStream {
public:
    /// Opens path ("-" is standard input); CliError(EXIT_IO) when it cannot be opened.
    explicit InputStream(const std::string& path);
    ~InputStream();
    InputStream(const InputStream&) = delete;
    InputStream& operator=(const InputStream&) = delete;

    const std::string& name() const { return mName; }
    /// Reads up to buffer.size() bytes, fewer only at the end of the data.
    size_t read(std::span<uint8_t> buffer);
    /// Reads one line without its '\n'. Returns false at the end of the data
    /// before any byte; sets tooLong (and stops) when maxLength bytes pass without '\n'.
    bool readLine(std::string& line, size_t maxLength, bool& tooLong);
    /// Looks at the next bytes without consuming them (at most 16).
    size_t peek(std::span<uint8_t> buffer);
    /// Bytes between the read position and the end, for regular files.
    std::optional<uint64_t> remaining() const;
    /// Bytes consumed so far.
    uint64_t position() const { return mPosition; }
    /// Whether the data ended because a stop was asked for.
    bool interrupted() const { return mInterrupted; }

private:
    bool fill();
    void failRead();

    std::string mName;
    int mFd = -1;
    bool mOwned = false;
    bool mWaits = false; ///< a pipe, terminal or socket: waited on in steps
    std::optional<uint64_t> mSize;
    uint64_t mPosition = 0;
    std::unique_ptr<uint8_t[]> mBuffer;
    size_t mCapacity = 0;
    size_t mBegin = 0;
    size_t mEnd = 0;
    bool mEnded = false;
    bool mInterrupted = false;
};

} // namespace zel5::cli
