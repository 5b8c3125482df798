// Device forms of the noise kernels: the work of one thread. Each reads its
// blocks once per input plane with the execution model's edge replication,
// sums over fixed-size rows (loops the compiler vectorises) and writes its
// words; writes past a plane are dropped.

#include "kernels/KernelRegistry.h"
#include "kernels/noise/Noise.h"

namespace zel5::kernels {

namespace {

using namespace noise;

constexpr int C_W = STATS_W / 2; ///< chroma columns of a noise_blockstats thread
constexpr int C_H = STATS_H / 2;

/// noise_blockstats: current Y, U, V; previous Y, U, V; Y of the frame before;
/// stats output (32-bit words); copies of the current Y, U, V. 16 x 4 grid luma
/// pixels (four blocks) and the 8 x 2 chroma samples under them.
void noiseBlockStats(const KernelArgs& args, int tx, int ty) {
    alignas(32) uint8_t cy[STATS_W * STATS_H], py[STATS_W * STATS_H], qy[STATS_W * STATS_H];
    alignas(16) uint8_t cu[C_W * C_H], cv[C_W * C_H], pu[C_W * C_H], pv[C_W * C_H];
    const int x = STATS_W * tx, y = STATS_H * ty, xc = C_W * tx, yc = C_H * ty;
    args.plane(0).read<uint8_t>(x, y, STATS_W, STATS_H, cy);
    args.plane(1).read<uint8_t>(xc, yc, C_W, C_H, cu);
    args.plane(2).read<uint8_t>(xc, yc, C_W, C_H, cv);
    args.plane(3).read<uint8_t>(x, y, STATS_W, STATS_H, py);
    args.plane(4).read<uint8_t>(xc, yc, C_W, C_H, pu);
    args.plane(5).read<uint8_t>(xc, yc, C_W, C_H, pv);
    args.plane(6).read<uint8_t>(x, y, STATS_W, STATS_H, qy);

    // Column sums over the four rows, then four columns per block.
    uint32_t sum[STATS_W] = {}, ssd1[STATS_W] = {}, ssd2[STATS_W] = {}, ssdC[C_W] = {};
    for (int r = 0; r < STATS_H; ++r)
        for (int i = 0; i < STATS_W; ++i) {
            const int k = r * STATS_W + i;
            sum[i] += cy[k];
            ssd1[i] += squaredDifference(cy[k], py[k]);
            ssd2[i] += squaredDifference(cy[k], qy[k]);
        }
    for (int r = 0; r < C_H; ++r)
        for (int i = 0; i < C_W; ++i) {
            const int k = r * C_W + i;
            ssdC[i] += squaredDifference(cu[k], pu[k]) + squaredDifference(cv[k], pv[k]);
        }
    alignas(16) uint32_t words[STATS_BLOCKS * STATS_WORDS];
    for (int b = 0; b < STATS_BLOCKS; ++b) {
        const int i = GRID_BLOCK * b;
        words[STATS_WORDS * b + 0] = sum[i] + sum[i + 1] + sum[i + 2] + sum[i + 3];
        words[STATS_WORDS * b + 1] = ssd1[i] + ssd1[i + 1] + ssd1[i + 2] + ssd1[i + 3];
        words[STATS_WORDS * b + 2] = ssd2[i] + ssd2[i + 1] + ssd2[i + 2] + ssd2[i + 3];
        words[STATS_WORDS * b + 3] = ssdC[2 * b] + ssdC[2 * b + 1];
    }
    args.plane(7).write<uint32_t>(STATS_BLOCKS * STATS_WORDS * tx, ty, STATS_BLOCKS * STATS_WORDS, 1, words);
    args.plane(8).write<uint8_t>(x, y, STATS_W, STATS_H, cy);
    args.plane(9).write<uint8_t>(xc, yc, C_W, C_H, cu);
    args.plane(10).write<uint8_t>(xc, yc, C_W, C_H, cv);
}

/// noise_laplacian: NV12 frame (luma); output (32-bit words); first block row;
/// block-row step. One 16 x 16 luma block on block row rowStart + ty rowStep.
void noiseLaplacian(const KernelArgs& args, int tx, int ty) {
    constexpr int N = LAPLACE_BLOCK;
    alignas(32) uint8_t p[N * N];
    const int y0 = N * (args.i32(2) + ty * args.i32(3));
    args.plane(0).read<uint8_t>(N * tx, y0, N, N, p);
    // Horizontal second differences of every row (14 per row), then vertical.
    int16_t h[N][N - 2];
    uint32_t sum = 0;
    for (int r = 0; r < N; ++r) {
        for (int i = 0; i < N - 2; ++i)
            h[r][i] = static_cast<int16_t>(p[r * N + i] - 2 * p[r * N + i + 1] + p[r * N + i + 2]);
        for (int i = 0; i < N; ++i)
            sum += p[r * N + i];
    }
    uint32_t lap = 0;
    for (int r = 1; r < N - 1; ++r)
        for (int i = 0; i < N - 2; ++i) {
            const int l = h[r - 1][i] - 2 * h[r][i] + h[r + 1][i];
            lap += static_cast<uint32_t>(l < 0 ? -l : l);
        }
    const uint32_t words[LAPLACE_WORDS] = {lap, sum};
    args.plane(1).write<uint32_t>(LAPLACE_WORDS * tx, ty, LAPLACE_WORDS, 1, words);
}

constexpr KernelBinding NOISE_KERNELS[] = {
    {"noise_blockstats", noiseBlockStats},
    {"noise_laplacian", noiseLaplacian},
};

} // namespace

/// \brief Device forms of the noise family, by container name.
std::span<const KernelBinding> noiseKernels() { return NOISE_KERNELS; }

} // namespace zel5::kernels
