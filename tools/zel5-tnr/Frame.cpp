#include "Frame.h"

#include <libyuv/convert.h>
#include <libyuv/convert_from.h>

#include <algorithm>
#include <cassert>

namespace zel5::cli {

/// \brief A black-luma, grey-chroma frame (zero luma, 128 chroma).
Frame::Frame(int width, int height) : mWidth(width), mHeight(height), mBytes(byteSize(width, height), 0) {
    std::fill(mBytes.begin() + static_cast<std::ptrdiff_t>(lumaSize()), mBytes.end(), uint8_t{128});
}

/// \brief Interleaves the two planar chroma planes into NV12 pairs (libyuv).
void i420ToNv12(std::span<const uint8_t> i420, Frame& frame) {
    assert(i420.size() == frame.bytes().size());
    const int w = frame.width();
    const int h = frame.height();
    const int cw = frame.chromaWidth();
    const uint8_t* u = i420.data() + frame.luma().size();
    const uint8_t* v = u + frame.chroma().size() / 2;
    libyuv::I420ToNV12(i420.data(), w, u, cw, v, cw, frame.luma().data(), w, frame.chroma().data(),
                       static_cast<int>(frame.chromaStride()), w, h);
}

/// \brief Splits the NV12 chroma pairs into planar U and V (libyuv).
void nv12ToI420(const Frame& frame, std::span<uint8_t> out) {
    assert(out.size() == frame.bytes().size());
    const int w = frame.width();
    const int h = frame.height();
    const int cw = frame.chromaWidth();
    uint8_t* u = out.data() + frame.luma().size();
    uint8_t* v = u + frame.chroma().size() / 2;
    libyuv::NV12ToI420(frame.luma().data(), w, frame.chroma().data(), static_cast<int>(frame.chromaStride()),
                       out.data(), w, u, cw, v, cw, w, h);
}

} // namespace zel5::cli
