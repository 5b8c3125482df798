#pragma once

// The bilinear sampler that the resize kernel reads its source through, and
// the kernel's coordinate and output conversions. The reference and the device
// form share the sampler: it defines what a sample is.
//
// Sampler precision (this device has no texture unit):
// - A normalised coordinate u on an axis of n texels has texel centres at
//   (i + 0.5) / n: the sample position is s = u * n - 0.5 (single precision),
//   rounded to the nearest 1/256 of a texel, like a texture unit's sub-texel
//   grid. This keeps samples that land within about 1/512 texel of a centre
//   exactly on it, so an identity resize returns its source.
// - Texels i0 = floor(s), i0 + 1 and rows likewise, each clamped to the edge.
// - Weights f = frac(s) in steps of 1/256; horizontal interpolation a + f * (b - a)
//   of both rows, then the vertical one. With 8-bit texels and such weights
//   every product and sum of that float computation is exact, so it is done
//   here in integers (value x 65536); the channel is then value / 255 in single
//   precision (one rounding), and trunc(channel * 255) gives floor(value) for
//   every value on that 1/65536 grid.
// - The sampler state argument is not consulted: the library creates one
//   sampler only (linear filtering, clamp addressing).
//
// Channels per source format: NV12 (V, Y, U, 1) with luma at full and U,V at
// half resolution; A8R8G8B8 and A8B8G8R8 (R, G, B, A) and X8R8G8B8 with
// alpha 1; L8 (L, L, L, 1); A8 (0, 0, 0, A); R8 (R, 0, 0, 1). Other formats
// sample 0 in every channel.

#include "kernels/ExecModel.h"

#include <cm_rt.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace zel5::kernels {

/// Output pixels of one resize thread (luma; the NV12 chroma block is 8 pairs x 2 rows).
inline constexpr int RESIZE_BLOCK_W = 8;
inline constexpr int RESIZE_BLOCK_H = 2;
/// Sub-texel resolution of sample positions, in bits.
inline constexpr int SUBTEXEL_BITS = 8;

/// Output modes of resize (argument resize_opt[0]).
inline constexpr int RESIZE_MODE_FOURTH = 1; ///< the fourth channel, one byte per pixel
inline constexpr int RESIZE_MODE_NV12 = 3;   ///< luma and interleaved chroma
inline constexpr int RESIZE_MODE_BGRA = 4;   ///< four bytes: third, second, first, fourth channel
inline constexpr int RESIZE_MODE_BGRA2 = 5;  ///< as mode 4

/// The scalar arguments 3 ... 12 of resize.
struct ResizeParams {
    uint32_t param[4] = {};   ///< source origin x, y and size w, h of the scaled region, in source pixels
    float invInWidth = 0.0f;  ///< 1 / in_width
    float invInHeight = 0.0f; ///< 1 / in_height
    float invOutWidth = 0.0f; ///< 1 / out_width
    float invOutHeight = 0.0f;
    int mode = RESIZE_MODE_NV12;
    uint32_t halfPixel = 1; ///< 1 samples output pixel centres
};

/// Where one sampler channel comes from.
struct SamplerChannel {
    int plane = -1;        ///< 0 the main plane, 1 the NV12 chroma plane, -1 a constant
    int offset = 0;        ///< byte of the channel in a texel
    int texelBytes = 1;    ///< bytes per texel in that plane
    float constant = 0.0f; ///< value of a constant channel
};
using SamplerLayout = std::array<SamplerChannel, 4>;

constexpr SamplerLayout samplerLayout(uint32_t format) {
    constexpr SamplerChannel one{-1, 0, 1, 1.0f};
    constexpr SamplerChannel zero{};
    switch (format) {
    case CM_SURFACE_FORMAT_NV12: return {{{1, 1, 2, 0}, {0, 0, 1, 0}, {1, 0, 2, 0}, one}};
    case CM_SURFACE_FORMAT_A8R8G8B8: return {{{0, 2, 4, 0}, {0, 1, 4, 0}, {0, 0, 4, 0}, {0, 3, 4, 0}}};
    case CM_SURFACE_FORMAT_X8R8G8B8: return {{{0, 2, 4, 0}, {0, 1, 4, 0}, {0, 0, 4, 0}, one}};
    case CM_SURFACE_FORMAT_A8B8G8R8: return {{{0, 0, 4, 0}, {0, 1, 4, 0}, {0, 2, 4, 0}, {0, 3, 4, 0}}};
    case VA_CM_FMT_L8: return {{{0, 0, 1, 0}, {0, 0, 1, 0}, {0, 0, 1, 0}, one}};
    case CM_SURFACE_FORMAT_A8: return {{zero, zero, zero, {0, 0, 1, 0}}};
    case CM_SURFACE_FORMAT_R8_UNORM: return {{{0, 0, 1, 0}, zero, zero, one}};
    default: return {{zero, zero, zero, zero}};
    }
}

