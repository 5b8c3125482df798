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

/// The shared denoiser over zel5-tnr's frames: NV12 in and out of any size
/// (the shared core pads odd sides by edge replication for the library and
/// crops back), the records of the parameter file passed every frame (or null),
/// failures as CliError.
class Denoiser {
public:
    Denoiser(const DenoiserOptions& options, const Records& records);

    /// Denoises one frame into out (resized to match), and with scaled also
    /// the scaled second output at scaled's size (a pipeline of its own only).
    void process(const Frame& in, Frame& out, Frame* scaled = nullptr);
    /// The next frame starts a new sequence.
    void restart() { mDenoiser->restart(); }
    /// Replaces the records from the next frame on.
    void setParams(const Records& records) { mRecords = records; }
    const DenoiserOptions& options() const { return mDenoiser->options(); }
    /// Switches the stages beyond the temporal filter (a pipeline of the denoiser's own only).
    bool setStages(const PipelineOptions& stages, std::string& why) { return mDenoiser->setStages(stages, why); }
    /// Seconds spent inside the library's frame calls.
    double librarySeconds() const { return mDenoiser->librarySeconds(); }
    /// The maps of the last frame; false with why when there are none.
    bool maps(integration::FilterMaps& maps, std::string& why) const { return mDenoiser->maps(maps, why); }
    /// A one-line description of the calling style and pipeline.
    std::string describe() const { return mDenoiser->describe(); }
    /// The shared denoiser underneath (stages, auto calibration, noise estimate).
    integration::Denoiser& shared() { return *mDenoiser; }

private:
    std::unique_ptr<integration::Denoiser> mDenoiser;
    Records mRecords;
};

} // namespace zel5::cli
