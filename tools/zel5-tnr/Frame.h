#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zel5::cli {

/// One NV12 frame: width x height luma bytes, then chromaHeight() rows of
/// chromaWidth() interleaved U,V pairs, rows packed. Chroma covers 2 x 2 luma
/// pixels, so an odd side has one chroma sample more than half of it (the
/// last one covers a single column or row), as in 4:2:0 files of odd sizes.
class Frame {
public:
    Frame() = default;
    Frame(int width, int height);

    int width() const { return mWidth; }
    int height() const { return mHeight; }
    int chromaWidth() const { return (mWidth + 1) / 2; }
    int chromaHeight() const { return (mHeight + 1) / 2; }
    /// Bytes of one chroma row (U,V pairs).
    size_t chromaStride() const { return size_t(chromaWidth()) * 2; }
    bool empty() const { return mBytes.empty(); }

    std::span<uint8_t> bytes() { return mBytes; }
    std::span<const uint8_t> bytes() const { return mBytes; }
    std::span<uint8_t> luma() { return bytes().first(lumaSize()); }
    std::span<const uint8_t> luma() const { return bytes().first(lumaSize()); }
    std::span<uint8_t> chroma() { return bytes().subspan(lumaSize()); }
    std::span<const uint8_t> chroma() const { return bytes().subspan(lumaSize()); }

    /// Bytes of an NV12 (or I420) frame of this size.
    static size_t byteSize(int width, int height) {
        return size_t(width) * size_t(height) + 2 * size_t((width + 1) / 2) * size_t((height + 1) / 2);
    }

private:
    size_t lumaSize() const { return size_t(mWidth) * size_t(mHeight); }

    int mWidth = 0;
    int mHeight = 0;
    std::vector<uint8_t> mBytes;
};

/// Planar I420 (Y, then U plane, then V plane) into an NV12 frame of the same size.
void i420ToNv12(std::span<const uint8_t> i420, Frame& frame);
/// NV12 frame into planar I420; out holds Frame::byteSize bytes.
void nv12ToI420(const Frame& frame, std::span<uint8_t> out);

} // namespace zel5::cli
