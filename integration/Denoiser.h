#pragma once

// The per-instance denoiser every front end runs its frames through: the
// sequence counter with the first-frame rules, NV12 frames of any plane
// layout, the records of every frame and the maps of the last one. Nothing
// here depends on a front end.

#include "integration/FilterMaps.h"
#include "integration/Records.h"
#include "src/pipelines/default/NoiseEstimate.h"
#include "src/pipelines/default/PipelineOptions.h"

#include <cm_rt.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zel5 {
class TNR2;
}

namespace zel5::integration {

class Settings;

/// An NV12 frame in caller memory: width x height luma bytes in rows yStride
/// apart, then (height + 1) / 2 rows of (width + 1) / 2 interleaved U,V pairs,
/// uvStride apart (for an odd width the last pair belongs to the last column
/// alone). The two planes may lie anywhere.
struct Nv12Planes {
    int width = 0;
    int height = 0;
    uint8_t* y = nullptr;
    size_t yStride = 0;
    uint8_t* uv = nullptr;
    size_t uvStride = 0;
};

/// How a denoiser reaches the library.
enum class CallPath {
    /// A pipeline of the denoiser's own: any number of denoisers run side by
    /// side. Every record goes to the pipeline with every frame.
    OwnPipeline,
    /// run_tnr_frame, the way a camera service calls it (the process's default
    /// pipeline): records left out are passed as null.
    HostEntryPoint,
    /// run_zel5us_frame on surfaces over page-aligned memory, in a slot.
    SurfaceEntryPoint,
};

struct DenoiserOptions {
    CallPath path = CallPath::OwnPipeline;
    /// The legacy pipeline instead of the default one: the process's only
    /// instance (one holder at a time) on the own-pipeline path, OLD set before
    /// the first call on the host entry point; not on surfaces.
    bool legacy = false;
    int slot = 0; ///< slot of the surface entry point, 0 or 1
};

/// What happened to a frame.
enum class FrameOutcome {
    Refused, ///< not processed; the output is untouched
    Primed,  ///< first frame of a sequence: output = input
    Blended, ///< blended with the reference
    Failed,  ///< a runtime call failed: the output is untouched and the next frame starts a sequence
};

/// One denoised sequence at a time.
///
/// Calls into the library are serialised by one lock per loaded module,
/// because the runtime's task and timing tables are shared by all pipelines
/// of the process; the kernels of a frame still run on all of the device's
/// workers.
class Denoiser {
public:
    /// \return null, with error saying why, for options that cannot be had
    static std::unique_ptr<Denoiser> create(const DenoiserOptions& options, std::string& error);

    ~Denoiser();
    Denoiser(const Denoiser&) = delete;
    Denoiser& operator=(const Denoiser&) = delete;

    /// \param scaled also the scaled second output, at its size (own default pipeline only), or null
    FrameOutcome process(const Nv12Planes& in, const Nv12Planes& out, const Records& records, std::string& refusal,
                         const Nv12Planes* scaled = nullptr);
    /// Switches the stages beyond the temporal filter from the next frame on.
    /// \return false, with why, unless the denoiser runs a default pipeline of
    ///         its own (the entry points always run the temporal filter alone)
    bool setStages(const PipelineOptions& stages, std::string& why);
    /// Auto calibration (the "auto" preset): the pipeline estimates the noise
    /// and every frame runs with records made from the estimate (made again
    /// when some class moved by more than 5 %); the records passed to process
    /// are then not used. overrides, when set, is applied to the auto records
    /// before each frame (the fields a user gave explicitly).
    /// \return false, with why, unless the denoiser runs a default pipeline of its own
    bool setAutoRecords(bool on, std::function<void(Records&)> overrides, std::string& why);
    /// The stages and auto records the settings ask for. They run on a
    /// default pipeline of the denoiser's own only: on the entry-point paths
    /// and with the legacy pipeline the settings' records alone apply (the
    /// temporal filter as specified), and this does nothing.
    bool apply(const Settings& settings, std::string& why);
    bool autoRecords() const { return mAuto; }
    /// The records auto calibration last handed to the pipeline (empty before).
    const Records& lastAutoRecords() const { return mAutoRecords; }
    /// The noise estimate after the last frame, or null while no estimator runs.
    const NoiseEstimate* noiseEstimate() const;
    /// The next frame starts a new sequence: nothing is blended across the restart.
    void restart();
    /// Frames processed since the sequence started.
    uint64_t sequenceFrames() const;
    /// What happened to the last frame that reached the pipeline (Refused before the first).
    FrameOutcome lastOutcome() const;
    const DenoiserOptions& options() const { return mOptions; }
    bool legacy() const { return mOptions.legacy; }
    /// Seconds spent inside the library's frame calls.
    double librarySeconds() const { return mLibrarySeconds; }
    /// The maps of the last frame.
    /// \return false, with why, when the last frame blended nothing or the pipeline keeps its maps to itself
    bool maps(FilterMaps& maps, std::string& why) const;
    /// A one-line description of the call path and pipeline.
    std::string describe() const;

private:
    Denoiser(const DenoiserOptions& options, int taskId);

    FrameOutcome runFrame(int width, int height, int stride, uint8_t* in, uint8_t* out, const Records& records,
                          bool first, std::string& refusal, uint8_t* scaledOut = nullptr,
                          scale_factor_t* factor = nullptr);
    TNR2* mapsPipeline() const;
    bool ensureSurfaces(int width, int height, std::string& refusal);
    void releaseSurfaces();

    DenoiserOptions mOptions;
    int mTaskId;
    std::unique_ptr<TNR2> mPipeline;
    uint64_t mFramesInSequence = 0;
    FrameOutcome mLast = FrameOutcome::Refused;
    double mLibrarySeconds = 0;
    /// A packed copy of frames whose planes do not follow each other at one
    /// stride, or of odd-sized frames padded to even sizes.
    std::vector<uint8_t> mPacked;
    /// The pipeline's scaled output, packed, at the even size it is made at.
    std::vector<uint8_t> mScaled;
    // Auto calibration.
    bool mAuto = false;
    std::function<void(Records&)> mAutoOverrides;
    NoiseEstimate mAutoApplied;
    Records mAutoFitted;  ///< the records made from the estimate, before the overrides
    Records mAutoRecords; ///< what the frames get: the fit with the overrides
    /// The records as last handed to the library (the library may write into them).
    zel5_ims_1_0_t mIms{};
    zel5_bc_1_0_t mBc{};
    zel5_blend_1_0_t mBlend{};

    // Surface entry point: one input and one output frame of page-aligned memory.
    int mSurfaceWidth = 0;
    int mSurfaceHeight = 0;
    uint8_t* mInMem = nullptr;
    uint8_t* mOutMem = nullptr;
    CmSurface2DUP* mInSurface = nullptr;
    CmSurface2DUP* mOutSurface = nullptr;
};

} // namespace zel5::integration
