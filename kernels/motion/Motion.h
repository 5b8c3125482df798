#pragma once

// Per-pixel arithmetic and block geometry of the camera-motion kernels: the
// 6-tap resampling that moves a frame by a per-tile displacement, and the
// whole-cell move of an 8-bit plane on the similarity grid. Shared by the
// references and the device forms.

#include <cstdint>

namespace zel5::kernels::motion {

/// Luma pixels of a warp tile side; every tile has one displacement (its
/// centre's), and its chroma tile (4 x 4 U,V pairs) covers the same area.
inline constexpr int WARP_TILE = 8;
inline constexpr int WARP_TILE_UV = WARP_TILE / 2;
/// Taps of the resampling filter and the offset of the first from floor(x + d).
inline constexpr int TAPS = 6;
inline constexpr int FIRST_TAP = -2;
/// Displacements are in 1/64 sample: 6 fraction bits, 64 filter phases.
inline constexpr int PHASE_BITS = 6;
inline constexpr int PHASES = 1 << PHASE_BITS;
/// Cells of a grid-move block (width x height); the grid table holds one move per 2 x 2 cells.
inline constexpr int GRID_BLOCK_W = 16;
inline constexpr int GRID_BLOCK_H = 8;
inline constexpr int GRID_TABLE_CELLS = 2;

/// Lanczos (a = 3) weights per phase f / 64, sinc(x) sinc(x / 3) at x = f/64 + 2 - i,
/// normalised and rounded to 1/64, the rounding remainder on the largest tap: every
/// row sums to 64, phase 0 is the identity. The sum of a row's magnitudes is at
/// most 100, so a horizontal result of 8-bit samples fits 16 bits signed.
inline constexpr int8_t WARP_WEIGHTS[PHASES][TAPS] = {
    {0, 0, 64, 0, 0, 0},    {0, -1, 64, 1, 0, 0},   {0, -2, 64, 2, 0, 0},   {1, -2, 63, 3, -1, 0},
    {1, -3, 63, 4, -1, 0},  {1, -4, 63, 5, -1, 0},  {1, -4, 62, 6, -1, 0},  {1, -5, 63, 7, -2, 0},
    {1, -5, 62, 8, -2, 0},  {1, -6, 62, 9, -2, 0},  {2, -6, 61, 10, -3, 0}, {2, -7, 61, 11, -3, 0},
    {2, -7, 60, 12, -3, 0}, {2, -8, 59, 14, -3, 0}, {2, -8, 59, 15, -4, 0}, {2, -8, 58, 16, -4, 0},
    {2, -9, 58, 17, -4, 0}, {2, -9, 56, 19, -5, 1}, {2, -9, 55, 20, -5, 1}, {2, -9, 54, 21, -5, 1},
    {2, -9, 53, 23, -6, 1}, {2, -9, 52, 24, -6, 1}, {2, -9, 51, 25, -6, 1}, {2, -9, 49, 27, -6, 1},
    {2, -9, 49, 28, -7, 1}, {2, -9, 47, 30, -7, 1}, {2, -9, 46, 31, -7, 1}, {2, -9, 46, 32, -8, 1},
    {2, -9, 44, 34, -8, 1}, {2, -9, 43, 35, -8, 1}, {2, -9, 42, 36, -8, 1}, {2, -9, 41, 38, -9, 1},
    {2, -9, 39, 39, -9, 2}, {1, -9, 38, 41, -9, 2}, {1, -8, 36, 42, -9, 2}, {1, -8, 35, 43, -9, 2},
    {1, -8, 34, 44, -9, 2}, {1, -8, 32, 46, -9, 2}, {1, -7, 31, 46, -9, 2}, {1, -7, 30, 47, -9, 2},
    {1, -7, 28, 49, -9, 2}, {1, -6, 27, 49, -9, 2}, {1, -6, 25, 51, -9, 2}, {1, -6, 24, 52, -9, 2},
    {1, -6, 23, 53, -9, 2}, {1, -5, 21, 54, -9, 2}, {1, -5, 20, 55, -9, 2}, {1, -5, 19, 56, -9, 2},
    {0, -4, 17, 58, -9, 2}, {0, -4, 16, 58, -8, 2}, {0, -4, 15, 59, -8, 2}, {0, -3, 14, 59, -8, 2},
    {0, -3, 12, 60, -7, 2}, {0, -3, 11, 61, -7, 2}, {0, -3, 10, 61, -6, 2}, {0, -2, 9, 62, -6, 1},
    {0, -2, 8, 62, -5, 1},  {0, -2, 7, 63, -5, 1},  {0, -1, 6, 62, -4, 1},  {0, -1, 5, 63, -4, 1},
    {0, -1, 4, 63, -3, 1},  {0, -1, 3, 63, -2, 1},  {0, 0, 2, 64, -2, 0},   {0, 0, 1, 64, -1, 0},
};

/// One tile's displacement split into whole samples (floor) and phase.
struct TileShift {
    int whole;
    int phase;
};
constexpr TileShift splitShift(int d) { return {d >> PHASE_BITS, d & (PHASES - 1)}; }

/// The chroma displacement of a luma tile's (1/64 luma pixel): half of it in
/// 1/64 chroma sample, rounded half up.
constexpr int chromaShift(int d) { return (d + 1) >> 1; }

/// Horizontal pass: 6 samples s[0 .. 5] at x + whole - 2 ... x + whole + 3.
constexpr int warpHorizontal(const uint8_t* s, int phase, int step = 1) {
    int h = 0;
    for (int i = 0; i < TAPS; ++i)
        h += WARP_WEIGHTS[phase][i] * s[i * step];
    return h;
}

/// Vertical pass over six horizontal results and the one rounding of both
/// passes (weights 1/64 each: the sum is 4096 x the sample).
constexpr uint8_t warpVertical(const int* h, int phase) {
    int v = 0;
    for (int j = 0; j < TAPS; ++j)
        v += WARP_WEIGHTS[phase][j] * h[j];
    const int r = (v + 2048) >> 12;
    return static_cast<uint8_t>(r < 0 ? 0 : r > 255 ? 255 : r);
}

/// A sample position x + whole (+ phase / 64) has no source when it lies
/// outside [0, size - 1]: the pixel is uncovered and takes the fill's value.
constexpr bool uncovered(int x, TileShift s, int size) {
    const int p = x + s.whole;
    return p < 0 || p + (s.phase > 0 ? 1 : 0) > size - 1;
}

} // namespace zel5::kernels::motion
