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

    bool anyStage() const { return noiseEstimate; }

    bool operator==(const PipelineOptions&) const = default;
};

} // namespace zel5
