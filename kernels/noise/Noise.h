#pragma once

// Per-pixel arithmetic of the noise kernels, shared by the references and the
// device forms. The noise estimator measures, per 16 x 16 block of the frame,
// how much the similarity grid (the 4x-downscaled planes) changes from frame
// to frame and how rough the full-resolution luma is; the host turns these
// block sums into a noise level per brightness class.

#include <cstdint>

namespace zel5::kernels::noise {

/// Grid luma pixels of a block side (16 frame pixels).
inline constexpr int GRID_BLOCK = 4;
/// Blocks one thread of noise_blockstats measures side by side.
inline constexpr int STATS_BLOCKS = 4;
/// Grid luma columns and rows of one noise_blockstats thread.
inline constexpr int STATS_W = GRID_BLOCK * STATS_BLOCKS;
inline constexpr int STATS_H = GRID_BLOCK;
/// 32-bit words noise_blockstats writes per block: the luma sum, the luma
/// SSD against the previous frame, the luma SSD against the frame before it,
/// the chroma SSD (U and V) against the previous frame.
inline constexpr int STATS_WORDS = 4;
/// Frame pixels of a Laplacian block side; the sum runs over its inner 14 x 14 pixels.
inline constexpr int LAPLACE_BLOCK = 16;
/// 32-bit words noise_laplacian writes per block: the sum of |Laplacian|, the sum of the 256 pixels.
inline constexpr int LAPLACE_WORDS = 2;

/// |3 x 3 Laplacian| (1 -2 1 / -2 4 -2 / 1 -2 1) at the centre of the nine
/// pixels r0 (row above), r1, r2 (row below), each three consecutive pixels.
constexpr int laplacianMagnitude(const uint8_t* r0, const uint8_t* r1, const uint8_t* r2) {
    const int h0 = r0[0] - 2 * r0[1] + r0[2];
    const int h1 = r1[0] - 2 * r1[1] + r1[2];
    const int h2 = r2[0] - 2 * r2[1] + r2[2];
    const int l = h0 - 2 * h1 + h2;
    return l < 0 ? -l : l;
}

constexpr uint32_t squaredDifference(int a, int b) { return static_cast<uint32_t>((a - b) * (a - b)); }

} // namespace zel5::kernels::noise
