#pragma once

// The input of a script-driven fuzz target read as bytes, words and texts;
// an exhausted input reads as zeros (and empty texts).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace zel5::fuzz {

class Script {
public:
    explicit Script(std::span<const uint8_t> bytes) : bytes(bytes) {}
    bool more() const { return pos < bytes.size(); }
    uint8_t byte() { return pos < bytes.size() ? bytes[pos++] : 0; }
    int32_t word() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            v = (v << 8) | byte();
        }
        return static_cast<int32_t>(v);
    }
    /// Up to maxBytes of the input as text, the length read first.
    std::string text(size_t maxBytes) {
        const size_t n = std::min<size_t>(byte(), maxBytes);
        std::string t;
        for (size_t i = 0; i < n && more(); ++i) {
            t.push_back(static_cast<char>(byte()));
        }
        return t;
    }

private:
    std::span<const uint8_t> bytes;
    size_t pos = 0;
};

} // namespace zel5::fuzz
