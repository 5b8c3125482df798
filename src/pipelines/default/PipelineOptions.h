#pragma once

namespace zel5 {

/// Stages of the default pipeline beyond the filter the entry points run,
/// each switched on by the caller. With every stage off (the default, and
/// what run_tnr_frame and run_zel5us_frame always use) the pipeline runs
/// exactly the temporal filter, byte for byte.
struct PipelineOptions {
    /// Nothing beyond the temporal filter.
    bool anyStage() const { return false; }

    bool operator==(const PipelineOptions&) const = default;
};

} // namespace zel5
