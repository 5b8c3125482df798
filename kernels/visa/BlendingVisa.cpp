// Blending kernels in the vector language. Weights use 1024 for 1.0.

#include "kernels/visa/DescriptionHelpers.h"
#include "kernels/visa/KernelLibrary.h"

namespace zel5::visa {

namespace {

/// out = cur + (((ref - cur) w + 512) >> 10) over n bytes, kept to 8 bits;
/// (ref - cur) w lies within +-255 x 65535, so 32 bits hold it.
void blend(KernelBuilder& k, int n, Var out, Var cur, Var ref, Src weight) {
    // Widened first: only signed sources are negated.
    const Var c = k.decl(Type::W, n), diff = k.decl(Type::W, n);
    k.mov(n, d(c), v(cur));
    k.mov(n, d(diff), v(ref));
    k.add(n, d(diff), v(diff), neg(v(c)));
    const Var p = k.decl(Type::D, n);
    k.mul(n, d(p), v(diff), weight);
    k.add(n, d(p), v(p), id(512));
    k.asr(n, d(p), v(p), ud(10));
    k.add(n, d(p), v(p), v(c));
    k.mov(n, d(out), v(p));
}

/// blend_channel_uv: current, reference, weights, output planes of one chroma channel. 8 x 8.
void blendChannelUv(KernelBuilder& k) {
    const Origin o = blockOrigin(k, 8, 8);
    const Origin ow = blockOrigin(k, 16, 8);
    const Var cur = k.decl(Type::UB, 64), ref = k.decl(Type::UB, 64), out = k.decl(Type::UB, 64);
    const Var w = k.decl(Type::UW, 64);
    k.mediaLoad(k.surface(0), 0, s(o.x), s(o.y), 8, 8, cur);
    k.mediaLoad(k.surface(1), 0, s(o.x), s(o.y), 8, 8, ref);
    k.mediaLoad(k.surface(2), 0, s(ow.x), s(ow.y), 16, 8, w);
    blend(k, 64, out, cur, ref, v(w));
    k.mediaStore(k.surface(3), 0, s(o.x), s(o.y), 8, 8, out);
}

constexpr Description DESCRIPTIONS[] = {
    {"blend_channel_uv", blendChannelUv},
};

} // namespace

std::span<const Description> blendingDescriptions() { return DESCRIPTIONS; }

} // namespace zel5::visa
