#pragma once

// Constant tables and host-side adaptations of blend control: the motion
// table of global protection and the coefficient adaptation from histograms of
// the aggregated confidence.

#include "zel5/zel5_export.h"
#include "zel5/zel5_params.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

namespace zel5 {

/// Bins of one confidence histogram (bin numbers 0 .. 62).
inline constexpr int BC_HIST_BINS = 63;
/// Saturation of every histogram count and of the sample total (20 bits).
inline constexpr int32_t BC_HIST_MAX = 1048575;
/// Entries of the motion table: AC mean 0 .. 256.
inline constexpr int MOTION_LEVEL_ENTRIES = 257;

/// Entry i = min(2047, round(16384 / (i + 8))), rounding half up.
inline constexpr std::array<int32_t, BC_HIST_BINS> BC_INV_LUT = [] {
    std::array<int32_t, BC_HIST_BINS> lut{};
    for (int i = 0; i < BC_HIST_BINS; ++i) {
        const int n = i + 8;
        lut[i] = std::min(2047, (2 * 16384 + n) / (2 * n));
    }
    return lut;
}();

/// Blend weight in 1/1024 for a recursive similarity x: 0 below 8, else
/// round(1024 - 8192 / x) (never a tie for these x).
inline constexpr std::array<uint16_t, 256> BLEND_WEIGHT_LUT = [] {
    std::array<uint16_t, 256> lut{};
    for (int x = 8; x < 256; ++x)
        lut[x] = static_cast<uint16_t>((2 * (1024 * x - 8192) + x) / (2 * x));
    return lut;
}();

/// Global-protection motion level (1/256) per AC mean; one table for the
/// process, all zero until the first build. Written only under the table's
/// lock by publishMotionLevelLut; read through motionLevelFromAcMean.
ZEL5_EXPORT extern uint16_t MOTION_LEVEL_LUT[MOTION_LEVEL_ENTRIES];

using BcHistogram = std::array<int32_t, BC_HIST_BINS>;

/// Result of applying a frame's AC mean.
struct MotionLevelUpdate {
    bool valid;         ///< false when the AC mean lies outside 0 .. 256
    int motionLevel;    ///< table entry for the AC mean (0 when not valid)
    int32_t complement; ///< 256 - motionLevel, or the previous complement when not valid
};

void buildMotionLevelLut(const zel5_bc_1_0_t& bc, std::span<uint16_t, MOTION_LEVEL_ENTRIES> lut);
void publishMotionLevelLut(const zel5_bc_1_0_t& bc);
MotionLevelUpdate motionLevelFromAcMean(int acMean, int32_t previousComplement);
MotionLevelUpdate motionLevelFromAcMean(int acMean, int32_t previousComplement,
                                        std::span<const uint16_t, MOTION_LEVEL_ENTRIES> lut);

void foldBcBins(std::span<const int8_t> bins, BcHistogram& hist, int32_t* histTotal = nullptr);
void foldBcBinRows(const int8_t* first, size_t pitch, size_t width, size_t height, BcHistogram& hist,
                   int32_t* histTotal = nullptr);
int bcThresholdBin(const BcHistogram& hist, int32_t histTotal);
int32_t bcAdaptCoeff(int32_t coeff, int bin);
bool bcUpdateCoeffs(std::span<int32_t, 3> coeffs, std::span<const BcHistogram, 3> hists, int32_t histTotal,
                    int32_t doUpdate);

} // namespace zel5
