// Noise kernels in the vector language.

#include "kernels/KernelLibrary.h"
#include "visa/DescriptionHelpers.h"

namespace zel5::visa {

namespace {

/// Squared differences a - b of n 8-bit samples as 32-bit values.
Var squaredDifferences(KernelBuilder& k, int n, Var a, Var b) {
    const Var wa = k.decl(Type::W, n), wb = k.decl(Type::W, n), sq = k.decl(Type::D, n);
    k.mov(n, d(wa), v(a));
    k.mov(n, d(wb), v(b));
    k.add(n, d(wa), v(wa), neg(v(wb)));
    k.mul(n, d(sq), v(wa), v(wa));
    return sq;
}

/// Four block sums of a 16 x 4 plane of 32-bit values (rows of 16): column sums, then four columns each.
Var blockSums16x4(KernelBuilder& k, Var x) {
    const Var col = k.decl(Type::D, 16), out = k.decl(Type::D, 4);
    k.add(16, d(col), v(x, 0), v(x, 16));
    k.add(16, d(col), v(col), v(x, 32));
    k.add(16, d(col), v(col), v(x, 48));
    k.add(4, d(out), rg(col, 0, 4, 1, 0), rg(col, 1, 4, 1, 0));
    k.add(4, d(out), v(out), rg(col, 2, 4, 1, 0));
    k.add(4, d(out), v(out), rg(col, 3, 4, 1, 0));
    return out;
}

/// noise_blockstats: current Y, U, V; previous Y, U, V; Y of the frame before;
/// stats output; copies of the current Y, U, V. 16 x 4 grid luma pixels (four
/// blocks) and the 8 x 2 chroma samples under them; per block four words: luma
/// sum, luma SSD to the previous frame, luma SSD to the frame before, chroma SSD.
void noiseBlockStats(KernelBuilder& k) {
    const Origin ol = blockOrigin(k, 16, 4);
    const Origin oc = blockOrigin(k, 8, 2);
    const Origin os = blockOrigin(k, 64, 1);
    Var y[3], c[4];
    const int lumaSurface[3] = {0, 3, 6};
    for (int i = 0; i < 3; ++i) {
        y[i] = k.decl(Type::UB, 64);
        k.mediaLoad(k.surface(lumaSurface[i]), 0, s(ol.x), s(ol.y), 16, 4, y[i]);
    }
    const int chromaSurface[4] = {1, 2, 4, 5};
    for (int i = 0; i < 4; ++i) {
        c[i] = k.decl(Type::UB, 16);
        k.mediaLoad(k.surface(chromaSurface[i]), 0, s(oc.x), s(oc.y), 8, 2, c[i]);
    }
    const Var yd = k.decl(Type::D, 64);
    k.mov(64, d(yd), v(y[0]));
    const Var sum = blockSums16x4(k, yd);
    const Var ssd1 = blockSums16x4(k, squaredDifferences(k, 64, y[0], y[1]));
    const Var ssd2 = blockSums16x4(k, squaredDifferences(k, 64, y[0], y[2]));
    // Chroma: U and V squared differences added, the two rows added, then pairs of columns.
    const Var cu = squaredDifferences(k, 16, c[0], c[2]);
    const Var cv = squaredDifferences(k, 16, c[1], c[3]);
    k.add(16, d(cu), v(cu), v(cv));
    const Var crow = k.decl(Type::D, 8), ssdC = k.decl(Type::D, 4);
    k.add(8, d(crow), v(cu, 0), v(cu, 8));
    k.add(4, d(ssdC), rg(crow, 0, 2, 1, 0), rg(crow, 1, 2, 1, 0));
    const Var words = k.decl(Type::UD, 16);
    k.mov(4, d(words, 0, 4), v(sum));
    k.mov(4, d(words, 1, 4), v(ssd1));
    k.mov(4, d(words, 2, 4), v(ssd2));
    k.mov(4, d(words, 3, 4), v(ssdC));
    k.mediaStore(k.surface(7), 0, s(os.x), s(os.y), 64, 1, words);
    k.mediaStore(k.surface(8), 0, s(ol.x), s(ol.y), 16, 4, y[0]);
    k.mediaStore(k.surface(9), 0, s(oc.x), s(oc.y), 8, 2, c[0]);
    k.mediaStore(k.surface(10), 0, s(oc.x), s(oc.y), 8, 2, c[1]);
}

/// noise_laplacian: NV12 frame (luma); output; first block row; block-row step.
/// One 16 x 16 block on block row rowStart + ty rowStep: horizontal second
/// differences of every row, vertical ones of those, the sum of their
/// magnitudes over the inner 14 x 14 pixels and the sum of the 256 pixels.
void noiseLaplacian(KernelBuilder& k) {
    const Var x = threadCoord(k, THREAD_X, 16);
    const Var row = k.decl(Type::D, 1, Align::Dword);
    k.mul(1, d(row), s(THREAD_Y), s(k.arg(3)));
    k.add(1, d(row), s(row), s(k.arg(2)));
    k.mul(1, d(row), s(row), id(16));
    const Var p = k.decl(Type::UB, 256);
    k.mediaLoad(k.surface(0), 0, s(x), s(row), 16, 16, p);
    const Var pw = k.decl(Type::W, 256), h = k.decl(Type::W, 16 * 14);
    k.mov(256, d(pw), v(p));
    for (int r = 0; r < 16; ++r) {
        k.add(14, d(h, 14 * r), v(pw, 16 * r), v(pw, 16 * r + 2));
        k.mad(14, d(h, 14 * r), v(pw, 16 * r + 1), iw(-2), v(h, 14 * r));
    }
    const Var l = k.decl(Type::W, 14), acc = k.decl(Type::D, 14), accP = k.decl(Type::D, 16);
    k.mov(14, d(acc), id(0));
    for (int r = 1; r < 15; ++r) {
        k.add(14, d(l), v(h, 14 * (r - 1)), v(h, 14 * (r + 1)));
        k.mad(14, d(l), v(h, 14 * r), iw(-2), v(l));
        k.add(14, d(acc), v(acc), absv(v(l)));
    }
    k.mov(16, d(accP), v(pw, 0));
    for (int r = 1; r < 16; ++r)
        k.add(16, d(accP), v(accP), v(pw, 16 * r));
    const Var words = k.decl(Type::UD, 2);
    k.mov(1, d(words, 0), s(acc, 0));
    for (int i = 1; i < 14; ++i)
        k.add(1, d(words, 0), s(words, 0), s(acc, i));
    k.mov(1, d(words, 1), s(accP, 0));
    for (int i = 1; i < 16; ++i)
        k.add(1, d(words, 1), s(words, 1), s(accP, i));
    const Var xo = threadCoord(k, THREAD_X, 8);
    k.mediaStore(k.surface(1), 0, s(xo), s(THREAD_Y), 8, 1, words);
}

constexpr Description NOISE_DESCRIPTIONS[] = {
    {"noise_blockstats", noiseBlockStats},
    {"noise_laplacian", noiseLaplacian},
};

} // namespace

std::span<const Description> noiseDescriptions() { return NOISE_DESCRIPTIONS; }

} // namespace zel5::visa
