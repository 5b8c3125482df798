// SIMD device forms of the blend-control kernels, compiled once per
// instruction-set tier (none yet: every tier runs the plain forms).

#include "kernels/simd/KernelTier.h"

namespace zel5::kernels {

/// \brief SIMD forms of the blend-control family per compiled tier.
std::span<const TierForms> blendControlSimdTiers() { return {}; }

} // namespace zel5::kernels
