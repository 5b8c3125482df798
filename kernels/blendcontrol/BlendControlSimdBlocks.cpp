// SIMD block forms of the blend-control kernels, compiled once per
// instruction-set tier: each works on one thread's block, one row of 8 values
// (16-bit lanes) per vector. The window with its halo is read in place when it
// lies inside the plane, else as a replicated copy; the block is written in
// place, or through the dropping block write at the edges. The row schedules
// (BlendControlSimdRows.cpp) compute many neighbouring blocks at once and fall
// back to these at plane edges.
//
// The box output keeps only the neighbourhood sum modulo 65536, so the sums
// run in wrapping 16-bit lanes. The rounded shift of a 16-bit value s by r > 0
// is (s >> r) + ((s >> (r - 1)) & 1), the same as (s + 2^(r-1)) >> r without
// needing a 17th bit.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "kernels/blendcontrol/BlendControlSimdBlocks.cpp"
#include "kernels/simd/SimdTargets.h"

#include "hwy/foreach_target.h" // IWYU pragma: keep
#include "hwy/highway.h"

#include "kernels/blendcontrol/BlendControlSimd-inl.h"

#include "kernels/ExecModel.h"
#include "kernels/KernelRegistry.h"
#include "kernels/blendcontrol/BlendControl.h"
#include "kernels/blendcontrol/RecSimPlanes.h"

#include <algorithm>
#include <cstring>
#include <span>

HWY_BEFORE_NAMESPACE();
namespace zel5::kernels::HWY_NAMESPACE {

#if ZEL5_SIMD_TIER_TARGET

using namespace blendcontrol;

namespace {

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
    const int c0 = std::clamp(-x, 0, w);      // columns left of the plane
    const int c1 = std::clamp(pw - x, c0, w); // first column right of it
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
    V16 load(int r, int k) const { return hn::LoadU(D16(), reinterpret_cast<const uint16_t*>(base + r * pitch) + k); }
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

} // namespace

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

namespace {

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

} // namespace

void bcImsNormalizeMultClamp0(const KernelArgs& args, int tx, int ty) { imsNormalize<true>(args, tx, ty); }

void bcImsNormalize(const KernelArgs& args, int tx, int ty) { imsNormalize<false>(args, tx, ty); }

namespace {

/// 3 x 3 maxima of the 8 x BH block at (x0, y0).
template <int BH> void max3x3Rows(const Plane& src, int x0, int y0, V16* out) {
    const Window<BW + 2, BH + 2> win(src, x0 - 1, y0 - 1);
    V16 rows[BH + 2];
    for (int r = 0; r < BH + 2; ++r)
        rows[r] = hn::Max(hn::Max(win.load(r, 0), win.load(r, 1)), win.load(r, 2));
    for (int y = 0; y < BH; ++y)
        out[y] = hn::Max(hn::Max(rows[y], rows[y + 1]), rows[y + 2]);
}

} // namespace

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

namespace {

/// Writes the recursive similarity of the 8 x BH block at (x0, y0) from the
/// motion confidences c (mod 65536): recIn read there, or FIRST_FRAME_REC_SIM.
template <int BH>
void recSimRows(const Plane& recIn, const Plane& recOut, int32_t firstFrame, int x0, int y0, const V16* c) {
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

} // namespace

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
        const auto ok =
            hn::And(hn::Or(hn::Ne(f.load(y, 0), hn::Zero(d)), hn::Gt(b, hn::Set(d, 6))), hn::Gt(b, hn::Set(d, 2)));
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

#endif // ZEL5_SIMD_TIER_TARGET

} // namespace zel5::kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();
