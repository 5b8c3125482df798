// Device forms of the similarity kernels: the work of one thread, one block.
// Each reads its block (with the halo its filter needs) once per input plane,
// computes over fixed-size rows and writes the block; the planes replicate
// their edges on reads and drop what falls outside on writes.

#include "kernels/KernelRegistry.h"
#include "kernels/similarity/LoglikelihoodBlock.h"
#include "kernels/similarity/Similarity.h"

namespace zel5::kernels {

namespace {

using namespace similarity;

// 4x downscale: a 4 x 4 output block reads the 16 x 16 input block and two
// samples beyond it on every side.
constexpr int DS_OUT = 4;
constexpr int DS_IN = 4 * DS_OUT + 4;

/// Both downscale steps over one 20 x 20 block of samples (rows of DS_IN); Chroma picks the rounding.
template <bool Chroma> void downscaleBlock(const uint8_t* in, uint8_t* out) {
    int h[DS_IN][DS_OUT];
    for (int r = 0; r < DS_IN; ++r)
        for (int x = 0; x < DS_OUT; ++x)
            h[r][x] = downscaleHorizontal(in + r * DS_IN + 4 * x);
    for (int y = 0; y < DS_OUT; ++y)
        for (int x = 0; x < DS_OUT; ++x) {
            const int r = 4 * y;
            out[y * DS_OUT + x] = Chroma ? downscaleChromaVertical(h[r][x], h[r + 1][x], h[r + 2][x], h[r + 3][x],
                                                                   h[r + 4][x], h[r + 5][x], h[r + 6][x], h[r + 7][x])
                                         : downscaleLumaVertical(h[r][x], h[r + 1][x], h[r + 2][x], h[r + 3][x],
                                                                 h[r + 4][x], h[r + 5][x], h[r + 6][x], h[r + 7][x]);
        }
}

/// downscale4x_NV12Y: NV12 frame; luma output. 4 x 4 output pixels.
void downscale4xNV12Y(const KernelArgs& args, int tx, int ty) {
    alignas(32) uint8_t in[DS_IN * DS_IN];
    args.plane(0).read<uint8_t>(16 * tx - 2, 16 * ty - 2, DS_IN, DS_IN, in);
    alignas(16) uint8_t out[DS_OUT * DS_OUT];
    downscaleBlock<false>(in, out);
    args.plane(1).write<uint8_t>(DS_OUT * tx, DS_OUT * ty, DS_OUT, DS_OUT, out);
}

/// downscale4x_NV12UV: NV12 frame; U output; V output. 4 x 4 output pixels in each.
void downscale4xNV12UV(const KernelArgs& args, int tx, int ty) {
    // 20 U,V pairs per row starting two pairs left of the block; the chroma plane repeats whole pairs.
    alignas(32) uint8_t in[DS_IN * DS_IN * 2];
    args.chroma(0).read<uint8_t>(2 * (16 * tx - 2), 16 * ty - 2, 2 * DS_IN, DS_IN, in);
    alignas(32) uint8_t u[DS_IN * DS_IN];
    alignas(32) uint8_t v[DS_IN * DS_IN];
    for (int i = 0; i < DS_IN * DS_IN; ++i) {
        u[i] = in[2 * i];
        v[i] = in[2 * i + 1];
    }
    alignas(16) uint8_t out[DS_OUT * DS_OUT];
    downscaleBlock<true>(u, out);
    args.plane(1).write<uint8_t>(DS_OUT * tx, DS_OUT * ty, DS_OUT, DS_OUT, out);
    downscaleBlock<true>(v, out);
    args.plane(2).write<uint8_t>(DS_OUT * tx, DS_OUT * ty, DS_OUT, DS_OUT, out);
}

// 3 x 3 filters on 8 x 8 blocks read a 10 x 10 block with a one-pixel halo.
constexpr int BF = 8;
constexpr int BF_IN = BF + 2;

/// ims_boxfilter: luma; box output; width, height (not used). 8 x 8.
void imsBoxfilter(const KernelArgs& args, int tx, int ty) {
    alignas(32) uint8_t in[BF_IN * BF_IN];
    args.plane(0).read<uint8_t>(BF * tx - 1, BF * ty - 1, BF_IN, BF_IN, in);
    int colSum[BF][BF_IN];
    for (int y = 0; y < BF; ++y)
        for (int x = 0; x < BF_IN; ++x)
            colSum[y][x] = in[y * BF_IN + x] + in[(y + 1) * BF_IN + x] + in[(y + 2) * BF_IN + x];
    alignas(32) int16_t out[BF * BF];
    for (int y = 0; y < BF; ++y)
        for (int x = 0; x < BF; ++x)
            out[y * BF + x] = boxValue(colSum[y][x] + colSum[y][x + 1] + colSum[y][x + 2]);
    args.plane(1).write<int16_t>(BF * tx, BF * ty, BF, BF, out);
}

/// ims_patchvariance: luma; box plane; deviation output; width, height (not used). 8 x 8.
void imsPatchvariance(const KernelArgs& args, int tx, int ty) {
    alignas(32) uint8_t in[BF_IN * BF_IN];
    args.plane(0).read<uint8_t>(BF * tx - 1, BF * ty - 1, BF_IN, BF_IN, in);
    alignas(32) int16_t box[BF * BF];
    args.plane(1).read<int16_t>(BF * tx, BF * ty, BF, BF, box);
    // 8 Y widened once, so that every neighbour's row is a contiguous window.
    alignas(32) int32_t eight[BF_IN * BF_IN];
    for (int i = 0; i < BF_IN * BF_IN; ++i)
        eight[i] = 8 * in[i];
    alignas(32) int32_t mean[BF * BF];
    for (int i = 0; i < BF * BF; ++i)
        mean[i] = patchMean(box[i]);
    alignas(32) int16_t out[BF * BF];
    for (int y = 0; y < BF; ++y) {
        int32_t sum[BF] = {};
        for (int dy = 0; dy < 3; ++dy)
            for (int dx = 0; dx < 3; ++dx) {
                const int32_t* row = eight + (y + dy) * BF_IN + dx;
                for (int x = 0; x < BF; ++x)
                    sum[x] += patchDeviationTerm(row[x], mean[y * BF + x]);
            }
        for (int x = 0; x < BF; ++x)
            out[y * BF + x] = patchDeviationValue(sum[x]);
    }
    args.plane(2).write<int16_t>(BF * tx, BF * ty, BF, BF, out);
}

// Image difference: 16 x 16 luma pixels and the 8 x 8 chroma samples under them.
constexpr int ID = 16;
constexpr int ID_C = ID / 2;

/// ims_imagediff: current Y, U, V; reference Y, U, V; difference output. 16 x 16.
void imsImagediff(const KernelArgs& args, int tx, int ty) {
    alignas(32) uint8_t curY[ID * ID], refY[ID * ID];
    alignas(32) uint8_t curU[ID_C * ID_C], curV[ID_C * ID_C], refU[ID_C * ID_C], refV[ID_C * ID_C];
    args.plane(0).read<uint8_t>(ID * tx, ID * ty, ID, ID, curY);
    args.plane(1).read<uint8_t>(ID_C * tx, ID_C * ty, ID_C, ID_C, curU);
    args.plane(2).read<uint8_t>(ID_C * tx, ID_C * ty, ID_C, ID_C, curV);
    args.plane(3).read<uint8_t>(ID * tx, ID * ty, ID, ID, refY);
    args.plane(4).read<uint8_t>(ID_C * tx, ID_C * ty, ID_C, ID_C, refU);
    args.plane(5).read<uint8_t>(ID_C * tx, ID_C * ty, ID_C, ID_C, refV);
    // Signed 8-bit differences; chroma widened to the luma grid (column x uses sample x / 2).
    // Kept in 8 bits so that the arithmetic can run in 16-bit lanes: its largest
    // intermediate, 19 x 303 + 38 x 264 + 7 x 352, is below 2^15.
    alignas(32) int8_t dY[ID * ID];
    alignas(32) int8_t dU[ID_C * ID], dV[ID_C * ID];
    for (int i = 0; i < ID * ID; ++i)
        dY[i] = static_cast<int8_t>(wrap8(refY[i] - curY[i]));
    for (int y = 0; y < ID_C; ++y)
        for (int x = 0; x < ID; ++x) {
            const int i = y * ID_C + x / 2;
            dU[y * ID + x] = static_cast<int8_t>(wrap8(refU[i] - curU[i]));
            dV[y * ID + x] = static_cast<int8_t>(wrap8(refV[i] - curV[i]));
        }
    alignas(32) int16_t out[ID * ID];
    for (int y = 0; y < ID; ++y)
        for (int x = 0; x < ID; ++x)
            out[y * ID + x] = imageDiffValue(dY[y * ID + x], dU[y / 2 * ID + x], dV[y / 2 * ID + x]);
    args.plane(6).write<int16_t>(ID * tx, ID * ty, ID, ID, out);
}

// Log-likelihood: the 16 x 8 block and its index step are in LoglikelihoodBlock.h.

/// ims_loglikelihood: box; deviation; difference; similarity output; histogram-index output;
/// d_ml, d_slopes, d_top, binbias, binstep_exp (int[16]); offset; shift; count_bits (not used);
/// bins_exp; stats flag. 16 x 8.
void imsLoglikelihood(const KernelArgs& args, int tx, int ty) {
    const int x0 = LL_W * tx;
    const int y0 = LL_H * ty;
    alignas(32) int16_t box[LL_N];
    alignas(32) uint16_t dev[LL_N];
    alignas(32) uint16_t diff[LL_N];
    args.plane(0).read<int16_t>(x0, y0, LL_W, LL_H, box);
    args.plane(1).read<uint16_t>(x0, y0, LL_W, LL_H, dev);
    args.plane(2).read<uint16_t>(x0, y0, LL_W, LL_H, diff);
    const int32_t* dMl = args.i32x16(5);
    const int32_t* dSlopes = args.i32x16(6);
    const int32_t* dTop = args.i32x16(7);
    const int32_t offset = args.i32(10);
    const int32_t shift = args.i32(11);

    alignas(32) int32_t cls[LL_N];
    for (int i = 0; i < LL_N; ++i)
        cls[i] = brightnessClass(box[i], offset, shift);
    // Tables within their ranges keep the products in 32 bits.
    bool narrow = true;
    for (int c = 0; c < 16; ++c)
        narrow = narrow && similarityFitsIn32(dSlopes[c], dTop[c]);
    alignas(32) uint16_t sim[LL_N];
    if (narrow)
        for (int i = 0; i < LL_N; ++i) {
            const int c = cls[i];
            sim[i] = similarityValue<int32_t>(dMl[c], dSlopes[c], dTop[c], diff[i]);
        }
    else
        for (int i = 0; i < LL_N; ++i) {
            const int c = cls[i];
            sim[i] = similarityValue<int64_t>(dMl[c], dSlopes[c], dTop[c], diff[i]);
        }
    args.plane(3).write<uint16_t>(x0, y0, LL_W, LL_H, sim);

    if (args.i32(14) == 0)
        return; // the index plane is left as it is

    alignas(32) uint8_t valid[LL_N];
    for (int i = 0; i < LL_N; ++i)
        valid[i] = histSampleValid(box[i], dev[i], diff[i]) ? 1 : 0;
    writeHistogramIndexBlock(args, x0, y0, valid, cls, diff);
}

constexpr KernelBinding SIMILARITY_KERNELS[] = {
    {"downscale4x_NV12Y", downscale4xNV12Y}, {"downscale4x_NV12UV", downscale4xNV12UV},
    {"ims_boxfilter", imsBoxfilter},         {"ims_patchvariance", imsPatchvariance},
    {"ims_imagediff", imsImagediff},         {"ims_loglikelihood", imsLoglikelihood},
};

} // namespace

/// \brief Device forms of the similarity family, by container name.
std::span<const KernelBinding> similarityKernels() { return SIMILARITY_KERNELS; }

} // namespace zel5::kernels
