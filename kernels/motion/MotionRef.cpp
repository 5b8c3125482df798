#include "kernels/motion/MotionRef.h"

#include "kernels/motion/Motion.h"

namespace zel5::kernels::motion {

namespace {

/// One channel of a plane (every step-th byte from byte offset) resampled at
/// (x, y) + shift, from the definition: six horizontal passes, one vertical.
uint8_t resample(const RefPlane<uint8_t>& plane, int offset, int step, int x, int y, TileShift sx, TileShift sy) {
    int h[TAPS];
    for (int j = 0; j < TAPS; ++j) {
        uint8_t s[TAPS];
        for (int i = 0; i < TAPS; ++i)
            s[i] = plane.at(step * (x + sx.whole + FIRST_TAP + i) + offset, y + sy.whole + FIRST_TAP + j);
        h[j] = warpHorizontal(s, sx.phase);
    }
    return warpVertical(h, sy.phase);
}

} // namespace

/// \brief Luma per 8 x 8 tile, chroma per 4 x 4 U,V pair tile with the halved shift.
void warpNV12Ref(const RefNV12& src, const RefNV12& fill, const ShiftTable& table, RefNV12& out, int width, int height,
                 int threadsW, int threadsH) {
    const int w = width;
    const int h = height;
    for (int y = 0; y < threadsH * WARP_TILE; ++y)
        for (int x = 0; x < threadsW * WARP_TILE; ++x) {
            const int tx = x / WARP_TILE;
            const int ty = y / WARP_TILE;
            const TileShift sx = splitShift(table.at(2 * tx, ty));
            const TileShift sy = splitShift(table.at(2 * tx + 1, ty));
            const bool none = uncovered(x, sx, w) || uncovered(y, sy, h);
            out.y.set(x, y, none ? fill.y.at(x, y) : resample(src.y, 0, 1, x, y, sx, sy));
        }
    const int wc = width / 2;
    const int hc = height / 2;
    for (int y = 0; y < threadsH * WARP_TILE_UV; ++y)
        for (int x = 0; x < threadsW * WARP_TILE_UV; ++x) {
            const int tx = x / WARP_TILE_UV;
            const int ty = y / WARP_TILE_UV;
            const TileShift sx = splitShift(chromaShift(table.at(2 * tx, ty)));
            const TileShift sy = splitShift(chromaShift(table.at(2 * tx + 1, ty)));
            const bool none = uncovered(x, sx, wc) || uncovered(y, sy, hc);
            for (int c = 0; c < 2; ++c)
                out.uv.set(2 * x + c, y, none ? fill.uv.at(2 * x + c, y) : resample(src.uv, c, 2, x, y, sx, sy));
        }
}

/// \brief Whole-cell move of every cell of the thread space's 16 x 8 blocks.
void warpGridRef(const RefPlane<uint8_t>& src, const ShiftTable& table, RefPlane<uint8_t>& out, int width, int height,
                 int threadsW, int threadsH) {
    for (int y = 0; y < threadsH * GRID_BLOCK_H; ++y)
        for (int x = 0; x < threadsW * GRID_BLOCK_W; ++x) {
            const int tx = x / GRID_TABLE_CELLS;
            const int ty = y / GRID_TABLE_CELLS;
            const int sx = x + table.at(2 * tx, ty);
            const int sy = y + table.at(2 * tx + 1, ty);
            const bool inside = sx >= 0 && sy >= 0 && sx < width && sy < height;
            out.set(x, y, inside ? src.at(sx, sy) : 0);
        }
}

} // namespace zel5::kernels::motion
