#include "StreamDenoiser.h"

#include "tools/zel5-tnr/ParamFile.h"

#include "src/pipelines/default/BcBlend2.h"
#include "src/pipelines/legacy/TNR.h"
#include "src/pipelines/default/TNR2.h"
#include "src/runtime/CmInstance.h"

#include <climits>
#include <cstring>
#include <mutex>
#include <set>

namespace zel5::integration {

namespace {

/// Task ids of this module's pipelines start here, clear of the slot and default instances.
constexpr int FIRST_TASK_ID = 16;

/// Serialises every call into the library made by this module, and guards the state below.
std::mutex libraryLock;
/// Task ids held by live objects; the lowest free one is reused, so the runtime's
/// named tasks do not pile up when objects come and go.
std::set<int> taskIds;
/// Whether an object holds the process's legacy pipeline.
bool legacyHeld = false;

bool follows(const Nv12Planes& f) {
    return f.uvStride == f.yStride && f.uv == f.y + f.yStride * static_cast<size_t>(f.height);
}

void copyRows(const uint8_t* from, size_t fromStride, uint8_t* to, size_t toStride, size_t bytes, int rows) {
    for (int r = 0; r < rows; ++r) {
        std::memcpy(to + static_cast<size_t>(r) * toStride, from + static_cast<size_t>(r) * fromStride, bytes);
    }
}

/// A plane of the library's buffers, from its host memory or read back from its surface.
template <typename T>
bool readPlane(const Buffer<T>& buffer, MapPlane<T>& out) {
    const int w = buffer.width();
    const int h = buffer.height();
    if (w <= 0 || h <= 0) {
        return false;
    }
    const size_t rowBytes = static_cast<size_t>(w) * sizeof(T);
    out.width = w;
    out.height = h;
    out.values.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
    if (buffer.data() != nullptr) {
        for (int y = 0; y < h; ++y) {
            std::memcpy(&out.values[static_cast<size_t>(y) * static_cast<size_t>(w)], buffer.row(y), rowBytes);
        }
        return true;
    }
    const auto& storage = buffer.storage();
    if (!storage || storage->surface2D == nullptr) {
        return false;
    }
    unsigned pitch = 0;
    unsigned size = 0;
    if (CmInstance::getInstance()->getSurface2DInfo(static_cast<unsigned>(w), static_cast<unsigned>(h), buffer.format(),
                                                    pitch, size) != CM_SUCCESS ||
        pitch < rowBytes) {
        return false;
    }
    std::vector<uint8_t> raw(size);
    if (storage->surface2D->ReadSurface(raw.data(), nullptr, size) != CM_SUCCESS) {
        return false;
    }
    for (int y = 0; y < h; ++y) {
        std::memcpy(&out.values[static_cast<size_t>(y) * static_cast<size_t>(w)], &raw[static_cast<size_t>(y) * pitch],
                    rowBytes);
    }
    return true;
}

/// Why a frame cannot be handed to the library at all, or empty.
std::string frameFault(const Nv12Planes& f, const char* role) {
    const std::string size = std::to_string(f.width) + "x" + std::to_string(f.height);
    if (f.width <= 0 || f.height <= 0) {
        return "invalid frame size " + size;
    }
    if ((f.width & 1) != 0 || (f.height & 1) != 0) {
        return "NV12 frames need an even width and height, got " + size;
    }
    if (static_cast<uint64_t>(f.width) * static_cast<uint64_t>(f.height) * 3 / 2 > static_cast<uint64_t>(INT_MAX)) {
        return "frame " + size + " is too large";
    }
    if (f.y == nullptr || f.uv == nullptr) {
        return std::string(role) + " frame has no planes";
    }
    if (f.yStride < static_cast<size_t>(f.width) || f.uvStride < static_cast<size_t>(f.width)) {
        return std::string(role) + " row stride " + std::to_string(std::min(f.yStride, f.uvStride)) +
               " is smaller than the width " + std::to_string(f.width);
    }
    return {};
}

} // namespace

TnrRecords TnrRecords::defaults() {
    return {cli::ParamFile::defaultIms(), cli::ParamFile::defaultBc(), cli::ParamFile::defaultBlend()};
}

/// \brief Takes the lowest free task id (or the legacy pipeline) and builds the pipeline object.
std::unique_ptr<StreamDenoiser> StreamDenoiser::create(bool legacy, std::string& error) {
    std::lock_guard<std::mutex> lock(libraryLock);
    if (legacy) {
        if (legacyHeld) {
            error = "the legacy pipeline exists once per process and is in use by another denoiser";
            return nullptr;
        }
        legacyHeld = true;
        // The legacy pipeline lives until process exit; constructing it here keeps
        // the first frame's time free of stage set-up.
        TNR::getInstance();
        return std::unique_ptr<StreamDenoiser>(new StreamDenoiser(true, -1));
    }
    int id = FIRST_TASK_ID;
    while (taskIds.count(id) != 0) {
        ++id;
    }
    taskIds.insert(id);
    return std::unique_ptr<StreamDenoiser>(new StreamDenoiser(false, id));
}

/// \brief Called with the lock held.
StreamDenoiser::StreamDenoiser(bool legacy, int id)
    : useLegacy(legacy), taskId(id), pipeline(legacy ? nullptr : std::make_unique<TNR2>(nullptr, id)) {}

StreamDenoiser::~StreamDenoiser() {
    std::lock_guard<std::mutex> lock(libraryLock);
    pipeline.reset();
    if (useLegacy) {
        legacyHeld = false;
    } else {
        taskIds.erase(taskId);
    }
}

/// \brief Denoises one frame into out (which may be the input itself).
///
/// The first frame of a sequence (after construction, restart or a size change)
/// only primes the reference and comes back unchanged. The bc record goes to the
/// library with is_first_frame 1 on the first two frames of a sequence and 0
/// after, which is what run_tnr_frame hands its pipeline; every blended frame is
/// followed by an adaptive update, as there. Frames whose planes follow each
/// other at one stride are passed as they are; others are packed first.
/// \param refusal why, when the frame is refused
FrameOutcome StreamDenoiser::process(const Nv12Planes& in, const Nv12Planes& out, const TnrRecords& records,
                                     std::string& refusal) {
    refusal.clear();
    if (in.width != out.width || in.height != out.height) {
        refusal = "input and output frames differ in size";
        return FrameOutcome::Refused;
    }
    for (const auto& [frame, role] : {std::pair{&in, "input"}, std::pair{&out, "output"}}) {
        refusal = frameFault(*frame, role);
        if (!refusal.empty()) {
            return FrameOutcome::Refused;
        }
    }
    const int w = in.width;
    const int h = in.height;
    const int rows = h + h / 2;
    const bool direct = follows(in) && follows(out) && in.yStride == out.yStride &&
                        in.yStride <= static_cast<size_t>(INT_MAX) &&
                        in.yStride * static_cast<size_t>(rows) <= static_cast<size_t>(INT_MAX);

    std::lock_guard<std::mutex> lock(libraryLock);
    const bool sizeChanged = useLegacy ? TNR::getInstance()->sizeDiffers(w, h) : pipeline->sizeDiffers(w, h);
    if (sizeChanged) {
        framesInSequence = 0;
    }
    TnrRecords r = records;
    r.bc.is_first_frame = framesInSequence <= 1 ? 1 : 0;
    const bool isFirst = framesInSequence == 0;

    unsigned char* src = in.y;
    unsigned char* dst = out.y;
    int stride = static_cast<int>(in.yStride);
    if (!direct) {
        const auto rowBytes = static_cast<size_t>(w);
        packed.resize(rowBytes * static_cast<size_t>(rows));
        copyRows(in.y, in.yStride, packed.data(), rowBytes, rowBytes, h);
        copyRows(in.uv, in.uvStride, packed.data() + rowBytes * static_cast<size_t>(h), rowBytes, rowBytes, h / 2);
        src = dst = packed.data();
        stride = w;
    }

    FrameOutcome outcome = FrameOutcome::Refused;
    if (useLegacy) {
        if (TNR::getInstance()->run(w, h, stride, src, dst, nullptr, &r.ims, &r.bc, &r.blend, isFirst)) {
            outcome = isFirst ? FrameOutcome::Primed : FrameOutcome::Blended;
        }
    } else {
        const TNR2::FrameResult result =
            pipeline->run(w, h, stride, src, dst, nullptr, &r.ims, &r.bc, &r.blend, isFirst, nullptr, nullptr, true);
        if (result == TNR2::FrameResult::Refused) {
            outcome = FrameOutcome::Refused;
        } else if (result == TNR2::FrameResult::Primed) {
            outcome = FrameOutcome::Primed;
        } else if (result == TNR2::FrameResult::Blended) {
            outcome = FrameOutcome::Blended;
        } else {
            // A runtime call failed: the caller's output is untouched and the pipeline rebuilds itself.
            outcome = FrameOutcome::Failed;
        }
    }
    if (outcome == FrameOutcome::Refused) {
        refusal =
            "the library refused the " + std::to_string(w) + "x" + std::to_string(h) + " frame (its log line says why)";
        return outcome;
    }
    if (outcome == FrameOutcome::Failed) {
        // The pipeline rebuilds itself; its reference is gone.
        refusal = "a runtime call failed on the frame (the library's log says which); the sequence restarts";
        framesInSequence = 0;
        last = outcome;
        return outcome;
    }
    if (!direct) {
        const auto rowBytes = static_cast<size_t>(w);
        copyRows(packed.data(), rowBytes, out.y, out.yStride, rowBytes, h);
        copyRows(packed.data() + rowBytes * static_cast<size_t>(h), rowBytes, out.uv, out.uvStride, rowBytes, h / 2);
    }
    framesInSequence += 1;
    last = outcome;
    return outcome;
}

void StreamDenoiser::restart() {
    std::lock_guard<std::mutex> lock(libraryLock);
    framesInSequence = 0;
}

uint64_t StreamDenoiser::sequenceFrames() const {
    std::lock_guard<std::mutex> lock(libraryLock);
    return framesInSequence;
}

FrameOutcome StreamDenoiser::lastOutcome() const {
    std::lock_guard<std::mutex> lock(libraryLock);
    return last;
}

bool StreamDenoiser::maps(FilterMaps& maps, std::string& why) const {
    if (useLegacy) {
        why = "the legacy pipeline does not expose its maps";
        return false;
    }
    std::lock_guard<std::mutex> lock(libraryLock);
    if (last != FrameOutcome::Blended) {
        why = last == FrameOutcome::Primed ? "the last frame started a sequence: nothing was blended"
                                           : "no frame has been blended";
        return false;
    }
    // The pipeline toggles its index after each frame: the plane it just wrote is the other one.
    const bool read = readPlane(pipeline->similarityMap(), maps.similarity) &&
                      readPlane(pipeline->blendStage().alignmentConfidence(), maps.confidence) &&
                      readPlane(pipeline->recursiveSimilarity(1 - pipeline->recursiveIndex()), maps.recursive);
    if (!read) {
        maps = FilterMaps{};
        why = "the maps cannot be read back";
    }
    return read;
}

} // namespace zel5::integration
