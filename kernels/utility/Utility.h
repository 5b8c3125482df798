#pragma once

// Per-pixel arithmetic and block geometry of the utility kernels (format
// conversion, planar 4x downscale, frame copy), shared by the references and
// the device forms.

#include <cstdint>

namespace zel5::kernels {

/// Luma pixels of a conversion block (width x height); its chroma block is half of each.
inline constexpr int CONVERT_BLOCK_W = 16;
inline constexpr int CONVERT_BLOCK_H = 6;

/// Output pixels of a planar downscale block side; each reads 4x as many input pixels.
inline constexpr int DOWNSCALE_BLOCK = 4;
/// Input pixels the 8-tap filter reaches beyond its 4 x 4 input block on each side.
inline constexpr int DOWNSCALE_REACH = 2;
/// Filter taps; they sum to 32.
inline constexpr int DOWNSCALE_TAPS[8] = {1, 3, 5, 7, 7, 5, 3, 1};

/// Bytes (luma and chroma alike) and rows of a frame copy block.
inline constexpr int COPY_BLOCK_BYTES = 128;
inline constexpr int COPY_BLOCK_ROWS = 8;

// Horizontal step on the eight pixels p[0 .. 7] = L(4X - 2) ... L(4X + 5):
// the tap sum is 32x the mean, >> 3 with rounding keeps 4x the mean, limited to 10 bits.
constexpr int downscaleHorizontal(const uint8_t* p) {
    int s = 0;
    for (int i = 0; i < 8; ++i)
        s += DOWNSCALE_TAPS[i] * p[i];
    const int h = (s + 4) >> 3;
    return h < 1023 ? h : 1023;
}

constexpr uint8_t downscaleClamp(int t) {
    const int v = (t + 16) >> 5; // the vertical taps and shifts leave 32x the mean
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Luma vertical step on the eight horizontal results h[0 .. 7] of rows
// 4Y - 2 ... 4Y + 5: taps summed in pairs, each pair rounded on its own.
constexpr uint8_t downscaleVerticalLuma(const int* h) {
    const int t0 = (h[0] + 3 * h[1] + 2) >> 2;
    const int t1 = (5 * h[2] + 7 * h[3] + 2) >> 2;
    const int t2 = (7 * h[4] + 5 * h[5] + 2) >> 2;
    const int t3 = (3 * h[6] + h[7] + 2) >> 2;
    return downscaleClamp(t0 + t1 + t2 + t3);
}

// Chroma vertical step: every tap rounded on its own. It can differ from the
// luma rounding by one unit.
constexpr uint8_t downscaleVerticalChroma(const int* h) {
    int t = 0;
    for (int k = 0; k < 8; ++k)
        t += (DOWNSCALE_TAPS[k] * h[k] + 2) >> 2;
    return downscaleClamp(t);
}

} // namespace zel5::kernels
