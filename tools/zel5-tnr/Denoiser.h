#pragma once

#include "Frame.h"
#include "ParamFile.h"
#include "Snapshot.h"

#include <cm_rt.h>

#include <cstdint>

namespace zel5::cli {

/// The two ways a camera service calls the library.
enum class CallStyle {
    HostMemory, ///< run_tnr_frame on frames in the caller's memory
    Surfaces,   ///< run_zel5us_frame on surfaces made over the caller's page-aligned memory
};

struct DenoiserOptions {
    CallStyle style = CallStyle::HostMemory;
    bool legacy = false; ///< the legacy pipeline (host memory only): OLD is set before the first call
    int slot = 0;        ///< slot of the surface style
};

/// Runs frames through the library's exported entry points, the way a camera
/// service does: NV12 in and out, the records of the parameter file passed
/// every frame (or null), is_first_frame set to 1 on a sequence's first frame
/// and 0 after it.
class Denoiser {
public:
    Denoiser(const DenoiserOptions& options, const TnrParams& params);
    ~Denoiser();
    Denoiser(const Denoiser&) = delete;
    Denoiser& operator=(const Denoiser&) = delete;

    /// Denoises one frame into out (resized to match).
    void process(const Frame& in, Frame& out);
    /// The next frame starts a new sequence.
    void restart() { mFramesInSequence = 0; }
    /// Replaces the records from the next frame on.
    void setParams(const TnrParams& params) { mParams = params; }
    const DenoiserOptions& options() const { return mOptions; }
    /// Seconds spent inside the library's frame calls.
    double librarySeconds() const { return mLibrarySeconds; }
    /// The alignment confidence and recursive similarity of the last frame.
    SnapshotMaps maps() const;
    /// A one-line description of the calling style and pipeline.
    std::string describe() const;

private:
    void ensureSurfaces(int width, int height);
    void releaseSurfaces();

    DenoiserOptions mOptions;
    TnrParams mParams;
    zel5_ims_1_0_t mIms{};
    zel5_bc_1_0_t mBc{};
    zel5_blend_1_0_t mBlend{};
    int64_t mFramesInSequence = 0;
    bool mLastWasFirst = false;
    double mLibrarySeconds = 0;

    // Surface style: one input and one output frame of page-aligned memory.
    int mSurfaceWidth = 0;
    int mSurfaceHeight = 0;
    uint8_t* mInMem = nullptr;
    uint8_t* mOutMem = nullptr;
    CmSurface2DUP* mInSurface = nullptr;
    CmSurface2DUP* mOutSurface = nullptr;
};

} // namespace zel5::cli
