// Similarity kernels in the vector language.

#include "visa/DescriptionHelpers.h"
#include "kernels/KernelLibrary.h"

namespace zel5::visa {

namespace {

/// ims_boxfilter: luma (8-bit); box output (16-bit); width, height (not used). 8 x 8.
/// The 10 x 10 input (one pixel of halo) sits at pitch 16: row sums of three,
/// then column sums of three, then min((sum + 1) >> 1, 2047).
void imsBoxfilter(KernelBuilder& k) {
    const Origin in = blockOrigin(k, 8, 8, -1, -1);
    const Origin out = blockOrigin(k, 16, 8);
    const Var luma = k.decl(Type::UB, 160);
    k.mediaLoad(k.surface(0), 0, s(in.x), s(in.y), 10, 10, luma);
    const Var rows = k.decl(Type::UW, 80); // 10 rows of 8 horizontal sums
    k.add(80, d(rows), rg(luma, 0, 16, 8, 1), rg(luma, 1, 16, 8, 1));
    k.add(80, d(rows), v(rows), rg(luma, 2, 16, 8, 1));
    const Var sum = k.decl(Type::UW, 64);
    k.add(64, d(sum), v(rows, 0), v(rows, 8));
    k.add(64, d(sum), v(sum), v(rows, 16));
    k.add(64, d(sum), v(sum), uw(1));
    k.shr(64, d(sum), v(sum), uw(1));
    const Var box = k.decl(Type::W, 64);
    k.min(64, d(box), v(sum), uw(2047));
    k.mediaStore(k.surface(1), 0, s(out.x), s(out.y), 16, 8, box);
}

/// ims_patchvariance: luma; box plane; deviation output; width, height (not used).
/// 8 x 8: m = (57 box + 16) >> 5, dev = sum of |8 Y - m| over the 3 x 3
/// neighbourhood, stored as its low 16 bits.
void imsPatchvariance(KernelBuilder& k) {
    const Origin in = blockOrigin(k, 8, 8, -1, -1);
    const Origin o = blockOrigin(k, 16, 8);
    const Var luma = k.decl(Type::UB, 160), box = k.decl(Type::W, 64);
    k.mediaLoad(k.surface(0), 0, s(in.x), s(in.y), 10, 10, luma);
    k.mediaLoad(k.surface(1), 0, s(o.x), s(o.y), 16, 8, box);
    const Var m = k.decl(Type::D, 64), y8 = k.decl(Type::W, 160), t = k.decl(Type::D, 64), sum = k.decl(Type::D, 64);
    k.mul(64, d(m), v(box), id(57));
    k.add(64, d(m), v(m), id(16));
    k.asr(64, d(m), v(m), ud(5));
    k.mul(160, d(y8), v(luma), iw(8));
    k.mov(64, d(sum), id(0));
    for (int dy = 0; dy < 3; ++dy)
        for (int dx = 0; dx < 3; ++dx) {
            k.add(64, d(t), rg(y8, 16 * dy + dx, 16, 8, 1), neg(v(m)));
            k.add(64, d(sum), v(sum), absv(v(t)));
        }
    const Var dev = k.decl(Type::W, 64);
    k.mov(64, d(dev), v(sum));
    k.mediaStore(k.surface(2), 0, s(o.x), s(o.y), 16, 8, dev);
}

/// Signed 8-bit differences ref - cur of n bytes, widened to 16 bits: wrap8(ref - cur).
Var wrappedDifference(KernelBuilder& k, int n, Var cur, Var ref) {
    const Var c = k.decl(Type::W, n), t = k.decl(Type::W, n), b = k.decl(Type::B, n), out = k.decl(Type::W, n);
    k.mov(n, d(c), v(cur));
    k.mov(n, d(t), v(ref));
    k.add(n, d(t), v(t), neg(v(c)));
    k.mov(n, d(b), v(t)); // keeps the low 8 bits
    k.mov(n, d(out), v(b));
    return out;
}

/// ims_imagediff: current Y, U, V; reference Y, U, V; difference output. 16 x 16 luma
/// pixels and the 8 x 8 chroma samples under them.
void imsImagediff(KernelBuilder& k) {
    const Origin ol = blockOrigin(k, 16, 16);
    const Origin oc = blockOrigin(k, 8, 8);
    const Origin od = blockOrigin(k, 32, 16);
    Var planes[6];
    for (int i = 0; i < 6; ++i) {
        const bool luma = i % 3 == 0;
        planes[i] = k.decl(Type::UB, luma ? 256 : 64);
        const Origin& o = luma ? ol : oc;
        k.mediaLoad(k.surface(i), 0, s(o.x), s(o.y), luma ? 16 : 8, luma ? 16 : 8, planes[i]);
    }
    const Var dY = wrappedDifference(k, 256, planes[0], planes[3]);
    const Var dU = wrappedDifference(k, 64, planes[1], planes[4]);
    const Var dV = wrappedDifference(k, 64, planes[2], planes[5]);
    // Chroma offsets in 1/16, +8 rounds: a from V, b from U and V, c from U.
    const Var a = k.decl(Type::W, 64), b = k.decl(Type::W, 64), c = k.decl(Type::W, 64);
    k.mul(64, d(a), v(dV), iw(22));
    k.add(64, d(a), v(a), iw(8));
    k.asr(64, d(a), v(a), uw(4));
    k.mul(64, d(b), v(dU), iw(-6));
    k.mad(64, d(b), v(dV), iw(-11), v(b));
    k.add(64, d(b), v(b), iw(8));
    k.asr(64, d(b), v(b), uw(4));
    k.mul(64, d(c), v(dU), iw(28));
    k.add(64, d(c), v(c), iw(8));
    k.asr(64, d(c), v(c), uw(4));
    // On the luma grid: pixel (x, y) takes chroma sample (x / 2, y / 2).
    const Var t = k.decl(Type::W, 256), sum = k.decl(Type::D, 256);
    const Var weights[3] = {a, b, c};
    const int16_t factor[3] = {19, 38, 7};
    k.mov(256, d(sum), id(1));
    for (int j = 0; j < 3; ++j) {
        for (int y = 0; y < 16; ++y)
            k.mov(16, d(t, 16 * y), rg(weights[j], 8 * (y / 2), 1, 2, 0));
        k.add(256, d(t), v(t), v(dY));
        k.mad(256, d(sum), absv(v(t)), iw(factor[j]), v(sum));
    }
    k.asr(256, d(sum), v(sum), ud(1));
    const Var out = k.decl(Type::W, 256);
    k.min(256, d(out), v(sum), id(2047));
    k.mediaStore(k.surface(6), 0, s(od.x), s(od.y), 32, 16, out);
}

/// downscale4x_NV12Y: NV12 frame; luma output. 4 x 4 output pixels, vertical taps in pairs.
void downscaleNv12Y(KernelBuilder& k) {
    const Origin in = blockOrigin(k, 16, 16, -2, -2);
    const Origin out = blockOrigin(k, 4, 4);
    const Var src = k.decl(Type::UB, 640), dst = k.decl(Type::UB, 16);
    k.mediaLoad(k.surface(0), 0, s(in.x), s(in.y), 20, 20, src);
    downscaleBlock(k, src, dst, false);
    k.mediaStore(k.surface(1), 0, s(out.x), s(out.y), 4, 4, dst);
}

/// downscale4x_NV12UV: NV12 frame; U output; V output. 4 x 4 output pixels in each,
/// from 20 U,V pairs x 20 chroma rows (the chroma plane repeats whole pairs past its edge).
void downscaleNv12Uv(KernelBuilder& k) {
    const Origin in = blockOrigin(k, 32, 16, -4, -2);
    const Origin out = blockOrigin(k, 4, 4);
    const Var src = k.decl(Type::UB, 1280);
    k.mediaLoad(k.surface(0), 1, s(in.x), s(in.y), 40, 20, src);
    for (int c = 0; c < 2; ++c) {
        const Var plane = k.decl(Type::UB, 640), dst = k.decl(Type::UB, 16);
        for (int r = 0; r < 20; ++r) { // channel c of row r, 20 samples 32 bytes apart
            k.mov(16, d(plane, 32 * r), rg(src, 64 * r + c, 2, 1, 0));
            k.mov(4, d(plane, 32 * r + 16), rg(src, 64 * r + 32 + c, 2, 1, 0));
        }
        downscaleBlock(k, plane, dst, true);
        k.mediaStore(k.surface(1 + c), 0, s(out.x), s(out.y), 4, 4, dst);
    }
}

/// ims_loglikelihood: box; deviation; difference; similarity output; histogram-index
/// output; d_ml, d_slopes, d_top, binbias, binstep_exp (int[16]); offset; shift;
/// count_bits (not used); bins_exp; stats flag. 16 x 8, computed one row pair (32
/// pixels) at a time; the five tables are looked up per pixel through addresses,
/// and the products that can pass 32 bits are formed in 64.
void imsLoglikelihood(KernelBuilder& k) {
    const Origin o = blockOrigin(k, 32, 8);
    const Var box = k.decl(Type::W, 128), dev = k.decl(Type::UW, 128), diff = k.decl(Type::UW, 128);
    k.mediaLoad(k.surface(0), 0, s(o.x), s(o.y), 32, 8, box);
    k.mediaLoad(k.surface(1), 0, s(o.x), s(o.y), 32, 8, dev);
    k.mediaLoad(k.surface(2), 0, s(o.x), s(o.y), 32, 8, diff);
    const Var ml = k.arg(5), slopes = k.arg(6), top = k.arg(7), binbias = k.arg(8), binstep = k.arg(9);
    const Var offset = k.arg(10), shift = k.arg(11), binsExp = k.arg(13), stats = k.arg(14);

    // Brightness class: t = box - offset in 16 bits; (t + 2^(s-1)) >> s for shift s > 0
    // (s held to 17), t << s' for shift <= 0 (s' = -shift held to 16); clamped to 0 .. 15.
    const Var right = clampedScalar(k, 11, 1, 17), left = clampedScalar(k, 11, -16, 0);
    const Var half = k.decl(Type::D, 1, Align::Dword);
    k.mul(1, d(left), s(left), id(-1));
    k.add(1, d(half), s(right), id(-1));
    k.shl(1, d(half), id(1), s(half));
    const Pred rightShift = k.pred(32);
    k.cmp(32, Rel::Gt, rightShift, s(shift), id(0));

    const Var cls = k.decl(Type::D, 128), sim = k.decl(Type::UW, 128), dd = k.decl(Type::D, 128);
    const Var tw = k.decl(Type::W, 32), t = k.decl(Type::D, 32), t2 = k.decl(Type::D, 32);
    const Var offs = k.decl(Type::UW, 32), g = k.decl(Type::D, 32), g2 = k.decl(Type::D, 32);
    const Var p = k.decl(Type::Q, 32), x = k.decl(Type::Q, 32);
    const Pred flagBit = k.pred(32);
    const Addr a = k.addr(16);
    const auto lookup = [&](Var out, Var table, int c) {
        for (int h = 0; h < 32; h += 16) {
            k.addrAdd(16, a, table, 0, v(offs, h));
            k.mov(16, d(out, h), k.gather(a, Type::D));
        }
        (void)c;
    };
    for (int c = 0; c < 128; c += 32) {
        k.add(32, d(tw), v(box, c), neg(s(offset)));
        k.mov(32, d(t), v(tw));
        k.add(32, d(t2), v(t), s(half));
        k.asr(32, d(t2), v(t2), s(right));
        k.shl(32, d(t), v(t), s(left));
        k.sel(32, d(t), v(t2), v(t), when(rightShift));
        k.max(32, d(t), v(t), id(0));
        k.min(32, d(cls, c), v(t), id(15));
        k.shl(32, d(offs), v(cls, c), uw(2)); // byte offset of the class's entry
        k.mov(32, d(dd, c), v(diff, c));
        // q = (256 top + 16 - ((slope d + 1) >> 1)) >> 5, in 64 bits.
        lookup(g, slopes, c);
        k.mul(32, d(p), v(g), v(dd, c));
        k.add(32, d(p), v(p), imm(1, Type::Q));
        k.asr(32, d(p), v(p), ud(1));
        lookup(g, top, c);
        k.mul(32, d(x), v(g), id(256));
        k.add(32, d(x), v(x), imm(16, Type::Q));
        k.add(32, d(x), v(x), neg(v(p)));
        k.asr(32, d(x), v(x), ud(5));
        // L = min(max(-q, 0) mod 65536, 4095), bit 0 replaced by d <= d_ml.
        k.add(32, d(x), neg(v(x)), imm(0, Type::Q));
        k.max(32, d(x), v(x), imm(0, Type::Q));
        k.and_(32, d(x), v(x), imm(0xFFFF, Type::Q));
        k.min(32, d(x), v(x), imm(4094, Type::Q)); // 4095 with bit 0 cleared below
        k.and_(32, d(g2), v(x), id(0xFFFE));
        lookup(g, ml, c);
        k.cmp(32, Rel::Ge, flagBit, v(g), v(dd, c));
        k.add(32, d(g2), v(g2), id(1), when(flagBit));
        k.mov(32, d(sim, c), v(g2));
    }
    k.mediaStore(k.surface(3), 0, s(o.x), s(o.y), 32, 8, sim);

    // Histogram indices, only with a non-zero stats flag.
    const Label end = k.label(), have = k.label();
    const Pred p1 = k.pred(1);
    k.cmp(1, Rel::Eq, p1, s(stats), id(0));
    k.jmp(end, when(p1));
    const Var boxU = k.alias(box, Type::UW, 128, 0), dev8 = k.decl(Type::UW, 32);
    const Pred valid[4] = {k.pred(32), k.pred(32), k.pred(32), k.pred(32)};
    const Pred q1 = k.pred(32);
    for (int pair = 0; pair < 4; ++pair) {
        const int c = 32 * pair;
        const Pred& pv = valid[pair];
        k.cmp(32, Rel::Gt, pv, v(boxU, c), uw(3));
        k.cmp(32, Rel::Lt, q1, v(boxU, c), uw(1145));
        k.predLogic(Op::And, 32, pv, pv, q1);
        k.cmp(32, Rel::Ne, q1, v(diff, c), uw(0));
        k.predLogic(Op::And, 32, pv, pv, q1);
        k.cmp(32, Rel::Lt, q1, v(diff, c), v(dev, c));
        k.predLogic(Op::And, 32, pv, pv, q1);
        k.shr(32, d(dev8), v(dev, c), uw(3));
        k.cmp(32, Rel::Gt, q1, v(diff, c), v(dev8));
        k.predLogic(Op::And, 32, pv, pv, q1);
    }
    const Var index = k.decl(Type::W, 128);
    for (int pair = 0; pair < 4; ++pair)
        k.jmp(have, whenAll(valid[pair]));
    k.mov(128, d(index), iw(-1));
    k.mediaStore(k.surface(4), 0, s(o.x), s(o.y), 32, 8, index);
    k.jmp(end);
    k.place(have);
    // index = cls 2^be + clamp(r, 0, 2^be - 1): r = (d - bias + 2^(e-1)) >> e for e > 0
    // (e held to 40), (d - bias) 2^-e for e <= 0 (-e held to 30); be = bins_exp held to 0 .. 30.
    const Var be = clampedScalar(k, 13, 0, 30), top1 = k.decl(Type::Q, 1, Align::Qword);
    k.shl(1, d(top1), imm(1, Type::Q), s(be));
    k.add(1, d(top1), s(top1), imm(-1, Type::Q));
    const Var e = k.decl(Type::D, 32), eL = k.decl(Type::D, 32), r2 = k.decl(Type::Q, 32);
    const Pred positive = k.pred(32);
    (void)binsExp;
    for (int c = 0; c < 128; c += 32) {
        k.shl(32, d(offs), v(cls, c), uw(2));
        lookup(g, binbias, c);
        lookup(e, binstep, c);
        k.mov(32, d(x), v(dd, c));
        k.add(32, d(x), v(x), neg(v(g)));
        k.cmp(32, Rel::Gt, positive, v(e), id(0));
        k.min(32, d(t), v(e), id(40));
        k.max(32, d(t), v(t), id(1));
        k.add(32, d(t2), v(t), id(-1));
        k.shl(32, d(p), imm(1, Type::Q), v(t2));
        k.add(32, d(p), v(p), v(x));
        k.asr(32, d(p), v(p), v(t));
        k.max(32, d(eL), v(e), id(-30));
        k.min(32, d(eL), v(eL), id(0));
        k.mul(32, d(eL), v(eL), id(-1));
        k.shl(32, d(r2), v(x), v(eL));
        k.sel(32, d(p), v(p), v(r2), when(positive));
        k.max(32, d(p), v(p), imm(0, Type::Q));
        k.min(32, d(p), v(p), s(top1));
        k.mov(32, d(x), v(cls, c));
        k.shl(32, d(x), v(x), s(be));
        k.add(32, d(x), v(x), v(p));
        k.mov(32, d(index, c), iw(-1));
        k.mov(32, d(index, c), v(x), when(valid[c / 32]));
    }
    k.mediaStore(k.surface(4), 0, s(o.x), s(o.y), 32, 8, index);
    k.place(end);
}

constexpr Description DESCRIPTIONS[] = {
    {"ims_boxfilter", imsBoxfilter},       {"ims_patchvariance", imsPatchvariance},
    {"ims_imagediff", imsImagediff},       {"ims_loglikelihood", imsLoglikelihood},
    {"downscale4x_NV12Y", downscaleNv12Y}, {"downscale4x_NV12UV", downscaleNv12Uv},
};

} // namespace

std::span<const Description> similarityDescriptions() { return DESCRIPTIONS; }

} // namespace zel5::visa
