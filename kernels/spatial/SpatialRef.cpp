#include "kernels/spatial/SpatialRef.h"

#include "kernels/spatial/Spatial.h"

#include <vector>

namespace zel5::kernels::spatial {

namespace {

uint16_t tableEntry(std::span<const uint16_t> tables, int i) {
    return i >= 0 && static_cast<size_t>(i) < tables.size() ? tables[static_cast<size_t>(i)] : uint16_t{0};
}

/// Whether the strength window of tile (tx, ty) holds a non-zero cell.
bool tileActive(const RefPlane<uint8_t>& grid, int tx, int ty) {
    for (int r = 4 * ty - 1; r <= 4 * ty + 5; ++r)
        for (int c = 4 * tx - 1; c <= 4 * tx + 5; ++c)
            if (grid.at(c, r) != 0)
                return true;
    return false;
}

/// The removed parts and weights of every block of one plane of samples.
struct Blocks {
    int columns = 0; ///< blocks per band: origins -2, 0, ..., 2 floor((width - 1) / 2)
    int bands = 0;
    std::vector<int> weight;
    std::vector<std::array<std::array<int, 4>, 4>> removed;
};

/// B: every block of an nx x ny plane of samples read through sample(x, y) (edge
/// replicated), its threshold from the upscaled strength at cell(bx, by).
template <class Sample, class Cell> Blocks planeBlocks(int nx, int ny, Sample sample, Cell cell, int k) {
    Blocks b;
    b.columns = (nx - 1) / 2 + 2;
    b.bands = (ny - 1) / 2 + 2;
    b.weight.resize(size_t(b.columns) * b.bands);
    b.removed.resize(b.weight.size());
    for (int by = 0; by < b.bands; ++by)
        for (int bx = 0; bx < b.columns; ++bx) {
            const int x0 = 2 * bx - 2, y0 = 2 * by - 2;
            int p[4][4];
            for (int j = 0; j < 4; ++j)
                for (int x = 0; x < 4; ++x)
                    p[j][x] = sample(x0 + x, y0 + j);
            int r[4][4];
            const size_t i = size_t(by) * b.columns + bx;
            b.weight[i] = blockRemoved(p, blockThreshold(cell(bx, by), k), r);
            for (int j = 0; j < 4; ++j)
                for (int x = 0; x < 4; ++x)
                    b.removed[i][j][x] = r[j][x];
        }
    return b;
}

/// The filtered sample (x, y) from its four blocks: x - (x & 1) - 2 and x - (x & 1) across, likewise down.
int filteredSample(const Blocks& b, int p, int x, int y) {
    int num = 0, den = 0;
    for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx) {
            const int bx = (x >> 1) + dx, by = (y >> 1) + dy;
            const size_t i = size_t(by) * b.columns + bx;
            const int w = b.weight[i];
            num += w * b.removed[i][(y & 1) + 2 - 2 * dy][(x & 1) + 2 - 2 * dx];
            den += w;
        }
    return filteredPixel(p, correction(num, den));
}

} // namespace

/// \brief A: per cell, the sigma entry of its brightness times the residual entry of its recursive
/// similarity; none where the recursion has reached the cap (it averaged all it can).
void spatialStrengthRef(const RefPlane<uint8_t>& rs, const RefPlane<uint8_t>& y4, std::span<const uint16_t> tables,
                        RefPlane<uint8_t>& sY, RefPlane<uint8_t>& sC, int32_t minY, int32_t minC, int32_t cap,
                        int threadsW, int threadsH) {
    for (int y = 0; y < threadsH * STRENGTH_BLOCK_H; ++y)
        for (int x = 0; x < threadsW * STRENGTH_BLOCK_W; ++x) {
            const int r = rs.at(x, y);
            const uint16_t f = r >= cap ? uint16_t{0} : tableEntry(tables, RESIDUAL_TABLE + r);
            const int b = y4.at(x, y);
            sY.set(x, y, strengthCell(tableEntry(tables, LUMA_SIGMA_TABLE + b), f, minY));
            sC.set(x, y, strengthCell(tableEntry(tables, CHROMA_SIGMA_TABLE + b), f, minC));
        }
}

/// \brief B: the blocks of each plane of samples, then every sample of the active tiles from its four blocks.
void dct4ShrinkRef(const RefPlane<uint8_t>& src, const RefPlane<uint8_t>& grid, RefPlane<uint8_t>& dst, int32_t k,
                   bool chroma, int threadsW, int threadsH) {
    const int kf = thresholdFactor(k);
    const auto strength = [&](int cx, int cy) {
        return upscaledStrength([&](int c, int r) { return int(grid.at(c, r)); }, cx, cy);
    };
    const int tile = chroma ? CHROMA_TILE : LUMA_TILE;
    const int channels = chroma ? 2 : 1;
    const int nx = src.width / channels, ny = src.height;
    if (nx <= 0 || ny <= 0)
        return;
    for (int ch = 0; ch < channels; ++ch) {
        // A chroma sample is byte 2 x + ch, replicated per U,V pair; its block's
        // strength sits at the block centre, a luma block's at half of it.
        const auto sample = [&](int x, int y) { return int(src.at(channels * x + ch, y)); };
        const auto cell = [&](int bx, int by) { return chroma ? strength(2 * bx, 2 * by) : strength(bx, by); };
        const Blocks blocks = planeBlocks(nx, ny, sample, cell, kf);
        for (int ty = 0; ty < threadsH; ++ty)
            for (int tx = 0; tx < threadsW; ++tx) {
                if (!tileActive(grid, tx, ty))
                    continue;
                for (int y = tile * ty; y < tile * (ty + 1) && y < ny; ++y)
                    for (int x = tile * tx; x < tile * (tx + 1) && x < nx; ++x)
                        dst.set(channels * x + ch, y, uint8_t(filteredSample(blocks, sample(x, y), x, y)));
            }
    }
}

} // namespace zel5::kernels::spatial
