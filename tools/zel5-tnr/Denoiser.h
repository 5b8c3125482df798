#pragma once

#include "Frame.h"

#include "integration/Denoiser.h"
#include "integration/FilterMaps.h"
#include "integration/Records.h"

#include <memory>
#include <string>

namespace zel5::cli {

using integration::CallPath;
using integration::DenoiserOptions;
using integration::Records;

/// The shared denoiser over zel5-tnr's frames: NV12 in and out, the records
/// of the parameter file passed every frame (or null), failures as CliError.
class Denoiser {
public:
    Denoiser(const DenoiserOptions& options, const Records& records);

    /// Denoises one frame into out (resized to match).
    void process(const Frame& in, Frame& out);
    /// The next frame starts a new sequence.
    void restart() { mDenoiser->restart(); }
    /// Replaces the records from the next frame on.
    void setParams(const Records& records) { mRecords = records; }
    /// Switches the stages beyond the temporal filter (own pipeline only).
    void setStages(const PipelineOptions& stages);
    const DenoiserOptions& options() const { return mDenoiser->options(); }
    /// Seconds spent inside the library's frame calls.
    double librarySeconds() const { return mDenoiser->librarySeconds(); }
    /// The maps of the last frame; false with why when there are none.
    bool maps(integration::FilterMaps& maps, std::string& why) const { return mDenoiser->maps(maps, why); }
    /// A one-line description of the calling style and pipeline.
    std::string describe() const { return mDenoiser->describe(); }

private:
    std::unique_ptr<integration::Denoiser> mDenoiser;
    Records mRecords;
};

} // namespace zel5::cli
