// Blend-control kernels in the vector language. Planes are 16-bit unsigned
// (8-bit for the recursive similarity, 8-bit signed bins); confidences use
// 256 for 1.0. Scalars are clamped first where the clamp changes no result,
// so that the products stay in 32 bits.

#include "visa/DescriptionHelpers.h"
#include "kernels/KernelLibrary.h"

#include <array>

namespace zel5::visa {

namespace {

/// mc(v, c) = min((c v + 128) >> 8, 256) over n values of v (uw) into out (uw);
/// c is the coefficient clamped to 0 .. 65536, so c v + 128 < 2^32.
void multClamp(KernelBuilder& k, int n, Var out, Var in, Var coeff) {
    const Var t = k.decl(Type::UD, n);
    k.mul(n, d(t), v(in), s(coeff));
    k.add(n, d(t), v(t), ud(128));
    k.shr(n, d(t), v(t), ud(8));
    k.min(n, d(out), v(t), ud(256));
}

/// The rounded shift and bits limit of a box filter as scalars: b held to
/// -16 .. 17 (beyond, no bit of a 16-bit value remains either way), add =
/// 2^(b-1) for b > 0, right = max(b, 0), left = max(-b, 0); limit = 2^a - 1 with
/// a held to 0 .. 16.
struct BoxScalars {
    Var add, right, left, limit;
};
BoxScalars boxScalars(KernelBuilder& k, int bitsArg, int shiftArg) {
    BoxScalars r{k.decl(Type::UD, 1, Align::Dword), k.decl(Type::UD, 1, Align::Dword),
                 k.decl(Type::UD, 1, Align::Dword), k.decl(Type::UD, 1, Align::Dword)};
    const Var b = clampedScalar(k, shiftArg, -16, 17);
    const Var t = k.decl(Type::D, 1, Align::Dword);
    const Pred positive = k.pred(1);
    k.max(1, d(t), s(b), id(1));
    k.add(1, d(t), s(t), id(-1));
    k.shl(1, d(r.add), ud(1), s(t));
    k.cmp(1, Rel::Gt, positive, s(b), id(0));
    k.mov(1, d(r.add), ud(0), unless(positive));
    k.max(1, d(r.right), s(b), id(0));
    k.mul(1, d(t), s(b), id(-1));
    k.max(1, d(r.left), s(t), id(0));
    const Var a = clampedScalar(k, bitsArg, 0, 16);
    k.shl(1, d(r.limit), ud(1), s(a));
    k.add(1, d(r.limit), s(r.limit), id(-1));
    return r;
}

/// Box output of n sums (ud): ((sum mod 65536 + add) >> right) << left, mod 65536, held to the limit.
void boxOutput(KernelBuilder& k, int n, Var out, Var sum, const BoxScalars& b) {
    k.and_(n, d(sum), v(sum), ud(0xFFFF));
    k.add(n, d(sum), v(sum), s(b.add));
    k.shr(n, d(sum), v(sum), s(b.right));
    k.shl(n, d(sum), v(sum), s(b.left));
    k.and_(n, d(sum), v(sum), ud(0xFFFF));
    k.min(n, d(out), v(sum), s(b.limit));
}

/// Sums of the (2r + 1)^2 neighbourhood of a bw x bh block (16-bit source, one
/// input row per register: 8 + 2r <= 16 values). Rows first; the columns of the
/// 9 x 9 filter are summed in a loop that walks the row sums through an address.
Var boxSums(KernelBuilder& k, int surf, Var x, Var y, int r, int bw, int bh) {
    const int rows = bh + 2 * r, taps = 2 * r + 1;
    const Var in = k.decl(Type::UW, 16 * rows);
    k.mediaLoad(static_cast<uint8_t>(surf), 0, s(x), s(y), 2 * (bw + 2 * r), rows, in);
    const Var rowSum = k.decl(Type::UD, bw * rows);
    k.mov(bw * rows, d(rowSum), rg(in, 0, 16, bw, 1));
    for (int t = 1; t < taps; ++t)
        k.add(bw * rows, d(rowSum), v(rowSum), rg(in, t, 16, bw, 1));
    const Var sum = k.decl(Type::UD, bw * bh);
    if (taps < 9) {
        k.mov(bw * bh, d(sum), v(rowSum));
        for (int t = 1; t < taps; ++t)
            k.add(bw * bh, d(sum), v(sum), v(rowSum, bw * t));
        return sum;
    }
    // sum = rowSum rows 0 .. bh - 1, then rows 1 .. bh, ... : one row of bw sums is 4 bw bytes.
    const Addr a = k.addr(1);
    const Var step = k.decl(Type::UW, 1, Align::Word), tap = k.decl(Type::D, 1, Align::Dword);
    const Pred more = k.pred(1);
    const Label loop = k.label();
    k.mov(bw * bh, d(sum), v(rowSum));
    k.mov(1, d(tap), id(1));
    k.mov(1, d(step), uw(static_cast<uint16_t>(4 * bw)));
    k.place(loop);
    k.addrAdd(1, a, rowSum, 0, s(step));
    k.add(bw * bh, d(sum), v(sum), k.through(a, Type::UD, 0, 1, 1, 0));
    k.add(1, d(step), s(step), uw(static_cast<uint16_t>(4 * bw)));
    k.add(1, d(tap), s(tap), id(1));
    k.cmp(1, Rel::Lt, more, s(tap), id(taps));
    k.jmp(loop, when(more));
    return sum;
}

/// Box filter: source, output, bits, shift (and, fused, clamp output, coefficient).
template <int R, int BW, int BH, bool FUSED> void boxFilter(KernelBuilder& k) {
    const Origin in = blockOrigin(k, 2 * BW, BH, -2 * R, -R);
    const Origin o = blockOrigin(k, 2 * BW, BH);
    const BoxScalars b = boxScalars(k, 2, 3);
    const Var sum = boxSums(k, k.surface(0), in.x, in.y, R, BW, BH);
    const Var out = k.decl(Type::UW, BW * BH);
    boxOutput(k, BW * BH, out, sum, b);
    k.mediaStore(k.surface(1), 0, s(o.x), s(o.y), 2 * BW, BH, out);
    if constexpr (FUSED) {
        const Var c = clampedScalar(k, 5, 0, 65536, Type::UD);
        const Var m = k.decl(Type::UW, BW * BH);
        multClamp(k, BW * BH, m, out, c);
        k.mediaStore(k.surface(4), 0, s(o.x), s(o.y), 2 * BW, BH, m);
    }
}

/// Normalisation: similarity, normalised output, flag output, sensitivity (and,
/// fused, level-0 clamp output and coefficient). 16 x 8. norm = max(256 - ((L s +
/// 256) >> 9), 0) with L = s & ~1 and the sensitivity held to 0 .. 65536.
template <bool FUSED> void imsNormalize(KernelBuilder& k) {
    const Origin o = blockOrigin(k, 32, 8);
    const Var sens = clampedScalar(k, 3, 0, 65536, Type::UD);
    const Var sim = k.decl(Type::UW, 128), t = k.decl(Type::UD, 128), n = k.decl(Type::D, 128);
    const Var norm = k.decl(Type::UW, 128), flag = k.decl(Type::UW, 128);
    k.mediaLoad(k.surface(0), 0, s(o.x), s(o.y), 32, 8, sim);
    k.and_(128, d(t), v(sim), ud(0xFFFE));
    k.mul(128, d(t), v(t), s(sens));
    k.add(128, d(t), v(t), ud(256));
    k.shr(128, d(t), v(t), ud(9));
    k.mov(128, d(n), v(t));
    k.add(128, d(n), neg(v(n)), id(256));
    k.max(128, d(norm), v(n), id(0));
    k.and_(128, d(flag), v(sim), uw(1));
    k.mediaStore(k.surface(1), 0, s(o.x), s(o.y), 32, 8, norm);
    k.mediaStore(k.surface(2), 0, s(o.x), s(o.y), 32, 8, flag);
    if constexpr (FUSED) {
        const Var c = clampedScalar(k, 5, 0, 65536, Type::UD);
        const Var m = k.decl(Type::UW, 128);
        multClamp(k, 128, m, norm, c);
        k.mediaStore(k.surface(4), 0, s(o.x), s(o.y), 32, 8, m);
    }
}

/// Hole removal and level product of n pixels (n a multiple of 32) from box values
/// and the three clamp planes: f = the 5 x 5 mean (164 B + 2048) >> 12 where B >
/// 5888 and m0 < 256, else m0; p = (f m1 + 128) >> 8, held to 65536 where m2 > 256
/// (which changes no result and keeps p m2 in 32 bits); out = min((p m2 + 128) >> 8, 65535).
void removeHoles(KernelBuilder& k, int n, Var out, Var box, Var m0, Var m1, Var m2) {
    const Var mean = k.decl(Type::UD, n), f = k.decl(Type::UD, n), p = k.decl(Type::UD, n), pm = k.decl(Type::UD, n);
    k.mul(n, d(mean), v(box), ud(164));
    k.add(n, d(mean), v(mean), ud(2048));
    k.shr(n, d(mean), v(mean), ud(12));
    const Pred full = k.pred(32), low = k.pred(32), take = k.pred(32), wide = k.pred(32);
    for (int c = 0; c < n; c += 32) {
        k.cmp(32, Rel::Gt, full, v(box, c), uw(5888));
        k.cmp(32, Rel::Lt, low, v(m0, c), uw(256));
        k.predLogic(Op::And, 32, take, full, low);
        k.sel(32, d(f, c), v(mean, c), v(m0, c), when(take));
    }
    k.mul(n, d(p), v(f), v(m1));
    k.add(n, d(p), v(p), ud(128));
    k.shr(n, d(p), v(p), ud(8));
    k.min(n, d(pm), v(p), ud(65536));
    for (int c = 0; c < n; c += 32) {
        k.cmp(32, Rel::Gt, wide, v(m2, c), uw(256));
        k.sel(32, d(p, c), v(pm, c), v(p, c), when(wide));
    }
    k.mul(n, d(p), v(p), v(m2));
    k.add(n, d(p), v(p), ud(128));
    k.shr(n, d(p), v(p), ud(8));
    k.min(n, d(out), v(p), ud(65535));
}

/// Reads the three planes of surface array argument arg as bw x bh 16-bit blocks at (x, y).
std::array<Var, 3> readLevels(KernelBuilder& k, int arg, Var x, Var y, int bw, int bh) {
    std::array<Var, 3> m;
    for (int level = 0; level < 3; ++level) {
        const uint8_t t = k.surfaceVariable();
        k.movs(t, k.surface(arg), level);
        m[level] = k.decl(Type::UW, bw * bh);
        k.mediaLoad(t, 0, s(x), s(y), 2 * bw, bh, m[level]);
    }
    return m;
}

/// bc_boxfilter5x5_removeHoles: source (level-0 clamp plane); box output (not
/// written); bits; shift; the three clamp planes; output. 8 x 4.
void boxFilter5x5RemoveHoles(KernelBuilder& k) {
    const Origin in = blockOrigin(k, 16, 4, -4, -2);
    const Origin o = blockOrigin(k, 16, 4);
    const BoxScalars b = boxScalars(k, 2, 3);
    const Var sum = boxSums(k, k.surface(0), in.x, in.y, 2, 8, 4);
    const Var box = k.decl(Type::UW, 32), out = k.decl(Type::UW, 32);
    boxOutput(k, 32, box, sum, b);
    const auto m = readLevels(k, 4, o.x, o.y, 8, 4);
    removeHoles(k, 32, out, box, m[0], m[1], m[2]);
    k.mediaStore(k.surface(5), 0, s(o.x), s(o.y), 16, 4, out);
}

/// bc_removeholes: the three clamp planes; 5 x 5 box plane; output. 16 x 8.
void bcRemoveHoles(KernelBuilder& k) {
    const Origin o = blockOrigin(k, 32, 8);
    const Var box = k.decl(Type::UW, 128), out = k.decl(Type::UW, 128);
    k.mediaLoad(k.surface(1), 0, s(o.x), s(o.y), 32, 8, box);
    const auto m = readLevels(k, 0, o.x, o.y, 16, 8);
    removeHoles(k, 128, out, box, m[0], m[1], m[2]);
    k.mediaStore(k.surface(2), 0, s(o.x), s(o.y), 32, 8, out);
}

/// bc_minfilter7x7: source; output; bits. 8 x 2: row minima over the 8 rows with
/// halo, then the column minima walked in a loop through an address, seeded with 2^a - 1.
void minFilter7x7(KernelBuilder& k) {
    const Origin in = blockOrigin(k, 16, 2, -6, -3);
    const Origin o = blockOrigin(k, 16, 2);
    const Var a = clampedScalar(k, 2, 0, 16), limit = k.decl(Type::UD, 1, Align::Dword);
    k.shl(1, d(limit), ud(1), s(a));
    k.add(1, d(limit), s(limit), id(-1));
    const Var src = k.decl(Type::UW, 128), rows = k.decl(Type::UW, 64), out = k.decl(Type::UW, 16);
    k.mediaLoad(k.surface(0), 0, s(in.x), s(in.y), 28, 8, src);
    k.mov(64, d(rows), rg(src, 0, 16, 8, 1));
    for (int t = 1; t < 7; ++t)
        k.min(64, d(rows), v(rows), rg(src, t, 16, 8, 1));
    k.min(16, d(out), v(rows), s(limit));
    const Addr adr = k.addr(1);
    const Var step = k.decl(Type::UW, 1, Align::Word), tap = k.decl(Type::D, 1, Align::Dword);
    const Pred more = k.pred(1);
    const Label loop = k.label();
    k.mov(1, d(tap), id(1));
    k.mov(1, d(step), uw(16));
    k.place(loop); // rows tap and tap + 1 of the row minima, 16 bytes apart
    k.addrAdd(1, adr, rows, 0, s(step));
    k.min(16, d(out), v(out), k.through(adr, Type::UW, 0, 1, 1, 0));
    k.add(1, d(step), s(step), uw(16));
    k.add(1, d(tap), s(tap), id(1));
    k.cmp(1, Rel::Lt, more, s(tap), id(7));
    k.jmp(loop, when(more));
    k.mediaStore(k.surface(1), 0, s(o.x), s(o.y), 16, 2, out);
}

/// 3 x 3 maximum of the 8 x 6 block at (x, y) of a 16-bit plane.
Var max3x3(KernelBuilder& k, Var x, Var y) {
    const Var src = k.decl(Type::UW, 128), rows = k.decl(Type::UW, 64), out = k.decl(Type::UW, 48);
    k.mediaLoad(k.surface(0), 0, s(x), s(y), 20, 8, src);
    k.max(64, d(rows), rg(src, 0, 16, 8, 1), rg(src, 1, 16, 8, 1));
    k.max(64, d(rows), v(rows), rg(src, 2, 16, 8, 1));
    k.max(48, d(out), v(rows), v(rows, 8));
    k.max(48, d(out), v(out), v(rows, 16));
    return out;
}

/// bc_maxfilter3x3: source; output; bits (not used). 8 x 6.
void maxFilter3x3(KernelBuilder& k) {
    const Origin in = blockOrigin(k, 16, 6, -2, -1);
    const Origin o = blockOrigin(k, 16, 6);
    k.mediaStore(k.surface(1), 0, s(o.x), s(o.y), 16, 6, max3x3(k, in.x, in.y));
}

/// Recursive similarity of n pixels from motion confidences c (ud, only the low
/// 16 bits count) and the incoming recursive similarity (8 on a first frame):
/// min((((c r) mod 65536) + 128) >> 8) + 8, 255).
void recSim(KernelBuilder& k, int n, Var out, Var c, Var recIn, Var firstFrame) {
    const Var r = k.decl(Type::UD, n);
    const Pred first = k.pred(1);
    k.mov(n, d(r), v(recIn));
    k.cmp(1, Rel::Ne, first, s(firstFrame), id(0));
    const Label keep = k.label();
    k.jmp(keep, unless(first));
    k.mov(n, d(r), ud(8));
    k.place(keep);
    k.mul(n, d(r), v(r), v(c));
    k.and_(n, d(r), v(r), ud(0xFFFF));
    k.add(n, d(r), v(r), ud(128));
    k.shr(n, d(r), v(r), ud(8));
    k.add(n, d(r), v(r), ud(8));
    k.min(n, d(out), v(r), ud(255));
}

/// bc_maxfilter3x3_recsim: source; maximum output; bits (not used); recursive
/// similarity in; motion-level complement; recursive similarity out; first-frame
/// flag. 8 x 6. c = (complement M + 128) >> 8 in 32 bits: its low 16 bits are the exact ones.
void maxFilter3x3RecSim(KernelBuilder& k) {
    const Origin in = blockOrigin(k, 16, 6, -2, -1);
    const Origin o = blockOrigin(k, 16, 6);
    const Origin o8 = blockOrigin(k, 8, 6);
    const Var m = max3x3(k, in.x, in.y);
    k.mediaStore(k.surface(1), 0, s(o.x), s(o.y), 16, 6, m);
    const Var complement = k.decl(Type::UD, 1, Align::Dword);
    k.mov(1, d(complement), s(k.arg(4)));
    const Var c = k.decl(Type::UD, 48), rin = k.decl(Type::UB, 64), rout = k.decl(Type::UB, 64);
    k.mul(48, d(c), v(m), s(complement));
    k.add(48, d(c), v(c), ud(128));
    k.shr(48, d(c), v(c), ud(8));
    k.mediaLoad(k.surface(3), 0, s(o8.x), s(o8.y), 8, 6, rin);
    recSim(k, 48, rout, c, rin, k.arg(6));
    k.mediaStore(k.surface(5), 0, s(o8.x), s(o8.y), 8, 6, rout);
}

/// bc_recsim: recursive similarity in; motion plane; recursive similarity out;
/// first-frame flag. 16 x 8, the motion value taken as the confidence.
void bcRecSim(KernelBuilder& k) {
    const Origin o = blockOrigin(k, 32, 8);
    const Origin o8 = blockOrigin(k, 16, 8);
    const Var m = k.decl(Type::UW, 128), c = k.decl(Type::UD, 128), rin = k.decl(Type::UB, 128),
              rout = k.decl(Type::UB, 128);
    k.mediaLoad(k.surface(1), 0, s(o.x), s(o.y), 32, 8, m);
    k.mov(128, d(c), v(m));
    k.mediaLoad(k.surface(0), 0, s(o8.x), s(o8.y), 16, 8, rin);
    recSim(k, 128, rout, c, rin, k.arg(3));
    k.mediaStore(k.surface(2), 0, s(o8.x), s(o8.y), 16, 8, rout);
}

/// bc_statcollect: flag plane; boxed flag plane; the three aggregated planes; the
/// three bin planes (8-bit signed); update flag. 8 x 8, nothing written when the
/// update flag is 0. A pixel is valid when (flag != 0 or boxed > 6) and boxed > 2;
/// unless the upper or the lower 8 x 4 half is valid throughout, every bin of the
/// block is -1; otherwise valid pixels get min((max(agg - 32, 0) + 2) >> 2, 62).
void statCollect(KernelBuilder& k) {
    const Origin o = blockOrigin(k, 16, 8);
    const Origin o8 = blockOrigin(k, 8, 8);
    const Label end = k.label(), counts = k.label(), none = k.label();
    const Pred p = k.pred(1);
    k.cmp(1, Rel::Eq, p, s(k.arg(4)), id(0));
    k.jmp(end, when(p));
    const Var flag = k.decl(Type::UW, 64), boxed = k.decl(Type::UW, 64);
    k.mediaLoad(k.surface(0), 0, s(o.x), s(o.y), 16, 8, flag);
    k.mediaLoad(k.surface(1), 0, s(o.x), s(o.y), 16, 8, boxed);
    const Pred valid[2] = {k.pred(32), k.pred(32)};
    const Pred a = k.pred(32), b = k.pred(32);
    for (int half = 0; half < 2; ++half) {
        k.cmp(32, Rel::Ne, a, v(flag, 32 * half), uw(0));
        k.cmp(32, Rel::Gt, b, v(boxed, 32 * half), uw(6));
        k.predLogic(Op::Or, 32, a, a, b);
        k.cmp(32, Rel::Gt, b, v(boxed, 32 * half), uw(2));
        k.predLogic(Op::And, 32, valid[half], a, b);
    }
    k.jmp(counts, whenAll(valid[0]));
    k.jmp(counts, whenAll(valid[1]));
    k.place(none);
    const Var bins = k.decl(Type::B, 64);
    k.mov(64, d(bins), iw(-1));
    for (int level = 0; level < 3; ++level) {
        const uint8_t t = k.surfaceVariable();
        k.movs(t, k.surface(3), level);
        k.mediaStore(t, 0, s(o8.x), s(o8.y), 8, 8, bins);
    }
    k.jmp(end);
    k.place(counts);
    const Var agg = k.decl(Type::UW, 64), bin = k.decl(Type::D, 64);
    for (int level = 0; level < 3; ++level) {
        const uint8_t t = k.surfaceVariable(), out = k.surfaceVariable();
        k.movs(t, k.surface(2), level);
        k.movs(out, k.surface(3), level);
        k.mediaLoad(t, 0, s(o.x), s(o.y), 16, 8, agg);
        k.mov(64, d(bin), v(agg));
        k.add(64, d(bin), v(bin), id(-32));
        k.max(64, d(bin), v(bin), id(0));
        k.add(64, d(bin), v(bin), id(2));
        k.asr(64, d(bin), v(bin), ud(2));
        k.min(64, d(bin), v(bin), id(62));
        for (int half = 0; half < 2; ++half)
            k.sel(32, d(bins, 32 * half), v(bin, 32 * half), iw(-1), when(valid[half]));
        k.mediaStore(out, 0, s(o8.x), s(o8.y), 8, 8, bins);
    }
    k.place(end);
}

/// bc_multClamp: source, output, coefficient. 16 x 8.
void bcMultClamp(KernelBuilder& k) {
    const Origin o = blockOrigin(k, 32, 8);
    const Var in = k.decl(Type::UW, 128);
    const Var out = k.decl(Type::UW, 128);
    const Var c = clampedScalar(k, 2, 0, 65536, Type::UD);
    k.mediaLoad(k.surface(0), 0, s(o.x), s(o.y), 32, 8, in);
    multClamp(k, 128, out, in, c);
    k.mediaStore(k.surface(1), 0, s(o.x), s(o.y), 32, 8, out);
}

constexpr Description DESCRIPTIONS[] = {
    {"bc_multClamp", bcMultClamp},
    {"bc_imsNormalize", imsNormalize<false>},
    {"bc_imsNormalize_multclamp0", imsNormalize<true>},
    {"bc_boxfilter3x3", boxFilter<1, 8, 6, false>},
    {"bc_boxfilter5x5", boxFilter<2, 8, 4, false>},
    {"bc_boxfilter9x9", boxFilter<4, 8, 8, false>},
    {"bc_boxfilter3x3_multclamp1", boxFilter<1, 8, 6, true>},
    {"bc_boxfilter9x9_multclamp2", boxFilter<4, 8, 8, true>},
    {"bc_boxfilter5x5_removeHoles", boxFilter5x5RemoveHoles},
    {"bc_removeholes", bcRemoveHoles},
    {"bc_minfilter7x7", minFilter7x7},
    {"bc_maxfilter3x3", maxFilter3x3},
    {"bc_maxfilter3x3_recsim", maxFilter3x3RecSim},
    {"bc_recsim", bcRecSim},
    {"bc_statcollect", statCollect},
};

} // namespace

std::span<const Description> blendControlDescriptions() { return DESCRIPTIONS; }

} // namespace zel5::visa
