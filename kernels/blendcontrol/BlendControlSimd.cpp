// SIMD device forms of the blend-control kernels, compiled once per
// instruction-set tier. The block forms work on one thread's block, one row of
// 8 values (16-bit lanes) per vector: the window with its halo is read in
// place when it lies inside the plane, else as a replicated copy; the block is
// written in place, or through the dropping block write at the edges. Each
// kernel also has a row form (see "row schedules" below) that computes many
// neighbouring blocks at once with the tier's full-width vectors.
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
#include "kernels/blendcontrol/RecSimPlanes.h"
#include "kernels/simd/KernelTier.h"

#include <algorithm>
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

/// The plane's block read of w x h values of T at (x, y), row by row: the part
/// inside the plane copied at once, the columns left and right of it filled
/// with the edge value. Planes whose replication unit is not T read through
/// the plane's own per-byte path.
template <class T> void readReplicated(const Plane& p, int x, int y, int w, int h, T* dst) {
    if (p.unit != static_cast<int>(sizeof(T)) || p.widthBytes % static_cast<int>(sizeof(T)) != 0) {
        p.read<T>(x, y, w, h, dst);
        return;
    }
    const int pw = p.widthBytes / static_cast<int>(sizeof(T));
    const int c0 = std::clamp(-x, 0, w);          // columns left of the plane
    const int c1 = std::clamp(pw - x, c0, w);     // first column right of it
    for (int r = 0; r < h; ++r) {
        const T* src = reinterpret_cast<const T*>(p.row(p.clampRow(y + r)));
        T* d = dst + static_cast<size_t>(r) * w;
        std::fill(d, d + c0, src[0]);
        if (c1 > c0)
            std::memcpy(d + c0, src + x + c0, static_cast<size_t>(c1 - c0) * sizeof(T));
        std::fill(d + c1, d + w, src[pw - 1]);
    }
}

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
            readReplicated<uint16_t>(p, x, y, W, H, copy);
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

/// boxOutput on 16-bit lanes: rounded shift of the sum, kept modulo 65536, held to the limit.
template <class D> hn::Vec<D> boxOutputLanes(D d, hn::Vec<D> sum, RoundShift rs, uint32_t limit) {
    hn::Vec<D> v = sum;
    if (rs.right > 0) {
        const auto whole = rs.right >= 16 ? hn::Zero(d) : hn::ShiftRightSame(sum, rs.right);
        const auto half = hn::And(hn::ShiftRightSame(sum, rs.right - 1 >= 16 ? 15 : rs.right - 1), hn::Set(d, 1));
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
        out[y] = boxOutputLanes(D16(), s, rs, limit);
    }
}

/// multClamp on 16-bit lanes: min((c v + 128) >> 8, 256) from the 16-bit halves of
/// the product. With c = 65536 every v >= 1 saturates; below it, a non-zero
/// high half means c v >= 65536, and a low half from 65408 up reaches 256 once rounded.
template <class D> hn::Vec<D> multClampLanes(D d, hn::Vec<D> v, uint32_t c) {
    const auto one = hn::Set(d, static_cast<uint16_t>(CONF_ONE));
    if (c >= 65536)
        return hn::IfThenZeroElse(hn::Eq(v, hn::Zero(d)), one);
    const auto vc = hn::Set(d, static_cast<uint16_t>(c));
    const auto hi = hn::MulHigh(v, vc);
    const auto lo = hn::Mul(v, vc);
    const auto rounded = hn::ShiftRight<8>(hn::Add(lo, hn::Set(d, 128))); // wraps only from 65408 up
    const auto saturates = hn::Or(hn::Ne(hi, hn::Zero(d)), hn::Gt(lo, hn::Set(d, 65407)));
    return hn::IfThenElse(saturates, one, rounded);
}

