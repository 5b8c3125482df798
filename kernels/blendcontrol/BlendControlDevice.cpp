// Device forms of the blend-control kernels: each call computes one thread's
// block. Inputs are read once per plane with the halo the filter needs (the
// plane replicates its edges), the block is computed in full with fixed-size
// loops over contiguous rows, and writes drop what falls outside the plane.
// The large neighbourhoods are separable: box sums as row sums then column
// sums (exact, the sum is reduced only at the end), the 7 x 7 minimum and the
// 3 x 3 maximum as row extrema then column extrema. A thread whose surfaces
// are not all bound writes nothing.

#include "kernels/KernelRegistry.h"
#include "kernels/blendcontrol/BlendControl.h"
#include "kernels/blendcontrol/RecSimPlanes.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace zel5::kernels {

namespace {

using namespace blendcontrol;

template <int BW, int BH, class T> using Block = std::array<std::array<T, BW>, BH>;
static_assert(sizeof(Block<8, 6, uint16_t>) == 8 * 6 * sizeof(uint16_t), "blocks are read and written as packed rows");

/// Reads a BW x BH block of T at (x0, y0).
template <class T, int BW, int BH> Block<BW, BH, T> readBlock(const Plane& p, int x0, int y0) {
    Block<BW, BH, T> b;
    p.read<T>(x0, y0, BW, BH, b[0].data());
    return b;
}

/// Writes a block at (x0, y0); what falls outside the plane is dropped.
template <class Blk> void writeBlock(const Plane& p, int x0, int y0, const Blk& b) {
    using T = typename Blk::value_type::value_type;
    p.write<T>(x0, y0, static_cast<int>(b[0].size()), static_cast<int>(b.size()), b[0].data());
}

/// Box sums of radius R for the BW x BH block at (x0, y0): one read of the
/// block with its halo, sums along each row, then sums of those down the columns.
template <int R, int BW, int BH> Block<BW, BH, uint32_t> boxSums(const Plane& src, int x0, int y0) {
    constexpr int N = 2 * R + 1;
    const auto win = readBlock<uint16_t, BW + 2 * R, BH + 2 * R>(src, x0 - R, y0 - R);
    Block<BW, BH + 2 * R, uint32_t> rows{};
    for (int y = 0; y < BH + 2 * R; ++y)
        for (int k = 0; k < N; ++k)
            for (int x = 0; x < BW; ++x)
                rows[y][x] += win[y][x + k];
    Block<BW, BH, uint32_t> sums{};
    for (int y = 0; y < BH; ++y)
        for (int k = 0; k < N; ++k)
            for (int x = 0; x < BW; ++x)
                sums[y][x] += rows[y + k][x];
    return sums;
}

/// Box output of the BW x BH block at (x0, y0) from the arguments source, -, bits, shift.
template <int R, int BW, int BH> Block<BW, BH, uint16_t> boxBlock(const KernelArgs& args, int x0, int y0) {
    const RoundShift rs = roundShiftFor(args.i32(3));
    const uint32_t limit = bitsLimit(args.i32(2));
    const auto sums = boxSums<R, BW, BH>(args.plane(0), x0, y0);
    Block<BW, BH, uint16_t> out;
    for (int y = 0; y < BH; ++y)
        for (int x = 0; x < BW; ++x)
            out[y][x] = boxOutput(sums[y][x], rs, limit);
    return out;
}

/// Multiply-and-clamp of every value of a block.
template <class Blk> Blk multClampBlock(const Blk& v, int32_t coeff) {
    const uint32_t c = multClampCoeff(coeff);
    Blk out;
    for (size_t y = 0; y < v.size(); ++y)
        for (size_t x = 0; x < v[y].size(); ++x)
            out[y][x] = multClamp(v[y][x], c);
    return out;
}

/// Box filter: source, output, bits, shift.
template <int R, BlockSize B> void boxFilter(const KernelArgs& args, int tx, int ty) {
    const Plane& src = args.plane(0);
    const Plane& dst = args.plane(1);
    if (!src.valid() || !dst.valid())
        return;
    const int x0 = tx * B.w, y0 = ty * B.h;
    writeBlock(dst, x0, y0, boxBlock<R, B.w, B.h>(args, x0, y0));
}

/// Box filter fused with multiply-and-clamp: source, output, bits, shift, clamp output, coefficient.
template <int R, BlockSize B> void boxFilterMultClamp(const KernelArgs& args, int tx, int ty) {
    const Plane& src = args.plane(0);
    const Plane& dst = args.plane(1);
    const Plane& clamp = args.plane(4);
    if (!src.valid() || !dst.valid() || !clamp.valid())
        return;
    const int x0 = tx * B.w, y0 = ty * B.h;
    const auto box = boxBlock<R, B.w, B.h>(args, x0, y0);
    writeBlock(dst, x0, y0, box);
    writeBlock(clamp, x0, y0, multClampBlock(box, args.i32(5)));
}

/// Normalisation: similarity, normalised output, flag output, sensitivity
/// (and, fused, level-0 clamp output, level-0 coefficient).
template <bool FUSED> void imsNormalize(const KernelArgs& args, int tx, int ty) {
    static constexpr BlockSize B = NORMALIZE_BLOCK;
    const Plane& sim = args.plane(0);
    const Plane& norm = args.plane(1);
    const Plane& flag = args.plane(2);
    if (!sim.valid() || !norm.valid() || !flag.valid() || (FUSED && !args.plane(4).valid()))
        return;
    const int x0 = tx * B.w, y0 = ty * B.h;
    const auto s = readBlock<uint16_t, B.w, B.h>(sim, x0, y0);
    const uint32_t sens = normalizeSensitivity(args.i32(3));
    Block<B.w, B.h, uint16_t> n, f;
    for (int y = 0; y < B.h; ++y)
        for (int x = 0; x < B.w; ++x) {
            n[y][x] = normalizeSimilarity(s[y][x], sens);
            f[y][x] = similarityFlag(s[y][x]);
        }
    writeBlock(norm, x0, y0, n);
    writeBlock(flag, x0, y0, f);
    if constexpr (FUSED)
        writeBlock(args.plane(4), x0, y0, multClampBlock(n, args.i32(5)));
}

void bcImsNormalizeMultClamp0(const KernelArgs& args, int tx, int ty) { imsNormalize<true>(args, tx, ty); }
void bcImsNormalize(const KernelArgs& args, int tx, int ty) { imsNormalize<false>(args, tx, ty); }

void bcBoxFilter3x3(const KernelArgs& args, int tx, int ty) { boxFilter<1, BOX3_BLOCK>(args, tx, ty); }
void bcBoxFilter5x5(const KernelArgs& args, int tx, int ty) { boxFilter<2, BOX5_BLOCK>(args, tx, ty); }
void bcBoxFilter9x9(const KernelArgs& args, int tx, int ty) { boxFilter<4, BOX9_BLOCK>(args, tx, ty); }
void bcBoxFilter3x3MultClamp1(const KernelArgs& args, int tx, int ty) {
    boxFilterMultClamp<1, BOX3_BLOCK>(args, tx, ty);
}
void bcBoxFilter9x9MultClamp2(const KernelArgs& args, int tx, int ty) {
    boxFilterMultClamp<4, BOX9_BLOCK>(args, tx, ty);
}

/// Multiply-and-clamp: source, output, coefficient.
void bcMultClamp(const KernelArgs& args, int tx, int ty) {
    static constexpr BlockSize B = MULTCLAMP_BLOCK;
    const Plane& src = args.plane(0);
    const Plane& dst = args.plane(1);
    if (!src.valid() || !dst.valid())
        return;
    const int x0 = tx * B.w, y0 = ty * B.h;
    writeBlock(dst, x0, y0, multClampBlock(readBlock<uint16_t, B.w, B.h>(src, x0, y0), args.i32(2)));
}

/// Hole removal and level product of a block from its 5 x 5 box values.
template <int BW, int BH>
Block<BW, BH, uint16_t> removeHolesBlock(const KernelArgs& args, int clampedArg, int x0, int y0,
                                         const Block<BW, BH, uint16_t>& box) {
    const auto m0 = readBlock<uint16_t, BW, BH>(args.plane(clampedArg, 0), x0, y0);
    const auto m1 = readBlock<uint16_t, BW, BH>(args.plane(clampedArg, 1), x0, y0);
    const auto m2 = readBlock<uint16_t, BW, BH>(args.plane(clampedArg, 2), x0, y0);
    Block<BW, BH, uint16_t> out;
    for (int y = 0; y < BH; ++y)
        for (int x = 0; x < BW; ++x)
            out[y][x] = removeHole(box[y][x], m0[y][x], m1[y][x], m2[y][x]);
    return out;
}

bool clampedValid(const KernelArgs& args, int i) {
    return args.plane(i, 0).valid() && args.plane(i, 1).valid() && args.plane(i, 2).valid();
}

/// 5 x 5 box fused with hole removal: source, box (not written), bits, shift, clamp planes[3], output.
void bcBoxFilter5x5RemoveHoles(const KernelArgs& args, int tx, int ty) {
    static constexpr BlockSize B = BOX5_BLOCK;
    const Plane& out = args.plane(5);
    if (!args.plane(0).valid() || !out.valid() || !clampedValid(args, 4))
        return;
    const int x0 = tx * B.w, y0 = ty * B.h;
    const auto box = boxBlock<2, B.w, B.h>(args, x0, y0);
    writeBlock(out, x0, y0, removeHolesBlock<B.w, B.h>(args, 4, x0, y0, box));
}

/// Hole removal: clamp planes[3], 5 x 5 box plane, output.
void bcRemoveHoles(const KernelArgs& args, int tx, int ty) {
    static constexpr BlockSize B = REMOVEHOLES_BLOCK;
    const Plane& box = args.plane(1);
    const Plane& out = args.plane(2);
    if (!box.valid() || !out.valid() || !clampedValid(args, 0))
        return;
    const int x0 = tx * B.w, y0 = ty * B.h;
    const auto b = readBlock<uint16_t, B.w, B.h>(box, x0, y0);
    writeBlock(out, x0, y0, removeHolesBlock<B.w, B.h>(args, 0, x0, y0, b));
}

/// Element-wise minimum written so that gcc turns the accumulating loops into
/// lane operations (std::min there stays scalar; std::max in the 3-tap chains
/// below vectorises as it is).
constexpr uint16_t min16(uint16_t a, uint16_t b) { return a < b ? a : b; }

/// 7 x 7 minimum: source, output, bits. Row minima over the block's 8 rows
/// with halo, then column minima; the bits limit seeds the minimum.
void bcMinFilter7x7(const KernelArgs& args, int tx, int ty) {
    static constexpr BlockSize B = MIN7_BLOCK;
    constexpr int R = 3;
    const Plane& src = args.plane(0);
    const Plane& dst = args.plane(1);
    if (!src.valid() || !dst.valid())
        return;
    const int x0 = tx * B.w, y0 = ty * B.h;
    const auto win = readBlock<uint16_t, B.w + 2 * R, B.h + 2 * R>(src, x0 - R, y0 - R);
    Block<B.w, B.h + 2 * R, uint16_t> rows;
    for (int y = 0; y < B.h + 2 * R; ++y) {
        uint16_t m[B.w];
        for (int x = 0; x < B.w; ++x)
            m[x] = win[y][x];
        for (int k = 1; k <= 2 * R; ++k)
            for (int x = 0; x < B.w; ++x)
                m[x] = min16(m[x], win[y][x + k]);
        for (int x = 0; x < B.w; ++x)
            rows[y][x] = m[x];
    }
    // The two output rows share the six middle rows of their columns.
    static_assert(B.h == 2, "the column pass pairs two output rows");
    uint16_t shared[B.w];
    for (int x = 0; x < B.w; ++x)
        shared[x] = static_cast<uint16_t>(bitsLimit(args.i32(2)));
    for (int k = 1; k < 2 * R + 1; ++k)
        for (int x = 0; x < B.w; ++x)
            shared[x] = min16(shared[x], rows[k][x]);
    Block<B.w, B.h, uint16_t> out;
    for (int x = 0; x < B.w; ++x) {
        out[0][x] = min16(shared[x], rows[0][x]);
        out[1][x] = min16(shared[x], rows[2 * R + 1][x]);
    }
    writeBlock(dst, x0, y0, out);
}

/// 3 x 3 maximum of the block at (x0, y0): row maxima, then column maxima.
Block<MAX3_BLOCK.w, MAX3_BLOCK.h, uint16_t> max3x3Block(const Plane& src, int x0, int y0) {
    static constexpr BlockSize B = MAX3_BLOCK;
    const auto win = readBlock<uint16_t, B.w + 2, B.h + 2>(src, x0 - 1, y0 - 1);
    Block<B.w, B.h + 2, uint16_t> rows;
    for (int y = 0; y < B.h + 2; ++y)
        for (int x = 0; x < B.w; ++x)
            rows[y][x] = std::max(std::max(win[y][x], win[y][x + 1]), win[y][x + 2]);
    Block<B.w, B.h, uint16_t> out;
    for (int y = 0; y < B.h; ++y)
        for (int x = 0; x < B.w; ++x)
            out[y][x] = std::max(std::max(rows[y][x], rows[y + 1][x]), rows[y + 2][x]);
    return out;
}

/// 3 x 3 maximum: source, output, bits (not used).
void bcMaxFilter3x3(const KernelArgs& args, int tx, int ty) {
    static constexpr BlockSize B = MAX3_BLOCK;
    const Plane& src = args.plane(0);
    const Plane& dst = args.plane(1);
    if (!src.valid() || !dst.valid())
        return;
    const int x0 = tx * B.w, y0 = ty * B.h;
    writeBlock(dst, x0, y0, max3x3Block(src, x0, y0));
}

/// Recursive similarity of a block from the low bits of its motion confidences.
template <int BW, int BH>
Block<BW, BH, uint8_t> recSimBlock(const Plane& recIn, int32_t firstFrame, int x0, int y0,
                                   const Block<BW, BH, uint32_t>& c) {
    Block<BW, BH, uint8_t> r;
    if (firstFrame != 0) {
        for (auto& row : r)
            row.fill(static_cast<uint8_t>(FIRST_FRAME_REC_SIM));
    } else {
        r = readBlock<uint8_t, BW, BH>(recIn, x0, y0);
    }
    Block<BW, BH, uint8_t> out;
    for (int y = 0; y < BH; ++y)
        for (int x = 0; x < BW; ++x)
            out[y][x] = recursiveSimilarity(c[y][x], r[y][x]);
    return out;
}

/// 3 x 3 maximum fused with the recursive-similarity update: source, maximum
/// output, bits (not used), recursive similarity in, motion-level complement,
/// recursive similarity out, first-frame flag.
void bcMaxFilter3x3RecSim(const KernelArgs& args, int tx, int ty) {
    static constexpr BlockSize B = MAX3_BLOCK;
    const Plane& src = args.plane(0);
    const Plane& dst = args.plane(1);
    const Plane& recIn = args.plane(3);
    const Plane& recOut = args.plane(5);
    const int32_t firstFrame = args.i32(6);
    if (!src.valid() || !dst.valid() || !recSimPlanesUsable(recIn, recOut, firstFrame))
        return;
    const int x0 = tx * B.w, y0 = ty * B.h;
    const auto m = max3x3Block(src, x0, y0);
    writeBlock(dst, x0, y0, m);
    const int32_t complement = args.i32(4);
    Block<B.w, B.h, uint32_t> c;
    for (int y = 0; y < B.h; ++y)
        for (int x = 0; x < B.w; ++x)
            c[y][x] = scaleMotion(complement, m[y][x]);
    writeBlock(recOut, x0, y0, recSimBlock<B.w, B.h>(recIn, firstFrame, x0, y0, c));
}

/// Recursive-similarity update: recursive similarity in, motion plane, recursive similarity out, first-frame flag.
void bcRecSim(const KernelArgs& args, int tx, int ty) {
    static constexpr BlockSize B = RECSIM_BLOCK;
    const Plane& recIn = args.plane(0);
    const Plane& motion = args.plane(1);
    const Plane& recOut = args.plane(2);
    const int32_t firstFrame = args.i32(3);
    if (!motion.valid() || !recSimPlanesUsable(recIn, recOut, firstFrame))
        return;
    const int x0 = tx * B.w, y0 = ty * B.h;
    const auto m = readBlock<uint16_t, B.w, B.h>(motion, x0, y0);
    Block<B.w, B.h, uint32_t> c;
    for (int y = 0; y < B.h; ++y)
        for (int x = 0; x < B.w; ++x)
            c[y][x] = m[y][x];
    writeBlock(recOut, x0, y0, recSimBlock<B.w, B.h>(recIn, firstFrame, x0, y0, c));
}

/// Statistics bins: flag plane, boxed flag plane, aggregated planes[3], bin planes[3], update flag.
void bcStatCollect(const KernelArgs& args, int tx, int ty) {
    static constexpr BlockSize B = STAT_BLOCK;
    if (args.i32(4) == 0)
        return;
    const Plane& flag = args.plane(0);
    const Plane& boxed = args.plane(1);
    if (!flag.valid() || !boxed.valid() || !clampedValid(args, 2) || !clampedValid(args, 3))
        return;
    const int x0 = tx * B.w, y0 = ty * B.h;
    const auto f = readBlock<uint16_t, B.w, B.h>(flag, x0, y0);
    const auto bf = readBlock<uint16_t, B.w, B.h>(boxed, x0, y0);
    Block<B.w, B.h, uint8_t> valid;
    for (int y = 0; y < B.h; ++y)
        for (int x = 0; x < B.w; ++x)
            valid[y][x] = statValid(f[y][x], bf[y][x]) ? 1 : 0;
    bool halfValid[2] = {true, true};
    for (int y = 0; y < B.h; ++y)
        for (int x = 0; x < B.w; ++x)
            halfValid[y / (B.h / 2)] = halfValid[y / (B.h / 2)] && valid[y][x];
    const bool counts = halfValid[0] || halfValid[1];
    for (int k = 0; k < 3; ++k) {
        Block<B.w, B.h, int8_t> bins;
        if (!counts) {
            for (auto& row : bins)
                row.fill(NO_BIN);
        } else {
            const auto agg = readBlock<uint16_t, B.w, B.h>(args.plane(2, k), x0, y0);
            for (int y = 0; y < B.h; ++y)
                for (int x = 0; x < B.w; ++x)
                    bins[y][x] = valid[y][x] ? statBin(agg[y][x]) : NO_BIN;
        }
        writeBlock(args.plane(3, k), x0, y0, bins);
    }
}

constexpr KernelBinding BLEND_CONTROL_KERNELS[] = {
    {"bc_imsNormalize_multclamp0", bcImsNormalizeMultClamp0},
    {"bc_imsNormalize", bcImsNormalize},
    {"bc_boxfilter3x3", bcBoxFilter3x3},
    {"bc_boxfilter5x5", bcBoxFilter5x5},
    {"bc_boxfilter9x9", bcBoxFilter9x9},
    {"bc_boxfilter3x3_multclamp1", bcBoxFilter3x3MultClamp1},
    {"bc_boxfilter9x9_multclamp2", bcBoxFilter9x9MultClamp2},
    {"bc_multClamp", bcMultClamp},
    {"bc_boxfilter5x5_removeHoles", bcBoxFilter5x5RemoveHoles},
    {"bc_removeholes", bcRemoveHoles},
    {"bc_minfilter7x7", bcMinFilter7x7},
    {"bc_maxfilter3x3", bcMaxFilter3x3},
    {"bc_maxfilter3x3_recsim", bcMaxFilter3x3RecSim},
    {"bc_recsim", bcRecSim},
    {"bc_statcollect", bcStatCollect},
};

} // namespace

/// \brief Device forms of the blend-control kernels, by container name.
std::span<const KernelBinding> blendControlKernels() { return BLEND_CONTROL_KERNELS; }

} // namespace zel5::kernels
