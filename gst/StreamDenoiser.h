#pragma once

// The frame loop shared by the GStreamer element and the Python bindings:
// one pipeline per object, the sequence counter with the first-frame rules of
// the host-memory entry point, and NV12 frames of any plane layout. Nothing
// here depends on GStreamer or Python.

#include "zel5/zel5_params.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zel5 {
class TNR2;
}

namespace zel5::integration {

/// An NV12 frame in caller memory: width x height luma bytes in rows yStride
/// apart, then height / 2 rows of width interleaved U,V bytes, uvStride apart.
/// The two planes may lie anywhere.
struct Nv12Planes {
    int width = 0;
    int height = 0;
    uint8_t* y = nullptr;
    size_t yStride = 0;
    uint8_t* uv = nullptr;
    size_t uvStride = 0;
};

/// The three tuning records handed to the library with every frame.
struct TnrRecords {
    zel5_ims_1_0_t ims;
    zel5_bc_1_0_t bc;
    zel5_blend_1_0_t blend;

    /// The records as the stages construct them.
    static TnrRecords defaults();
};

/// One map of the filter, rows packed.
template <typename T>
struct MapPlane {
    int width = 0;
    int height = 0;
    std::vector<T> values;
};

/// The filter's internal maps of the last blended frame, on the similarity grid.
struct FilterMaps {
    MapPlane<uint16_t> similarity; ///< log-likelihood similarity, 0 .. 4095 with bit 0 a flag
    MapPlane<uint16_t> confidence; ///< alignment confidence, 256 = full agreement
    MapPlane<uint8_t> recursive;   ///< recursive similarity
};

/// What happened to a frame.
enum class FrameOutcome {
    Refused, ///< not processed; the output is untouched
    Primed,  ///< first frame of a sequence: output = input
    Blended, ///< blended with the reference
    Failed,  ///< a runtime call failed: the output is untouched and the next frame starts a sequence
};

/// One denoised sequence at a time on a pipeline of its own.
///
/// The default pipeline is a TNR2 owned by this object, so any number of
/// objects run independent sequences side by side. The legacy pipeline exists
/// once per process (the one run_tnr_frame uses with OLD set): one object at a
/// time may hold it. Calls into the library are serialised by one lock per
/// loaded module, because the runtime's task and timing tables are shared by
/// all pipelines of the process.
class StreamDenoiser {
public:
    /// A denoiser on a new default pipeline, or on the process's legacy pipeline.
    /// \return null, with error saying why, when the legacy pipeline is held by another object
    static std::unique_ptr<StreamDenoiser> create(bool legacy, std::string& error);

    ~StreamDenoiser();
    StreamDenoiser(const StreamDenoiser&) = delete;
    StreamDenoiser& operator=(const StreamDenoiser&) = delete;

    FrameOutcome process(const Nv12Planes& in, const Nv12Planes& out, const TnrRecords& records, std::string& refusal);
    /// The next frame starts a new sequence: nothing is blended across the restart.
    void restart();
    /// Frames processed since the sequence started.
    uint64_t sequenceFrames() const;
    /// What happened to the last frame that reached the pipeline (Refused before the first).
    FrameOutcome lastOutcome() const;
    bool legacy() const { return useLegacy; }
    /// The maps of the last frame.
    /// \return false, with why, when the last frame blended nothing or the pipeline keeps its maps to itself
    bool maps(FilterMaps& maps, std::string& why) const;

private:
    StreamDenoiser(bool legacy, int taskId);

    bool useLegacy;
    int taskId;
    std::unique_ptr<TNR2> pipeline;
    uint64_t framesInSequence = 0;
    FrameOutcome last = FrameOutcome::Refused;
    /// A packed copy of frames whose planes do not follow each other at one stride.
    std::vector<uint8_t> packed;
};

} // namespace zel5::integration
