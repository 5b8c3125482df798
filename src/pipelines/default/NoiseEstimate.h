#pragma once

#include "src/pipelines/default/NoiseCurve.h"

#include <array>
#include <cstdint>

namespace zel5 {

/// What the noise estimator knows after a frame, per brightness class of the
/// similarity stage (class c holds blocks whose box value (half the 3 x 3 sum
/// of grid luma, about 4.5 x luma) lies in 62 + 64 c ... 125 + 64 c).
struct NoiseEstimate {
    static constexpr int CLASSES = 16;
    /// Temporal variance per pixel of the similarity grid (the 4x-downscaled
    /// planes) that noise alone causes, luma and chroma (U and V pooled):
    /// what the records depend on, rounding and the noise's spatial
    /// correlation included. Filled for every class (classes with no blocks
    /// are interpolated from their neighbours).
    std::array<float, CLASSES> gridVarLuma{};
    std::array<float, CLASSES> gridVarChroma{};
    /// Blocks of each class in the last frame (the picture's share).
    std::array<uint32_t, CLASSES> share{};
    /// Full-resolution sigma, white-noise equivalent (the sigma of white
    /// noise that leaves the same grid variance), at the curve's luma levels.
    NoiseCurve curve;
    /// How much more grid variance the noise leaves than white noise of the
    /// sigma its full-resolution roughness shows (1 for white noise; larger
    /// for spatially correlated noise, such as a sensor's after demosaicing).
    float correlation = 1.0f;
    /// Frames measured since the sequence started (0: no estimate yet).
    uint32_t frames = 0;
    bool valid() const { return frames > 0; }
};

} // namespace zel5
