// Device forms of the spatial kernels: each call computes one thread's block.
// The filters read their tile with a halo of two samples (the plane
// replicates its edges) and the 7 x 7 grid cells their blocks' strengths come
// from, compute the tile's blocks once each and write the tile only when its
// strength window holds a non-zero cell. A thread whose surfaces are not all
// bound writes nothing.

#include "kernels/KernelRegistry.h"
#include "kernels/spatial/Spatial.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace zel5::kernels {

namespace {

using namespace spatial;

/// Grid cells of a tile's strength window, from (4 tx - 1, 4 ty - 1).
constexpr int WINDOW = 7;

/// spatial_strength: recursive similarity, downscaled luma, tables (linear
/// buffer of 16-bit entries), luma strength output, chroma strength output,
/// luma minimum, chroma minimum, cap of the recursive similarity. 16 x 8 cells.
void spatialStrength(const KernelArgs& args, int tx, int ty) {
    constexpr int BW = STRENGTH_BLOCK_W, BH = STRENGTH_BLOCK_H;
    const Plane& rs = args.plane(0);
    const Plane& y4 = args.plane(1);
    const Plane& tables = args.plane(2);
    const Plane& sY = args.plane(3);
    const Plane& sC = args.plane(4);
    if (!rs.valid() || !y4.valid() || !sY.valid() || !sC.valid())
        return;
    // Entries past the end of a short buffer read as 0: a linear buffer has no edge to replicate.
    std::array<uint16_t, TABLES_SIZE> table{};
    const int entries = tables.valid() ? std::min(TABLES_SIZE, tables.widthBytes / 2) : 0;
    if (entries > 0)
        tables.read<uint16_t>(0, 0, entries, 1, table.data());
    const int x0 = tx * BW, y0 = ty * BH;
    uint8_t r[BH][BW], b[BH][BW], oy[BH][BW], oc[BH][BW];
    rs.read<uint8_t>(x0, y0, BW, BH, &r[0][0]);
    y4.read<uint8_t>(x0, y0, BW, BH, &b[0][0]);
    const int32_t minY = args.i32(5), minC = args.i32(6), cap = args.i32(7);
    for (int y = 0; y < BH; ++y)
        for (int x = 0; x < BW; ++x) {
            const uint16_t f = r[y][x] >= cap ? uint16_t{0} : table[size_t(RESIDUAL_TABLE + r[y][x])];
            oy[y][x] = strengthCell(table[size_t(LUMA_SIGMA_TABLE + b[y][x])], f, minY);
            oc[y][x] = strengthCell(table[size_t(CHROMA_SIGMA_TABLE + b[y][x])], f, minC);
        }
    sY.write<uint8_t>(x0, y0, BW, BH, &oy[0][0]);
    sC.write<uint8_t>(x0, y0, BW, BH, &oc[0][0]);
}

/// The strength window of tile (tx, ty); false when all its cells are 0.
bool readWindow(const Plane& grid, int tx, int ty, uint8_t (&g)[WINDOW][WINDOW]) {
    grid.read<uint8_t>(4 * tx - 1, 4 * ty - 1, WINDOW, WINDOW, &g[0][0]);
    for (const auto& row : g)
        for (uint8_t v : row)
            if (v != 0)
                return true;
    return false;
}

/// One plane of samples of a tile: N x N samples from a window of N + 4
/// (halo 2), blocks (N / 2 + 1)^2 at origins 2i - 2 of the window's tile.
/// cell(i, j) is the strength of block (i, j); the filtered samples go to out.
template <int N, class Sample, class Cell> void filterTile(Sample sample, Cell cell, int k, uint8_t (&out)[N][N]) {
    constexpr int NB = N / 2 + 1;
    int weight[NB][NB];
    int removed[NB][NB][4][4];
    for (int j = 0; j < NB; ++j)
        for (int i = 0; i < NB; ++i) {
            int p[4][4];
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 4; ++x)
                    p[y][x] = sample(2 * i + x, 2 * j + y);
            weight[j][i] = blockRemoved(p, blockThreshold(cell(i, j), k), removed[j][i]);
        }
    for (int y = 0; y < N; ++y)
        for (int x = 0; x < N; ++x) {
            int num = 0, den = 0;
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) {
                    const int i = (x >> 1) + dx, j = (y >> 1) + dy;
                    num += weight[j][i] * removed[j][i][(y & 1) + 2 - 2 * dy][(x & 1) + 2 - 2 * dx];
                    den += weight[j][i];
                }
            out[y][x] = filteredPixel(sample(x + 2, y + 2), correction(num, den));
        }
}

