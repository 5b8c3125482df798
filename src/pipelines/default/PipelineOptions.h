#pragma once

#include "src/pipelines/default/NoiseCurve.h"

namespace zel5 {

/// Stages of the default pipeline beyond the filter the entry points run,
/// each switched on by the caller. With every stage off (the default, and
/// what run_tnr_frame and run_zel5us_frame always use) the pipeline runs
/// exactly the temporal filter, byte for byte.
struct PipelineOptions {
    /// Blind noise estimation (NoiseEstimator): the camera's noise per
    /// brightness, measured on the frames and readable from the pipeline
    /// after each frame. It only measures: the output is the filter's. Off by default.
    bool noiseEstimate = false;

    /// Camera motion: the reference is aligned to the current frame (global
    /// translation, zoom and roll) before they are compared. Off by default.
    bool motion = false;

    /// Spatial denoising after the blend (SpatialDenoise): where the recursion
    /// has averaged few frames, the noise it left is filtered spatially. Off
    /// by default.
    bool spatial = false;
    /// Its strength in Q4: 16 = 1.0 (the stage's own thresholds), held to
    /// 0 .. 64 (4.0); 0 runs nothing.
    int spatialStrength = 16;
    /// The camera's noise the spatial stage follows, if the caller knows it.
    /// Without a valid curve the stage follows the noise estimator's (on
    /// with noiseEstimate) once it has one, and runs nothing before.
    NoiseCurve spatialNoise{};
    /// Whether any stage beyond the temporal filter is switched on.
    bool anyStage() const { return noiseEstimate || motion || spatial; }

    bool operator==(const PipelineOptions&) const = default;
};

} // namespace zel5
