#include "Frame.h"

#include <algorithm>
#include <cassert>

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

} // namespace zel5::cli