/// Multiply-and-clamp of the block rows.
template <int BH> void multClampRows(const V16* in, int32_t coeff, V16* out) {
    const uint32_t c = multClampCoeff(coeff);
    for (int y = 0; y < BH; ++y)
        out[y] = multClampLanes(D16(), in[y], c);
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

/// normalizeSimilarity on 16-bit lanes: drop = (l s + 256) >> 9 from the 16-bit
/// halves hi, lo of l s (l even, s <= 65536): hi 128 + (lo >> 9) plus the
/// carry of the rounding out of the low 9 bits. From hi = 2 on the drop is at
/// least 256, so hi is held there. s = 65536 takes every l >= 2 to 0.
template <class D> hn::Vec<D> normalizeLanes(D d, hn::Vec<D> s, uint32_t sens) {
    const auto one = hn::Set(d, static_cast<uint16_t>(CONF_ONE));
    const auto l = hn::And(s, hn::Set(d, 0xFFFE));
    if (sens >= 65536)
        return hn::IfThenElseZero(hn::Eq(l, hn::Zero(d)), one);
    const auto vs = hn::Set(d, static_cast<uint16_t>(sens));
    const auto hi = hn::Min(hn::MulHigh(l, vs), hn::Set(d, 2));
    const auto lo = hn::Mul(l, vs);
    const auto carry = hn::ShiftRight<9>(hn::Add(hn::And(lo, hn::Set(d, 511)), hn::Set(d, 256)));
    const auto drop = hn::Add(hn::Add(hn::ShiftLeft<7>(hi), hn::ShiftRight<9>(lo)), carry);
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
            n[y] = normalizeLanes(D16(), s, sens);
            f[y] = hn::And(s, hn::Set(D16(), 1));
            if constexpr (FUSED)
                c[y] = multClampLanes(D16(), n[y], coeff);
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

/// Low 16 bits of scaleMotion(complement, m) on 16-bit lanes: bits 8 .. 23 of
/// K m + 128 with K = complement mod 2^32, which depend only on K mod 2^24.
/// K m mod 2^24 = Klo m + ((Khi m) mod 2^8) 2^16 with Klo, Khi the low 16 and
/// the next 8 bits of K; the 16-bit halves of Klo m and the carry of the
/// rounding give the two bytes of the result.
template <class D> hn::Vec<D> scaleMotionLanes(D d, hn::Vec<D> m, int32_t complement) {
    const uint32_t k = static_cast<uint32_t>(complement);
    const auto klo = hn::Set(d, static_cast<uint16_t>(k & 0xFFFFu));
    const auto khi = hn::Set(d, static_cast<uint16_t>((k >> 16) & 0xFFu));
    const auto lo = hn::Mul(m, klo);
    const auto hi = hn::MulHigh(m, klo);
    const auto carry = hn::IfThenElseZero(hn::Gt(lo, hn::Set(d, 65407)), hn::Set(d, 1));
    const auto low = hn::ShiftRight<8>(hn::Add(lo, hn::Set(d, 128)));
    const auto high = hn::And(hn::Add(hn::Add(hi, hn::Mul(m, khi)), carry), hn::Set(d, 0xFF));
    return hn::Or(low, hn::ShiftLeft<8>(high));
}

/// recursiveSimilarity on 16-bit lanes from c mod 65536 and r <= 255: p = c r in
/// 16 bits, then ((p + 128) >> 8) + 8 held to 255, the rounded shift taken as
/// (p >> 8) + bit 7 so that no 17th bit is needed.
template <class D> hn::Vec<D> recursiveSimilarityLanes(D d, hn::Vec<D> c, hn::Vec<D> r) {
    const auto p = hn::Mul(c, r);
    const auto rounded = hn::Add(hn::ShiftRight<8>(p), hn::And(hn::ShiftRight<7>(p), hn::Set(d, 1)));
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
        readReplicated<uint8_t>(recIn, x0, y0, BW, BH, r);
    alignas(16) uint8_t out[BW * BH];
    for (int y = 0; y < BH; ++y) {
        const V16 rv = firstFrame != 0 ? hn::Set(d, static_cast<uint16_t>(FIRST_FRAME_REC_SIM))
                                       : hn::PromoteTo(d, hn::LoadU(d8, r + BW * y));
        const V16 v = recursiveSimilarityLanes(d, c[y], rv); // at most 255: the narrowing is exact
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
    if (!src.valid() || !dst.valid() || !recSimPlanesUsable(recIn, recOut, firstFrame))
        return;
    const int x0 = tx * B.w, y0 = ty * B.h;
    V16 m[B.h];
    max3x3Rows<B.h>(src, x0, y0, m);
    storeBlock<B.h>(dst, x0, y0, m);
    V16 c[B.h];
    for (int y = 0; y < B.h; ++y)
        c[y] = scaleMotionLanes(D16(), m[y], args.i32(4));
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
            out[y] = multClampLanes(D16(), win.load(y, BW * half), c);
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

/// removeHole on 16-bit lanes. The mean and the choice of f stay in 16 bits
/// (164 box < 2^24: the mean from the halves of the product, with the carry
/// of its rounding out of bit 11); f m1 is formed from its 16-bit halves,
/// zipped into the 32-bit lanes of each 128-bit block, and the rest runs in
/// 32 bits (every product fits, see removeHole). The results, at most 65535,
/// are narrowed back in the same block order, biased by 32768 so that the
/// signed narrowing is exact.
template <class D>
HWY_INLINE hn::Vec<D> removeHoleLanes(D d, hn::Vec<D> box, hn::Vec<D> m0, hn::Vec<D> m1, hn::Vec<D> m2) {
    const auto factor = hn::Set(d, static_cast<uint16_t>(HOLE_MEAN_FACTOR));
    const auto hi = hn::MulHigh(box, factor);
    const auto lo = hn::Mul(box, factor);
    const auto mean = hn::Add(hn::Add(hn::ShiftLeft<16 - HOLE_MEAN_SHIFT>(hi), hn::ShiftRight<HOLE_MEAN_SHIFT>(lo)),
                              hn::And(hn::ShiftRight<HOLE_MEAN_SHIFT - 1>(lo), hn::Set(d, 1)));
    const auto hole = hn::And(hn::Gt(box, hn::Set(d, static_cast<uint16_t>(HOLE_BOX_THRESHOLD))),
                              hn::Lt(m0, hn::Set(d, static_cast<uint16_t>(CONF_ONE))));
    const auto f = hn::IfThenElse(hole, mean, m0);
    const auto qlo = hn::Mul(f, m1);
    const auto qhi = hn::MulHigh(f, m1);
    const hn::RepartitionToWide<D> dw;
    const hn::Vec<decltype(dw)> q[2] = {hn::ZipLower(dw, qlo, qhi), hn::ZipUpper(dw, qlo, qhi)};
    const hn::Vec<decltype(dw)> w2[2] = {hn::ZipLower(dw, m2, hn::Zero(d)), hn::ZipUpper(dw, m2, hn::Zero(d))};
    const hn::RebindToSigned<decltype(dw)> di32;
    hn::Vec<decltype(di32)> biased[2];
    for (int h = 0; h < 2; ++h) {
        auto p = hn::ShiftRight<8>(hn::Add(q[h], hn::Set(dw, 128u)));
        p = hn::IfThenElse(hn::Gt(w2[h], hn::Set(dw, CONF_ONE)), hn::Min(p, hn::Set(dw, 65536u)), p);
        const auto r = hn::Min(hn::ShiftRight<8>(hn::Add(hn::Mul(p, w2[h]), hn::Set(dw, 128u))), hn::Set(dw, 65535u));
        biased[h] = hn::BitCast(di32, hn::Sub(r, hn::Set(dw, 32768u)));
    }
    const hn::RebindToSigned<D> di16;
    return hn::Xor(hn::BitCast(d, hn::ReorderDemote2To(di16, biased[0], biased[1])), hn::Set(d, 0x8000));
}

/// Hole removal: clamp planes[3], 5 x 5 box plane, output.
void bcRemoveHoles(const KernelArgs& args, int tx, int ty) {
    static constexpr BlockSize B = REMOVEHOLES_BLOCK;
    const Plane& box = args.plane(1);
    const Plane& out = args.plane(2);
    if (!box.valid() || !out.valid() || !args.plane(0, 0).valid() || !args.plane(0, 1).valid() ||
        !args.plane(0, 2).valid())
        return;
    const int x0 = tx * B.w, y0 = ty * B.h;
    alignas(16) uint16_t b[B.w * B.h], m0[B.w * B.h], m1[B.w * B.h], m2[B.w * B.h], o[B.w * B.h];
    readReplicated<uint16_t>(box, x0, y0, B.w, B.h, b);
    readReplicated<uint16_t>(args.plane(0, 0), x0, y0, B.w, B.h, m0);
    readReplicated<uint16_t>(args.plane(0, 1), x0, y0, B.w, B.h, m1);
    readReplicated<uint16_t>(args.plane(0, 2), x0, y0, B.w, B.h, m2);
    const D16 d;
    for (int i = 0; i < B.w * B.h; i += BW)
        hn::Store(removeHoleLanes(d, hn::Load(d, b + i), hn::Load(d, m0 + i), hn::Load(d, m1 + i), hn::Load(d, m2 + i)),
                  d, o + i);
    out.write<uint16_t>(x0, y0, B.w, B.h, o);
}

/// Recursive-similarity update: recursive similarity in, motion plane, recursive similarity out, first-frame flag.
void bcRecSim(const KernelArgs& args, int tx, int ty) {
    static constexpr BlockSize B = RECSIM_BLOCK;
    static_assert(B.w == 2 * BW, "two vectors per block row");
    const Plane& recIn = args.plane(0);
    const Plane& motion = args.plane(1);
    const Plane& recOut = args.plane(2);
    const int32_t firstFrame = args.i32(3);
    if (!motion.valid() || !recSimPlanesUsable(recIn, recOut, firstFrame))
        return;
    const int x0 = tx * B.w, y0 = ty * B.h;
    const Window<B.w, B.h> m(motion, x0, y0);
    for (int half = 0; half < 2; ++half) {
        V16 c[B.h];
        for (int y = 0; y < B.h; ++y)
            c[y] = m.load(y, BW * half);
        recSimRows<B.h>(recIn, recOut, firstFrame, x0 + BW * half, y0, c);
    }
}

// ---- row schedules -------------------------------------------------------
//
// A row form computes the blocks of a piece of a thread row whose columns,
// with the halo the filter reads, lie inside every plane: it streams along the
// band of rows with full-width vectors of the tier (8 lanes for what is left
// over), each input row of the band read once for all those blocks. Rows are
// replicated by clamping the row pointers, exactly as the block read does,
// and output rows past a plane's end are dropped, so the bands at the top and
// bottom take this path too. Blocks at the left and right plane edges go to
// the block form.

using DW = hn::ScalableTag<uint16_t>;

/// The number of blocks of bw elements (of elemBytes each), counted from
/// column 0, that lie inside the plane's columns with halo elements either side.
int blocksInside(const Plane& p, int elemBytes, int bw, int halo) {
    const int last = p.widthBytes / elemBytes - halo - bw; // last start column that fits
    return last < 0 ? 0 : last / bw + 1;
}

/// The first block whose left halo lies inside the plane.
constexpr int firstInside(int bw, int halo) { return (halo + bw - 1) / bw; }

/// Rows y .. y + H - 1 of an input plane, clamped to its rows as the block
/// read replicates them. No rows for a plane that is not bound.
template <int H> struct BandIn {
    const uint8_t* row[H] = {};
    BandIn(const Plane& p, int y) {
        if (p.valid())
            for (int r = 0; r < H; ++r)
                row[r] = p.row(p.clampRow(y + r));
    }
    template <class D> hn::Vec<D> load(D d, int r, int x) const {
        return hn::LoadU(d, reinterpret_cast<const hn::TFromD<D>*>(row[r]) + x);
    }
};

/// Rows y .. y + H - 1 of an output plane; rows past its end are dropped (count).
template <int H> struct BandOut {
    uint8_t* row[H] = {};
    int count = 0;
    BandOut(const Plane& p, int y) {
        if (!p.valid())
            return;
        count = std::clamp(p.height - y, 0, H);
        for (int r = 0; r < count; ++r)
            row[r] = p.data + static_cast<size_t>(y + r) * p.pitch;
    }
    template <class D> void store(D d, int r, int x, hn::Vec<D> v) const {
        hn::StoreU(v, d, reinterpret_cast<hn::TFromD<D>*>(row[r]) + x);
    }
};

/// Calls f(d, x) over the element columns [x0, x1) (a multiple of 8 wide):
/// full vectors of lanes of T, then 16-byte vectors for the rest.
template <class T, class F> void eachVector(int x0, int x1, const F& f) {
    const hn::ScalableTag<T> dw;
    const int n = static_cast<int>(hn::Lanes(dw));
    constexpr int n16 = static_cast<int>(16 / sizeof(T));
    int x = x0;
    for (; x + n <= x1; x += n)
        f(dw, x);
    for (; x < x1; x += n16)
        f(hn::FixedTag<T, n16>(), x);
}

/// Calls step(d, x) over the element columns [x0, x1), as eachVector.
///
/// A step whose rows are independent of each other (one that has
/// row(d, x, y) for y < rows()) goes across the piece a row at a time
/// instead: a few streams of memory at once rather than one per plane and
/// band row, which the hardware prefetchers keep up with once the planes no
/// longer fit in the core's cache. Each element is computed the same either way.
template <class T, class Step> void stepColumns(const Step& step, int x0, int x1) {
    if constexpr (requires { step.row(hn::ScalableTag<T>(), 0, 0); }) {
        for (int y = 0; y < step.rows(); ++y)
            eachVector<T>(x0, x1, [&](auto d, int x) { step.row(d, x, y); });
    } else {
        eachVector<T>(x0, x1, step);
    }
}

/// Calls step(d, c) with vectors of d that together cover the element columns
/// [c0, c0 + width) (width >= lanes), the last one moved back to end at the
/// span's end. For passes into local buffers, where a column computed twice
/// is written twice with the same value.
template <class D, class Step> void coverWith(D d, const Step& step, int c0, int width) {
    const int last = width - static_cast<int>(hn::Lanes(d));
    if (last < 0)
        return;
    for (int c = 0; c < last; c += static_cast<int>(hn::Lanes(d)))
        step(d, c0 + c);
    step(d, c0 + last);
}

/// coverWith over lanes of T: full vectors of the tier when the span holds
/// one, else 16-byte vectors (width >= 16 bytes).
template <class T, class Step> void coverColumns(const Step& step, int c0, int width) {
    const hn::ScalableTag<T> dw;
    if (width >= static_cast<int>(hn::Lanes(dw)))
        coverWith(dw, step, c0, width);
    else
        coverWith(hn::FixedTag<T, 16 / sizeof(T)>(), step, c0, width);
}

/// Threads [tx0, tx1) of row ty: the wide step over the columns of blocks
/// [lo, hi) (its span pass where it has one), the block form for the others.
template <BlockSize B, class T, class Step>
void runPiece(KernelFn block, const KernelArgs& args, int tx0, int tx1, int ty, int lo, int hi, const Step& step) {
    lo = std::max(lo, tx0);
    hi = std::min(hi, tx1);
    if (lo >= hi)
        lo = hi = tx1;
    for (int tx = tx0; tx < lo; ++tx)
        block(args, tx, ty);
    if (lo < hi) {
        if constexpr (requires { step.span(0, 0); })
            step.span(lo * B.w, hi * B.w);
        else
            stepColumns<T>(step, lo * B.w, hi * B.w);
    }
    for (int tx = hi; tx < tx1; ++tx)
        block(args, tx, ty);
}

/// Box sums of radius R (modulo 65536) over a band of BH output rows, rows
/// first (sums): each input row summed along the row once, then running sums
/// down the columns; or columns first (span).
template <int R, int BH> struct BoxBand {
    static constexpr int N = 2 * R + 1;
    BandIn<BH + 2 * R> src;
    BoxBand(const Plane& p, int y0) : src(p, y0 - R) {}
    template <class D> void sums(D d, int x, hn::Vec<D>* out) const {
        hn::Vec<D> rows[BH + 2 * R];
        for (int r = 0; r < BH + 2 * R; ++r) {
            auto s = src.load(d, r, x - R);
            for (int k = 1; k < N; ++k)
                s = hn::Add(s, src.load(d, r, x - R + k));
            rows[r] = s;
        }
        auto s = rows[0];
        for (int k = 1; k < N; ++k)
            s = hn::Add(s, rows[k]);
        out[0] = s;
        for (int y = 1; y < BH; ++y) {
            s = hn::Add(hn::Sub(s, rows[y - 1]), rows[y + 2 * R]);
            out[y] = s;
        }
    }

    // Columns first, for the larger radii: the running column sums of the band
    // into a stack buffer (BH rows, input columns from base), then each output
    // row summed along the row from it. The sum is the same modulo 65536 in
    // either order, and the band reads each input row once with fewer loads.
    static constexpr int CHUNK = 256; ///< output columns per pass
    using Cols = uint16_t[CHUNK + 2 * R];
    struct ColumnPass {
        const BoxBand& band;
        Cols* cols;
        int base;
        template <class D> void operator()(D d, int c) const {
            hn::Vec<D> v[BH + 2 * R];
            for (int r = 0; r < BH + 2 * R; ++r)
                v[r] = band.src.load(d, r, c);
            auto s = v[0];
            for (int k = 1; k < N; ++k)
                s = hn::Add(s, v[k]);
            hn::StoreU(s, d, cols[0] + (c - base));
            for (int y = 1; y < BH; ++y) {
                s = hn::Add(hn::Sub(s, v[y - 1]), v[y + 2 * R]);
                hn::StoreU(s, d, cols[y] + (c - base));
            }
        }
    };
    template <class Emit> struct RowPass {
        const Emit& emit;
        const Cols* cols;
        int base;
        template <class D> void operator()(D d, int x) const {
            hn::Vec<D> s[BH];
            for (int y = 0; y < BH; ++y) {
                const uint16_t* p = cols[y] + (x - R - base);
                auto acc = hn::LoadU(d, p);
                for (int k = 1; k < N; ++k)
                    acc = hn::Add(acc, hn::LoadU(d, p + k));
                s[y] = acc;
            }
            emit(d, x, s);
        }
    };
    /// Box sums of the output columns [x0, x1), handed to emit(d, x, sums).
    template <class Emit> void span(const Emit& emit, int x0, int x1) const {
        alignas(HWY_MAX_BYTES) Cols cols[BH];
        for (int xa = x0; xa < x1; xa += CHUNK) {
            const int xb = std::min(x1, xa + CHUNK);
            coverColumns<uint16_t>(ColumnPass{*this, cols, xa - R}, xa - R, xb - xa + 2 * R);
            stepColumns<uint16_t>(RowPass<Emit>{emit, cols, xa - R}, xa, xb);
        }
    }
};

/// Wide step of the box filters (source, output, bits, shift; fused: clamp output, coefficient).
template <int R, BlockSize B, bool FUSED> struct BoxStep {
    BoxBand<R, B.h> band;
    BandOut<B.h> out, clamp;
    RoundShift rs;
    uint32_t limit, coeff;
    BoxStep(const KernelArgs& args, int y0)
        : band(args.plane(0), y0), out(args.plane(1), y0), clamp(FUSED ? args.plane(4) : Plane{}, y0),
          rs(roundShiftFor(args.i32(3))), limit(bitsLimit(args.i32(2))), coeff(FUSED ? multClampCoeff(args.i32(5)) : 0) {}
    template <class D> void operator()(D d, int x) const {
        hn::Vec<D> s[B.h];
        band.sums(d, x, s);
        (*this)(d, x, s);
    }
    /// Columns first from radius 2 on; the 3 x 3 box needs fewer loads rows first.
    void span(int x0, int x1) const
        requires(R >= 2)
    {
        band.span(*this, x0, x1);
    }
    /// Writes the outputs of the box sums s at column x.
    template <class D> void operator()(D d, int x, const hn::Vec<D>* s) const {
        for (int y = 0; y < B.h; ++y) {
            const auto v = boxOutputLanes(d, s[y], rs, limit);
            if (y < out.count)
                out.store(d, y, x, v);
            if (FUSED && y < clamp.count)
                clamp.store(d, y, x, multClampLanes(d, v, coeff));
        }
    }
};

template <int R, BlockSize B, bool FUSED>
void boxFilterRow(KernelFn block, const KernelArgs& args, int tx0, int tx1, int ty) {
    const Plane& src = args.plane(0);
    const Plane& dst = args.plane(1);
    if (!src.valid() || !dst.valid() || (FUSED && !args.plane(4).valid()))
        return;
    int hi = std::min(blocksInside(src, 2, B.w, R), blocksInside(dst, 2, B.w, 0));
    if (FUSED)
        hi = std::min(hi, blocksInside(args.plane(4), 2, B.w, 0));
    runPiece<B, uint16_t>(block, args, tx0, tx1, ty, firstInside(B.w, R), hi, BoxStep<R, B, FUSED>(args, ty * B.h));
}

void bcBoxFilter3x3Row(const KernelArgs& args, int tx0, int tx1, int ty) {
    boxFilterRow<1, BOX3_BLOCK, false>(bcBoxFilter3x3, args, tx0, tx1, ty);
}
void bcBoxFilter5x5Row(const KernelArgs& args, int tx0, int tx1, int ty) {
    boxFilterRow<2, BOX5_BLOCK, false>(bcBoxFilter5x5, args, tx0, tx1, ty);
}
void bcBoxFilter9x9Row(const KernelArgs& args, int tx0, int tx1, int ty) {
    boxFilterRow<4, BOX9_BLOCK, false>(bcBoxFilter9x9, args, tx0, tx1, ty);
}
void bcBoxFilter3x3MultClamp1Row(const KernelArgs& args, int tx0, int tx1, int ty) {
    boxFilterRow<1, BOX3_BLOCK, true>(bcBoxFilter3x3MultClamp1, args, tx0, tx1, ty);
}
void bcBoxFilter9x9MultClamp2Row(const KernelArgs& args, int tx0, int tx1, int ty) {
    boxFilterRow<4, BOX9_BLOCK, true>(bcBoxFilter9x9MultClamp2, args, tx0, tx1, ty);
}

/// Hole removal of the lanes at column x of rows y < out.count from the box
/// values of each row and the clamp planes.
template <int BH, class D>
void removeHolesLanes(D d, int x, const hn::Vec<D>* box, const BandIn<BH>& m0, const BandIn<BH>& m1,
                      const BandIn<BH>& m2, const BandOut<BH>& out) {
    for (int y = 0; y < out.count; ++y)
        out.store(d, y, x, removeHoleLanes(d, box[y], m0.load(d, y, x), m1.load(d, y, x), m2.load(d, y, x)));
}

/// Wide step of the 5 x 5 box fused with hole removal.
struct BoxRemoveHolesStep {
    static constexpr BlockSize B = BOX5_BLOCK;
    BoxBand<2, B.h> band;
    BandIn<B.h> m0, m1, m2;
    BandOut<B.h> out;
    RoundShift rs;
    uint32_t limit;
    BoxRemoveHolesStep(const KernelArgs& args, int y0)
        : band(args.plane(0), y0), m0(args.plane(4, 0), y0), m1(args.plane(4, 1), y0), m2(args.plane(4, 2), y0),
          out(args.plane(5), y0), rs(roundShiftFor(args.i32(3))), limit(bitsLimit(args.i32(2))) {}
    void span(int x0, int x1) const { band.span(*this, x0, x1); }
    /// Writes the hole removal of the box sums s at column x.
    template <class D> void operator()(D d, int x, const hn::Vec<D>* sums) const {
        hn::Vec<D> s[B.h];
        for (int y = 0; y < B.h; ++y)
            s[y] = boxOutputLanes(d, sums[y], rs, limit);
        removeHolesLanes<B.h>(d, x, s, m0, m1, m2, out);
    }
};

void bcBoxFilter5x5RemoveHolesRow(const KernelArgs& args, int tx0, int tx1, int ty) {
    static constexpr BlockSize B = BOX5_BLOCK;
    const Plane& out = args.plane(5);
    if (!args.plane(0).valid() || !out.valid() || !args.plane(4, 0).valid() || !args.plane(4, 1).valid() ||
        !args.plane(4, 2).valid())
        return;
    int hi = std::min(blocksInside(args.plane(0), 2, B.w, 2), blocksInside(out, 2, B.w, 0));
    for (int k = 0; k < 3; ++k)
        hi = std::min(hi, blocksInside(args.plane(4, k), 2, B.w, 0));
    runPiece<B, uint16_t>(bcBoxFilter5x5RemoveHoles, args, tx0, tx1, ty, firstInside(B.w, 2), hi,
                          BoxRemoveHolesStep(args, ty * B.h));
}

/// Wide step of the hole removal.
struct RemoveHolesStep {
    static constexpr BlockSize B = REMOVEHOLES_BLOCK;
    BandIn<B.h> m0, m1, m2, box;
    BandOut<B.h> out;
    RemoveHolesStep(const KernelArgs& args, int y0)
        : m0(args.plane(0, 0), y0), m1(args.plane(0, 1), y0), m2(args.plane(0, 2), y0), box(args.plane(1), y0),
          out(args.plane(2), y0) {}
    int rows() const { return out.count; }
    template <class D> void row(D d, int x, int y) const {
        out.store(d, y, x, removeHoleLanes(d, box.load(d, y, x), m0.load(d, y, x), m1.load(d, y, x), m2.load(d, y, x)));
    }
};

void bcRemoveHolesRow(const KernelArgs& args, int tx0, int tx1, int ty) {
    static constexpr BlockSize B = REMOVEHOLES_BLOCK;
    const Plane& box = args.plane(1);
    const Plane& out = args.plane(2);
    if (!box.valid() || !out.valid() || !args.plane(0, 0).valid() || !args.plane(0, 1).valid() ||
        !args.plane(0, 2).valid())
        return;
    int hi = std::min(blocksInside(box, 2, B.w, 0), blocksInside(out, 2, B.w, 0));
    for (int k = 0; k < 3; ++k)
        hi = std::min(hi, blocksInside(args.plane(0, k), 2, B.w, 0));
    runPiece<B, uint16_t>(bcRemoveHoles, args, tx0, tx1, ty, 0, hi, RemoveHolesStep(args, ty * B.h));
}

/// Wide path of the 7 x 7 minimum, columns first: per output row the minimum
/// down its 7 input rows (the six middle rows both output rows share, each
/// with its own outer row, seeded by the bits limit) into a stack buffer, then
/// the minimum of 7 neighbours along the row from it. The minimum is the same
/// in either order, and columns first needs a fraction of the loads.
struct MinStep {
    static constexpr BlockSize B = MIN7_BLOCK;
    static constexpr int R = 3;
    static constexpr int CHUNK = 512; ///< output columns per pass
    using Cols = uint16_t[CHUNK + 2 * R];
    BandIn<B.h + 2 * R> src;
    BandOut<B.h> out;
    uint16_t limit;
    MinStep(const KernelArgs& args, int y0)
        : src(args.plane(0), y0 - R), out(args.plane(1), y0), limit(static_cast<uint16_t>(bitsLimit(args.i32(2)))) {}

    struct ColumnPass {
        const MinStep& m;
        Cols* cols;
        int base;
        template <class D> void operator()(D d, int c) const {
            auto shared = hn::Set(d, m.limit);
            for (int k = 1; k < 2 * R + 1; ++k)
                shared = hn::Min(shared, m.src.load(d, k, c));
            hn::StoreU(hn::Min(shared, m.src.load(d, 0, c)), d, cols[0] + (c - base));
            hn::StoreU(hn::Min(shared, m.src.load(d, 2 * R + 1, c)), d, cols[1] + (c - base));
        }
    };
    struct RowPass {
        const MinStep& m;
        const Cols* cols;
        int base;
        template <class D> void operator()(D d, int x) const {
            for (int y = 0; y < m.out.count; ++y) {
                const uint16_t* p = cols[y] + (x - R - base);
                auto v = hn::LoadU(d, p);
                for (int k = 1; k <= 2 * R; ++k)
                    v = hn::Min(v, hn::LoadU(d, p + k));
                m.out.store(d, y, x, v);
            }
        }
    };
    void span(int x0, int x1) const {
        static_assert(B.h == 2, "the column pass pairs two output rows");
        alignas(HWY_MAX_BYTES) Cols cols[B.h];
        for (int xa = x0; xa < x1; xa += CHUNK) {
            const int xb = std::min(x1, xa + CHUNK);
            coverColumns<uint16_t>(ColumnPass{*this, cols, xa - R}, xa - R, xb - xa + 2 * R);
            stepColumns<uint16_t>(RowPass{*this, cols, xa - R}, xa, xb);
        }
    }
};

void bcMinFilter7x7Row(const KernelArgs& args, int tx0, int tx1, int ty) {
    static constexpr BlockSize B = MIN7_BLOCK;
    const Plane& src = args.plane(0);
    const Plane& dst = args.plane(1);
    if (!src.valid() || !dst.valid())
        return;
    const int hi = std::min(blocksInside(src, 2, B.w, 3), blocksInside(dst, 2, B.w, 0));
    runPiece<B, uint16_t>(bcMinFilter7x7, args, tx0, tx1, ty, firstInside(B.w, 3), hi, MinStep(args, ty * B.h));
}

/// 3 x 3 maxima of a band of BH output rows: row maxima, then column maxima.
template <int BH> struct MaxBand {
    BandIn<BH + 2> src;
    MaxBand(const Plane& p, int y0) : src(p, y0 - 1) {}
    template <class D> void maxima(D d, int x, hn::Vec<D>* out) const {
        hn::Vec<D> rows[BH + 2];
        for (int r = 0; r < BH + 2; ++r)
            rows[r] = hn::Max(hn::Max(src.load(d, r, x - 1), src.load(d, r, x)), src.load(d, r, x + 1));
        for (int y = 0; y < BH; ++y)
            out[y] = hn::Max(hn::Max(rows[y], rows[y + 1]), rows[y + 2]);
    }
};

/// The recursive similarity of 16-bit lanes at column x from motion confidences
/// c (mod 65536): recIn there, or FIRST_FRAME_REC_SIM on a first frame.
template <int BH, class D>
void recSimLanes(D d, int x, const hn::Vec<D>* c, bool firstFrame, const BandIn<BH>& recIn, const BandOut<BH>& recOut) {
    const hn::Rebind<uint8_t, D> d8;
    for (int y = 0; y < recOut.count; ++y) {
        const auto r = firstFrame ? hn::Set(d, static_cast<uint16_t>(FIRST_FRAME_REC_SIM))
                                  : hn::PromoteTo(d, recIn.load(d8, y, x));
        const auto v = recursiveSimilarityLanes(d, c[y], r); // at most 255: the narrowing is exact
        recOut.store(d8, y, x, hn::DemoteTo(d8, hn::BitCast(hn::RebindToSigned<D>(), v)));
    }
}

/// Wide step of the 3 x 3 maximum, fused or not with the recursive-similarity update.
template <bool FUSED> struct MaxStep {
    static constexpr BlockSize B = MAX3_BLOCK;
    MaxBand<B.h> band;
    BandOut<B.h> out;
    BandIn<B.h> recIn;
    BandOut<B.h> recOut;
    int32_t complement;
    bool firstFrame;
    MaxStep(const KernelArgs& args, int y0)
        : band(args.plane(0), y0), out(args.plane(1), y0),
          recIn(FUSED && args.i32(6) == 0 ? args.plane(3) : Plane{}, y0), recOut(FUSED ? args.plane(5) : Plane{}, y0),
          complement(FUSED ? args.i32(4) : 0), firstFrame(FUSED && args.i32(6) != 0) {}
    template <class D> void operator()(D d, int x) const {
        hn::Vec<D> m[B.h];
        band.maxima(d, x, m);
        for (int y = 0; y < out.count; ++y)
            out.store(d, y, x, m[y]);
        if constexpr (FUSED) {
            for (int y = 0; y < B.h; ++y)
                m[y] = scaleMotionLanes(d, m[y], complement);
            recSimLanes<B.h>(d, x, m, firstFrame, recIn, recOut);
        }
    }
};

void bcMaxFilter3x3Row(const KernelArgs& args, int tx0, int tx1, int ty) {
    static constexpr BlockSize B = MAX3_BLOCK;
    const Plane& src = args.plane(0);
    const Plane& dst = args.plane(1);
    if (!src.valid() || !dst.valid())
        return;
    const int hi = std::min(blocksInside(src, 2, B.w, 1), blocksInside(dst, 2, B.w, 0));
    runPiece<B, uint16_t>(bcMaxFilter3x3, args, tx0, tx1, ty, firstInside(B.w, 1), hi, MaxStep<false>(args, ty * B.h));
}

void bcMaxFilter3x3RecSimRow(const KernelArgs& args, int tx0, int tx1, int ty) {
    static constexpr BlockSize B = MAX3_BLOCK;
    const Plane& src = args.plane(0);
    const Plane& dst = args.plane(1);
    const Plane& recIn = args.plane(3);
    const Plane& recOut = args.plane(5);
    const int32_t firstFrame = args.i32(6);
    if (!src.valid() || !dst.valid() || !recSimPlanesUsable(recIn, recOut, firstFrame))
        return;
    int hi = std::min({blocksInside(src, 2, B.w, 1), blocksInside(dst, 2, B.w, 0), blocksInside(recOut, 1, B.w, 0)});
    if (firstFrame == 0)
        hi = std::min(hi, blocksInside(recIn, 1, B.w, 0));
    runPiece<B, uint16_t>(bcMaxFilter3x3RecSim, args, tx0, tx1, ty, firstInside(B.w, 1), hi,
                          MaxStep<true>(args, ty * B.h));
}

/// Wide step of the recursive-similarity update.
struct RecSimStep {
    static constexpr BlockSize B = RECSIM_BLOCK;
    BandIn<B.h> recIn, motion;
    BandOut<B.h> recOut;
    bool firstFrame;
    RecSimStep(const KernelArgs& args, int y0)
        : recIn(args.i32(3) == 0 ? args.plane(0) : Plane{}, y0), motion(args.plane(1), y0), recOut(args.plane(2), y0),
          firstFrame(args.i32(3) != 0) {}
    template <class D> void operator()(D d, int x) const {
        hn::Vec<D> c[B.h];
        for (int y = 0; y < recOut.count; ++y)
            c[y] = motion.load(d, y, x);
        recSimLanes<B.h>(d, x, c, firstFrame, recIn, recOut);
    }
};

void bcRecSimRow(const KernelArgs& args, int tx0, int tx1, int ty) {
    static constexpr BlockSize B = RECSIM_BLOCK;
    const Plane& recIn = args.plane(0);
    const Plane& motion = args.plane(1);
    const Plane& recOut = args.plane(2);
    const int32_t firstFrame = args.i32(3);
    if (!motion.valid() || !recSimPlanesUsable(recIn, recOut, firstFrame))
        return;
    int hi = std::min(blocksInside(motion, 2, B.w, 0), blocksInside(recOut, 1, B.w, 0));
    if (firstFrame == 0)
        hi = std::min(hi, blocksInside(recIn, 1, B.w, 0));
    runPiece<B, uint16_t>(bcRecSim, args, tx0, tx1, ty, 0, hi, RecSimStep(args, ty * B.h));
}

/// Wide step of the normalisation (fused: with the level-0 multiply-and-clamp).
template <bool FUSED> struct NormalizeStep {
    static constexpr BlockSize B = NORMALIZE_BLOCK;
    BandIn<B.h> sim;
    BandOut<B.h> norm, flag, clamp;
    uint32_t sens, coeff;
    NormalizeStep(const KernelArgs& args, int y0)
        : sim(args.plane(0), y0), norm(args.plane(1), y0), flag(args.plane(2), y0),
          clamp(FUSED ? args.plane(4) : Plane{}, y0), sens(normalizeSensitivity(args.i32(3))),
          coeff(FUSED ? multClampCoeff(args.i32(5)) : 0) {}
    int rows() const { return B.h; }
    template <class D> void row(D d, int x, int y) const {
        const auto s = sim.load(d, y, x);
        const auto n = normalizeLanes(d, s, sens);
        if (y < norm.count)
            norm.store(d, y, x, n);
        if (y < flag.count)
            flag.store(d, y, x, hn::And(s, hn::Set(d, 1)));
        if (FUSED && y < clamp.count)
            clamp.store(d, y, x, multClampLanes(d, n, coeff));
    }
};

template <bool FUSED> void imsNormalizeRow(KernelFn block, const KernelArgs& args, int tx0, int tx1, int ty) {
    static constexpr BlockSize B = NORMALIZE_BLOCK;
    const Plane& sim = args.plane(0);
    const Plane& norm = args.plane(1);
    const Plane& flag = args.plane(2);
    if (!sim.valid() || !norm.valid() || !flag.valid() || (FUSED && !args.plane(4).valid()))
        return;
    int hi = std::min({blocksInside(sim, 2, B.w, 0), blocksInside(norm, 2, B.w, 0), blocksInside(flag, 2, B.w, 0)});
    if (FUSED)
        hi = std::min(hi, blocksInside(args.plane(4), 2, B.w, 0));
    runPiece<B, uint16_t>(block, args, tx0, tx1, ty, 0, hi, NormalizeStep<FUSED>(args, ty * B.h));
}

void bcImsNormalizeMultClamp0Row(const KernelArgs& args, int tx0, int tx1, int ty) {
    imsNormalizeRow<true>(bcImsNormalizeMultClamp0, args, tx0, tx1, ty);
}
void bcImsNormalizeRow(const KernelArgs& args, int tx0, int tx1, int ty) {
    imsNormalizeRow<false>(bcImsNormalize, args, tx0, tx1, ty);
}

/// Wide step of the multiply-and-clamp.
struct MultClampStep {
    static constexpr BlockSize B = MULTCLAMP_BLOCK;
    BandIn<B.h> src;
    BandOut<B.h> dst;
    uint32_t coeff;
    MultClampStep(const KernelArgs& args, int y0)
        : src(args.plane(0), y0), dst(args.plane(1), y0), coeff(multClampCoeff(args.i32(2))) {}
    int rows() const { return dst.count; }
    template <class D> void row(D d, int x, int y) const {
        dst.store(d, y, x, multClampLanes(d, src.load(d, y, x), coeff));
    }
};

void bcMultClampRow(const KernelArgs& args, int tx0, int tx1, int ty) {
    static constexpr BlockSize B = MULTCLAMP_BLOCK;
    const Plane& src = args.plane(0);
    const Plane& dst = args.plane(1);
    if (!src.valid() || !dst.valid())
        return;
    const int hi = std::min(blocksInside(src, 2, B.w, 0), blocksInside(dst, 2, B.w, 0));
    runPiece<B, uint16_t>(bcMultClamp, args, tx0, tx1, ty, 0, hi, MultClampStep(args, ty * B.h));
}

/// All ones in every lane of each 128-bit block (8 lanes of 16 bits) whose
/// lanes are all ones, else zero: both 64-bit words of the block all ones.
template <class D> hn::Vec<D> wholeBlocks(D d, hn::Vec<D> v) {
    const hn::Repartition<uint64_t, D> d64;
    const auto w = hn::BitCast(d64, v);
    return hn::BitCast(d, hn::VecFromMask(d64, hn::Eq(hn::And(w, hn::Shuffle01(w)), hn::Set(d64, ~uint64_t{0}))));
}

/// Wide step of the statistics bins. A block counts when one of its 8 x 4
/// halves is valid throughout: the validity lanes of each half are ANDed down
/// its rows, then across the block's lanes.
struct StatStep {
    static constexpr BlockSize B = STAT_BLOCK;
    BandIn<B.h> flag, boxed, agg0, agg1, agg2;
    BandOut<B.h> bins0, bins1, bins2;
    StatStep(const KernelArgs& args, int y0)
        : flag(args.plane(0), y0), boxed(args.plane(1), y0), agg0(args.plane(2, 0), y0), agg1(args.plane(2, 1), y0),
          agg2(args.plane(2, 2), y0), bins0(args.plane(3, 0), y0), bins1(args.plane(3, 1), y0),
          bins2(args.plane(3, 2), y0) {}
    template <class D> void operator()(D d, int x) const {
        static_assert(B.w == 8 && B.h == 8, "a block is 8 lanes of 8 rows, in two halves of 4 rows");
        hn::Vec<D> valid[B.h];
        hn::Vec<D> half[2] = {hn::Set(d, 0xFFFF), hn::Set(d, 0xFFFF)};
        for (int y = 0; y < B.h; ++y) {
            const auto b = boxed.load(d, y, x);
            const auto ok = hn::And(hn::Or(hn::Ne(flag.load(d, y, x), hn::Zero(d)), hn::Gt(b, hn::Set(d, 6))),
                                    hn::Gt(b, hn::Set(d, 2)));
            valid[y] = hn::VecFromMask(d, ok);
            half[y / (B.h / 2)] = hn::And(half[y / (B.h / 2)], valid[y]);
        }
        const auto count = hn::Or(wholeBlocks(d, half[0]), wholeBlocks(d, half[1]));
        const hn::Rebind<int8_t, D> d8;
        const hn::RebindToSigned<D> di16;
        const auto noBin = hn::Set(d, static_cast<uint16_t>(NO_BIN));
        const BandIn<B.h>* agg[3] = {&agg0, &agg1, &agg2};
        const BandOut<B.h>* bins[3] = {&bins0, &bins1, &bins2};
        for (int k = 0; k < 3; ++k)
            for (int y = 0; y < bins[k]->count; ++y) {
                // statBin: (max(agg - 32, 0) + 2) >> 2, at most 62 (saturating adds reach it as well).
                const auto above = hn::SaturatedSub(agg[k]->load(d, y, x), hn::Set(d, 32));
                const auto bin = hn::Min(hn::ShiftRight<2>(hn::SaturatedAdd(above, hn::Set(d, 2))),
                                         hn::Set(d, static_cast<uint16_t>(MAX_BIN)));
                const auto v = hn::IfThenElse(hn::MaskFromVec(hn::And(valid[y], count)), bin, noBin);
                bins[k]->store(d8, y, x, hn::DemoteTo(d8, hn::BitCast(di16, v)));
            }
    }
};

void bcStatCollectRow(const KernelArgs& args, int tx0, int tx1, int ty) {
    static constexpr BlockSize B = STAT_BLOCK;
    if (args.i32(4) == 0)
        return;
    for (int i : {2, 3})
        for (int k = 0; k < 3; ++k)
            if (!args.plane(i, k).valid())
                return;
    if (!args.plane(0).valid() || !args.plane(1).valid())
        return;
    int hi = std::min(blocksInside(args.plane(0), 2, B.w, 0), blocksInside(args.plane(1), 2, B.w, 0));
    for (int k = 0; k < 3; ++k)
        hi = std::min({hi, blocksInside(args.plane(2, k), 2, B.w, 0), blocksInside(args.plane(3, k), 1, B.w, 0)});
    runPiece<B, uint16_t>(bcStatCollect, args, tx0, tx1, ty, 0, hi, StatStep(args, ty * B.h));
}

constexpr KernelBinding BLEND_CONTROL_SIMD[] = {
    {"bc_imsNormalize_multclamp0", bcImsNormalizeMultClamp0, bcImsNormalizeMultClamp0Row},
    {"bc_imsNormalize", bcImsNormalize, bcImsNormalizeRow},
    {"bc_multClamp", bcMultClamp, bcMultClampRow},
    {"bc_statcollect", bcStatCollect, bcStatCollectRow},
    {"bc_maxfilter3x3", bcMaxFilter3x3, bcMaxFilter3x3Row},
    {"bc_maxfilter3x3_recsim", bcMaxFilter3x3RecSim, bcMaxFilter3x3RecSimRow},
    {"bc_recsim", bcRecSim, bcRecSimRow},
    {"bc_boxfilter3x3", bcBoxFilter3x3, bcBoxFilter3x3Row},
    {"bc_boxfilter5x5", bcBoxFilter5x5, bcBoxFilter5x5Row},
    {"bc_boxfilter9x9", bcBoxFilter9x9, bcBoxFilter9x9Row},
    {"bc_boxfilter3x3_multclamp1", bcBoxFilter3x3MultClamp1, bcBoxFilter3x3MultClamp1Row},
    {"bc_boxfilter9x9_multclamp2", bcBoxFilter9x9MultClamp2, bcBoxFilter9x9MultClamp2Row},
    {"bc_boxfilter5x5_removeHoles", bcBoxFilter5x5RemoveHoles, bcBoxFilter5x5RemoveHolesRow},
    {"bc_removeholes", bcRemoveHoles, bcRemoveHolesRow},
    {"bc_minfilter7x7", bcMinFilter7x7, bcMinFilter7x7Row},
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
