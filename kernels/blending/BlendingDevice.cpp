// Device forms of the blending kernels: each function does the work of one
// thread (tx, ty) of the thread space, on the block its kernel defines.

#include "kernels/KernelRegistry.h"
#include "kernels/blending/Blending.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace zel5::kernels {

namespace {

constexpr int B = BLEND_BLOCK;
constexpr int U = UPSCALE_BLOCK;

// Values a channel average reads per block read: the sums run over fixed
// chunks, so that a launch allocates nothing.
constexpr int AVERAGE_CHUNK = 256;

// sum plus count more additions of e, stopping once an addition no longer
// changes it (the rest would leave it as it is).
float addEdge(float sum, float e, int64_t count) {
    for (int64_t i = 0; i < count; ++i) {
        const float next = sum + e;
        if (next == sum)
            break;
        sum = next;
    }
    return sum;
}

// Single-precision sum of n values of a row (columnwise = false) or of column 0
// (columnwise = true) of src starting at (0, y0), in increasing index order.
// Values at index >= inside (past the plane) all equal edge; once adding edge
// no longer changes the sum, the remaining additions are skipped: they would
// leave it as it is.
float sumWithEdge(const Plane& src, int y0, bool columnwise, int64_t inside, int64_t n, uint16_t edge) {
    float sum = 0.0f;
    const int64_t direct = std::min(inside, n);
    uint16_t chunk[AVERAGE_CHUNK];
    for (int64_t i = 0; i < direct; i += AVERAGE_CHUNK) {
        const int count = static_cast<int>(std::min<int64_t>(AVERAGE_CHUNK, direct - i));
        if (columnwise)
            src.read<uint16_t>(0, static_cast<int>(i), 1, count, chunk);
        else
            src.read<uint16_t>(static_cast<int>(i), y0, count, 1, chunk);
        for (int k = 0; k < count; ++k)
            sum += static_cast<float>(chunk[k]);
    }
    return addEdge(sum, static_cast<float>(edge), n - direct);
}

/// As sumWithEdge for rows y0 .. y0 + count - 1 (count at most AVERAGE_ROWS, rows
/// past the plane replicating its last one): the rows' sums advance together,
/// each still in increasing index order, so that their additions overlap
/// instead of waiting on one another.
constexpr int AVERAGE_ROWS = 8;
void sumRowsWithEdge(const Plane& src, int y0, int count, int64_t inside, int64_t n, float* sums) {
    const uint8_t* rows[AVERAGE_ROWS];
    float acc[AVERAGE_ROWS] = {};
    for (int r = 0; r < count; ++r)
        rows[r] = src.row(src.clampRow(y0 + r));
    for (int r = count; r < AVERAGE_ROWS; ++r)
        rows[r] = rows[0]; // computed and ignored, so the inner loop has a fixed length
    const int64_t direct = std::min(inside, n);
    for (int64_t i = 0; i < direct; ++i)
        for (int r = 0; r < AVERAGE_ROWS; ++r) {
            uint16_t v;
            std::memcpy(&v, rows[r] + 2 * i, 2);
            acc[r] += static_cast<float>(v);
        }
    for (int r = 0; r < count; ++r) {
        const uint16_t edge = src.at<uint16_t>(inside > 0 ? static_cast<int>(inside - 1) : 0, y0 + r);
        sums[r] = addEdge(acc[r], static_cast<float>(edge), n - direct);
    }
}

/// Blends n pixels with one weight each: a flat loop the compiler vectorises.
inline void blendSpan(const uint8_t* c, const uint8_t* r, const uint16_t* w, uint8_t* o, int n) {
    for (int i = 0; i < n; ++i)
        o[i] = blendPixel(c[i], r[i], w[i]);
}

/// \brief channel_average_col: enable, src, dst, n8, k, nRem. Thread row ty
/// averages rows k * ty ... k * ty + k - 1 into column 0; only thread column 0 works.
void channelAverageCol(const KernelArgs& args, int tx, int ty) {
    const Plane& src = args.plane(1);
    const Plane& dst = args.plane(2);
    const int k = args.i32(4);
    if (args.i32(0) == 0 || tx != 0 || k <= 0 || !src.valid() || !dst.valid())
        return;
    const int64_t n = averageCount(args.u32(3), args.i32(5));
    const int srcW = src.widthBytes / 2;
    const int64_t first = int64_t(k) * ty;
    const int64_t last = std::min<int64_t>(first + k, dst.height); // rows past dst would be dropped
    for (int64_t y = std::max<int64_t>(first, 0); y < last; y += AVERAGE_ROWS) {
        const int count = static_cast<int>(std::min<int64_t>(AVERAGE_ROWS, last - y));
        float sums[AVERAGE_ROWS] = {};
        if (n > 0)
            sumRowsWithEdge(src, int(y), count, srcW, n, sums);
        for (int r = 0; r < count; ++r) {
            const uint16_t m = n > 0 ? averageToInt(sums[r], n) : 0;
            dst.write<uint16_t>(0, int(y) + r, 1, 1, &m);
        }
    }
}

/// \brief channel_average_row: enable, src, dst, k (unused), n8, nRem. One
/// thread: the mean of column 0 over n rows into an 8 x 8 block at the origin.
void channelAverageRow(const KernelArgs& args, int tx, int ty) {
    const Plane& src = args.plane(1);
    const Plane& dst = args.plane(2);
    if (args.i32(0) == 0 || tx != 0 || ty != 0 || !src.valid() || !dst.valid())
        return;
    const int64_t n = averageCount(args.u32(4), args.i32(5));
    std::array<uint16_t, ROW_AVERAGE_BLOCK * ROW_AVERAGE_BLOCK> block{};
    if (n > 0) {
        const uint16_t edge = src.at<uint16_t>(0, src.height - 1);
        block[0] = averageToInt(sumWithEdge(src, 0, true, src.height, n, edge), n);
    }
    for (int y = 1; y < ROW_AVERAGE_BLOCK; ++y)
        block[size_t(y) * ROW_AVERAGE_BLOCK] = block[0];
    dst.write<uint16_t>(0, 0, ROW_AVERAGE_BLOCK, ROW_AVERAGE_BLOCK, block.data());
}

/// \brief upscaleRS_2x: input, output; 16 x 16 output pixels from a 10 x 10 input block.
void upscaleRS2x(const KernelArgs& args, int tx, int ty) {
    const Plane& in = args.plane(0);
    const Plane& out = args.plane(1);
    if (!in.valid())
        return;
    constexpr int IN = U / 2 + 2; // the block's 8 input pixels and one on each side
    uint8_t src[IN][IN];
    in.read<uint8_t>(tx * (U / 2) - 1, ty * (U / 2) - 1, IN, IN, &src[0][0]);
    int h[IN][U]; // horizontal pass of every input row, at twice the input scale
    for (int r = 0; r < IN; ++r)
        for (int X = 0; X < U; ++X) {
            const int c = (X >> 1) + 1;
            h[r][X] = upscaleHorizontal(src[r][c], src[r][(X & 1) ? c + 1 : c - 1]);
        }
    uint8_t dst[U][U];
    for (int Y = 0; Y < U; ++Y) {
        const int r = (Y >> 1) + 1;
        const int other = (Y & 1) ? r + 1 : r - 1;
        for (int X = 0; X < U; ++X)
            dst[Y][X] = upscaleVertical(h[r][X], h[other][X]);
    }
    out.write<uint8_t>(tx * U, ty * U, U, U, &dst[0][0]);
}

/// \brief calc_blend_weights: upscaled recursive similarity, weight table
/// (linear buffer of 256 uint16), weights output, maximum recursive similarity.
void calcBlendWeights(const KernelArgs& args, int tx, int ty) {
    const Plane& up = args.plane(0);
    const Plane& lut = args.plane(1);
    const Plane& weights = args.plane(2);
    if (!up.valid())
        return;
    // Entries past the end of a short buffer read as 0: a linear buffer has no edge to replicate.
    std::array<uint16_t, WEIGHT_TABLE_SIZE> table{};
    const int entries = lut.valid() ? std::min(WEIGHT_TABLE_SIZE, lut.widthBytes / 2) : 0;
    if (entries > 0)
        lut.read<uint16_t>(0, 0, entries, 1, table.data());
    const int maxRecSim = args.i32(3);
    uint8_t u[U][U];
    up.read<uint8_t>(tx * U, ty * U, U, U, &u[0][0]);
    uint16_t w[U][U];
    for (int y = 0; y < U; ++y)
        for (int x = 0; x < U; ++x)
            w[y][x] = table[static_cast<size_t>(blendWeightIndex(u[y][x], maxRecSim))];
    weights.write<uint16_t>(tx * U, ty * U, U, U, &w[0][0]);
}

/// \brief blend_channel_y: current, reference, weights, output. 8 x 8 luma
/// pixels with 4 x 4 weights, written to the output and back into the reference.
void blendChannelY(const KernelArgs& args, int tx, int ty) {
    const Plane& cur = args.plane(0);
    const Plane& ref = args.plane(1);
    const Plane& weights = args.plane(2);
    const Plane& out = args.plane(3);
    if (!cur.valid() || !ref.valid() || !weights.valid())
        return;
    uint8_t c[B][B], r[B][B], o[B][B];
    uint16_t w2[B / 2][B / 2], w[B][B];
    cur.read<uint8_t>(tx * B, ty * B, B, B, &c[0][0]);
    ref.read<uint8_t>(tx * B, ty * B, B, B, &r[0][0]);
    weights.read<uint16_t>(tx * (B / 2), ty * (B / 2), B / 2, B / 2, &w2[0][0]);
    for (int y = 0; y < B; ++y) // one weight per 2 x 2 pixels
        for (int x = 0; x < B; ++x)
            w[y][x] = w2[y >> 1][x >> 1];
    blendSpan(&c[0][0], &r[0][0], &w[0][0], &o[0][0], B * B);
    out.write<uint8_t>(tx * B, ty * B, B, B, &o[0][0]);
    ref.write<uint8_t>(tx * B, ty * B, B, B, &o[0][0]);
}

/// \brief blend_NV12UV: current, reference, weights, output. 8 U,V pairs x 8
/// chroma rows, one weight per pair, written to the output and the reference.
void blendNV12UV(const KernelArgs& args, int tx, int ty) {
    const Plane& cur = args.chroma(0);
    const Plane& ref = args.chroma(1);
    const Plane& weights = args.plane(2);
    const Plane& out = args.chroma(3);
    if (!cur.valid() || !ref.valid() || !weights.valid())
        return;
    constexpr int BYTES = 2 * B;
    uint8_t c[B][BYTES], r[B][BYTES], o[B][BYTES];
    uint16_t wp[B][B], w[B][BYTES];
    cur.read<uint8_t>(tx * BYTES, ty * B, BYTES, B, &c[0][0]);
    ref.read<uint8_t>(tx * BYTES, ty * B, BYTES, B, &r[0][0]);
    weights.read<uint16_t>(tx * B, ty * B, B, B, &wp[0][0]);
    for (int y = 0; y < B; ++y) // the pair's weight for its U and its V byte
        for (int b = 0; b < BYTES; ++b)
            w[y][b] = wp[y][b >> 1];
    blendSpan(&c[0][0], &r[0][0], &w[0][0], &o[0][0], B * BYTES);
    out.write<uint8_t>(tx * BYTES, ty * B, BYTES, B, &o[0][0]);
    ref.write<uint8_t>(tx * BYTES, ty * B, BYTES, B, &o[0][0]);
}

/// \brief blend_channel_uv: current, reference, weights, output planes of one
/// chroma channel, 8 x 8; the reference is only read.
void blendChannelUV(const KernelArgs& args, int tx, int ty) {
    const Plane& cur = args.plane(0);
    const Plane& ref = args.plane(1);
    const Plane& weights = args.plane(2);
    const Plane& out = args.plane(3);
    if (!cur.valid() || !ref.valid() || !weights.valid())
        return;
    uint8_t c[B][B], r[B][B], o[B][B];
    uint16_t w[B][B];
    cur.read<uint8_t>(tx * B, ty * B, B, B, &c[0][0]);
    ref.read<uint8_t>(tx * B, ty * B, B, B, &r[0][0]);
    weights.read<uint16_t>(tx * B, ty * B, B, B, &w[0][0]);
    blendSpan(&c[0][0], &r[0][0], &w[0][0], &o[0][0], B * B);
    out.write<uint8_t>(tx * B, ty * B, B, B, &o[0][0]);
}

constexpr KernelBinding BLENDING_KERNELS[] = {
    {"channel_average_col", channelAverageCol},
    {"channel_average_row", channelAverageRow},
    {"upscaleRS_2x", upscaleRS2x},
    {"calc_blend_weights", calcBlendWeights},
    {"blend_channel_y", blendChannelY},
    {"blend_NV12UV", blendNV12UV},
    {"blend_channel_uv", blendChannelUV},
};

} // namespace

std::span<const KernelBinding> blendingKernels() { return BLENDING_KERNELS; }

} // namespace zel5::kernels
