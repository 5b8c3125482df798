#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zel5::cli {

/// An 8-bit RGB picture, rows packed.
class RgbImage {
public:
    RgbImage() = default;
    RgbImage(int width, int height, uint32_t fill = 0);

    int width() const { return mWidth; }
    int height() const { return mHeight; }
    const std::vector<uint8_t>& pixels() const { return mPixels; }
    uint8_t* at(int x, int y) { return &mPixels[(size_t(y) * size_t(mWidth) + size_t(x)) * 3]; }
    const uint8_t* at(int x, int y) const { return &mPixels[(size_t(y) * size_t(mWidth) + size_t(x)) * 3]; }
    /// Sets a pixel from 0xRRGGBB; positions outside the picture are ignored.
    void set(int x, int y, uint32_t rgb);
    void fillRect(int x, int y, int w, int h, uint32_t rgb);
    /// Copies src with its top-left corner at (x, y), clipped to this picture.
    void paste(const RgbImage& src, int x, int y);

    /// Writes a PNG file; CliError(EXIT_IO) on failure.
    void savePng(const std::string& path) const;
    /// Reads a PNG file (any colour type, converted to 8-bit RGB); CliError on failure.
    static RgbImage loadPng(const std::string& path);

private:
    int mWidth = 0;
    int mHeight = 0;
    std::vector<uint8_t> mPixels;
};

} // namespace zel5::cli
