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

/// Multiply-and-clamp of the block rows (the exact 32-bit product per value).
template <int BH> void multClampRows(const V16* in, int32_t coeff, V16* out) {
    const uint32_t c = multClampCoeff(coeff);
    for (int y = 0; y < BH; ++y) {
        alignas(16) uint16_t v[BW];
        hn::Store(in[y], D16(), v);
        for (int x = 0; x < BW; ++x)
            v[x] = multClamp(v[x], c);
        out[y] = hn::Load(D16(), v);
    }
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

constexpr KernelBinding BLEND_CONTROL_SIMD[] = {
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
