// Camera-motion kernels in the vector language: the per-tile 6-tap warp of an
// NV12 frame and the whole-cell move of an 8-bit plane.

#include "visa/DescriptionHelpers.h"
#include "kernels/KernelLibrary.h"
#include "kernels/motion/Motion.h"

namespace zel5::visa {

namespace {

using kernels::motion::FIRST_TAP;
using kernels::motion::PHASES;
using kernels::motion::TAPS;
using kernels::motion::WARP_WEIGHTS;

/// Lanes 0 .. 7 (uw).
Var lanes8(KernelBuilder& k) {
    const Var lane = k.decl(Type::UW, 8);
    k.mov(8, d(lane), imm(0x76543210, Type::UV));
    return lane;
}

/// The filter table as 384 signed bytes (phase-major), set from immediates.
Var weightTable(KernelBuilder& k) {
    const Var table = k.decl(Type::B, PHASES * TAPS);
    const Var words = k.alias(table, Type::D, PHASES * TAPS / 4, 0);
    for (int i = 0; i < PHASES * TAPS / 4; ++i) {
        uint32_t w = 0;
        for (int b = 0; b < 4; ++b)
            w |= uint32_t(uint8_t(WARP_WEIGHTS[(4 * i + b) / TAPS][(4 * i + b) % TAPS])) << (8 * b);
        k.mov(1, d(words, i), imm(w, Type::D));
    }
    return table;
}

/// The six weights of a phase (scalar d) into w (6 w) through an address.
void phaseWeights(KernelBuilder& k, Var table, Var phase, Var w) {
    const Var offset = k.decl(Type::UW, 1, Align::Word);
    k.mul(1, d(offset), s(phase), uw(TAPS));
    const Addr a = k.addr(1);
    k.addrAdd(1, a, table, 0, s(offset));
    for (int t = 0; t < TAPS; ++t)
        k.mov(1, d(w, t), k.through(a, Type::B, t, 0, 1, 0));
}

/// One tile of one plane resampled at (whole, phase) per axis: the (n + 5)^2 source
/// block (rows `pitch` bytes apart, taps `step` bytes apart) is filtered
/// horizontally in 16 bits, vertically in 32, rounded once and clamped.
/// Outputs: rows of `bytes` (n samples of `step` bytes) into out (ub).
void filterTile(KernelBuilder& k, Var block, int pitch, int step, int bytes, Var wx, Var wy, Var out) {
    const int rows = bytes / step + TAPS - 1; // n + 5 source rows (n outputs a row = n rows)
    const int n = bytes / step;
    const Var h = k.decl(Type::W, rows * bytes);
    k.mul(rows * bytes, d(h), rg(block, 0, pitch, bytes, 1), s(wx, 0));
    for (int t = 1; t < TAPS; ++t)
        k.mad(rows * bytes, d(h), rg(block, t * step, pitch, bytes, 1), s(wx, t), v(h));
    const Var acc = k.decl(Type::D, n * bytes);
    k.mul(n * bytes, d(acc), v(h), s(wy, 0));
    for (int t = 1; t < TAPS; ++t)
        k.mad(n * bytes, d(acc), v(h, t * bytes), s(wy, t), v(acc));
    k.add(n * bytes, d(acc), v(acc), id(2048));
    k.asr(n * bytes, d(acc), v(acc), ud(12));
    k.max(n * bytes, d(acc), v(acc), id(0));
    k.min(n * bytes, d(acc), v(acc), id(255));
    k.mov(n * bytes, d(out), v(acc));
}

/// Whole part (asr 6) and phase (low 6 bits) of a displacement.
void split(KernelBuilder& k, Src disp, Var whole, Var phase) {
    k.asr(1, d(whole), disp, ud(6));
    k.and_(1, d(phase), disp, ud(PHASES - 1));
}

/// Pixels whose sample position (pos + whole, + 1 with a phase) lies outside
/// [0, size - 1] take the fill: pos and size per lane/scalar, n <= 64 lanes in
/// pieces of 32.
void uncoveredFill(KernelBuilder& k, int n, Var out, Var fill, Var posX, Var posY, Var limitX, Var limitY) {
    for (int c = 0; c < n; c += 32) {
        const int m = std::min(32, n - c);
        const Pred p = k.pred(m), q = k.pred(m);
        k.cmp(m, Rel::Lt, p, v(posX, c), id(0));
        k.cmp(m, Rel::Gt, q, v(posX, c), s(limitX));
        k.predLogic(Op::Or, m, p, p, q);
        k.cmp(m, Rel::Lt, q, v(posY, c), id(0));
        k.predLogic(Op::Or, m, p, p, q);
        k.cmp(m, Rel::Gt, q, v(posY, c), s(limitY));
        k.predLogic(Op::Or, m, p, p, q);
        k.sel(m, d(out, c), v(fill, c), v(out, c), when(p));
    }
}

/// The largest sample position a pixel may read: size - 1, less one with a phase.
Var lastPosition(KernelBuilder& k, Src size, Var phase) {
    const Var last = k.decl(Type::D, 1, Align::Dword);
    const Var has = k.decl(Type::D, 1, Align::Dword);
    const Pred p = k.pred(1);
    k.cmp(1, Rel::Gt, p, s(phase), id(0));
    k.sel(1, d(has), id(1), id(0), when(p));
    k.add(1, d(last), size, id(-1));
    k.add(1, d(last), s(last), neg(s(has)));
    return last;
}

/// align_warp_nv12: source, fill, shift table (dx, dy per 8 x 8 tile, 1/64 pixel),
/// destination (NV12), frame width and height. One 8 x 8 luma tile and its 4 x 4
/// chroma pair tile (the displacement halved, (d + 1) >> 1) per thread.
void warpNv12(KernelBuilder& k) {
    const Var width = k.arg(4), height = k.arg(5);
    const Var table = weightTable(k);
    const Var lane = lanes8(k);
    const Origin shiftAt = blockOrigin(k, 4, 1);
    const Var shift = k.decl(Type::W, 2);
    k.mediaLoad(k.surface(2), 0, s(shiftAt.x), s(shiftAt.y), 4, 1, shift);

    // Luma: 13 x 13 source bytes at (8 tx + ix - 2, 8 ty + iy - 2).
    {
        const Var ix = k.decl(Type::D, 1, Align::Dword), fx = k.decl(Type::D, 1, Align::Dword);
        const Var iy = k.decl(Type::D, 1, Align::Dword), fy = k.decl(Type::D, 1, Align::Dword);
        split(k, s(shift, 0), ix, fx);
        split(k, s(shift, 1), iy, fy);
        const Var wx = k.decl(Type::W, TAPS), wy = k.decl(Type::W, TAPS);
        phaseWeights(k, table, fx, wx);
        phaseWeights(k, table, fy, wy);
        const Origin o = blockOrigin(k, 8, 8);
        const Var sx = k.decl(Type::D, 1, Align::Dword), sy = k.decl(Type::D, 1, Align::Dword);
        k.add(1, d(sx), s(o.x), s(ix));
        k.add(1, d(sx), s(sx), id(FIRST_TAP));
        k.add(1, d(sy), s(o.y), s(iy));
        k.add(1, d(sy), s(sy), id(FIRST_TAP));
        const Var block = k.decl(Type::UB, 13 * 16), out = k.decl(Type::UB, 64), fill = k.decl(Type::UB, 64);
        k.mediaLoad(k.surface(0), 0, s(sx), s(sy), 13, 13, block);
        filterTile(k, block, 16, 1, 8, wx, wy, out);
        k.mediaLoad(k.surface(1), 0, s(o.x), s(o.y), 8, 8, fill);
        // Sample positions: x + ix per column, y + iy per row.
        const Var px = k.decl(Type::D, 64), py = k.decl(Type::D, 64);
        k.add(64, d(px), rg(lane, 0, 0, 8, 1), s(o.x));
        k.add(64, d(px), v(px), s(ix));
        k.add(64, d(py), rg(lane, 0, 1, 8, 0), s(o.y));
        k.add(64, d(py), v(py), s(iy));
        uncoveredFill(k, 64, out, fill, px, py, lastPosition(k, s(width), fx), lastPosition(k, s(height), fy));
        k.mediaStore(k.surface(3), 0, s(o.x), s(o.y), 8, 8, out);
    }
    // Chroma: 9 pairs x 9 rows at (4 tx + ix - 2 pairs, 4 ty + iy - 2 rows), the
    // taps two bytes apart; each pair's U and V alike.
    {
        const Var dc = k.decl(Type::D, 2);
        k.add(2, d(dc), v(shift), id(1));
        k.asr(2, d(dc), v(dc), ud(1));
        const Var ix = k.decl(Type::D, 1, Align::Dword), fx = k.decl(Type::D, 1, Align::Dword);
        const Var iy = k.decl(Type::D, 1, Align::Dword), fy = k.decl(Type::D, 1, Align::Dword);
        split(k, s(dc, 0), ix, fx);
        split(k, s(dc, 1), iy, fy);
        const Var wx = k.decl(Type::W, TAPS), wy = k.decl(Type::W, TAPS);
        phaseWeights(k, table, fx, wx);
        phaseWeights(k, table, fy, wy);
        const Var pairX = threadCoord(k, THREAD_X, 4), rowY = threadCoord(k, THREAD_Y, 4);
        const Var sx = k.decl(Type::D, 1, Align::Dword), sy = k.decl(Type::D, 1, Align::Dword);
        k.add(1, d(sx), s(pairX), s(ix));
        k.add(1, d(sx), s(sx), id(FIRST_TAP));
        k.shl(1, d(sx), s(sx), ud(1)); // pairs to bytes
        k.add(1, d(sy), s(rowY), s(iy));
        k.add(1, d(sy), s(sy), id(FIRST_TAP));
        const Var block = k.decl(Type::UB, 9 * 32), out = k.decl(Type::UB, 32), fill = k.decl(Type::UB, 32);
        k.mediaLoad(k.surface(0), 1, s(sx), s(sy), 18, 9, block);
        filterTile(k, block, 32, 2, 8, wx, wy, out);
        const Var fx0 = threadCoord(k, THREAD_X, 8);
        k.mediaLoad(k.surface(1), 1, s(fx0), s(rowY), 8, 4, fill);
        // Pair b / 2 of each row, rows 0 .. 3.
        const Var pair = k.decl(Type::UW, 8);
        k.mov(8, d(pair), rg(lane, 0, 1, 2, 0));
        const Var px = k.decl(Type::D, 32), py = k.decl(Type::D, 32);
        k.add(32, d(px), rg(pair, 0, 0, 8, 1), s(pairX));
        k.add(32, d(px), v(px), s(ix));
        k.add(32, d(py), rg(lane, 0, 1, 8, 0), s(rowY));
        k.add(32, d(py), v(py), s(iy));
        const Var wc = k.decl(Type::D, 1, Align::Dword), hc = k.decl(Type::D, 1, Align::Dword);
        k.asr(1, d(wc), s(width), ud(1));
        k.asr(1, d(hc), s(height), ud(1));
        uncoveredFill(k, 32, out, fill, px, py, lastPosition(k, s(wc), fx), lastPosition(k, s(hc), fy));
        k.mediaStore(k.surface(3), 1, s(fx0), s(rowY), 8, 4, out);
    }
}

/// align_warp_grid: source plane (8-bit), move table (ox, oy per 2 x 2 cells),
/// destination, plane width and height. 16 x 8 cells per thread: every 2 x 2
/// cells read their block at their move (a 2 x 2 media read), cells from
/// outside width x height are 0.
void warpGrid(KernelBuilder& k) {
    const Var width = k.arg(3), height = k.arg(4);
    const Origin o = blockOrigin(k, 16, 8);
    const Origin t = blockOrigin(k, 32, 4);
    const Var moves = k.decl(Type::W, 64);
    k.mediaLoad(k.surface(1), 0, s(t.x), s(t.y), 32, 4, moves);
    const Var blocks = k.decl(Type::UB, 32 * 32);
    const Var gx = k.decl(Type::D, 1, Align::Dword), gy = k.decl(Type::D, 1, Align::Dword);
    for (int g = 0; g < 32; ++g) {
        const int col = g % 8, row = g / 8;
        k.add(1, d(gx), s(o.x), s(moves, 16 * row + 2 * col));
        k.add(1, d(gx), s(gx), id(2 * col));
        k.add(1, d(gy), s(o.y), s(moves, 16 * row + 2 * col + 1));
        k.add(1, d(gy), s(gy), id(2 * row));
        k.mediaLoad(k.surface(0), 0, s(gx), s(gy), 2, 2, blocks, 32 * g);
    }
    const Var lane = lanes8(k);
    const Var col16 = k.decl(Type::UW, 16);
    k.mov(8, d(col16), v(lane));
    k.add(8, d(col16, 8), v(lane), uw(8));
    const Var out = k.decl(Type::UB, 128), vals = k.decl(Type::UB, 16);
    const Var px = k.decl(Type::D, 16), py = k.decl(Type::D, 16);
    const Var lastX = k.decl(Type::D, 1, Align::Dword), lastY = k.decl(Type::D, 1, Align::Dword);
    k.add(1, d(lastX), s(width), id(-1));
    k.add(1, d(lastY), s(height), id(-1));
    for (int r = 0; r < 8; ++r) {
        // Cell x of row r: byte 4 (r % 2) + x % 2 of block (r / 2) 8 + x / 2.
        k.mov(16, d(vals), rg(blocks, 256 * (r / 2) + 4 * (r % 2), 32, 2, 1));
        k.add(16, d(px), v(col16), s(o.x));
        k.add(16, d(px), v(px), rg(moves, 16 * (r / 2), 2, 2, 0));
        k.add(16, d(py), rg(moves, 16 * (r / 2) + 1, 2, 2, 0), s(o.y));
        k.add(16, d(py), v(py), id(r));
        const Pred p = k.pred(16), q = k.pred(16);
        k.cmp(16, Rel::Lt, p, v(px), id(0));
        k.cmp(16, Rel::Gt, q, v(px), s(lastX));
        k.predLogic(Op::Or, 16, p, p, q);
        k.cmp(16, Rel::Lt, q, v(py), id(0));
        k.predLogic(Op::Or, 16, p, p, q);
        k.cmp(16, Rel::Gt, q, v(py), s(lastY));
        k.predLogic(Op::Or, 16, p, p, q);
        k.sel(16, d(out, 16 * r), uw(0), v(vals), when(p));
    }
    k.mediaStore(k.surface(2), 0, s(o.x), s(o.y), 16, 8, out);
}

constexpr Description DESCRIPTIONS[] = {
    {"align_warp_nv12", warpNv12},
    {"align_warp_grid", warpGrid},
};

} // namespace

std::span<const Description> motionDescriptions() { return DESCRIPTIONS; }

} // namespace zel5::visa
