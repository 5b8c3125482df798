#include "Frame.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace zel5::cli {

/// \brief A black-luma, grey-chroma frame (zero luma, 128 chroma).
Frame::Frame(int width, int height) : mWidth(width), mHeight(height), mBytes(byteSize(width, height), 0) {
    std::fill(mBytes.begin() + static_cast<std::ptrdiff_t>(lumaSize()), mBytes.end(), uint8_t{128});
}

/// \brief Interleaves the two planar chroma planes into NV12 pairs.
void i420ToNv12(std::span<const uint8_t> i420, Frame& frame) {
    assert(i420.size() == frame.bytes().size());
    const size_t lumaBytes = frame.luma().size();
    const size_t planeBytes = frame.chroma().size() / 2;
    std::copy_n(i420.begin(), lumaBytes, frame.luma().begin());
    const uint8_t* u = i420.data() + lumaBytes;
    const uint8_t* v = u + planeBytes;
    uint8_t* uv = frame.chroma().data();
    for (size_t i = 0; i < planeBytes; ++i) {
        uv[2 * i] = u[i];
        uv[2 * i + 1] = v[i];
    }
}

/// \brief Splits the NV12 chroma pairs into planar U and V.
void nv12ToI420(const Frame& frame, std::span<uint8_t> out) {
    assert(out.size() == frame.bytes().size());
    const size_t lumaBytes = frame.luma().size();
    const size_t planeBytes = frame.chroma().size() / 2;
    std::copy(frame.luma().begin(), frame.luma().end(), out.begin());
    uint8_t* u = out.data() + lumaBytes;
    uint8_t* v = u + planeBytes;
    const uint8_t* uv = frame.chroma().data();
    for (size_t i = 0; i < planeBytes; ++i) {
        u[i] = uv[2 * i];
        v[i] = uv[2 * i + 1];
    }
}

/// \brief Copies the luma rows with their last byte repeated (odd width) and
/// the last row repeated (odd height); the chroma plane is the same bytes.
void padToEven(const Frame& frame, Frame& padded) {
    const int w = frame.width(), h = frame.height();
    const int pw = w + (w & 1), ph = h + (h & 1);
    if (padded.width() != pw || padded.height() != ph)
        padded = Frame(pw, ph);
    const uint8_t* src = frame.luma().data();
    uint8_t* dst = padded.luma().data();
    for (int y = 0; y < ph; ++y) {
        const uint8_t* row = src + size_t(std::min(y, h - 1)) * size_t(w);
        uint8_t* out = dst + size_t(y) * size_t(pw);
        std::memcpy(out, row, size_t(w));
        if (pw > w)
            out[w] = row[w - 1];
    }
    std::copy(frame.chroma().begin(), frame.chroma().end(), padded.chroma().begin());
}

void cropTo(const Frame& padded, int width, int height, Frame& frame) {
    assert(padded.chromaWidth() == (width + 1) / 2 && padded.chromaHeight() == (height + 1) / 2);
    if (frame.width() != width || frame.height() != height)
        frame = Frame(width, height);
    for (int y = 0; y < height; ++y)
        std::memcpy(frame.luma().data() + size_t(y) * size_t(width),
                    padded.luma().data() + size_t(y) * size_t(padded.width()), size_t(width));
    std::copy(padded.chroma().begin(), padded.chroma().end(), frame.chroma().begin());
}

} // namespace zel5::cli
