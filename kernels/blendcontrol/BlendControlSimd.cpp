// SIMD device forms of the blend-control box and minimum filters, compiled
// once per instruction-set tier. Every block of these kernels is 8 values
// wide: one row of the block is one vector of eight 16-bit lanes. The window
// with its halo is read in place when it lies inside the plane, else through
// the plane's edge-replicating block read; the block is written in place, or
// through the dropping block write at the edges.
//
// The box output keeps only the neighbourhood sum modulo 65536, so the sums
// run in wrapping 16-bit lanes. The rounded shift of a 16-bit value s by r > 0
// is (s >> r) + ((s >> (r - 1)) & 1), the same as (s + 2^(r-1)) >> r without
// needing a 17th bit.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "kernels/blendcontrol/BlendControlSimd.cpp"
#include "kernels/simd/SimdTargets.h"

#include "hwy/foreach_target.h" // IWYU pragma: keep
#include "hwy/highway.h"

#include "kernels/ExecModel.h"
#include "kernels/KernelRegistry.h"
#include "kernels/blendcontrol/BlendControl.h"
#include "kernels/simd/KernelTier.h"

#include <cstring>
#include <span>

HWY_BEFORE_NAMESPACE();
namespace zel5::kernels::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

namespace {

#if ZEL5_SIMD_TIER_TARGET

using namespace blendcontrol;
using D16 = hn::FixedTag<uint16_t, 8>;
using V16 = hn::Vec<D16>;
constexpr int BW = 8; // block width of every kernel here

/// A window of W x H 16-bit values at (x, y): a row pointer and pitch into the
/// plane when it lies inside, else a replicated copy in local storage.
template <int W, int H> struct Window {
    alignas(16) uint16_t copy[W * H];
    const uint8_t* base;
    size_t pitch;
    Window(const Plane& p, int x, int y) {
        if (p.inside(2 * x, y, 2 * W, H)) {
            base = p.row(y) + 2 * x;
            pitch = static_cast<size_t>(p.pitch);
        } else {
            p.read<uint16_t>(x, y, W, H, copy);
            base = reinterpret_cast<const uint8_t*>(copy);
            pitch = 2 * W;
        }
    }
    V16 load(int r, int k) const {
        return hn::LoadU(D16(), reinterpret_cast<const uint16_t*>(base + r * pitch) + k);
    }
};

/// Writes BH rows of 8 values at (x, y).
template <int BH> void storeBlock(const Plane& p, int x, int y, const V16* rows) {
    if (p.inside(2 * x, y, 2 * BW, BH)) {
        uint8_t* d = p.data + static_cast<size_t>(y) * p.pitch + 2 * x;
        for (int r = 0; r < BH; ++r)
            hn::StoreU(rows[r], D16(), reinterpret_cast<uint16_t*>(d + static_cast<size_t>(r) * p.pitch));
        return;
    }
    alignas(16) uint16_t b[BW * BH];
    for (int r = 0; r < BH; ++r)
        hn::StoreU(rows[r], D16(), b + BW * r);
    p.write<uint16_t>(x, y, BW, BH, b);
}

/// boxOutput on 8 lanes: rounded shift of the 16-bit sum, kept modulo 65536, held to the limit.
inline V16 boxOutput8(V16 sum, RoundShift rs, uint32_t limit) {
    const D16 d;
    V16 v = sum;
    if (rs.right > 0) {
        const V16 whole = rs.right >= 16 ? hn::Zero(d) : hn::ShiftRightSame(sum, rs.right);
        const V16 half = hn::And(hn::ShiftRightSame(sum, rs.right - 1 >= 16 ? 15 : rs.right - 1), hn::Set(d, 1));
        v = hn::Add(whole, rs.right - 1 >= 16 ? hn::Zero(d) : half);
    }
    if (rs.left > 0)
        v = rs.left >= 16 ? hn::Zero(d) : hn::ShiftLeftSame(v, rs.left);
    return hn::Min(v, hn::Set(d, static_cast<uint16_t>(limit)));
}

/// Box outputs of the 8 x BH block at (x0, y0) of radius R from the arguments source, -, bits, shift.
template <int R, int BH> void boxRows(const KernelArgs& args, int x0, int y0, V16* out) {
    constexpr int N = 2 * R + 1;
    const Window<BW + 2 * R, BH + 2 * R> win(args.plane(0), x0 - R, y0 - R);
    V16 rows[BH + 2 * R];
    for (int r = 0; r < BH + 2 * R; ++r) {
        V16 s = win.load(r, 0);
        for (int k = 1; k < N; ++k)
            s = hn::Add(s, win.load(r, k));
        rows[r] = s;
    }
    const RoundShift rs = roundShiftFor(args.i32(3));
    const uint32_t limit = bitsLimit(args.i32(2));
    for (int y = 0; y < BH; ++y) {
        V16 s = rows[y];
        for (int k = 1; k < N; ++k)
            s = hn::Add(s, rows[y + k]);
        out[y] = boxOutput8(s, rs, limit);
    }
}

/// multClamp on 8 lanes: min((c v + 128) >> 8, 256) from the 16-bit halves of
/// the product. With c = 65536 every v >= 1 saturates; below it, a non-zero
/// high half means c v >= 65536, and a low half from 65408 up reaches 256 once rounded.
inline V16 multClamp8(V16 v, uint32_t c) {
    const D16 d;
    const V16 one = hn::Set(d, static_cast<uint16_t>(CONF_ONE));
    if (c >= 65536)
        return hn::IfThenZeroElse(hn::Eq(v, hn::Zero(d)), one);
    const V16 vc = hn::Set(d, static_cast<uint16_t>(c));
    const V16 hi = hn::MulHigh(v, vc);
    const V16 lo = hn::Mul(v, vc);
    const V16 rounded = hn::ShiftRight<8>(hn::Add(lo, hn::Set(d, 128))); // wraps only from 65408 up
    const auto saturates = hn::Or(hn::Ne(hi, hn::Zero(d)), hn::Gt(lo, hn::Set(d, 65407)));
    return hn::IfThenElse(saturates, one, rounded);
}

/// Multiply-and-clamp of the block rows.
template <int BH> void multClampRows(const V16* in, int32_t coeff, V16* out) {
    const uint32_t c = multClampCoeff(coeff);
    for (int y = 0; y < BH; ++y)
        out[y] = multClamp8(in[y], c);
}

/// Box filter: source, output, bits, shift.
template <int R, BlockSize B> void boxFilter(const KernelArgs& args, int tx, int ty) {
    if (!args.plane(0).valid() || !args.plane(1).valid())
        return;
    const int x0 = tx * B.w, y0 = ty * B.h;
    V16 out[B.h];
    boxRows<R, B.h>(args, x0, y0, out);
    storeBlock<B.h>(args.plane(1), x0, y0, out);
}

/// Box filter fused with multiply-and-clamp: source, output, bits, shift, clamp output, coefficient.
template <int R, BlockSize B> void boxFilterMultClamp(const KernelArgs& args, int tx, int ty) {
    if (!args.plane(0).valid() || !args.plane(1).valid() || !args.plane(4).valid())
        return;
    const int x0 = tx * B.w, y0 = ty * B.h;
    V16 out[B.h], clamped[B.h];
    boxRows<R, B.h>(args, x0, y0, out);
    storeBlock<B.h>(args.plane(1), x0, y0, out);
    multClampRows<B.h>(out, args.i32(5), clamped);
    storeBlock<B.h>(args.plane(4), x0, y0, clamped);
}

void bcBoxFilter3x3(const KernelArgs& args, int tx, int ty) { boxFilter<1, BOX3_BLOCK>(args, tx, ty); }
void bcBoxFilter5x5(const KernelArgs& args, int tx, int ty) { boxFilter<2, BOX5_BLOCK>(args, tx, ty); }
void bcBoxFilter9x9(const KernelArgs& args, int tx, int ty) { boxFilter<4, BOX9_BLOCK>(args, tx, ty); }
void bcBoxFilter3x3MultClamp1(const KernelArgs& args, int tx, int ty) {
    boxFilterMultClamp<1, BOX3_BLOCK>(args, tx, ty);
}
void bcBoxFilter9x9MultClamp2(const KernelArgs& args, int tx, int ty) {
    boxFilterMultClamp<4, BOX9_BLOCK>(args, tx, ty);
}

/// 5 x 5 box fused with hole removal: source, box (not written), bits, shift, clamp planes[3], output.
void bcBoxFilter5x5RemoveHoles(const KernelArgs& args, int tx, int ty) {
    static constexpr BlockSize B = BOX5_BLOCK;
    const Plane& out = args.plane(5);
    if (!args.plane(0).valid() || !out.valid() || !args.plane(4, 0).valid() || !args.plane(4, 1).valid() ||
        !args.plane(4, 2).valid())
        return;
    const int x0 = tx * B.w, y0 = ty * B.h;
    V16 box[B.h];
    boxRows<2, B.h>(args, x0, y0, box);
    const Window<BW, B.h> m0(args.plane(4, 0), x0, y0), m1(args.plane(4, 1), x0, y0), m2(args.plane(4, 2), x0, y0);
    V16 result[B.h];
    for (int y = 0; y < B.h; ++y) {
        alignas(16) uint16_t b[BW], a[BW], c[BW], e[BW], o[BW];
        hn::Store(box[y], D16(), b);
        hn::Store(m0.load(y, 0), D16(), a);
        hn::Store(m1.load(y, 0), D16(), c);
        hn::Store(m2.load(y, 0), D16(), e);
        for (int x = 0; x < BW; ++x)
            o[x] = removeHole(b[x], a[x], c[x], e[x]);
        result[y] = hn::Load(D16(), o);
    }
    storeBlock<B.h>(out, x0, y0, result);
}

/// 7 x 7 minimum: source, output, bits. Row minima of the block's 8 rows with
/// halo, then the two output rows from the six middle rows they share.
void bcMinFilter7x7(const KernelArgs& args, int tx, int ty) {
    static constexpr BlockSize B = MIN7_BLOCK;
    static_assert(B.h == 2, "the column pass pairs two output rows");
    constexpr int R = 3;
    if (!args.plane(0).valid() || !args.plane(1).valid())
        return;
    const int x0 = tx * B.w, y0 = ty * B.h;
    const Window<BW + 2 * R, B.h + 2 * R> win(args.plane(0), x0 - R, y0 - R);
    V16 rows[B.h + 2 * R];
    for (int r = 0; r < B.h + 2 * R; ++r) {
        V16 m = win.load(r, 0);
        for (int k = 1; k <= 2 * R; ++k)
            m = hn::Min(m, win.load(r, k));
        rows[r] = m;
    }
    V16 shared = hn::Set(D16(), static_cast<uint16_t>(bitsLimit(args.i32(2))));
    for (int k = 1; k < 2 * R + 1; ++k)
        shared = hn::Min(shared, rows[k]);
    const V16 out[B.h] = {hn::Min(shared, rows[0]), hn::Min(shared, rows[2 * R + 1])};
    storeBlock<B.h>(args.plane(1), x0, y0, out);
}

/// normalizeSimilarity on 8 lanes: drop = (l s + 256) >> 9 from the 16-bit
/// halves hi, lo of l s (l even, s <= 65536): hi 128 + (lo >> 9) plus the
/// carry of the rounding out of the low 9 bits. From hi = 2 on the drop is at
/// least 256, so hi is held there. s = 65536 takes every l >= 2 to 0.
inline V16 normalize8(V16 s, uint32_t sens) {
    const D16 d;
    const V16 one = hn::Set(d, static_cast<uint16_t>(CONF_ONE));
    const V16 l = hn::And(s, hn::Set(d, 0xFFFE));
    if (sens >= 65536)
        return hn::IfThenElseZero(hn::Eq(l, hn::Zero(d)), one);
    const V16 vs = hn::Set(d, static_cast<uint16_t>(sens));
    const V16 hi = hn::Min(hn::MulHigh(l, vs), hn::Set(d, 2));
    const V16 lo = hn::Mul(l, vs);
    const V16 carry = hn::ShiftRight<9>(hn::Add(hn::And(lo, hn::Set(d, 511)), hn::Set(d, 256)));
    const V16 drop = hn::Add(hn::Add(hn::ShiftLeft<7>(hi), hn::ShiftRight<9>(lo)), carry);
    return hn::IfThenZeroElse(hn::Gt(drop, hn::Set(d, 255)), hn::Sub(one, drop));
}

/// Normalisation: similarity, normalised output, flag output, sensitivity (and,
/// fused, level-0 clamp output, level-0 coefficient). The 16-wide block as two
/// 8-wide halves.
template <bool FUSED> void imsNormalize(const KernelArgs& args, int tx, int ty) {
    static constexpr BlockSize B = NORMALIZE_BLOCK;
    static_assert(B.w == 2 * BW, "two vectors per block row");
    const Plane& sim = args.plane(0);
    const Plane& norm = args.plane(1);
    const Plane& flag = args.plane(2);
    if (!sim.valid() || !norm.valid() || !flag.valid() || (FUSED && !args.plane(4).valid()))
        return;
    const int x0 = tx * B.w, y0 = ty * B.h;
    const Window<B.w, B.h> win(sim, x0, y0);
    const uint32_t sens = normalizeSensitivity(args.i32(3));
    const uint32_t coeff = FUSED ? multClampCoeff(args.i32(5)) : 0;
    for (int half = 0; half < 2; ++half) {
        V16 n[B.h], f[B.h], c[B.h];
        for (int y = 0; y < B.h; ++y) {
            const V16 s = win.load(y, BW * half);
            n[y] = normalize8(s, sens);
            f[y] = hn::And(s, hn::Set(D16(), 1));
            if constexpr (FUSED)
                c[y] = multClamp8(n[y], coeff);
        }
        storeBlock<B.h>(norm, x0 + BW * half, y0, n);
        storeBlock<B.h>(flag, x0 + BW * half, y0, f);
        if constexpr (FUSED)
            storeBlock<B.h>(args.plane(4), x0 + BW * half, y0, c);
    }
}

void bcImsNormalizeMultClamp0(const KernelArgs& args, int tx, int ty) { imsNormalize<true>(args, tx, ty); }
void bcImsNormalize(const KernelArgs& args, int tx, int ty) { imsNormalize<false>(args, tx, ty); }

/// 3 x 3 maxima of the 8 x BH block at (x0, y0).
template <int BH> void max3x3Rows(const Plane& src, int x0, int y0, V16* out) {
    const Window<BW + 2, BH + 2> win(src, x0 - 1, y0 - 1);
    V16 rows[BH + 2];
    for (int r = 0; r < BH + 2; ++r)
        rows[r] = hn::Max(hn::Max(win.load(r, 0), win.load(r, 1)), win.load(r, 2));
    for (int y = 0; y < BH; ++y)
        out[y] = hn::Max(hn::Max(rows[y], rows[y + 1]), rows[y + 2]);
}

/// 3 x 3 maximum: source, output, bits (not used).
void bcMaxFilter3x3(const KernelArgs& args, int tx, int ty) {
    static constexpr BlockSize B = MAX3_BLOCK;
    static_assert(B.w == BW, "one vector per block row");
    if (!args.plane(0).valid() || !args.plane(1).valid())
        return;
    V16 m[B.h];
    max3x3Rows<B.h>(args.plane(0), tx * B.w, ty * B.h, m);
    storeBlock<B.h>(args.plane(1), tx * B.w, ty * B.h, m);
}

/// Low 16 bits of scaleMotion(complement, m) on 8 lanes: bits 8 .. 23 of
/// K m + 128 with K = complement mod 2^32, which depend only on K mod 2^24.
/// K m mod 2^24 = Klo m + ((Khi m) mod 2^8) 2^16 with Klo, Khi the low 16 and
/// the next 8 bits of K; the 16-bit halves of Klo m and the carry of the
/// rounding give the two bytes of the result.
inline V16 scaleMotion8(V16 m, int32_t complement) {
    const D16 d;
    const uint32_t k = static_cast<uint32_t>(complement);
    const V16 klo = hn::Set(d, static_cast<uint16_t>(k & 0xFFFFu));
    const V16 khi = hn::Set(d, static_cast<uint16_t>((k >> 16) & 0xFFu));
    const V16 lo = hn::Mul(m, klo);
    const V16 hi = hn::MulHigh(m, klo);
    const V16 carry = hn::IfThenElseZero(hn::Gt(lo, hn::Set(d, 65407)), hn::Set(d, 1));
    const V16 low = hn::ShiftRight<8>(hn::Add(lo, hn::Set(d, 128)));
    const V16 high = hn::And(hn::Add(hn::Add(hi, hn::Mul(m, khi)), carry), hn::Set(d, 0xFF));
    return hn::Or(low, hn::ShiftLeft<8>(high));
}

/// recursiveSimilarity on 8 lanes from c mod 65536 and r <= 255: p = c r in
/// 16 bits, then ((p + 128) >> 8) + 8 held to 255, the rounded shift taken as
/// (p >> 8) + bit 7 so that no 17th bit is needed.
inline V16 recursiveSimilarity8(V16 c, V16 r) {
    const D16 d;
    const V16 p = hn::Mul(c, r);
    const V16 rounded = hn::Add(hn::ShiftRight<8>(p), hn::And(hn::ShiftRight<7>(p), hn::Set(d, 1)));
    return hn::Min(hn::Add(rounded, hn::Set(d, 8)), hn::Set(d, 255));
}

/// Writes the recursive similarity of the 8 x BH block at (x0, y0) from the
/// motion confidences c (mod 65536): recIn read there, or FIRST_FRAME_REC_SIM.
template <int BH> void recSimRows(const Plane& recIn, const Plane& recOut, int32_t firstFrame, int x0, int y0,
                                  const V16* c) {
    const D16 d;
    const hn::Rebind<uint8_t, D16> d8;
    alignas(16) uint8_t r[BW * BH];
    if (firstFrame == 0)
        recIn.read<uint8_t>(x0, y0, BW, BH, r);
    alignas(16) uint8_t out[BW * BH];
    for (int y = 0; y < BH; ++y) {
        const V16 rv = firstFrame != 0 ? hn::Set(d, static_cast<uint16_t>(FIRST_FRAME_REC_SIM))
                                       : hn::PromoteTo(d, hn::LoadU(d8, r + BW * y));
        const V16 v = recursiveSimilarity8(c[y], rv); // at most 255: the narrowing is exact
        hn::StoreU(hn::DemoteTo(d8, hn::BitCast(hn::RebindToSigned<D16>(), v)), d8, out + BW * y);
    }
    recOut.write<uint8_t>(x0, y0, BW, BH, out);
}

/// 3 x 3 maximum fused with the recursive-similarity update: source, maximum
/// output, bits (not used), recursive similarity in, motion-level complement,
/// recursive similarity out, first-frame flag.
void bcMaxFilter3x3RecSim(const KernelArgs& args, int tx, int ty) {
    static constexpr BlockSize B = MAX3_BLOCK;
    static_assert(B.w == BW, "one vector per block row");
    const Plane& src = args.plane(0);
    const Plane& dst = args.plane(1);
    const Plane& recIn = args.plane(3);
    const Plane& recOut = args.plane(5);
    const int32_t firstFrame = args.i32(6);
    if (!src.valid() || !dst.valid() || !recOut.valid() || (firstFrame == 0 && !recIn.valid()))
        return;
    const int x0 = tx * B.w, y0 = ty * B.h;
    V16 m[B.h];
    max3x3Rows<B.h>(src, x0, y0, m);
    storeBlock<B.h>(dst, x0, y0, m);
    V16 c[B.h];
    for (int y = 0; y < B.h; ++y)
        c[y] = scaleMotion8(m[y], args.i32(4));
    recSimRows<B.h>(recIn, recOut, firstFrame, x0, y0, c);
}

/// Multiply-and-clamp: source, output, coefficient. The 16-wide block as two 8-wide halves.
void bcMultClamp(const KernelArgs& args, int tx, int ty) {
    static constexpr BlockSize B = MULTCLAMP_BLOCK;
    static_assert(B.w == 2 * BW, "two vectors per block row");
    const Plane& src = args.plane(0);
    const Plane& dst = args.plane(1);
    if (!src.valid() || !dst.valid())
        return;
    const int x0 = tx * B.w, y0 = ty * B.h;
    const Window<B.w, B.h> win(src, x0, y0);
    const uint32_t c = multClampCoeff(args.i32(2));
    for (int half = 0; half < 2; ++half) {
        V16 out[B.h];
        for (int y = 0; y < B.h; ++y)
            out[y] = multClamp8(win.load(y, BW * half), c);
        storeBlock<B.h>(dst, x0 + BW * half, y0, out);
    }
}

/// Statistics bins: flag plane, boxed flag plane, aggregated planes[3], bin
/// planes[3], update flag. One vector per block row; bins narrowed to 8 bits.
void bcStatCollect(const KernelArgs& args, int tx, int ty) {
    static constexpr BlockSize B = STAT_BLOCK;
    static_assert(B.w == BW, "one vector per block row");
    if (args.i32(4) == 0)
        return;
    const Plane& flag = args.plane(0);
    const Plane& boxed = args.plane(1);
    for (int i : {2, 3})
        for (int k = 0; k < 3; ++k)
            if (!args.plane(i, k).valid())
                return;
    if (!flag.valid() || !boxed.valid())
        return;
    const D16 d;
    const int x0 = tx * B.w, y0 = ty * B.h;
    const Window<B.w, B.h> f(flag, x0, y0), bf(boxed, x0, y0);
    // statValid: (flag != 0 or boxed > 6) and boxed > 2, as all-ones lanes.
    V16 valid[B.h];
    V16 halfAll[2] = {hn::Set(d, 0xFFFF), hn::Set(d, 0xFFFF)};
    for (int y = 0; y < B.h; ++y) {
        const V16 b = bf.load(y, 0);
        const auto ok = hn::And(hn::Or(hn::Ne(f.load(y, 0), hn::Zero(d)), hn::Gt(b, hn::Set(d, 6))),
                                hn::Gt(b, hn::Set(d, 2)));
        valid[y] = hn::VecFromMask(d, ok);
        halfAll[y / (B.h / 2)] = hn::And(halfAll[y / (B.h / 2)], valid[y]);
    }
    const bool counts = hn::AllTrue(d, hn::Eq(halfAll[0], hn::Set(d, 0xFFFF))) ||
                        hn::AllTrue(d, hn::Eq(halfAll[1], hn::Set(d, 0xFFFF)));
    const hn::Rebind<int8_t, D16> d8;
    const hn::RebindToSigned<D16> di16;
    const V16 noBin = hn::Set(d, static_cast<uint16_t>(NO_BIN));
    for (int k = 0; k < 3; ++k) {
        alignas(16) int8_t bins[B.w * B.h];
        if (!counts) {
            std::memset(bins, NO_BIN, sizeof bins);
        } else {
            const Window<B.w, B.h> agg(args.plane(2, k), x0, y0);
            for (int y = 0; y < B.h; ++y) {
                // statBin: (max(agg - 32, 0) + 2) >> 2, at most 62 (saturating adds reach it as well).
                const V16 above = hn::SaturatedSub(agg.load(y, 0), hn::Set(d, 32));
                const V16 bin = hn::Min(hn::ShiftRight<2>(hn::SaturatedAdd(above, hn::Set(d, 2))),
                                        hn::Set(d, static_cast<uint16_t>(MAX_BIN)));
                const V16 v = hn::IfThenElse(hn::MaskFromVec(valid[y]), bin, noBin);
                hn::StoreU(hn::DemoteTo(d8, hn::BitCast(di16, v)), d8, bins + B.w * y);
            }
        }
        args.plane(3, k).write<int8_t>(x0, y0, B.w, B.h, bins);
    }
}

constexpr KernelBinding BLEND_CONTROL_SIMD[] = {
    {"bc_imsNormalize_multclamp0", bcImsNormalizeMultClamp0},
    {"bc_imsNormalize", bcImsNormalize},
    {"bc_multClamp", bcMultClamp},
    {"bc_statcollect", bcStatCollect},
    {"bc_maxfilter3x3", bcMaxFilter3x3},
    {"bc_maxfilter3x3_recsim", bcMaxFilter3x3RecSim},
    {"bc_boxfilter3x3", bcBoxFilter3x3},
    {"bc_boxfilter5x5", bcBoxFilter5x5},
    {"bc_boxfilter9x9", bcBoxFilter9x9},
    {"bc_boxfilter3x3_multclamp1", bcBoxFilter3x3MultClamp1},
    {"bc_boxfilter9x9_multclamp2", bcBoxFilter9x9MultClamp2},
    {"bc_boxfilter5x5_removeHoles", bcBoxFilter5x5RemoveHoles},
    {"bc_minfilter7x7", bcMinFilter7x7},
};

#endif

} // namespace

std::span<const KernelBinding> blendControlSimdKernels() {
#if ZEL5_SIMD_TIER_TARGET
    return BLEND_CONTROL_SIMD;
#else
    return {};
#endif
}

} // namespace zel5::kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace zel5::kernels {

namespace {
const TierForms BLEND_CONTROL_TIERS[] = {
    {"emu128", HWY_CHOOSE_FALLBACK(blendControlSimdKernels)},
    {"sse4", HWY_CHOOSE_SSE4(blendControlSimdKernels)},
    {"avx2", HWY_CHOOSE_AVX2(blendControlSimdKernels)},
    {"avx3", HWY_CHOOSE_AVX3(blendControlSimdKernels)},
};
} // namespace

/// \brief SIMD forms of the blend-control family per compiled tier.
std::span<const TierForms> blendControlSimdTiers() { return BLEND_CONTROL_TIERS; }

} // namespace zel5::kernels
#endif
