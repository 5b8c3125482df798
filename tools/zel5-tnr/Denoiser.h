#pragma once

#include "CommandOptions.h"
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

/// \brief Loads the records: a file, the shipped file, or none (null records);
/// label says which.
Records loadParams(const std::string& path, bool recommended, std::string& label);

/// The shared denoiser over zel5-tnr's frames: NV12 in and out of any size
/// (the shared core pads odd sides by edge replication for the library and
/// crops back), the records of the parameter file passed every frame (or null),
/// failures as CliError.
class Denoiser {
public:
    Denoiser(const DenoiserOptions& options, const Records& records);

    /// The denoiser a command line asks for; records and recordsLabel are what
    /// loadParams gave for its --params or --recommended. With plain the
    /// temporal filter alone through the entry points, with those records
    /// (null ones left null); otherwise a pipeline of its own that runs what
    /// the key table's settings say (the settings every front end reads):
    /// preset or parameter file, the spatial stage, camera motion, and the
    /// noise model given in place of the estimated one.
    static std::unique_ptr<Denoiser> create(const DenoiserChoice& choice, const Records& records,
                                            const std::string& recordsLabel);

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
    /// Where the records come from ("auto (fitted to the measured noise)", a file's name, ...).
    const std::string& recordsLabel() const { return mRecordsLabel; }
    /// The stages beyond the temporal filter that run: ", spatial stage (...), camera motion",
    /// ", temporal filter alone" on a pipeline of its own, empty on the entry points.
    const std::string& stagesLabel() const { return mStagesLabel; }
    /// The shared denoiser underneath (stages, auto calibration, noise estimate).
    integration::Denoiser& shared() { return *mDenoiser; }

private:
    std::unique_ptr<integration::Denoiser> mDenoiser;
    Records mRecords;
    std::string mRecordsLabel;
    std::string mStagesLabel;
};

} // namespace zel5::cli
