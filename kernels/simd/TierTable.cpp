// The per-tier table of the SIMD families: one entry per compiled
// instruction-set tier, each listing that tier's binding table of every
// family. A family's SIMD file compiles its forms per tier and defines its
// binding table there; nothing else about tiers is repeated per family.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "kernels/simd/TierTable.cpp"
#include "kernels/simd/SimdTargets.h"

#include "hwy/foreach_target.h" // IWYU pragma: keep
#include "hwy/highway.h"

#include "kernels/KernelRegistry.h"
#include "kernels/simd/KernelTier.h"

#include <span>

HWY_BEFORE_NAMESPACE();
namespace zel5::kernels::HWY_NAMESPACE {

// The binding tables of each family at this tier (defined in the family's SIMD files).
std::span<const KernelBinding> downscaleSimdKernels();
std::span<const KernelBinding> similarityGridSimdKernels();
std::span<const KernelBinding> blendControlSimdKernels();
std::span<const KernelBinding> blendingSimdKernels();
std::span<const KernelBinding> noiseSimdKernels();
std::span<const KernelBinding> motionSimdKernels();
std::span<const KernelBinding> spatialSimdKernels();

namespace {
const SimdFamilyFn FAMILIES[] = {downscaleSimdKernels, similarityGridSimdKernels, blendControlSimdKernels,
                                 blendingSimdKernels, noiseSimdKernels, motionSimdKernels,
                                 spatialSimdKernels};
} // namespace

std::span<const SimdFamilyFn> simdFamilies() { return FAMILIES; }

} // namespace zel5::kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace zel5::kernels {

namespace {
const TierForms SIMD_TIERS[] = {
    {"emu128", HWY_CHOOSE_FALLBACK(simdFamilies)},
    {"sse4", HWY_CHOOSE_SSE4(simdFamilies)},
    {"avx2", HWY_CHOOSE_AVX2(simdFamilies)},
    {"avx3", HWY_CHOOSE_AVX3(simdFamilies)},
};
} // namespace

/// \brief The SIMD families of each compiled tier.
std::span<const TierForms> simdTiers() { return SIMD_TIERS; }

} // namespace zel5::kernels
#endif
