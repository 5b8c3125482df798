#pragma once

// Per-pixel arithmetic and block geometry of the utility kernels (format
// conversion, planar 4x downscale, frame copy), shared by the references and
// the device forms.

#include "kernels/similarity/Similarity.h"

#include <cstdint>

namespace zel5::kernels {

/// Luma pixels of a conversion block (width x height); its chroma block is half of each.
inline constexpr int CONVERT_BLOCK_W = 16;
inline constexpr int CONVERT_BLOCK_H = 6;

/// Output pixels of a planar downscale block side; each reads 4x as many input pixels.
inline constexpr int DOWNSCALE_BLOCK = 4;
/// Input pixels the 8-tap filter reaches beyond its 4 x 4 input block on each side.
inline constexpr int DOWNSCALE_REACH = 2;
/// Bytes (luma and chroma alike) and rows of a frame copy block.
inline constexpr int COPY_BLOCK_BYTES = 128;
inline constexpr int COPY_BLOCK_ROWS = 8;

// The planar downscales use the filter of the NV12 downscales (kernels/similarity):
// these adapters take the eight samples or horizontal results as arrays.

/// Horizontal step on the eight pixels p[0 .. 7] = L(4X - 2) ... L(4X + 5).
constexpr int downscaleHorizontal(const uint8_t* p) { return similarity::downscaleHorizontal(p); }

/// Luma vertical step on the horizontal results h[0 .. 7] of rows 4Y - 2 ... 4Y + 5
/// (taps summed in pairs, each pair rounded on its own).
constexpr uint8_t downscaleVerticalLuma(const int* h) {
    return similarity::downscaleLumaVertical(h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7]);
}

/// Chroma vertical step (every tap rounded on its own); it can differ from the
/// luma rounding by one unit.
constexpr uint8_t downscaleVerticalChroma(const int* h) {
    return similarity::downscaleChromaVertical(h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7]);
}

} // namespace zel5::kernels
