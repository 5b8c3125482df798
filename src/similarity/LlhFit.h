#pragma once

// Host-side statistics of the log-likelihood similarity: folding the kernel's
// histogram indices into the adaptive unit and refitting the per-class
// likelihood parameters from the tails of the class histograms.

#include "src/similarity/CAdaptiveParameterUnit.h"

#include <array>
#include <cstdint>
#include <span>

namespace zel5 {

/// Least-squares weights, scaled by 64, for a straight line through five
/// equally spaced points: row 0 gives the value at the first point, row 1 the
/// slope. Entries 5 .. 7 are padding.
inline constexpr std::array<std::array<int32_t, 8>, 2> LLH_FIT_WEIGHTS{{
    {38, 26, 13, 0, -13, 0, 0, 0},
    {-13, -6, 0, 6, 13, 0, 0, 0},
}};

/// Number of histogram bins one fit uses.
inline constexpr int LLH_FIT_POINTS = 5;

/// Per-class parameters in force until the caller's record arrives.
inline constexpr std::array<int32_t, 16> IMS_DEFAULT_D_ML{32, 32, 32, 32, 32, 42, 42, 32,
                                                          32, 32, 32, 32, 32, 32, 32, 58};
inline constexpr std::array<int32_t, 16> IMS_DEFAULT_D_SLOPES{4095, 1861, 1504, 1214, 1019, 1003, 911,  992,
                                                              989,  830,  997,  1261, 1530, 1806, 2466, 4095};
inline constexpr std::array<int32_t, 16> IMS_DEFAULT_D_TOP{0, 10, 15, 10, 13, 34, 29, 22, 24, 19, 22, 6, 31, 26, 28, 0};

/// The offset and shift scalar arguments of the log-likelihood kernel.
struct LlhKernelConstants {
    int offset;
    int shift;
};

LlhKernelConstants llhKernelConstants();

void foldHistogramIndices(CAdaptiveParameterUnit& apu, std::span<const int16_t> entries);

bool llhFitClass(CAdaptiveParameterUnit& apu, int cls, int step, int dMl, int& dSlopes, int& dTop, bool clampTop);

void updateApuLlh(CAdaptiveParameterUnit& apu, int gain, int limit, std::span<int32_t> dMl, std::span<int32_t> dSlopes,
                  std::span<int32_t> dTop, std::span<int32_t> outofbounds, bool clampTop);

} // namespace zel5
