#pragma once

// Pieces the row schedules of the SIMD device forms share: reading a window's
// rows with the plane's edge replication, walking a piece of a thread row in
// groups of blocks or of output columns, and storing rows in place or through
// the dropping block write. Nothing here is per instruction set.

#include "kernels/ExecModel.h"
#include "kernels/simd/KernelTier.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace zel5::kernels {

/// Bytes wb of row y at byte column xb with the plane's edge replication: row y
/// clamped, the columns inside copied, the others replicated per element. A
/// plane without a surface behind it (an argument bound as something else)
/// reads as zeros, as block reads do.
inline void readRowSegment(const Plane& p, int y, int xb, int wb, uint8_t* dst) {
    if (!p.valid()) {
        std::memset(dst, 0, static_cast<size_t>(wb));
        return;
    }
    const uint8_t* src = p.row(p.clampRow(y));
    const int c0 = std::clamp(-xb, 0, wb);
    const int c1 = std::clamp(p.widthBytes - xb, c0, wb);
    for (int c = 0; c < c0; ++c)
        dst[c] = src[p.clampByte(xb + c)];
    std::memcpy(dst + c0, src + xb + c0, static_cast<size_t>(c1 - c0));
    for (int c = c1; c < wb; ++c)
        dst[c] = src[p.clampByte(xb + c)];
}

/// How far ahead along its rows a window fetches.
constexpr int WINDOW_PREFETCH_BYTES = 768;

/// The n rows of a window of wb bytes at (xb, yb), as the edge-replicating block read
/// returns them: pointers into the plane where the columns lie inside it, else rows of buf.
inline void windowRows(const Plane& in, int xb, int yb, int wb, int n, uint8_t* buf, const uint8_t** rows) {
    const bool inside = xb >= 0 && xb + wb <= in.widthBytes;
    for (int r = 0; r < n; ++r) {
        if (inside) {
            rows[r] = in.row(in.clampRow(yb + r)) + xb;
            // A group reads dozens of rows of several planes at once, more
            // streams than the hardware prefetchers follow once the planes
            // no longer fit in the core's cache: fetch a few groups ahead.
            __builtin_prefetch(rows[r] + WINDOW_PREFETCH_BYTES);
        } else {
            readRowSegment(in, yb + r, xb, wb, buf + r * wb);
            rows[r] = buf + r * wb;
        }
    }
}

/// Runs group(s) for groups of g blocks s .. s + g - 1 covering tx0 .. tx1 - 1 (the last
/// group moved back to end at tx1, so that some blocks of the piece are computed twice;
/// they write the same values), or block(tx) for each block of a piece shorter than g.
template <class Block, class Group> inline void rowSchedule(int tx0, int tx1, int g, Block block, Group group) {
    if (tx1 - tx0 < g) {
        for (int tx = tx0; tx < tx1; ++tx)
            block(tx);
        return;
    }
    for (int s = tx0; s < tx1; s += g)
        group(std::min(s, tx1 - g));
}

/// Runs group(x) for groups of q output columns x .. x + q - 1 covering the columns of
/// blocks tx0 .. tx1 - 1 (blocks of b columns; the last group moved back to end with
/// them), or block(tx) for each block when they are fewer than q columns.
template <class Block, class Group>
inline void columnSchedule(int tx0, int tx1, int b, int q, Block block, Group group) {
    const int c0 = b * tx0, c1 = b * tx1;
    if (c1 - c0 < q) {
        for (int tx = tx0; tx < tx1; ++tx)
            block(tx);
        return;
    }
    for (int x = c0; x < c1; x += q)
        group(std::min(x, c1 - q));
}

/// Row y of a plane the kernel writes (the views are const, the pixels are not).
inline uint8_t* outRow(const Plane& p, int y) { return p.data + static_cast<size_t>(y) * p.pitch; }

/// Writes n rows of wb bytes (rows of src, wb apart) at byte column xb, row y: in place
/// where they lie inside the plane, else through the dropping block write.
inline void storeRows(const Plane& p, int xb, int y, int wb, int n, const uint8_t* src) {
    if (!p.inside(xb, y, wb, n))
        return p.writeBytes(xb, y, wb, n, src);
    for (int r = 0; r < n; ++r)
        std::memcpy(outRow(p, y + r) + xb, src + r * wb, static_cast<size_t>(wb));
}

/// The plain form of a kernel, looked up once.
template <const char* NAME> void plain(const KernelArgs& args, int tx, int ty) {
    static const KernelFn fn = findPlainKernel(NAME);
    fn(args, tx, ty);
}

} // namespace zel5::kernels
