#pragma once

// Per-pixel arithmetic of the spatial kernels, shared by the references and
// the device forms.
//
// The spatial stage removes the noise the temporal blend left: a sliding 4 x 4
// integer DCT with hard thresholding, blocks every 2 pixels (every pixel lies
// in four blocks), written as "input minus the weighted mean of what the
// blocks removed", so that a block with threshold 0 changes nothing. The
// threshold of a block follows a strength map on the similarity grid (1/8
// levels), upscaled by two with the blend's upscale arithmetic.
//
// The transform is 8 x the orthonormal 4-point DCT with the constants 64, 83
// and 36 (Q3 coefficients), evaluated as butterflies whose every value fits 16
// bits: pixels are 0 .. 255, |V| <= 30345 >> 4 after the vertical pass,
// |C| <= 8160, and only coefficients below the threshold (at most 1020) reach
// the inverse, whose values stay below 2^12.

#include "kernels/blending/Blending.h"

#include <array>
#include <cmath>
#include <cstdint>

namespace zel5::kernels::spatial {

/// Luma pixels of a filter tile side; the chroma tile is 8 U,V pairs x 8 rows,
/// the same part of the frame.
inline constexpr int LUMA_TILE = 16;
inline constexpr int CHROMA_TILE = 8;
/// Grid cells of a strength thread: 16 x 8.
inline constexpr int STRENGTH_BLOCK_W = 16;
inline constexpr int STRENGTH_BLOCK_H = 8;
/// The strength tables, 256 16-bit entries each, one after the other in one
/// linear buffer: the residual fraction by recursive similarity (256 = all the
/// noise left), then the luma and the chroma noise sigma by brightness (1/8
/// levels, times the user's strength in Q4).
inline constexpr int TABLE_ENTRIES = 256;
inline constexpr int RESIDUAL_TABLE = 0;
inline constexpr int LUMA_SIGMA_TABLE = TABLE_ENTRIES;
inline constexpr int CHROMA_SIGMA_TABLE = 2 * TABLE_ENTRIES;
inline constexpr int TABLES_SIZE = 3 * TABLE_ENTRIES;

/// The threshold factor k is in Q4 (16 = 1.0 x the strength); larger factors are held here.
inline constexpr int MAX_THRESHOLD_FACTOR = 64;

/// 83 / 128 and 36 / 128 in Q15.
inline constexpr int A_Q15 = 21248;
inline constexpr int B_Q15 = 9216;

/// Aggregation weight of a block by its count n of kept coefficients: round(1024 / n), n = 1 .. 16.
inline constexpr std::array<int, 17> WEIGHT = [] {
    std::array<int, 17> w{};
    for (int n = 1; n <= 16; ++n)
        w[n] = (2048 + n) / (2 * n);
    return w;
}();

/// Strength of a grid cell in 1/8 levels: the sigma entry times the residual
/// entry, both scaled (4096 = 1.0 x 1.0), rounded; below the minimum it is 0
/// (the stage leaves the cell alone), above 255 it is held there. The product
/// of two 16-bit entries fits 32 unsigned bits.
constexpr uint8_t strengthCell(uint32_t sigma, uint32_t residual, int32_t minimum) {
    const uint32_t s = (sigma * residual + 2048) >> 12;
    return static_cast<uint8_t>(int64_t(s) < minimum ? 0 : s > 255 ? 255 : s);
}

/// The threshold factor as the filter uses it: 0 .. 64.
constexpr int thresholdFactor(int32_t k) { return k < 0 ? 0 : k > MAX_THRESHOLD_FACTOR ? MAX_THRESHOLD_FACTOR : k; }

/// Threshold of a block in coefficient units (1/8 level) from its strength s.
/// \param k a value of thresholdFactor
constexpr int blockThreshold(int s, int k) { return (k * s + 8) >> 4; }

/// The strength map at half-resolution cell (cx, cy) from the grid g (a reader
/// of edge-replicated grid cells): the 2x upscale of the blend's weights map.
template <class Grid> constexpr int upscaledStrength(const Grid& g, int cx, int cy) {
    const auto horizontal = [&](int r) {
        const int c = cx >> 1;
        return upscaleHorizontal(g(c, r), g((cx & 1) ? c + 1 : c - 1, r));
    };
    const int r = cy >> 1;
    return upscaleVertical(horizontal(r), horizontal((cy & 1) ? r + 1 : r - 1));
}

/// A rounded product with a Q15 constant: (a c + 2^14) >> 15.
constexpr int q15(int a, int c) { return (a * c + 16384) >> 15; }

/// Vertical forward transform of four pixels of a column (8-bit values) into Q3.
constexpr void forwardVertical(int r0, int r1, int r2, int r3, int* o) {
    const int s0 = r0 + r3, s1 = r1 + r2, d0 = r0 - r3, d1 = r1 - r2;
    o[0] = 4 * (s0 + s1);
    o[1] = (83 * d0 + 36 * d1 + 8) >> 4;
    o[2] = 4 * (s0 - s1);
    o[3] = (36 * d0 - 83 * d1 + 8) >> 4;
}

/// Horizontal forward transform of four Q3 values, keeping Q3.
constexpr void forwardHorizontal(int a, int b, int c, int d, int* o) {
    const int s0 = a + d, s1 = b + c, d0 = a - d, d1 = b - c;
    o[0] = (s0 + s1 + 1) >> 1;
    o[1] = q15(d0, A_Q15) + q15(d1, B_Q15);
    o[2] = (s0 - s1 + 1) >> 1;
    o[3] = q15(d0, B_Q15) - q15(d1, A_Q15);
}

/// Inverse transform of four Q3 values (the transpose of forwardHorizontal), Q3 in and out.
constexpr void inverse4(int z0, int z1, int z2, int z3, int* o) {
    const int h0 = (z0 + z2 + 1) >> 1, h1 = (z0 - z2 + 1) >> 1;
    const int o0 = q15(z1, A_Q15) + q15(z3, B_Q15), o1 = q15(z1, B_Q15) - q15(z3, A_Q15);
    o[0] = h0 + o0;
    o[1] = h1 + o1;
    o[2] = h1 - o1;
    o[3] = h0 - o0;
}

/// One block: p[j][x] its pixels (row j, column x), t its threshold. Every
/// coefficient but the mean with |C| < t is removed; r[j][x] receives the
/// inverse transform of the removed coefficients (1/8 levels).
/// \return the block's aggregation weight
constexpr int blockRemoved(const int (&p)[4][4], int t, int (&r)[4][4]) {
    int v[4][4] = {}, c[4][4] = {};
    for (int x = 0; x < 4; ++x) {
        int o[4] = {};
        forwardVertical(p[0][x], p[1][x], p[2][x], p[3][x], o);
        for (int k = 0; k < 4; ++k)
            v[k][x] = o[k];
    }
    for (int k = 0; k < 4; ++k)
        forwardHorizontal(v[k][0], v[k][1], v[k][2], v[k][3], c[k]);
    int kept = 16;
    for (int k = 0; k < 4; ++k)
        for (int u = 0; u < 4; ++u) {
            const int a = c[k][u] < 0 ? -c[k][u] : c[k][u];
            const bool removed = (k != 0 || u != 0) && a < t;
            c[k][u] = removed ? c[k][u] : 0;
            kept -= removed ? 1 : 0;
        }
    int g[4][4] = {};
    for (int k = 0; k < 4; ++k)
        inverse4(c[k][0], c[k][1], c[k][2], c[k][3], g[k]);
    for (int x = 0; x < 4; ++x) {
        int o[4] = {};
        inverse4(g[0][x], g[1][x], g[2][x], g[3][x], o);
        for (int j = 0; j < 4; ++j)
            r[j][x] = o[j];
    }
    return WEIGHT[static_cast<size_t>(kept)];
}

/// The correction of a pixel in levels from its four blocks: sum of weight x
/// removed part over 8 x the sum of weights, rounded half up in single
/// precision (|num| < 2^24 and den < 2^16, so both convert exactly).
inline int correction(int num, int den) {
    return static_cast<int>(std::floor(static_cast<float>(num) / static_cast<float>(8 * den) + 0.5f));
}

/// The filtered pixel: p less its correction, held to 8 bits.
constexpr uint8_t filteredPixel(int p, int q) {
    const int v = p - q;
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

} // namespace zel5::kernels::spatial
