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

/// The binding table of one SIMD family at one tier.
using SimdFamilyFn = std::span<const KernelBinding> (*)();

/// The SIMD families of one tier.
struct TierForms {
    const char* tier;                            ///< tier name
    std::span<const SimdFamilyFn> (*families)(); ///< null when the tier was not compiled
};

/// One entry per compiled tier (kernels/simd/TierTable.cpp).
std::span<const TierForms> simdTiers();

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
