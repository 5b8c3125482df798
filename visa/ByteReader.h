#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace zel5::container {

/// Reads little-endian integers from a fixed span. Every read checks the
/// remaining length first and fails (returning false, position unchanged)
/// rather than touching a byte outside the span.
class ByteReader {
public:
    explicit ByteReader(std::span<const uint8_t> bytes, size_t pos = 0)
        : mBytes(bytes), mPos(pos <= bytes.size() ? pos : bytes.size()) {}

    size_t pos() const { return mPos; }
    size_t remaining() const { return mBytes.size() - mPos; }

    bool u8(uint8_t& v) {
        if (remaining() < 1)
            return false;
        v = mBytes[mPos++];
        return true;
    }
    bool u16(uint16_t& v) {
        if (remaining() < 2)
            return false;
        v = static_cast<uint16_t>(mBytes[mPos] | (mBytes[mPos + 1] << 8));
        mPos += 2;
        return true;
    }
    bool i16(int16_t& v) {
        uint16_t u = 0;
        if (!u16(u))
            return false;
        v = static_cast<int16_t>(u);
        return true;
    }
    bool u32(uint32_t& v) {
        if (remaining() < 4)
            return false;
        v = static_cast<uint32_t>(mBytes[mPos]) | static_cast<uint32_t>(mBytes[mPos + 1]) << 8 |
            static_cast<uint32_t>(mBytes[mPos + 2]) << 16 | static_cast<uint32_t>(mBytes[mPos + 3]) << 24;
        mPos += 4;
        return true;
    }
    /// n bytes as text (no terminator expected).
    bool text(size_t n, std::string_view& s) {
        if (remaining() < n)
            return false;
        s = std::string_view(reinterpret_cast<const char*>(mBytes.data() + mPos), n);
        mPos += n;
        return true;
    }
    /// Text up to a zero byte, which is consumed; fails when no terminator is left.
    bool cstring(std::string_view& s) {
        for (size_t i = mPos; i < mBytes.size(); ++i) {
            if (mBytes[i] == 0) {
                s = std::string_view(reinterpret_cast<const char*>(mBytes.data() + mPos), i - mPos);
                mPos = i + 1;
                return true;
            }
        }
        return false;
    }
    bool skip(size_t n) {
        if (remaining() < n)
            return false;
        mPos += n;
        return true;
    }

private:
    std::span<const uint8_t> mBytes;
    size_t mPos;
};

} // namespace zel5::container
