#pragma once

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

    /// Whether any stage beyond the temporal filter is on.
    bool anyStage() const { return noiseEstimate || motion; }

    bool operator==(const PipelineOptions&) const = default;
};

} // namespace zel5
