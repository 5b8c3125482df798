// Plain references of the noise kernels, written from their definitions.

#include "kernels/noise/NoiseRef.h"

#include "kernels/noise/Noise.h"

namespace zel5::kernels {

using namespace noise;

// Measures every block first and copies cur to keep only afterwards, so the differences would
// still be taken against the old samples if a caller passed the same grid as prev and keep. Each
// thread covers four blocks side by side, and a thread count of zero writes nothing.
void noiseBlockStatsRef(const RefGrid& cur, const RefGrid& prev, const RefPlane<uint8_t>& prev2Y,
                        RefPlane<uint32_t>& stats, RefGrid& keep, int threadsW, int threadsH) {
    for (int ty = 0; ty < threadsH; ++ty)
        for (int tx = 0; tx < threadsW; ++tx)
            for (int b = 0; b < STATS_BLOCKS; ++b) {
                // Block column over the whole plane: tx = 2, b = 1 gives 9, which covers luma
                // columns 36 to 39, chroma columns 18 and 19, and words 36 to 39 of stats row ty.
                const int bx = STATS_BLOCKS * tx + b;
                uint32_t sum = 0, ssd1 = 0, ssd2 = 0, ssdC = 0;
                for (int y = 0; y < GRID_BLOCK; ++y)
                    for (int x = 0; x < GRID_BLOCK; ++x) {
                        const int gx = GRID_BLOCK * bx + x, gy = GRID_BLOCK * ty + y;
                        const int c = cur.y.at(gx, gy);
                        sum += static_cast<uint32_t>(c);
                        // Sixteen differences of at most 255 squared total 1040400, far inside 32
                        // bits.
                        ssd1 += squaredDifference(c, prev.y.at(gx, gy));
                        ssd2 += squaredDifference(c, prev2Y.at(gx, gy));
                    }
                for (int y = 0; y < GRID_BLOCK / 2; ++y)
                    for (int x = 0; x < GRID_BLOCK / 2; ++x) {
                        const int cx = GRID_BLOCK / 2 * bx + x, cy = GRID_BLOCK / 2 * ty + y;
                        ssdC += squaredDifference(cur.u.at(cx, cy), prev.u.at(cx, cy));
                        ssdC += squaredDifference(cur.v.at(cx, cy), prev.v.at(cx, cy));
                    }
                // The word order must match the device forms, which write the same four sums in
                // this sequence.
                const uint32_t words[STATS_WORDS] = {sum, ssd1, ssd2, ssdC};
                for (int k = 0; k < STATS_WORDS; ++k)
                    stats.set(STATS_WORDS * bx + k, ty, words[k]);
            }
    // The copy: every pixel of the thread space's blocks, as read (edges replicated).
    for (int y = 0; y < STATS_H * threadsH; ++y)
        for (int x = 0; x < STATS_W * threadsW; ++x)
            keep.y.set(x, y, cur.y.at(x, y));
    for (int y = 0; y < STATS_H / 2 * threadsH; ++y)
        for (int x = 0; x < STATS_W / 2 * threadsW; ++x) {
            keep.u.set(x, y, cur.u.at(x, y));
            keep.v.set(x, y, cur.v.at(x, y));
        }
}

void noiseLaplacianRef(const RefPlane<uint8_t>& luma, RefPlane<uint32_t>& out, int rowStart, int rowStep, int threadsW,
                       int threadsH) {
    for (int ty = 0; ty < threadsH; ++ty) {
        // The step selects the input row only; results stay packed by ty. With rowStart = 1 and
        // rowStep = 2, ty = 3 reads from luma row 112 and writes output row 3.
        const int y0 = LAPLACE_BLOCK * (rowStart + ty * rowStep);
        for (int tx = 0; tx < threadsW; ++tx) {
            const int x0 = LAPLACE_BLOCK * tx;
            uint32_t lap = 0, sum = 0;
            for (int y = 0; y < LAPLACE_BLOCK; ++y)
                for (int x = 0; x < LAPLACE_BLOCK; ++x)
                    sum += luma.at(x0 + x, y0 + y);
            // Centres run from 1 to 14, so the 3 x 3 neighbourhood never reaches into an adjacent
            // block.
            for (int y = 1; y < LAPLACE_BLOCK - 1; ++y)
                for (int x = 1; x < LAPLACE_BLOCK - 1; ++x) {
                    uint8_t rows[3][3];
                    for (int dy = 0; dy < 3; ++dy)
                        for (int dx = 0; dx < 3; ++dx)
                            rows[dy][dx] = luma.at(x0 + x + dx - 1, y0 + y + dy - 1);
                    lap += static_cast<uint32_t>(laplacianMagnitude(rows[0], rows[1], rows[2]));
                }
            out.set(LAPLACE_WORDS * tx, ty, lap);
            out.set(LAPLACE_WORDS * tx + 1, ty, sum);
        }
    }
}

} // namespace zel5::kernels