/// Normalised source coordinate of output column x (or row y, with the
/// vertical arguments), in the kernel's order of single-precision operations.
inline float resizeCoord(int x, uint32_t halfPixel, float invOut, uint32_t size, float invIn, uint32_t origin) {
    const float a =
        ((static_cast<float>(x) + 0.5f * static_cast<float>(halfPixel)) * invOut * static_cast<float>(size)) * invIn;
    return a + static_cast<float>(origin) * invIn;
}

/// Coordinate of the chroma sample of NV12 output: twice as far from the region's origin.
inline float resizeChromaCoord(float u, uint32_t origin, float invIn) {
    const float o = static_cast<float>(origin) * invIn;
    return 2.0f * (u - o) + o;
}

/// Sample position of normalised coordinate u on an axis of n texels, in 1/256 texel.
inline int subtexelPosition(float u, int n) {
    float s = u * static_cast<float>(n) - 0.5f;
    // Beyond one texel outside, clamping to the edge gives the edge texel anyway;
    // the bounds also keep NaN and infinities out of the conversion.
    if (!(s > -1.0f))
        s = -1.0f;
    if (s > static_cast<float>(n))
        s = static_cast<float>(n);
    return static_cast<int>(std::floor(s * float(1 << SUBTEXEL_BITS) + 0.5f));
}

/// Texel columns and weight of a sample position on an axis of n texels.
struct SampleTaps {
    int i0, i1; ///< clamped texel indices
    int f;      ///< weight of i1 in 1/256
};
inline SampleTaps sampleTaps(int q, int n) {
    constexpr int ONE = 1 << SUBTEXEL_BITS;
    const int i = q >> SUBTEXEL_BITS; // floor, also for negative positions
    return {std::clamp(i, 0, n - 1), std::clamp(i + 1, 0, n - 1), q & (ONE - 1)};
}

/// Bilinear value of one byte channel, in 1/65536 (0 ... 255 * 65536).
inline uint32_t bilinearFixed(const Plane& p, int offset, int texelBytes, const SampleTaps& tx, const SampleTaps& ty) {
    constexpr int ONE = 1 << SUBTEXEL_BITS;
    const uint8_t* r0 = p.row(ty.i0);
    const uint8_t* r1 = p.row(ty.i1);
    const int c0 = tx.i0 * texelBytes + offset;
    const int c1 = tx.i1 * texelBytes + offset;
    const uint32_t top = uint32_t(r0[c0]) * (ONE - tx.f) + uint32_t(r0[c1]) * tx.f;
    const uint32_t bottom = uint32_t(r1[c0]) * (ONE - tx.f) + uint32_t(r1[c1]) * tx.f;
    return top * (ONE - ty.f) + bottom * ty.f;
}

/// Channel value 0 ... 1 of a fixed-point bilinear value: value / 255 in single precision.
inline float channelFromFixed(uint32_t v) { return static_cast<float>(v) * (1.0f / 65536.0f) / 255.0f; }

/// Texels across and down the plane a channel reads (0 when the surface lacks it).
inline void channelExtent(const SurfaceView& src, const SamplerChannel& ch, int& w, int& h) {
    const Plane& p = ch.plane == 1 ? src.chroma : src.plane;
    w = p.valid() ? p.widthBytes / ch.texelBytes : 0;
    h = p.valid() ? p.height : 0;
}

/// One sampler channel at normalised (u, v).
inline float sampleChannel(const SurfaceView& src, const SamplerChannel& ch, float u, float v) {
    if (ch.plane < 0)
        return ch.constant;
    int w, h;
    channelExtent(src, ch, w, h);
    if (w <= 0 || h <= 0)
        return 0.0f;
    const Plane& p = ch.plane == 1 ? src.chroma : src.plane;
    return channelFromFixed(bilinearFixed(p, ch.offset, ch.texelBytes, sampleTaps(subtexelPosition(u, w), w),
                                          sampleTaps(subtexelPosition(v, h), h)));
}

/// 8-bit output of a channel: trunc(clamp(c, 0, 1) * 255).
inline uint8_t channelToByte(float c) {
    const float v = std::clamp(c, 0.0f, 1.0f) * 255.0f;
    return static_cast<uint8_t>(v);
}

} // namespace zel5::kernels
