// Spatial kernels in the vector language. One thread filters one tile band by
// band, a block per channel: the four rows of a band are transformed down
// every column of the window, the blocks across (their columns read at a
// stride of two), thresholded, weighted and transformed back, and each output
// row is finished as soon as its second band is in.

#include "kernels/KernelLibrary.h"
#include "kernels/spatial/Spatial.h"
#include "visa/DescriptionHelpers.h"

namespace zel5::visa {

namespace {

namespace sp = kernels::spatial;

/// q15(x, c) of n channels: (x c + 2^14) >> 15 through 32 bits, into dst (16-bit).
void q15(KernelBuilder& k, int n, Dst dst, Src x, int c, Var wide) {
    k.mul(n, d(wide), x, id(c));
    k.add(n, d(wide), v(wide), id(16384));
    k.asr(n, d(wide), v(wide), ud(15));
    k.mov(n, dst, v(wide));
}

/// inverse4 of n channels of the four coefficient rows at elements e[0..3] of c,
/// in place; t (4n words), q (n words) and wide (n dwords) are scratch.
void inverse4(KernelBuilder& k, int n, Var c, const int (&e)[4], Var t, Var q, Var wide) {
    // t: h0, h1, o0, o1 at 0, n, 2n, 3n.
    k.add(n, d(t, 0), v(c, e[0]), v(c, e[2]));
    k.add(n, d(t, 0), v(t, 0), iw(1));
    k.asr(n, d(t, 0), v(t, 0), uw(1));
    k.add(n, d(t, n), v(c, e[0]), neg(v(c, e[2])));
    k.add(n, d(t, n), v(t, n), iw(1));
    k.asr(n, d(t, n), v(t, n), uw(1));
    q15(k, n, d(t, 2 * n), v(c, e[1]), sp::A_Q15, wide);
    q15(k, n, d(q), v(c, e[3]), sp::B_Q15, wide);
    k.add(n, d(t, 2 * n), v(t, 2 * n), v(q));
    q15(k, n, d(t, 3 * n), v(c, e[1]), sp::B_Q15, wide);
    q15(k, n, d(q), v(c, e[3]), sp::A_Q15, wide);
    k.add(n, d(t, 3 * n), v(t, 3 * n), neg(v(q)));
    k.add(n, d(c, e[0]), v(t, 0), v(t, 2 * n));
    k.add(n, d(c, e[1]), v(t, n), v(t, 3 * n));
    k.add(n, d(c, e[2]), v(t, n), neg(v(t, 3 * n)));
    k.add(n, d(c, e[3]), v(t, 0), neg(v(t, 2 * n)));
}

/// The block weights WEIGHT[1 .. 16] as a table of 16 words.
Var weightTable(KernelBuilder& k) {
    const Var table = k.decl(Type::UW, 16);
    for (int n = 1; n <= 16; ++n)
        k.mov(1, d(table, n - 1), uw(static_cast<uint16_t>(sp::WEIGHT[size_t(n)])));
    return table;
}

/// Loads the tile's 7 x 7 strength window (8 wide at pitch 8, rows 4 ty - 1 ...)
/// and leaves the kernel when all of its cells are 0. Returns it as words.
Var strengthWindow(KernelBuilder& k, Label end) {
    const Origin o = blockOrigin(k, 4, 4, -1, -1);
    const Var bytes = k.decl(Type::UB, 64);
    k.mediaLoad(k.surface(1), 0, s(o.x), s(o.y), 8, 7, bytes);
    const Var g = k.decl(Type::W, 64);
    k.mov(56, d(g), v(bytes));
    k.mov(8, d(g, 56), iw(0));
    const Var any = k.decl(Type::W, 8);
    k.mov(8, d(any), v(g));
    for (int r = 1; r < 7; ++r)
        k.max(8, d(any), v(any), v(g, 8 * r));
    k.mov(1, d(any, 7), iw(0)); // grid column 4 tx + 6 lies outside the window
    const Pred none = k.pred(8);
    k.cmp(8, Rel::Eq, none, v(any), iw(0));
    k.jmp(end, whenAll(none));
    return g;
}

/// The variables of one plane's filter: n channels (the blocks of a band),
/// columns of the window's vertical pass.
struct Scratch {
    int n;
    int columns;
    Var weights; ///< WEIGHT[1 .. 16]
    Var t;       ///< thresholds of the band's blocks
    Var c;       ///< coefficients, then the removed part: element (4 j + x) n is row j, column x
    Var w;       ///< block weights
    Var vert;    ///< V0 .. V3 of every column, columns + 8 apart
    Var s0, s1, d0, d1;
    Var tmp, q, kept, offsets;
    Var wide;
    Pred removed;
    Addr a;
    Scratch(KernelBuilder& k, int channels)
        : n(channels), columns(32), weights(weightTable(k)), t(k.decl(Type::W, n)), c(k.decl(Type::W, 16 * n)),
          w(k.decl(Type::W, n)), vert(k.decl(Type::W, 4 * (columns + 8))), s0(k.decl(Type::W, columns)),
          s1(k.decl(Type::W, columns)), d0(k.decl(Type::W, columns)), d1(k.decl(Type::W, columns)),
          tmp(k.decl(Type::W, 4 * n)), q(k.decl(Type::W, n)), kept(k.decl(Type::W, n)), offsets(k.decl(Type::UW, n)),
          wide(k.decl(Type::D, n)), removed(k.pred(n)), a(k.addr(n)) {}
};

/// One band of blocks, block i's columns at 2i .. 2i + 3 of the window rows
/// row0 .. row0 + 3 (samples as words, pitch words apart), thresholds in x.t:
/// leaves the removed part of every block in x.c and the weights in x.w.
void bandBlocks(KernelBuilder& k, Scratch& x, Var samples, int row0, int pitch) {
    const int n = x.n, columns = x.columns;
    const Var s0 = x.s0, s1 = x.s1, d0 = x.d0, d1 = x.d1, vert = x.vert, tmp = x.tmp, c = x.c, t = x.t, wide = x.wide,
              q = x.q, kept = x.kept, offsets = x.offsets;
    const Pred removed = x.removed;
    const auto row = [&](int r) { return v(samples, (row0 + r) * pitch); };
    k.add(columns, d(s0), row(0), row(3));
    k.add(columns, d(s1), row(1), row(2));
    k.add(columns, d(d0), row(0), neg(row(3)));
    k.add(columns, d(d1), row(1), neg(row(2)));
    // vert holds V0 .. V3 of every column, each in 2 columns + 8 elements.
    const int vp = columns + 8;
    k.add(columns, d(vert, 0), v(s0), v(s1));
    k.shl(columns, d(vert, 0), v(vert, 0), uw(2));
    k.add(columns, d(vert, 2 * vp), v(s0), neg(v(s1)));
    k.shl(columns, d(vert, 2 * vp), v(vert, 2 * vp), uw(2));
    k.mul(columns, d(vert, vp), v(d0), iw(83));
    k.mad(columns, d(vert, vp), v(d1), iw(36), v(vert, vp));
    k.add(columns, d(vert, vp), v(vert, vp), iw(8));
    k.asr(columns, d(vert, vp), v(vert, vp), uw(4));
    k.mul(columns, d(vert, 3 * vp), v(d1), iw(-83));
    k.mad(columns, d(vert, 3 * vp), v(d0), iw(36), v(vert, 3 * vp));
    k.add(columns, d(vert, 3 * vp), v(vert, 3 * vp), iw(8));
    k.asr(columns, d(vert, 3 * vp), v(vert, 3 * vp), uw(4));

    k.mov(n, d(kept), iw(16));
    for (int row = 0; row < 4; ++row) {
        // Block i's columns: vert elements 2i, 2i + 1, 2i + 2, 2i + 3 of the row.
        const auto col = [&](int x) { return rg(vert, row * vp + x, 16, 8, 2); };
        const int e0 = (4 * row) * n;
        k.add(n, d(tmp, 0), col(0), col(3));          // s0
        k.add(n, d(tmp, n), col(1), col(2));          // s1
        k.add(n, d(tmp, 2 * n), col(0), neg(col(3))); // d0
        k.add(n, d(tmp, 3 * n), col(1), neg(col(2))); // d1
        k.add(n, d(c, e0), v(tmp, 0), v(tmp, n));
        k.add(n, d(c, e0), v(c, e0), iw(1));
        k.asr(n, d(c, e0), v(c, e0), uw(1));
        k.add(n, d(c, e0 + 2 * n), v(tmp, 0), neg(v(tmp, n)));
        k.add(n, d(c, e0 + 2 * n), v(c, e0 + 2 * n), iw(1));
        k.asr(n, d(c, e0 + 2 * n), v(c, e0 + 2 * n), uw(1));
        q15(k, n, d(c, e0 + n), v(tmp, 2 * n), sp::A_Q15, wide);
        q15(k, n, d(q), v(tmp, 3 * n), sp::B_Q15, wide);
        k.add(n, d(c, e0 + n), v(c, e0 + n), v(q));
        q15(k, n, d(c, e0 + 3 * n), v(tmp, 2 * n), sp::B_Q15, wide);
        q15(k, n, d(q), v(tmp, 3 * n), sp::A_Q15, wide);
        k.add(n, d(c, e0 + 3 * n), v(c, e0 + 3 * n), neg(v(q)));
        for (int u = 0; u < 4; ++u) {
            const int e = e0 + u * n;
            if (row == 0 && u == 0) {
                k.mov(n, d(c, e), iw(0)); // the mean stays
                continue;
            }
            k.cmp(n, Rel::Lt, removed, absv(v(c, e)), v(t));
            k.sel(n, d(c, e), v(c, e), iw(0), when(removed));
            k.add(n, d(kept), v(kept), iw(-1), when(removed));
        }
        const int e[4] = {e0, e0 + n, e0 + 2 * n, e0 + 3 * n};
        inverse4(k, n, c, e, tmp, q, wide);
    }
    for (int col = 0; col < 4; ++col) {
        const int e[4] = {col * n, (4 + col) * n, (8 + col) * n, (12 + col) * n};
        inverse4(k, n, c, e, tmp, q, wide);
    }
    // w = WEIGHT[kept], kept 1 .. 16: entry kept - 1 of the table.
    k.add(n, d(offsets), v(kept), iw(-1));
    k.shl(n, d(offsets), v(offsets), uw(1));
    k.addrAdd(n, x.a, x.weights, 0, v(offsets));
    k.mov(n, d(x.w), k.gather(x.a, Type::UW));
}

/// The sums of band row j for 2m samples, into out from element at: sample 2i
/// takes column 2 of block i and column 0 of block i + 1, sample 2i + 1 columns
/// 3 and 1 (m channels each).
void bandRowSums(KernelBuilder& k, const Scratch& x, int m, int j, Var out, int at) {
    for (int odd = 0; odd < 2; ++odd) {
        const int near = (4 * j + 2 + odd) * x.n, far = (4 * j + odd) * x.n + 1;
        k.mul(m, d(out, at + odd, 2), v(x.w, 0), v(x.c, near));
        k.mad(m, d(out, at + odd, 2), v(x.w, 1), v(x.c, far), rg(out, at + odd, 2 * m, m, 2));
    }
}

/// Finishes 2m samples of an output row: q = floor(num / (8 den) + 0.5) in single
/// precision, out = clamp(p - q, 0, 255) into bytes at dst (stride hs).
void finishRow(KernelBuilder& k, int samples, Var num, Var den, Src pixels, Var dst, int at, int hs) {
    const Var f = k.decl(Type::F, samples), g = k.decl(Type::F, samples), q = k.decl(Type::D, samples);
    k.mov(samples, d(f), v(num));
    k.shl(samples, d(q), v(den), ud(3));
    k.mov(samples, d(g), v(q));
    k.div(samples, d(f), v(f), v(g));
    k.add(samples, d(f), v(f), fimm(0.5f));
    k.rndd(samples, d(f), v(f));
    k.mov(samples, d(q), v(f));
    const Var p = k.decl(Type::D, samples);
    k.mov(samples, d(p), pixels);
    k.add(samples, d(p), v(p), neg(v(q)));
    k.max(samples, d(p), v(p), id(0));
    k.min(samples, d(p), v(p), id(255));
    k.mov(samples, d(dst, at, hs), v(p));
}

/// The sums a band carries to the next: the numerators of its rows 2 and 3 and its denominator.
struct Carried {
    Var partial; ///< 2 rows of N dwords
    Var den;     ///< N dwords
};

/// The part of one band of one plane of samples (N x N tile, band rows at
/// samples, pitch words apart): its blocks, the output rows 0 and 1 of the band
/// finished into out (unless first) and the sums of rows 2 and 3 carried.
void bandOfPlane(KernelBuilder& k, Scratch& x, int N, Var samples, int pitch, Carried& carry, Var sums, Var den,
                 Var total, Var out, int outAt, int outPitch, int hs, Label skipFinish, Label skipStart, Pred first,
                 Pred last) {
    const int m = N / 2; // output sample pairs of a row
    bandBlocks(k, x, samples, 0, pitch);
    // The band's denominator: samples 2i and 2i + 1 both lie in blocks i and i + 1.
    k.add(N, d(den), rg(x.w, 0, 1, 2, 0), rg(x.w, 1, 1, 2, 0));
    k.jmp(skipFinish, when(first));
    k.add(N, d(total), v(den), v(carry.den));
    for (int r = 0; r < 2; ++r) { // band rows 0 and 1 complete their output rows
        bandRowSums(k, x, m, r, sums, 0);
        k.add(N, d(sums), v(sums), v(carry.partial, r * N));
        finishRow(k, N, sums, total, v(samples, r * pitch + 2), out, outAt + r * outPitch, hs);
    }
    k.place(skipFinish);
    k.jmp(skipStart, when(last));
    for (int r = 0; r < 2; ++r) // band rows 2 and 3 start the next output rows
        bandRowSums(k, x, m, 2 + r, carry.partial, r * N);
    k.place(skipStart);
    k.mov(N, d(carry.den), v(den));
}

/// A band counter j from 0 with the predicates of its first and last band.
struct BandLoop {
    Var j;
    Label top;
    Pred first, last, more;
    BandLoop(KernelBuilder& k, int bands)
        : j(k.decl(Type::D, 1, Align::Dword)), top(k.label()), first(k.pred(1)), last(k.pred(1)), more(k.pred(1)) {
        k.mov(1, d(j), id(0));
        k.place(top);
        k.cmp(1, Rel::Eq, first, s(j), id(0));
        k.cmp(1, Rel::Eq, last, s(j), id(bands - 1));
    }
    void next(KernelBuilder& k, int bands) {
        k.add(1, d(j), s(j), id(1));
        k.cmp(1, Rel::Lt, more, s(j), id(bands));
        k.jmp(top, when(more));
    }
};

/// The thresholds of band j's blocks from the grid rows the band's cells take:
/// the horizontal upscale of each row (computed by horizontal), the vertical
/// one between them, times the factor (n channels).
template <class Horizontal>
void bandThresholds(KernelBuilder& k, int n, Var t, Var factor, Var gNear, Var gOther, Horizontal horizontal) {
    const Var hNear = k.decl(Type::W, n), hOther = k.decl(Type::W, n);
    horizontal(gNear, hNear);
    horizontal(gOther, hOther);
    k.mul(n, d(t), v(hNear), iw(3));
    k.add(n, d(t), v(t), v(hOther));
    k.add(n, d(t), v(t), iw(4));
    k.asr(n, d(t), v(t), uw(3));
    k.mul(n, d(t), v(t), s(factor));
    k.add(n, d(t), v(t), iw(8));
    k.asr(n, d(t), v(t), uw(4));
}

/// One grid row of 8 cells at (x, y) as words.
Var gridRow(KernelBuilder& k, Var x, Var y, Var bytes, Var words) {
    k.mediaLoad(k.surface(1), 0, s(x), s(y), 8, 1, bytes);
    k.mov(8, d(words), v(bytes));
    return words;
}

/// spatial_dct4_y: frame (luma read), luma strength grid, output frame (luma
/// written), threshold factor. 16 x 16 luma pixels in 9 bands of blocks, each
/// from 4 rows of 20 pixels; output rows written two at a time.
void spatialDct4Y(KernelBuilder& k) {
    const Label end = k.label(), skipFinish = k.label(), skipStart = k.label();
    strengthWindow(k, end);
    const Var factor = clampedScalar(k, 3, 0, sp::MAX_THRESHOLD_FACTOR);
    const Var px = threadCoord(k, THREAD_X, 16, -2), py = threadCoord(k, THREAD_Y, 16, -2);
    const Var ox = threadCoord(k, THREAD_X, 16), gx = threadCoord(k, THREAD_X, 4, -1), gy = threadCoord(k, THREAD_Y, 4);
    Scratch x(k, 16);
    const Var bytes = k.decl(Type::UB, 128), samples = k.decl(Type::W, 128), out = k.decl(Type::UB, 32);
    const Var sums = k.decl(Type::D, 16), den = k.decl(Type::D, 16), total = k.decl(Type::D, 16);
    Carried carry{k.decl(Type::D, 32), k.decl(Type::D, 16)};
    const Var y = k.decl(Type::D, 1, Align::Dword), nearRow = k.decl(Type::D, 1, Align::Dword),
              otherRow = k.decl(Type::D, 1, Align::Dword), half = k.decl(Type::D, 1, Align::Dword);
    const Var gBytes = k.decl(Type::UB, 8), gNear = k.decl(Type::W, 16), gOther = k.decl(Type::W, 16);
    const Var hTmp = k.decl(Type::W, 8);
    constexpr int BANDS = sp::LUMA_TILE / 2 + 1;
    BandLoop loop(k, BANDS);
    // Band j's blocks take half-resolution cells 8 ty + j: grid row 4 ty + j / 2 and its
    // neighbour above (j even) or below (j odd).
    k.asr(1, d(half), s(loop.j), ud(1));
    k.add(1, d(nearRow), s(gy), s(half));
    k.and_(1, d(otherRow), s(loop.j), id(1));
    k.shl(1, d(otherRow), s(otherRow), ud(1));
    k.add(1, d(otherRow), s(otherRow), s(nearRow));
    k.add(1, d(otherRow), s(otherRow), id(-1));
    gridRow(k, gx, nearRow, gBytes, gNear);
    k.mov(8, d(gNear, 8), iw(0));
    gridRow(k, gx, otherRow, gBytes, gOther);
    k.mov(8, d(gOther, 8), iw(0));
    // Block 2i takes grid columns i + 1 and i, block 2i + 1 columns i + 1 and i + 2.
    const auto horizontal = [&](Var g, Var h) {
        for (int odd = 0; odd < 2; ++odd) {
            k.mul(8, d(hTmp), v(g, 1), iw(3));
            k.add(8, d(hTmp), v(hTmp), v(g, odd ? 2 : 0));
            k.add(8, d(hTmp), v(hTmp), iw(1));
            k.asr(8, d(hTmp), v(hTmp), uw(1));
            k.mov(8, d(h, odd, 2), v(hTmp));
        }
    };
    bandThresholds(k, 16, x.t, factor, gNear, gOther, horizontal);
    // The band's 4 pixel rows 16 ty - 2 + 2j ...: 20 pixels each, 32 words apart.
    k.shl(1, d(y), s(loop.j), ud(1));
    k.add(1, d(y), s(y), s(py));
    k.mediaLoad(k.surface(0), 0, s(px), s(y), 20, 4, bytes);
    k.mov(128, d(samples), v(bytes));
    bandOfPlane(k, x, sp::LUMA_TILE, samples, 32, carry, sums, den, total, out, 0, 16, 1, skipFinish, skipStart,
                loop.first, loop.last);
    // Output rows 2j - 2 and 2j - 1 (none on the first band): 16 ty - 2 + 2j is the first.
    const Label noStore = k.label();
    k.jmp(noStore, when(loop.first));
    k.mediaStore(k.surface(2), 0, s(ox), s(y), 16, 2, out);
    k.place(noStore);
    loop.next(k, BANDS);
    k.place(end);
}

/// spatial_dct4_uv: frame (chroma read), chroma strength grid, output frame
/// (chroma written), threshold factor. 8 U,V pairs x 8 rows in 5 bands, U and V
/// apart, each band from 4 rows of 12 pairs; output rows written two at a time.
void spatialDct4Uv(KernelBuilder& k) {
    const Label end = k.label();
    strengthWindow(k, end);
    const Var factor = clampedScalar(k, 3, 0, sp::MAX_THRESHOLD_FACTOR);
    const Var px = threadCoord(k, THREAD_X, 16, -4), py = threadCoord(k, THREAD_Y, 8, -2);
    const Var ox = threadCoord(k, THREAD_X, 16), gx = threadCoord(k, THREAD_X, 4, -1), gy = threadCoord(k, THREAD_Y, 4);
    Scratch x(k, 8);
    const Var bytes = k.decl(Type::UB, 128), out = k.decl(Type::UB, 32);
    const Var samples[2] = {k.decl(Type::W, 128), k.decl(Type::W, 128)};
    const Var sums = k.decl(Type::D, 8), den = k.decl(Type::D, 8), total = k.decl(Type::D, 8);
    Carried carry[2] = {{k.decl(Type::D, 16), k.decl(Type::D, 8)}, {k.decl(Type::D, 16), k.decl(Type::D, 8)}};
    const Var y = k.decl(Type::D, 1, Align::Dword), nearRow = k.decl(Type::D, 1, Align::Dword),
              otherRow = k.decl(Type::D, 1, Align::Dword);
    const Var gBytes = k.decl(Type::UB, 8), gNear = k.decl(Type::W, 16), gOther = k.decl(Type::W, 16);
    constexpr int BANDS = sp::CHROMA_TILE / 2 + 1;
    // Band j's output rows 8 ty - 2 + 2j and the next: the band's own first rows.
    BandLoop loop(k, BANDS);
    // Band j's blocks take half-resolution cells 8 ty + 2j: grid row 4 ty + j and the one above.
    k.add(1, d(nearRow), s(gy), s(loop.j));
    k.add(1, d(otherRow), s(nearRow), id(-1));
    gridRow(k, gx, nearRow, gBytes, gNear);
    k.mov(8, d(gNear, 8), iw(0));
    gridRow(k, gx, otherRow, gBytes, gOther);
    k.mov(8, d(gOther, 8), iw(0));
    // Block i takes half-resolution cell 8 tx + 2i: grid columns i + 1 and i.
    const auto horizontal = [&](Var g, Var h) {
        k.mul(8, d(h), v(g, 1), iw(3));
        k.add(8, d(h), v(h), v(g, 0));
        k.add(8, d(h), v(h), iw(1));
        k.asr(8, d(h), v(h), uw(1));
    };
    bandThresholds(k, 8, x.t, factor, gNear, gOther, horizontal);
    k.shl(1, d(y), s(loop.j), ud(1));
    k.add(1, d(y), s(y), s(py));
    k.mediaLoad(k.surface(0), 1, s(px), s(y), 24, 4, bytes);
    for (int ch = 0; ch < 2; ++ch) {
        // Channel ch of each row: 16 samples 2 bytes apart (the last 4 past the window), rows 32 words apart.
        for (int r = 0; r < 4; ++r)
            k.mov(16, d(samples[ch], 32 * r), rg(bytes, 32 * r + ch, 32, 16, 2));
        const Label skipFinish = k.label(), skipStart = k.label();
        bandOfPlane(k, x, sp::CHROMA_TILE, samples[ch], 32, carry[ch], sums, den, total, out, ch, 16, 2, skipFinish,
                    skipStart, loop.first, loop.last);
    }
    const Label noStore = k.label();
    k.jmp(noStore, when(loop.first));
    k.mediaStore(k.surface(2), 1, s(ox), s(y), 16, 2, out);
    k.place(noStore);
    loop.next(k, BANDS);
    k.place(end);
}

/// spatial_strength: recursive similarity, downscaled luma, tables (768 words,
/// linear buffer), luma and chroma strength outputs, luma and chroma minimum,
/// cap. 16 x 8 cells: residual = rs >= cap ? 0 : table[rs], strength =
/// (sigma[y4] residual + 2048) >> 12, 0 below the minimum, at most 255.
void spatialStrength(KernelBuilder& k) {
    const Origin o = blockOrigin(k, 16, 8);
    const Var table = k.decl(Type::UW, sp::TABLES_SIZE);
    for (int part = 0; part < 2 * sp::TABLES_SIZE / 128; ++part) // 128 bytes a message; past the end entries read 0
        k.owordLoad(k.surface(2), 8, ud(8 * part), table, 128 * part);
    const Var rs = k.decl(Type::UB, 128), y4 = k.decl(Type::UB, 128);
    k.mediaLoad(k.surface(0), 0, s(o.x), s(o.y), 16, 8, rs);
    k.mediaLoad(k.surface(1), 0, s(o.x), s(o.y), 16, 8, y4);
    const Var cap = clampedScalar(k, 7, 0, 256);
    const Var offsets = k.decl(Type::UW, 128), f = k.decl(Type::UW, 128), r = k.decl(Type::W, 128);
    k.mov(128, d(r), v(rs));
    k.shl(128, d(offsets), v(rs), uw(1));
    const Addr a = k.addr(16);
    for (int c = 0; c < 128; c += 16) {
        k.addrAdd(16, a, table, sp::RESIDUAL_TABLE, v(offsets, c));
        k.mov(16, d(f, c), k.gather(a, Type::UW));
    }
    const Pred past = k.pred(16);
    for (int c = 0; c < 128; c += 16) {
        k.cmp(16, Rel::Ge, past, v(r, c), s(cap));
        k.sel(16, d(f, c), uw(0), v(f, c), when(past));
    }
    k.shl(128, d(offsets), v(y4), uw(1));
    for (int plane = 0; plane < 2; ++plane) {
        const Var sigma = k.decl(Type::UW, 128), prod = k.decl(Type::UD, 128), out = k.decl(Type::UB, 128);
        const int first = plane == 0 ? sp::LUMA_SIGMA_TABLE : sp::CHROMA_SIGMA_TABLE;
        for (int c = 0; c < 128; c += 16) {
            k.addrAdd(16, a, table, first, v(offsets, c));
            k.mov(16, d(sigma, c), k.gather(a, Type::UW));
        }
        k.mul(128, d(prod), v(sigma), v(f));
        k.add(128, d(prod), v(prod), ud(2048));
        k.shr(128, d(prod), v(prod), ud(12));
        const Var wide = k.alias(prod, Type::D, 128, 0); // below 2^20: the same value signed
        const Pred low = k.pred(16);
        const Var minimum = k.arg(5 + plane);
        for (int c = 0; c < 128; c += 16) {
            k.cmp(16, Rel::Lt, low, v(wide, c), s(minimum));
            k.sel(16, d(wide, c), id(0), v(wide, c), when(low));
        }
        k.min(128, d(wide), v(wide), id(255));
        k.mov(128, d(out), v(wide));
        k.mediaStore(k.surface(3 + plane), 0, s(o.x), s(o.y), 16, 8, out);
    }
}

constexpr Description DESCRIPTIONS[] = {
    {"spatial_strength", spatialStrength},
    {"spatial_dct4_y", spatialDct4Y},
    {"spatial_dct4_uv", spatialDct4Uv},
};

} // namespace

std::span<const Description> spatialDescriptions() { return DESCRIPTIONS; }

} // namespace zel5::visa
