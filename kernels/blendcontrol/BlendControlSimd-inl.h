// Per-tier pieces both SIMD files of the blend-control family use: the
// 8-lane block type and the lane arithmetic of each kernel, and the block
// forms the row schedules fall back to at plane edges. Included once per
// tier from inside the files' target loops (hence the toggled guard).

#if defined(ZEL5_KERNELS_BLENDCONTROL_SIMD_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef ZEL5_KERNELS_BLENDCONTROL_SIMD_INL_H_
#undef ZEL5_KERNELS_BLENDCONTROL_SIMD_INL_H_
#else
#define ZEL5_KERNELS_BLENDCONTROL_SIMD_INL_H_
#endif

#include "hwy/highway.h"

#include "kernels/ExecModel.h"
#include "kernels/blendcontrol/BlendControl.h"

#include <cstdint>

HWY_BEFORE_NAMESPACE();
namespace zel5::kernels::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if ZEL5_SIMD_TIER_TARGET

using namespace blendcontrol;

using D16 = hn::FixedTag<uint16_t, 8>;

using V16 = hn::Vec<D16>;

constexpr int BW = 8; // block width of every kernel here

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

// Block forms: one thread's block (BlendControlSimdBlocks.cpp).
void bcBoxFilter3x3(const KernelArgs& args, int tx, int ty);
void bcBoxFilter5x5(const KernelArgs& args, int tx, int ty);
void bcBoxFilter9x9(const KernelArgs& args, int tx, int ty);
void bcBoxFilter3x3MultClamp1(const KernelArgs& args, int tx, int ty);
void bcBoxFilter9x9MultClamp2(const KernelArgs& args, int tx, int ty);
void bcBoxFilter5x5RemoveHoles(const KernelArgs& args, int tx, int ty);
void bcMinFilter7x7(const KernelArgs& args, int tx, int ty);
void bcImsNormalizeMultClamp0(const KernelArgs& args, int tx, int ty);
void bcImsNormalize(const KernelArgs& args, int tx, int ty);
void bcMaxFilter3x3(const KernelArgs& args, int tx, int ty);
void bcMaxFilter3x3RecSim(const KernelArgs& args, int tx, int ty);
void bcMultClamp(const KernelArgs& args, int tx, int ty);
void bcStatCollect(const KernelArgs& args, int tx, int ty);
void bcRemoveHoles(const KernelArgs& args, int tx, int ty);
void bcRecSim(const KernelArgs& args, int tx, int ty);

#endif // ZEL5_SIMD_TIER_TARGET

} // namespace zel5::kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif // ZEL5_KERNELS_BLENDCONTROL_SIMD_INL_H_
