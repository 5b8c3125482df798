#pragma once

#include "RgbImage.h"

#include <cstdint>
#include <vector>

namespace zel5::cli {

/// A full-resolution (4:4:4) limited-range Y, U, V picture that scenes are cut from.
struct SourceImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> y, u, v;

    SourceImage() = default;
    SourceImage(int w, int h) : width(w), height(h), y(size_t(w) * h), u(y.size(), 128), v(y.size(), 128) {}

    static SourceImage fromRgb(const RgbImage& rgb);
    /// The rectangle at (x, y) of size w x h (must lie inside).
    SourceImage crop(int x, int y, int w, int h) const;
};

} // namespace zel5::cli