/// spatial_dct4_y: frame (luma read), luma strength grid, output frame (luma
/// written), threshold factor. 16 x 16 luma pixels from a 20 x 20 window.
void spatialDct4Y(const KernelArgs& args, int tx, int ty) {
    constexpr int N = LUMA_TILE, W = N + 4;
    const Plane& src = args.plane(0);
    const Plane& grid = args.plane(1);
    const Plane& dst = args.plane(2);
    if (!src.valid() || !grid.valid() || !dst.valid())
        return;
    uint8_t g[WINDOW][WINDOW];
    if (!readWindow(grid, tx, ty, g))
        return;
    uint8_t win[W][W];
    src.read<uint8_t>(N * tx - 2, N * ty - 2, W, W, &win[0][0]);
    // Block i of the tile has its origin at 16 tx - 2 + 2 i and its strength at
    // half-resolution cell 8 tx + i, whose upscale reads grid cells 4 tx - 1 ... 4 tx + 5.
    const auto gridCell = [&](int c, int r) { return int(g[r - (4 * ty - 1)][c - (4 * tx - 1)]); };
    const auto cell = [&](int i, int j) { return upscaledStrength(gridCell, 8 * tx + i, 8 * ty + j); };
    uint8_t out[N][N];
    filterTile<N>([&](int x, int y) { return int(win[y][x]); }, cell, thresholdFactor(args.i32(3)), out);
    dst.write<uint8_t>(N * tx, N * ty, N, N, &out[0][0]);
}

/// spatial_dct4_uv: frame (chroma read), chroma strength grid, output frame
/// (chroma written), threshold factor. 8 U,V pairs x 8 rows, U and V filtered
/// apart, from a window of 12 pairs x 12 rows.
void spatialDct4UV(const KernelArgs& args, int tx, int ty) {
    constexpr int N = CHROMA_TILE, W = N + 4;
    const Plane& src = args.chroma(0);
    const Plane& grid = args.plane(1);
    const Plane& dst = args.chroma(2);
    if (!src.valid() || !grid.valid() || !dst.valid())
        return;
    uint8_t g[WINDOW][WINDOW];
    if (!readWindow(grid, tx, ty, g))
        return;
    uint8_t win[W][2 * W];
    src.read<uint8_t>(2 * (N * tx - 2), N * ty - 2, 2 * W, W, &win[0][0]);
    // A chroma block's strength sits at its centre: half-resolution cell 8 tx + 2 i.
    const auto gridCell = [&](int c, int r) { return int(g[r - (4 * ty - 1)][c - (4 * tx - 1)]); };
    const auto cell = [&](int i, int j) { return upscaledStrength(gridCell, 8 * tx + 2 * i, 8 * ty + 2 * j); };
    const int k = thresholdFactor(args.i32(3));
    uint8_t pairs[N][2 * N];
    for (int ch = 0; ch < 2; ++ch) {
        uint8_t out[N][N];
        filterTile<N>([&](int x, int y) { return int(win[y][2 * x + ch]); }, cell, k, out);
        for (int y = 0; y < N; ++y)
            for (int x = 0; x < N; ++x)
                pairs[y][2 * x + ch] = out[y][x];
    }
    dst.write<uint8_t>(2 * N * tx, N * ty, 2 * N, N, &pairs[0][0]);
}

constexpr KernelBinding SPATIAL_KERNELS[] = {
    {"spatial_strength", spatialStrength},
    {"spatial_dct4_y", spatialDct4Y},
    {"spatial_dct4_uv", spatialDct4UV},
};

} // namespace

std::span<const KernelBinding> spatialKernels() { return SPATIAL_KERNELS; }

} // namespace zel5::kernels
