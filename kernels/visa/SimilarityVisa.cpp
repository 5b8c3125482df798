// Similarity kernels in the vector language.

#include "kernels/visa/DescriptionHelpers.h"
#include "kernels/visa/KernelLibrary.h"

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

constexpr Description DESCRIPTIONS[] = {
    {"ims_boxfilter", imsBoxfilter},
};

} // namespace

std::span<const Description> similarityDescriptions() { return DESCRIPTIONS; }

} // namespace zel5::visa
