// Blend-control kernels in the vector language. Planes are 16-bit unsigned
// (8-bit for the recursive similarity, 8-bit signed bins); confidences use
// 256 for 1.0. Scalars are clamped first where the clamp changes no result,
// so that the products stay in 32 bits.

#include "kernels/visa/DescriptionHelpers.h"
#include "kernels/visa/KernelLibrary.h"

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
};

} // namespace

std::span<const Description> blendControlDescriptions() { return DESCRIPTIONS; }

} // namespace zel5::visa
