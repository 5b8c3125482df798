// Device forms of the camera-motion kernels: each function does the work of
// one thread (tx, ty) of the thread space, on the block its kernel defines.

#include "kernels/KernelRegistry.h"
#include "kernels/motion/Motion.h"

namespace zel5::kernels {

namespace motion {

namespace {

constexpr int T = WARP_TILE;
constexpr int TC = WARP_TILE_UV;
constexpr int SPAN = T + TAPS - 1;   ///< source samples a luma tile row reads
constexpr int SPANC = TC + TAPS - 1; ///< source pairs a chroma tile row reads

/// The displacement of tile (tx, ty) from the shift table.
void tileShift(const Plane& table, int tx, int ty, int& dx, int& dy) {
    int16_t d[2];
    table.read<int16_t>(2 * tx, ty, 2, 1, d);
    dx = d[0];
    dy = d[1];
}

/// One n x n tile of one channel: src holds the (n + 5)^2 source block (row
/// pitch `pitch` elements of `step` bytes, channel byte `offset`); out rows n bytes
/// apart, `ostep` bytes per sample.
template <int N>
void resampleTile(const uint8_t* src, int pitch, int step, int offset, TileShift sx, TileShift sy, uint8_t* out,
                  int ostep) {
    int h[N + TAPS - 1][N];
    for (int r = 0; r < N + TAPS - 1; ++r)
        for (int i = 0; i < N; ++i)
            h[r][i] = warpHorizontal(src + r * pitch + step * i + offset, sx.phase, step);
    for (int r = 0; r < N; ++r)
        for (int i = 0; i < N; ++i) {
            int col[TAPS];
            for (int j = 0; j < TAPS; ++j)
                col[j] = h[r + j][i];
            out[(r * N + i) * ostep + offset] = warpVertical(col, sy.phase);
        }
}

/// \brief align_warp_nv12: source, fill, shift table, destination (NV12), frame
/// width and height. One 8 x 8 luma tile and its 4 x 4 chroma pair tile per thread.
void warpNV12(const KernelArgs& args, int tx, int ty) {
    const SurfaceView& src = args.surface(0);
    const SurfaceView& fill = args.surface(1);
    const SurfaceView& dst = args.surface(3);
    const int width = args.i32(4), height = args.i32(5);
    int dx = 0, dy = 0;
    tileShift(args.plane(2), tx, ty, dx, dy);
    if (src.plane.valid()) {
        const TileShift sx = splitShift(dx), sy = splitShift(dy);
        const int x0 = tx * T, y0 = ty * T;
        uint8_t block[SPAN][SPAN], out[T][T], alt[T][T];
        src.plane.read<uint8_t>(x0 + sx.whole + FIRST_TAP, y0 + sy.whole + FIRST_TAP, SPAN, SPAN, &block[0][0]);
        resampleTile<T>(&block[0][0], SPAN, 1, 0, sx, sy, &out[0][0], 1);
        fill.plane.read<uint8_t>(x0, y0, T, T, &alt[0][0]);
        for (int r = 0; r < T; ++r)
            for (int i = 0; i < T; ++i)
                if (uncovered(y0 + r, sy, height) || uncovered(x0 + i, sx, width))
                    out[r][i] = alt[r][i];
        dst.plane.write<uint8_t>(x0, y0, T, T, &out[0][0]);
    }
    if (src.chroma.valid()) {
        const TileShift sx = splitShift(chromaShift(dx)), sy = splitShift(chromaShift(dy));
        const int x0 = tx * TC, y0 = ty * TC;      // in pairs and chroma rows
        const int wc = width / 2, hc = height / 2; // pairs, rows
        uint8_t block[SPANC][2 * SPANC], out[TC][2 * TC], alt[TC][2 * TC];
        src.chroma.read<uint8_t>(2 * (x0 + sx.whole + FIRST_TAP), y0 + sy.whole + FIRST_TAP, 2 * SPANC, SPANC,
                                 &block[0][0]);
        for (int c = 0; c < 2; ++c)
            resampleTile<TC>(&block[0][0], 2 * SPANC, 2, c, sx, sy, &out[0][0], 2);
        fill.chroma.read<uint8_t>(2 * x0, y0, 2 * TC, TC, &alt[0][0]);
        for (int r = 0; r < TC; ++r)
            for (int i = 0; i < TC; ++i)
                if (uncovered(y0 + r, sy, hc) || uncovered(x0 + i, sx, wc)) {
                    out[r][2 * i] = alt[r][2 * i];
                    out[r][2 * i + 1] = alt[r][2 * i + 1];
                }
        dst.chroma.write<uint8_t>(2 * x0, y0, 2 * TC, TC, &out[0][0]);
    }
}

/// \brief align_warp_grid: source plane, move table, destination, plane width and
/// height. 16 x 8 cells per thread; each 2 x 2 cells move by their table entry,
/// cells from outside width x height are 0.
void warpGrid(const KernelArgs& args, int tx, int ty) {
    const Plane& src = args.plane(0);
    const Plane& table = args.plane(1);
    const int width = args.i32(3), height = args.i32(4);
    constexpr int BW = GRID_BLOCK_W, BH = GRID_BLOCK_H, G = GRID_TABLE_CELLS;
    int16_t moves[BH / G][2 * BW / G];
    table.read<int16_t>(2 * tx * BW / G, ty * BH / G, 2 * BW / G, BH / G, &moves[0][0]);
    uint8_t out[BH][BW];
    for (int r = 0; r < BH; ++r)
        for (int i = 0; i < BW; ++i) {
            const int x = tx * BW + i, y = ty * BH + r;
            const int sx = x + moves[r / G][2 * (i / G)];
            const int sy = y + moves[r / G][2 * (i / G) + 1];
            const bool inside = sx >= 0 && sy >= 0 && sx < width && sy < height;
            out[r][i] = inside ? src.at<uint8_t>(sx, sy) : 0;
        }
    args.plane(2).write<uint8_t>(tx * BW, ty * BH, BW, BH, &out[0][0]);
}

constexpr KernelBinding MOTION_KERNELS[] = {
    {"align_warp_nv12", warpNV12},
    {"align_warp_grid", warpGrid},
};

} // namespace

} // namespace motion

std::span<const KernelBinding> motionKernels() { return motion::MOTION_KERNELS; }

} // namespace zel5::kernels
