#pragma once

// Instruction-set tiers of the device forms. Tier "plain" is the portable C++
// device forms of every family; the other tiers are SIMD forms of the kernels
// that dominate a frame, compiled per instruction set and picked once per CPU.
// A kernel without a SIMD form runs its plain form at every tier.
//
// The active tier is the best one the CPU supports, unless the environment
// variable ZEL5_KERNEL_TIER names another supported one ("plain", "emu128",
// "sse4", "avx2", "avx3"); tests switch it with setKernelTier. Kernels pick
// their form when they are created, so a switch affects kernels created after it.

#include "kernels/KernelRegistry.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zel5::kernels {

/// SIMD forms of one family at one tier.
struct TierForms {
    const char* tier;                               ///< tier name
    std::span<const KernelBinding> (*kernels)();     ///< null when the tier was not compiled
};

/// SIMD forms of each family, one entry per compiled tier (defined beside the forms).
std::span<const TierForms> similaritySimdTiers();
std::span<const TierForms> blendControlSimdTiers();
std::span<const TierForms> blendingSimdTiers();

/// Tiers this CPU can run, "plain" first and the best last.
std::vector<std::string> availableTiers();
/// Name of the tier kernels created now get.
std::string activeTier();
/// Makes tier the active one; an empty name restores the default choice.
/// \return false (and no change) when the tier is unknown or not supported here
bool setKernelTier(std::string_view tier);

/// The active tier's SIMD binding of a kernel (its form and row schedule), or
/// null when it has none (the plain form applies).
const KernelBinding* findTierBinding(std::string_view name);
/// The plain device form of a kernel, or null.
KernelFn findPlainKernel(std::string_view name);

} // namespace zel5::kernels
