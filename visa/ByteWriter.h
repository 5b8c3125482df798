#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace zel5::container {

/// Appends little-endian integers and raw bytes to a growing buffer.
class ByteWriter {
public:
    void u8(uint8_t v) { mBytes.push_back(v); }
    void u16(uint16_t v) {
        u8(static_cast<uint8_t>(v));
        u8(static_cast<uint8_t>(v >> 8));
    }
    void u32(uint32_t v) {
        u16(static_cast<uint16_t>(v));
        u16(static_cast<uint16_t>(v >> 16));
    }
    void bytes(std::span<const uint8_t> data) { mBytes.insert(mBytes.end(), data.begin(), data.end()); }
    /// Text without a terminator.
    void text(std::string_view s) { mBytes.insert(mBytes.end(), s.begin(), s.end()); }
    /// Text followed by a zero byte.
    void cstring(std::string_view s) {
        text(s);
        u8(0);
    }

    size_t size() const { return mBytes.size(); }
    const std::vector<uint8_t>& data() const { return mBytes; }
    std::vector<uint8_t> take() { return std::move(mBytes); }

private:
    std::vector<uint8_t> mBytes;
};

} // namespace zel5::container
