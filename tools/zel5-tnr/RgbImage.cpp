/*
 * Holds a packed RGB picture with clipped drawing and PNG input and output through libspng.
 * Drawing goes through set or at, which address three bytes per pixel in mPixels. The PNG
 * functions chain their libspng calls on one error code, so the first failure skips the rest and
 * is turned into a CliError at a single place.
 */
#include "RgbImage.h"

#include "CliError.h"

#include <spng.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace zel5::cli {

namespace {

struct CtxFree {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
struct FileClose {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

} // namespace

RgbImage::RgbImage(int width, int height, uint32_t fill)
    : mWidth(width), mHeight(height), mPixels(size_t(width) * size_t(height) * 3) {
    fillRect(0, 0, width, height, fill);
}

// The top byte of rgb is ignored: 0x102030 stores 0x10, 0x20, 0x30.
void RgbImage::set(int x, int y, uint32_t rgb) {
    if (x < 0 || y < 0 || x >= mWidth || y >= mHeight)
        return;
    uint8_t* p = at(x, y);
    p[0] = uint8_t(rgb >> 16);
    p[1] = uint8_t(rgb >> 8);
    p[2] = uint8_t(rgb);
}

void RgbImage::fillRect(int x, int y, int w, int h, uint32_t rgb) {
    // Clipping first keeps the loops short for large rectangles: x = -2 with w = 5 fills columns 0
    // to 2. A rectangle fully outside leaves the loops empty.
    const int x0 = std::max(x, 0), y0 = std::max(y, 0);
    const int x1 = std::min(x + w, mWidth), y1 = std::min(y + h, mHeight);
    for (int j = y0; j < y1; ++j)
        for (int i = x0; i < x1; ++i)
            set(i, j, rgb);
}

void RgbImage::paste(const RgbImage& src, int x, int y) {
    for (int j = 0; j < src.height(); ++j) {
        const int ty = y + j;
        if (ty < 0 || ty >= mHeight)
            continue;
        // With x = -3, source column 3 is the first to land, in column 0. The test must come
        // before at, which does no bounds check.
        for (int i = 0; i < src.width(); ++i) {
            const int tx = x + i;
            if (tx >= 0 && tx < mWidth)
                std::copy_n(src.at(i, j), 3, at(tx, ty));
        }
    }
}

/// \brief Encodes with libspng straight into the file.
void RgbImage::savePng(const std::string& path) const {
    std::unique_ptr<std::FILE, FileClose> file(std::fopen(path.c_str(), "wb"));
    if (!file)
        throw CliError(EXIT_IO, "cannot write " + path + ": " + std::strerror(errno));
    // Declared after file, so that on a throw the context is freed before the FILE it writes to is
    // closed.
    std::unique_ptr<spng_ctx, CtxFree> ctx(spng_ctx_new(SPNG_CTX_ENCODER));
    spng_ihdr ihdr{};
    ihdr.width = uint32_t(mWidth);
    ihdr.height = uint32_t(mHeight);
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
    int err = spng_set_png_file(ctx.get(), file.get());
    if (!err)
        err = spng_set_ihdr(ctx.get(), &ihdr);
    if (!err)
        err = spng_encode_image(ctx.get(), mPixels.data(), mPixels.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    if (err)
        throw CliError(EXIT_IO, "cannot write " + path + ": " + spng_strerror(err));
    // The context goes first because it still refers to the file. The explicit fclose then reports
    // errors from flushing buffered data, which the deleter would drop; release keeps the deleter
    // from closing the file twice.
    ctx.reset();
    if (std::fclose(file.release()) != 0)
        throw CliError(EXIT_IO, "cannot write " + path + ": " + std::strerror(errno));
}

RgbImage RgbImage::loadPng(const std::string& path) {
    std::unique_ptr<std::FILE, FileClose> file(std::fopen(path.c_str(), "rb"));
    if (!file)
        throw CliError(EXIT_IO, "cannot open " + path + ": " + std::strerror(errno));
    std::unique_ptr<spng_ctx, CtxFree> ctx(spng_ctx_new(0));
    spng_ihdr ihdr{};
    size_t size = 0;
    int err = spng_set_png_file(ctx.get(), file.get());
    if (!err)
        err = spng_get_ihdr(ctx.get(), &ihdr);
    if (!err)
        err = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGB8, &size);
    RgbImage image;
    if (!err) {
        image = RgbImage(int(ihdr.width), int(ihdr.height));
        // The decoder writes size bytes into mPixels, so the buffer of width x height x 3 bytes
        // must match exactly before decoding starts.
        if (size != image.mPixels.size())
            err = SPNG_EOVERFLOW;
        else
            err = spng_decode_image(ctx.get(), image.mPixels.data(), size, SPNG_FMT_RGB8, SPNG_DECODE_TRNS);
    }
    if (err)
        throw CliError(EXIT_BAD_INPUT, path + ": cannot decode PNG: " + spng_strerror(err));
    return image;
}

} // namespace zel5::cli
