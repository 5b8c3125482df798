#include "integration/Denoiser.h"
#include "integration/Settings.h"

#include "integration/DeviceThreads.h"
#include "integration/Calibration.h"

#include "src/buffers/Buffer.h"
#include "src/pipelines/default/MotionAlign.h"
#include "src/pipelines/default/SpatialDenoise.h"
#include "src/pipelines/default/TNR2.h"
#include "src/pipelines/legacy/TNR.h"
#include "src/runtime/CmInstance.h"
#include "zel5/zel5_tnr.h"

#include <unistd.h>

#include <libyuv/scale.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <numeric>
#include <set>
#include <thread>

namespace zel5::integration {

namespace {

/// Task ids of own pipelines start here, clear of the slot and default instances.
constexpr int FIRST_TASK_ID = 16;

/// Serialises every call into the library made by this module, and guards the state below.
std::mutex libraryLock;
/// Task ids held by live own pipelines; the lowest free one is reused, so the
/// runtime's named tasks do not pile up when denoisers come and go.
std::set<int> taskIds;
/// Whether a denoiser holds the process's legacy pipeline.
bool legacyHeld = false;
/// Workers of the process's device once a denoiser has started it, else 0.
int deviceWorkers = 0;
/// Upper bound of the device's worker count.
constexpr int MAX_WORKERS = 256;

/// The count the device starts with: ZEL5_DEVICE_THREADS (1 .. 256), else all cores.
int defaultWorkers() {
    if (const char* env = std::getenv("ZEL5_DEVICE_THREADS")) {
        char* end = nullptr;
        const long n = std::strtol(env, &end, 10);
        if (end != env && *end == '\0' && n >= 1 && n <= MAX_WORKERS)
            return static_cast<int>(n);
    }
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : std::min(static_cast<int>(cores), MAX_WORKERS);
}

/// Called with the lock held before anything that may start the device.
void noteDeviceStart() {
    if (deviceWorkers == 0)
        deviceWorkers = defaultWorkers();
}

bool follows(const Nv12Planes& f) {
    return f.uvStride == f.yStride && f.uv == f.y + f.yStride * static_cast<size_t>(f.height);
}

/// Bytes of a chroma row: an interleaved U,V pair for every two columns, rounded up.
size_t chromaRowBytes(int width) { return static_cast<size_t>(width + 1) / 2 * 2; }
int chromaRows(int height) { return (height + 1) / 2; }
int roundUpEven(int v) { return v + (v & 1); }

void copyRows(const uint8_t* from, size_t fromStride, uint8_t* to, size_t toStride, size_t bytes, int rows) {
    for (int r = 0; r < rows; ++r) {
        std::memcpy(to + static_cast<size_t>(r) * toStride, from + static_cast<size_t>(r) * fromStride, bytes);
    }
}

/// A plane of the library's buffers, from its host memory or read back from its surface.
template <typename T> bool readPlane(const Buffer<T>& buffer, MapPlane<T>& out) {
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
    if (f.width < 2 || f.height < 2) {
        return std::string(role) + " frame size " + size + " is below 2x2";
    }
    const uint64_t padded = static_cast<uint64_t>(roundUpEven(f.width)) * static_cast<uint64_t>(roundUpEven(f.height));
    if (padded * 3 / 2 > static_cast<uint64_t>(INT_MAX)) {
        return std::string(role) + " frame " + size + " is too large";
    }
    if (f.y == nullptr || f.uv == nullptr) {
        return std::string(role) + " frame has no planes";
    }
    if (f.yStride < static_cast<size_t>(f.width)) {
        return std::string(role) + " luma row stride " + std::to_string(f.yStride) + " is smaller than the width " +
               std::to_string(f.width);
    }
    if (f.uvStride < chromaRowBytes(f.width)) {
        return std::string(role) + " chroma row stride " + std::to_string(f.uvStride) + " is smaller than the " +
               std::to_string(chromaRowBytes(f.width)) + " bytes of a chroma row";
    }
    return {};
}

/// Copies a frame into packed rows of an even-sized frame (width x height
/// rounded up to even), repeating the last column and row of the luma plane
/// where the size is odd; the chroma plane already has whole pairs and rows.
void padInto(const Nv12Planes& f, uint8_t* packed) {
    const int w = roundUpEven(f.width);
    const int h = roundUpEven(f.height);
    const auto pw = static_cast<size_t>(w);
    for (int r = 0; r < h; ++r) {
        uint8_t* row = packed + static_cast<size_t>(r) * pw;
        std::memcpy(row, f.y + static_cast<size_t>(std::min(r, f.height - 1)) * f.yStride,
                    static_cast<size_t>(f.width));
        if (w != f.width)
            row[w - 1] = row[f.width - 1];
    }
    copyRows(f.uv, f.uvStride, packed + pw * static_cast<size_t>(h), pw, chromaRowBytes(f.width), h / 2);
}

/// The frame's part of packed rows of its even-sized frame (padInto's reverse).
void cropFrom(const uint8_t* packed, const Nv12Planes& f) {
    const int h = roundUpEven(f.height);
    const auto pw = static_cast<size_t>(roundUpEven(f.width));
    copyRows(packed, pw, f.y, f.yStride, static_cast<size_t>(f.width), f.height);
    copyRows(packed + pw * static_cast<size_t>(h), pw, f.uv, f.uvStride, chromaRowBytes(f.width), chromaRows(f.height));
}

/// The resize of a w x h frame (padded to even sizes) into a scaled frame of
/// sw x sh (made at even sizes, cropped): the region scaled is the frame
/// itself, at the ratio of the two sizes the caller gave. Where nothing was
/// padded the factor is the plain one (region and source both the frame).
/// The kernel reads the source region as resize_param[2] / in_width of the
/// source surface, so where a side was padded both are scaled to keep the
/// exact ratio w / sw.
void scaleSide(int frame, int scaled, int32_t& region, int32_t& source) {
    const int64_t paddedFrame = roundUpEven(frame);
    const int64_t paddedScaled = roundUpEven(scaled);
    if (paddedFrame == frame && paddedScaled == scaled) {
        region = frame;
        source = frame;
        return;
    }
    // region / source = frame * paddedScaled / (scaled * paddedFrame): the
    // scaled frame's pixel x samples (x + 0.5) * frame / scaled of the frame.
    const int64_t num = frame * paddedScaled;
    const int64_t den = scaled * paddedFrame;
    const int64_t g = std::gcd(num, den);
    region = static_cast<int32_t>(num / g);
    source = static_cast<int32_t>(den / g);
}

scale_factor_t scaleFactor(int w, int h, int sw, int sh) {
    scale_factor_t f{};
    scaleSide(w, sw, f.resize_param[2], f.in_width);
    scaleSide(h, sh, f.resize_param[3], f.in_height);
    f.out_width = roundUpEven(sw);
    f.out_height = roundUpEven(sh);
    return f;
}

} // namespace

/// \brief Takes the lowest free task id (own default pipeline) or the legacy
/// pipeline (own path), or sets OLD (host entry point), and builds the denoiser.
std::unique_ptr<Denoiser> Denoiser::create(const DenoiserOptions& options, std::string& error) {
    if (options.path == CallPath::SurfaceEntryPoint && options.legacy) {
        error = "the legacy pipeline takes frames in host memory only (run_tnr_frame), not surfaces";
        return nullptr;
    }
    if (options.slot < 0 || options.slot > 1) {
        error = "the slot must be 0 or 1";
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(libraryLock);
    noteDeviceStart();
    if (options.path != CallPath::OwnPipeline) {
        // The entry points read OLD once, at their first frame.
        if (options.legacy) {
            setenv("OLD", "1", 1);
        }
        return std::unique_ptr<Denoiser>(new Denoiser(options, -1));
    }
    if (options.legacy) {
        if (legacyHeld) {
            error = "the legacy pipeline exists once per process and is in use by another denoiser";
            return nullptr;
        }
        legacyHeld = true;
        // The legacy pipeline lives until process exit; constructing it here keeps
        // the first frame's time free of stage set-up.
        TNR::getInstance();
        return std::unique_ptr<Denoiser>(new Denoiser(options, -1));
    }
    int id = FIRST_TASK_ID;
    while (taskIds.count(id) != 0) {
        ++id;
    }
    taskIds.insert(id);
    return std::unique_ptr<Denoiser>(new Denoiser(options, id));
}

/// \brief Called with the lock held.
Denoiser::Denoiser(const DenoiserOptions& options, int taskId)
    : mOptions(options), mTaskId(taskId),
      mPipeline(options.path == CallPath::OwnPipeline && !options.legacy ? std::make_unique<TNR2>(nullptr, taskId)
                                                                         : nullptr) {}

Denoiser::~Denoiser() {
    std::lock_guard<std::mutex> lock(libraryLock);
    releaseSurfaces();
    mPipeline.reset();
    if (mOptions.path == CallPath::OwnPipeline) {
        if (mOptions.legacy) {
            legacyHeld = false;
        } else {
            taskIds.erase(mTaskId);
        }
    }
}

void Denoiser::releaseSurfaces() {
    if (mInSurface != nullptr) {
        destroyCMSurface2DUP(mInSurface);
    }
    if (mOutSurface != nullptr) {
        destroyCMSurface2DUP(mOutSurface);
    }
    std::free(mInMem);
    std::free(mOutMem);
    mInMem = mOutMem = nullptr;
    mSurfaceWidth = mSurfaceHeight = 0;
}

bool Denoiser::ensureSurfaces(int width, int height, std::string& refusal) {
    if (width == mSurfaceWidth && height == mSurfaceHeight) {
        return true;
    }
    releaseSurfaces();
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 3 / 2;
    const auto page = static_cast<size_t>(getpagesize());
    const size_t rounded = (bytes + page - 1) / page * page;
    void* in = nullptr;
    void* out = nullptr;
    if (posix_memalign(&in, page, rounded) != 0 || posix_memalign(&out, page, rounded) != 0) {
        std::free(in);
        refusal = "out of memory for two " + std::to_string(width) + "x" + std::to_string(height) + " frames";
        return false;
    }
    mInMem = static_cast<uint8_t*>(in);
    mOutMem = static_cast<uint8_t*>(out);
    mSurfaceWidth = width;
    mSurfaceHeight = height;
    const int a = createCmSurface2DUP(unsigned(width), unsigned(height), VA_CM_FMT_NV12, mInMem, mInSurface);
    const int b = createCmSurface2DUP(unsigned(width), unsigned(height), VA_CM_FMT_NV12, mOutMem, mOutSurface);
    if (a != 0 || b != 0) {
        refusal = "createCmSurface2DUP failed with status " + std::to_string(a != 0 ? a : b);
        releaseSurfaces();
        return false;
    }
    return true;
}

/// \brief Denoises one frame into out (which may be the input itself).
///
/// The first frame of a sequence (after creation, restart or, on the own
/// pipeline, a size change) only primes the reference and comes back
/// unchanged. Frames whose planes follow each other at one stride are passed
/// as they are; others are packed first, and frames of an odd width or height
/// are padded to even sizes by repeating their last column and row, filtered,
/// and cropped back. With scaled, the own default pipeline also makes the
/// scaled second output at scaled's size in the same pass (the first frame of
/// a sequence, which the pipeline only copies, is scaled on the host).
/// \param refusal why, when the frame is refused or failed
FrameOutcome Denoiser::process(const Nv12Planes& in, const Nv12Planes& out, const Records& records,
                               std::string& refusal, const Nv12Planes* scaled) {
    refusal.clear();
    if (in.width != out.width || in.height != out.height) {
        refusal = "input and output frames differ in size";
        return FrameOutcome::Refused;
    }
    for (const auto& [frame, role] :
         {std::pair{&in, "input"}, std::pair{&out, "output"}, std::pair{scaled, "scaled"}}) {
        refusal = frame != nullptr ? frameFault(*frame, role) : std::string();
        if (!refusal.empty()) {
            return FrameOutcome::Refused;
        }
    }
    if (scaled != nullptr && (mOptions.path != CallPath::OwnPipeline || mOptions.legacy)) {
        refusal = mOptions.legacy ? "the legacy pipeline makes no scaled output"
                                  : "the scaled output comes only from a pipeline of the denoiser's own";
        return FrameOutcome::Refused;
    }
    const int w = roundUpEven(in.width);
    const int h = roundUpEven(in.height);
    const bool padded = w != in.width || h != in.height;
    const int rows = h + h / 2;
    const bool direct = !padded && follows(in) && follows(out) && in.yStride == out.yStride &&
                        in.yStride <= static_cast<size_t>(INT_MAX) &&
                        in.yStride * static_cast<size_t>(rows) <= static_cast<size_t>(INT_MAX);

    std::lock_guard<std::mutex> lock(libraryLock);
    if (mOptions.path == CallPath::OwnPipeline) {
        const bool sizeChanged = mOptions.legacy ? TNR::getInstance()->sizeDiffers(w, h) : mPipeline->sizeDiffers(w, h);
        if (sizeChanged) {
            mFramesInSequence = 0;
        }
    }

    uint8_t* src = in.y;
    uint8_t* dst = out.y;
    int stride = static_cast<int>(in.yStride);
    if (!direct) {
        mPacked.resize(static_cast<size_t>(w) * static_cast<size_t>(rows));
        padInto(in, mPacked.data());
        src = dst = mPacked.data();
        stride = w;
    }
    scale_factor_t factor{};
    if (scaled != nullptr) {
        factor = scaleFactor(in.width, in.height, scaled->width, scaled->height);
        mScaled.resize(static_cast<size_t>(factor.out_width) * static_cast<size_t>(factor.out_height) * 3 / 2);
    }

    const bool first = mFramesInSequence == 0;
    const FrameOutcome outcome =
        runFrame(w, h, stride, src, dst, records, first, refusal, scaled != nullptr ? mScaled.data() : nullptr,
                 scaled != nullptr ? &factor : nullptr);
    if (outcome == FrameOutcome::Refused) {
        return outcome;
    }
    mLast = outcome;
    if (outcome == FrameOutcome::Failed) {
        // The pipeline rebuilds itself; its reference is gone.
        mFramesInSequence = 0;
        return outcome;
    }
    if (!direct) {
        cropFrom(mPacked.data(), out);
    }
    if (scaled != nullptr) {
        if (outcome == FrameOutcome::Blended) {
            Nv12Planes made = *scaled;
            made.width = factor.out_width;
            made.height = factor.out_height;
            made.y = mScaled.data();
            made.yStride = static_cast<size_t>(made.width);
            made.uv = made.y + made.yStride * static_cast<size_t>(made.height);
            made.uvStride = made.yStride;
            // The frame's part of the even-sized scaled frame.
            copyRows(made.y, made.yStride, scaled->y, scaled->yStride, static_cast<size_t>(scaled->width),
                     scaled->height);
            copyRows(made.uv, made.uvStride, scaled->uv, scaled->uvStride, chromaRowBytes(scaled->width),
                     chromaRows(scaled->height));
        } else {
            // The copy that primes a sequence makes no scaled frame: the host
            // scales the output (the input) bilinearly instead.
            libyuv::NV12Scale(out.y, static_cast<int>(out.yStride), out.uv, static_cast<int>(out.uvStride), out.width,
                              out.height, scaled->y, static_cast<int>(scaled->yStride), scaled->uv,
                              static_cast<int>(scaled->uvStride), scaled->width, scaled->height,
                              libyuv::kFilterBilinear);
        }
    }
    mFramesInSequence += 1;
    return outcome;
}

/// \brief One frame of packed rows (stride bytes apart, chroma after the luma
/// rows) into the library, called with the lock held.
///
/// The own pipeline gets every record with every frame, the bc record with
/// is_first_frame 1 on the first two frames of a sequence and 0 after (what
/// run_tnr_frame hands its pipeline), and every blended frame is followed by
/// an adaptive update, as there. The entry points get the records as a camera
/// service passes them: is_first_frame 1 on the first frame and 0 after, a
/// record left out as null, except on the first frame of a sequence, which
/// gets the stages' construction defaults (the state of a fresh process, so
/// that a sequence can restart within one process).
FrameOutcome Denoiser::runFrame(int w, int h, int stride, uint8_t* in, uint8_t* out, const Records& records, bool first,
                                std::string& refusal, uint8_t* scaledOut, scale_factor_t* factor) {
    const auto start = std::chrono::steady_clock::now();
    FrameOutcome outcome = first ? FrameOutcome::Primed : FrameOutcome::Blended;
    if (mOptions.path == CallPath::OwnPipeline) {
        if (mAuto && !mOptions.legacy) {
            const NoiseEstimate* noise = mPipeline->noiseEstimate();
            if (noise != nullptr && noise->valid() &&
                (!mAutoRecords.ims || first || calibrationMoved(mAutoApplied, *noise))) {
                mAutoApplied = *noise;
                mAutoFitted = recordsForNoise(*noise);
                mAutoRecords = mAutoFitted;
                if (mAutoOverrides) {
                    mAutoOverrides(mAutoRecords);
                }
            }
        }
        const Records r = (mAuto && mAutoRecords.ims ? mAutoRecords : records).filled();
        mIms = *r.ims;
        mBc = *r.bc;
        mBlend = *r.blend;
        mBc.is_first_frame = mFramesInSequence <= 1 ? 1 : 0;
        if (mOptions.legacy) {
            if (!TNR::getInstance()->run(w, h, stride, in, out, nullptr, &mIms, &mBc, &mBlend, first)) {
                outcome = FrameOutcome::Refused;
            }
        } else {
            const TNR2::FrameResult result =
                mPipeline->run(w, h, stride, in, out, nullptr, &mIms, &mBc, &mBlend, first, scaledOut, factor, true);
            outcome = result == TNR2::FrameResult::Refused   ? FrameOutcome::Refused
                      : result == TNR2::FrameResult::Primed  ? FrameOutcome::Primed
                      : result == TNR2::FrameResult::Blended ? FrameOutcome::Blended
                                                             : FrameOutcome::Failed;
        }
    } else {
        zel5_ims_1_0_t* ims = nullptr;
        zel5_bc_1_0_t* bc = nullptr;
        zel5_blend_1_0_t* blend = nullptr;
        if (records.ims || first) {
            mIms = records.ims.value_or(Records::defaultIms());
            ims = &mIms;
        }
        if (records.bc || first) {
            mBc = records.bc.value_or(Records::defaultBc());
            mBc.is_first_frame = first || !records.bc ? 1 : 0;
            bc = &mBc;
        }
        if (records.blend || first) {
            mBlend = records.blend.value_or(Records::defaultBlend());
            blend = &mBlend;
        }
        if (mOptions.path == CallPath::HostEntryPoint) {
            run_tnr_frame(w, h, stride, in, out, nullptr, ims, bc, blend);
        } else {
            if (!ensureSurfaces(w, h, refusal)) {
                return FrameOutcome::Refused;
            }
            copyRows(in, static_cast<size_t>(stride), mInMem, static_cast<size_t>(w), static_cast<size_t>(w),
                     h + h / 2);
            if (run_zel5us_frame(w, h, w, mInSurface, mOutSurface, nullptr, ims, bc, blend, true, mOptions.slot) != 0) {
                refusal = "run_zel5us_frame refused slot " + std::to_string(mOptions.slot);
                return FrameOutcome::Refused;
            }
            copyRows(mOutMem, static_cast<size_t>(w), out, static_cast<size_t>(stride), static_cast<size_t>(w),
                     h + h / 2);
        }
    }
    mLibrarySeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (outcome == FrameOutcome::Refused) {
        refusal =
            "the library refused the " + std::to_string(w) + "x" + std::to_string(h) + " frame (its log line says why)";
    } else if (outcome == FrameOutcome::Failed) {
        refusal = "a runtime call failed on the frame (the library's log says which); the sequence restarts";
    }
    return outcome;
}

bool requestDeviceWorkers(int workers, std::string& why) {
    std::lock_guard<std::mutex> lock(libraryLock);
    if (deviceWorkers == 0) {
        if (workers > 0)
            setenv("ZEL5_DEVICE_THREADS", std::to_string(workers).c_str(), 1);
        return true;
    }
    if (workers == 0 || workers == deviceWorkers)
        return true;
    why = "the device already runs with " + std::to_string(deviceWorkers) +
          " workers (the count is fixed when the process's first frame starts it)";
    return false;
}

bool Denoiser::setAutoRecords(bool on, std::function<void(Records&)> overrides, std::string& why) {
    if (on && (mOptions.path != CallPath::OwnPipeline || mOptions.legacy)) {
        why = "auto calibration runs on a default pipeline of the denoiser's own only";
        return false;
    }
    if (on) {
        PipelineOptions stages;
        {
            std::lock_guard<std::mutex> lock(libraryLock);
            stages = mPipeline->options();
        }
        stages.noiseEstimate = true;
        if (!setStages(stages, why)) {
            return false;
        }
    }
    std::lock_guard<std::mutex> lock(libraryLock);
    // Already on: the fit stays (until the estimate moves), under the new overrides.
    const bool keepFit = on && mAuto && mAutoFitted.ims;
    mAuto = on;
    mAutoOverrides = std::move(overrides);
    if (keepFit) {
        mAutoRecords = mAutoFitted;
        if (mAutoOverrides) {
            mAutoOverrides(mAutoRecords);
        }
    } else {
        mAutoFitted = Records{};
        mAutoRecords = Records{};
    }
    return true;
}

bool Denoiser::apply(const Settings& settings, std::string& why) {
    if (mOptions.path != CallPath::OwnPipeline || mOptions.legacy) {
        return true;
    }
    return setStages(settings.stages(), why) && setAutoRecords(settings.autoRecords(), settings.fieldOverrides(), why);
}

const NoiseEstimate* Denoiser::noiseEstimate() const {
    std::lock_guard<std::mutex> lock(libraryLock);
    return mPipeline ? mPipeline->noiseEstimate() : nullptr;
}

bool Denoiser::setStages(const PipelineOptions& stages, std::string& why) {
    std::lock_guard<std::mutex> lock(libraryLock);
    if (!mPipeline) {
        if (!stages.anyStage()) {
            return true;
        }
        why = "the stages beyond the temporal filter run on a default pipeline of the denoiser's own only";
        return false;
    }
    mPipeline->setOptions(stages);
    return true;
}

void Denoiser::restart() {
    std::lock_guard<std::mutex> lock(libraryLock);
    mFramesInSequence = 0;
}

uint64_t Denoiser::sequenceFrames() const {
    std::lock_guard<std::mutex> lock(libraryLock);
    return mFramesInSequence;
}

FrameOutcome Denoiser::lastOutcome() const {
    std::lock_guard<std::mutex> lock(libraryLock);
    return mLast;
}

/// \brief The pipeline whose maps belong to this denoiser's frames, or null.
TNR2* Denoiser::mapsPipeline() const {
    switch (mOptions.path) {
    case CallPath::OwnPipeline: return mPipeline.get();
    case CallPath::HostEntryPoint: return TNR2::hasInstance() ? TNR2::getInstance(nullptr) : nullptr;
    case CallPath::SurfaceEntryPoint: return gTnrInstance[mOptions.slot];
    }
    return nullptr;
}

bool Denoiser::maps(FilterMaps& maps, std::string& why) const {
    maps = FilterMaps{};
    if (mOptions.legacy) {
        why = "the legacy pipeline does not expose its maps";
        return false;
    }
    std::lock_guard<std::mutex> lock(libraryLock);
    if (mLast != FrameOutcome::Blended || mFramesInSequence == 0) {
        why = mLast == FrameOutcome::Primed ? "the last frame started a sequence: nothing was blended"
                                            : "no frame has been blended";
        return false;
    }
    TNR2* pipeline = mapsPipeline();
    if (pipeline == nullptr) {
        why = "no pipeline instance";
        return false;
    }
    const bool read = readPlane(pipeline->similarityMap(), maps.similarity) &&
                      readPlane(pipeline->alignmentConfidence(), maps.confidence) &&
                      readPlane(pipeline->lastRecursiveSimilarity(), maps.recursive) &&
                      maps.confidence.width == maps.recursive.width && maps.confidence.height == maps.recursive.height;
    if (!read) {
        maps = FilterMaps{};
        why = "the maps cannot be read back";
        return false;
    }
    maps.maxRecursive = pipeline->maxRecursiveSimilarity();
    if (const NoiseEstimate* noise = pipeline->noiseEstimate(); noise != nullptr && noise->valid()) {
        maps.noise = noise->curve;
    }
    if (const MotionAlign* motion = pipeline->motionStage(); motion != nullptr && motion->lastReport().valid) {
        const MotionAlign::Report& r = motion->lastReport();
        CameraMotion& m = maps.motion;
        m.valid = true;
        m.fitted = r.fitted;
        m.rebased = r.rebased;
        m.tx = r.motion.tx;
        m.ty = r.motion.ty;
        m.b00 = r.motion.b00;
        m.b01 = r.motion.b01;
        m.b10 = r.motion.b10;
        m.b11 = r.motion.b11;
        m.zoom = r.motion.zoom();
        m.roll = r.motion.roll();
        m.confidence = r.share;
        m.residual = r.residual;
        m.shiftX = r.shiftX;
        m.shiftY = r.shiftY;
    }
    if (const SpatialDenoise* spatial = pipeline->spatialStage(); spatial != nullptr && spatial->realizations() > 0) {
        if (!readPlane(spatial->lumaStrength(), maps.spatialLuma) ||
            !readPlane(spatial->chromaStrength(), maps.spatialChroma)) {
            maps.spatialLuma = {};
            maps.spatialChroma = {};
        }
    }
    return true;
}

std::string Denoiser::describe() const {
    std::string text;
    switch (mOptions.path) {
    case CallPath::OwnPipeline: text = "a pipeline of its own"; break;
    case CallPath::HostEntryPoint: text = "host memory (run_tnr_frame)"; break;
    case CallPath::SurfaceEntryPoint:
        text = "surfaces (run_zel5us_frame, slot " + std::to_string(mOptions.slot) + ")";
        break;
    }
    if (mOptions.legacy) {
        text += ", legacy pipeline";
    } else if (mOptions.path == CallPath::HostEntryPoint && std::getenv("OLD") != nullptr) {
        // run_tnr_frame takes the legacy pipeline when OLD is set, whoever set it.
        text += ", legacy pipeline (OLD is set)";
    } else {
        text += ", default pipeline";
    }
    return text;
}

} // namespace zel5::integration
