#include "src/pipelines/default/TNR2.h"

#include "src/pipelines/default/BcBlend2.h"
#include "src/diagnostics/Logger.h"
#include "src/diagnostics/Timer.h"
#include "src/runtime/CmInstance.h"
#include "src/runtime/CmStatus.h"
#include "src/pipelines/default/DsIms2.h"
#include "src/pipelines/default/NoiseEstimator.h"
#include "src/pipelines/default/MotionAlign.h"
#include "src/pipelines/default/SpatialDenoise.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <set>
#include <string>

#include <unistd.h>

namespace zel5 {

namespace {

/// Trace bits under which the similarity map and the recursive-similarity planes get host memory for dumps.
constexpr int32_t DUMP_BITS = TRACE_TNR | TRACE_DS | TRACE_IMS | TRACE_BC | TRACE_BLEND;

/// Adaptive updates a new key (or an update that still finds out-of-range classes) arms.
constexpr uint32_t UPDATES_PER_KEY = 3;

void logDebug(const std::string& text) { Logger::getLogger()->LogMsg(traceOn(TRACE_DEBUG), text); }
/// A fixed text becomes a string only when the debug bit is set (nothing is allocated per frame otherwise).
void logDebug(const char* text) {
    if (traceOn(TRACE_DEBUG))
        Logger::getLogger()->LogMsg(1, text);
}
void logAlways(const std::string& text) { Logger::getLogger()->LogMsg(1, text); }

std::string sizeText(int64_t width, int64_t height) { return std::to_string(width) + "x" + std::to_string(height); }

void refuseFrame(const char* caller, const std::string& reason) {
    logAlways(std::string("ERROR: ") + caller + ": " + reason + "; frame skipped");
}

/// Bytes of a width x height NV12 frame (luma, then half-height interleaved chroma), in 64 bits.
constexpr uint64_t nv12Bytes(int64_t width, int64_t height) {
    return static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 3 / 2;
}

/// Ids that name the stage tasks of live pipelines ("DS_IMS"<id>, "BC_BLEND"<id>): two
/// live pipelines sharing a task would reset each other's kernels and run with each
/// other's arguments.
std::mutex idLock;
std::set<int> idsInUse;

int takeId(int requested) {
    std::lock_guard<std::mutex> lock(idLock);
    int id = requested;
    if (idsInUse.count(id) != 0) {
        // Slot instances use 0 and 1; a default instance beside slot 0 moves past them.
        id = 2;
        while (idsInUse.count(id) != 0) {
            ++id;
        }
    }
    idsInUse.insert(id);
    return id;
}

void releaseId(int id) {
    std::lock_guard<std::mutex> lock(idLock);
    idsInUse.erase(id);
}

} // namespace

TNR2* TNR2::tnr2Inst = nullptr;
std::mutex TNR2::mLock;

/// \brief The default instance; replaced when a different device is given.
TNR2* TNR2::getInstance(CmDevice* givenDevice) {
    std::lock_guard<std::mutex> lock(mLock);
    if (tnr2Inst != nullptr && givenDevice != nullptr && givenDevice != tnr2Inst->device) {
        delete tnr2Inst;
        tnr2Inst = nullptr;
    }
    if (tnr2Inst == nullptr) {
        tnr2Inst = new TNR2(givenDevice, 0);
    }
    return tnr2Inst;
}

/// \brief Destroys the default instance and then the GPU runtime.
/// \return 0, or -1 when there was no default instance (the runtime is left alone)
int TNR2::destroyInstance() {
    if (tnr2Inst == nullptr) {
        return -1;
    }
    std::lock_guard<std::mutex> lock(mLock);
    delete tnr2Inst;
    tnr2Inst = nullptr;
    CmInstance::destroyInstance();
    return 0;
}

void TNR2::destroyInstanceKeepingRuntime() {
    std::lock_guard<std::mutex> lock(mLock);
    delete tnr2Inst;
    tnr2Inst = nullptr;
}

bool TNR2::hasInstance() {
    std::lock_guard<std::mutex> lock(mLock);
    return tnr2Inst != nullptr;
}

/// \brief Accepts a frame size when it is positive and even (NV12 pairs rows and
/// columns for chroma), its byte count fits the 32-bit sizes of the runtime
/// interfaces, the runtime is usable, and the device can create an NV12 surface of it.
/// \param caller name used in the log line of a refusal
bool TNR2::checkFrameSize(int frameWidth, int frameHeight, const char* caller) {
    if (frameWidth <= 0 || frameHeight <= 0) {
        refuseFrame(caller, "invalid frame size " + sizeText(frameWidth, frameHeight));
        return false;
    }
    if ((frameWidth & 1) != 0 || (frameHeight & 1) != 0) {
        refuseFrame(caller, "NV12 needs an even width and height, got " + sizeText(frameWidth, frameHeight));
        return false;
    }
    if (nv12Bytes(frameWidth, frameHeight) > static_cast<uint64_t>(INT32_MAX)) {
        refuseFrame(caller, "frame " + sizeText(frameWidth, frameHeight) + " is too large");
        return false;
    }
    CmInstance* runtime = CmInstance::getInstance();
    if (!runtime->ready()) {
        return false; // the runtime logs what it lacks once per retry interval, not once per frame
    }
    unsigned pitch = 0;
    unsigned physicalSize = 0;
    if (runtime->getSurface2DInfo(static_cast<unsigned>(frameWidth), static_cast<unsigned>(frameHeight), VA_CM_FMT_NV12,
                                  pitch, physicalSize) != CM_SUCCESS) {
        refuseFrame(caller, "the device cannot hold a " + sizeText(frameWidth, frameHeight) + " NV12 frame");
        return false;
    }
    return true;
}

/// \brief Accepts a frame in caller memory: both pointers given, a valid size and
/// a row stride of at least the width (rows longer than the width are honoured).
bool TNR2::checkHostFrame(int frameWidth, int frameHeight, int stride, const void* in, const void* out,
                          const char* caller) {
    if (in == nullptr) {
        refuseFrame(caller, "input frame is null");
        return false;
    }
    if (out == nullptr) {
        refuseFrame(caller, "output frame is null");
        return false;
    }
    if (!checkFrameSize(frameWidth, frameHeight, caller)) {
        return false;
    }
    if (stride < frameWidth) {
        refuseFrame(caller,
                    "stride " + std::to_string(stride) + " is smaller than the width " + std::to_string(frameWidth));
        return false;
    }
    return true;
}

/// \brief Accepts two surfaces that exist and were made by createCmSurface2DUP
/// as NV12 surfaces of exactly the frame's size (the kernels trust the sizes
/// they are given, so a smaller surface would be read and written past its end).
bool TNR2::checkSurfaces(int frameWidth, int frameHeight, CmSurface2DUP* in, CmSurface2DUP* out, const char* caller) {
    if (in == nullptr) {
        refuseFrame(caller, "input surface is null");
        return false;
    }
    if (out == nullptr) {
        refuseFrame(caller, "output surface is null");
        return false;
    }
    CmInstance* runtime = CmInstance::getInstance();
    const std::pair<CmSurface2DUP*, const char*> surfaces[] = {{in, "input"}, {out, "output"}};
    for (const auto& [surface, role] : surfaces) {
        CmInstance::SurfaceDesc desc{};
        if (!runtime->surface2DUPDesc(surface, desc)) {
            refuseFrame(caller, std::string(role) + " surface was not made by createCmSurface2DUP or is destroyed");
            return false;
        }
        if (desc.format != VA_CM_FMT_NV12) {
            refuseFrame(caller, std::string(role) + " surface is not NV12 (format " +
                                    std::to_string(static_cast<int>(desc.format)) + ")");
            return false;
        }
        if (desc.width != static_cast<unsigned>(frameWidth) || desc.height != static_cast<unsigned>(frameHeight)) {
            refuseFrame(caller, std::string(role) + " surface is " + sizeText(desc.width, desc.height) +
                                    ", the frame " + sizeText(frameWidth, frameHeight));
            return false;
        }
    }
    return true;
}

/// \brief A pipeline without buffers (the first frame allocates them); the stages
/// are created blend control first. The GPU runtime comes into being with the
/// surface copy, the first member that needs it.
/// \param givenDevice only compared by getInstance; not passed on
/// \param requestedId names the stages' tasks; a live pipeline holding it already makes this one take a free id
TNR2::TNR2(CmDevice* givenDevice, int requestedId) : device(givenDevice), id(takeId(requestedId)) {
    if (id != requestedId) {
        logAlways("TNR2: task id " + std::to_string(requestedId) + " is used by another pipeline; using id " +
                  std::to_string(id));
    }
    const uint64_t failuresBefore = cmFailureCount();
    bcBlend = std::make_unique<BcBlend2>(id);
    ims = std::make_unique<DsIms2>(id);
    noteFailures(failuresBefore);
}

/// \brief Marks the pipeline damaged when a runtime call failed since failuresBefore.
/// \return true when one did
bool TNR2::noteFailures(uint64_t failuresBefore) {
    if (cmFailureCount() == failuresBefore) {
        return false;
    }
    if (!damaged) {
        logAlways("TNR2: a runtime call failed; stages and buffers are made again before the next frame");
    }
    damaged = true;
    return true;
}

/// \brief Makes the stages and the per-size buffers again after a failure: a
/// kernel, task, thread space or surface whose creation failed is otherwise
/// never created, and a stage whose task was left half-built would keep running
/// it. The stages go before their successors are made, since both would share
/// their named tasks. The next frame starts a sequence.
void TNR2::rebuild() {
    motion.reset();
    spatial.reset();
    bcBlend.reset();
    ims.reset();
    const uint64_t failuresBefore = cmFailureCount();
    bcBlend = std::make_unique<BcBlend2>(id);
    ims = std::make_unique<DsIms2>(id);
    if (noise) {
        noise.reset();
        noise = std::make_unique<NoiseEstimator>(id);
    }
    if (stageOptions.motion) {
        motion = std::make_unique<MotionAlign>(id);
    }
    statsPending = false;
    recIndex = 0;
    // A zero size makes the frame allocate every per-size buffer and start a sequence.
    width = 0;
    height = 0;
    damaged = false;
    noteFailures(failuresBefore);
}

/// \brief Releases the stages, then the host-memory surfaces before the memory they wrap.
TNR2::~TNR2() {
    noise.reset();
    motion.reset();
    spatial.reset();
    bcBlend.reset();
    ims.reset();
    releaseHostFrames();
    reference = nullptr;
    releaseId(id);
}

/// \brief Releases every host-memory surface, then its memory, and forgets the
/// scaled size, so that the next frame allocates everything again.
void TNR2::releaseHostFrames() {
    CmInstance* runtime = CmInstance::getInstance();
    for (CmSurface2DUP** surface : {&inSurface, &outSurface[0], &outSurface[1], &scaledSurface[0], &scaledSurface[1]}) {
        if (*surface != nullptr) {
            runtime->destroySurface2DUP(*surface);
            *surface = nullptr;
        }
    }
    inMem.reset();
    for (int i = 0; i < 2; ++i) {
        outMem[i].reset();
        scaledMem[i].reset();
    }
    scaledWidth = 0;
    scaledHeight = 0;
}

/// \brief Allocates a zeroed, page-aligned host frame (whole pages) of at least bytes.
/// \return 0, or the error number of the allocation
int TNR2::allocPageFrame(uint64_t bytes, PageFrame& frame) {
    frame.reset();
    const auto page = static_cast<uint64_t>(getpagesize());
    const uint64_t rounded = (bytes + page - 1) / page * page;
    void* memory = nullptr;
    const int status = posix_memalign(&memory, static_cast<size_t>(page), static_cast<size_t>(rounded));
    if (status != 0) {
        return status;
    }
    // Memory no kernel has written must not show through in an output.
    std::memset(memory, 0, static_cast<size_t>(rounded));
    frame.reset(static_cast<unsigned char*>(memory));
    return 0;
}

/// \brief (Re)creates the per-size buffers: the two recursive-similarity planes,
/// the similarity map, the copy's thread space and the reference frame.
void TNR2::alloc() {
    logDebug("alloc_enter");
    const bool planeHost = traceOn(DUMP_BITS);
    for (auto& plane : recSim) {
        plane = Buffer<unsigned char>(dsWidth, dsHeight, planeHost);
    }
    imsMap = Buffer<unsigned short>(dsWidth, dsHeight, planeHost);
    copy.setParams(width, height);
    refFrame = Buffer<unsigned char>(width, height, true, VA_CM_FMT_NV12);
    reference = refFrame.surface();
    logDebug("alloc_exit");
}

/// \brief Host-memory frames and their surfaces: the input, the two alternating
/// outputs and, with a scale factor, the two scaled outputs. Buffers are
/// replaced only when their size changes.
/// \return 0, or the error number(s) of the failed allocation
int TNR2::allocCmSurfaces(int frameWidth, int frameHeight, scale_factor_t* factor) {
    CmInstance* runtime = CmInstance::getInstance();
    const uint64_t bytes = nv12Bytes(frameWidth, frameHeight);
    const bool sizeChanged = sizeDiffers(frameWidth, frameHeight);
    const auto w = static_cast<unsigned>(frameWidth);
    const auto h = static_cast<unsigned>(frameHeight);

    if (inSurface == nullptr || sizeChanged) {
        if (inSurface != nullptr) {
            runtime->destroySurface2DUP(inSurface);
            inSurface = nullptr;
        }
        if (const int status = allocPageFrame(bytes, inMem); status != 0) {
            logAlways("ERROR: Alloc input buffer failed");
            return status;
        }
        runtime->createSurface2DUP(w, h, VA_CM_FMT_NV12, inMem.get(), inSurface);
    }

    // Either output surface may be missing after a failed creation: both are made again.
    if (outSurface[0] == nullptr || outSurface[1] == nullptr || sizeChanged) {
        for (auto& surface : outSurface) {
            if (surface != nullptr) {
                runtime->destroySurface2DUP(surface);
                surface = nullptr;
            }
        }
        const int status0 = allocPageFrame(bytes, outMem[0]);
        const int status1 = allocPageFrame(bytes, outMem[1]);
        if (status0 != 0 || status1 != 0) {
            logAlways("ERROR: Alloc output buffer failed");
            return status0 | status1;
        }
        runtime->createSurface2DUP(w, h, VA_CM_FMT_NV12, outMem[0].get(), outSurface[0]);
        runtime->createSurface2DUP(w, h, VA_CM_FMT_NV12, outMem[1].get(), outSurface[1]);
    }

    if (factor != nullptr) {
        if (scaledWidth == factor->out_width && scaledHeight == factor->out_height && scaledSurface[0] != nullptr &&
            scaledSurface[1] != nullptr) {
            return 0;
        }
        if (factor->out_width <= 0 || factor->out_height <= 0 || (factor->out_width & 1) != 0 ||
            (factor->out_height & 1) != 0 || nv12Bytes(factor->out_width, factor->out_height) > INT32_MAX) {
            logAlways("ERROR: Alloc scaled output buffer failed: invalid scaled size " +
                      sizeText(factor->out_width, factor->out_height));
            return EINVAL;
        }
        scaledWidth = factor->out_width;
        scaledHeight = factor->out_height;
        for (auto& surface : scaledSurface) {
            if (surface != nullptr) {
                runtime->destroySurface2DUP(surface);
                surface = nullptr;
            }
        }
        const uint64_t scaledBytes = nv12Bytes(scaledWidth, scaledHeight);
        const int status0 = allocPageFrame(scaledBytes, scaledMem[0]);
        const int status1 = allocPageFrame(scaledBytes, scaledMem[1]);
        if (status0 != 0 || status1 != 0) {
            logAlways("ERROR: Alloc scaled output buffer failed");
            return status0 | status1;
        }
        const auto sw = static_cast<unsigned>(scaledWidth);
        const auto sh = static_cast<unsigned>(scaledHeight);
        runtime->createSurface2DUP(sw, sh, VA_CM_FMT_NV12, scaledMem[0].get(), scaledSurface[0]);
        runtime->createSurface2DUP(sw, sh, VA_CM_FMT_NV12, scaledMem[1].get(), scaledSurface[1]);
    }
    return 0;
}

/// \brief One frame on the caller's NV12 surfaces.
///
/// A first frame (isFirst, or the first frame of a new size) copies the input
/// into the output and the reference and resets both stages. Any other frame
/// runs the similarity task (not waited for) and the blend task (waited for;
/// the in-order queue has then finished both), and with enforceUpdate folds
/// the frame's statistics into the adaptive parameters. The GPU work is done
/// when this returns.
/// \param stride not used: the surfaces define their layout
/// \param scale not used by this pipeline
/// \return what was done with the frame
TNR2::FrameResult TNR2::run(int frameWidth, int frameHeight, int stride, CmSurface2DUP*& in, CmSurface2DUP*& out,
                            tnr_scale_1_0_t* scale, zel5_ims_1_0_t* imsRecord, zel5_bc_1_0_t* bc,
                            zel5_blend_1_0_t* blend, bool isFirst, CmSurface2DUP* scaledOut, scale_factor_t* factor,
                            bool enforceUpdate) {
    logDebug("run_enter");
    Timer runTimer("TNR2Run");
    if (!checkFrameSize(frameWidth, frameHeight, "TNR2") || !checkSurfaces(frameWidth, frameHeight, in, out, "TNR2")) {
        return FrameResult::Refused;
    }
    if (damaged) {
        rebuild();
        if (damaged) {
            return FrameResult::Failed; // still failing: nothing is run
        }
    }
    // Any runtime call of this frame that fails makes it a failed frame.
    cmBeginFrame();
    const uint64_t failuresBefore = cmFailureCount();

    if (sizeDiffers(frameWidth, frameHeight)) {
        // The reference and the recursive similarity of the new size hold nothing
        // yet, so the frame starts a sequence whatever the caller said.
        if (!isFirst && width != 0) {
            logAlways("TNR2: frame size changed from " + sizeText(width, height) + " to " +
                      sizeText(frameWidth, frameHeight) + "; the sequence restarts");
        }
        isFirst = true;
        width = frameWidth;
        height = frameHeight;
        dsWidth = DsIms2::gridSide(width);
        dsHeight = DsIms2::gridSide(height);
        alloc();
    }

    // Camera motion: estimated before anything else, since a scene cut starts a sequence.
    MotionAlign::Plan plan{false, in, out};
    zel5_bc_1_0_t restartedBc{};
    if (motion) {
        motion->setParams(width, height);
        if (isFirst) {
            motion->reset();
        } else {
            plan = motion->prepare(in, out, refFrame, recSim[1 - recIndex]);
            reference = refFrame.surface();
            isFirst = plan.restart;
            if (!isFirst && motionRestarted && bc != nullptr) {
                // The frame after a cut is the second of its sequence, whatever the caller's record says.
                restartedBc = *bc;
                restartedBc.is_first_frame = 1;
                bc = &restartedBc;
            }
        }
        motionRestarted = plan.restart;
    }

    if (isFirst) {
        Timer copyTimer("copyCmSurface");
        copy.realize(in, out, reference, false);
    }
    {
        Timer paramTimer("TNR2SetParams");
        ims->setParams(width, height, imsRecord);
        bcBlend->setParams(width, height, bc, blend, factor);
    }
    if (traceOn(TRACE_TNR)) {
        Logger* logger = Logger::getLogger();
        if (imsRecord != nullptr) {
            logger->LogArray(1, reinterpret_cast<char*>(imsRecord), sizeof(*imsRecord), "tnr_imsparam", true);
        }
        if (bc != nullptr) {
            logger->LogArray(1, reinterpret_cast<char*>(bc), sizeof(*bc), "tnr_bcparam", true);
        }
        if (blend != nullptr) {
            logger->LogArray(1, reinterpret_cast<char*>(blend), sizeof(*blend), "tnr_blendparam", true);
        }
    }

    if (isFirst && noise) {
        noise->setFrameSize(width, height);
        noise->realize(in, ims->currentGridY(), ims->currentGridU(), ims->currentGridV(), true);
    }
    if (isFirst) {
        {
            Timer resetTimer("Reset");
            ims->reset();
            bcBlend->reset();
            statsPending = false;
        }
        copy.join();
        if (noise) {
            noise->update();
        }
        runSpatial(in, out, true, nullptr, nullptr);
        runTimer.stop();
        logDebug("run_exit");
        logAlways("TNR2: Process the first frame");
        return noteFailures(failuresBefore) ? FrameResult::Failed : FrameResult::Primed;
    }

    const int prev = 1 - recIndex;
    const bool collect = !statsPending;
    logDebug(collect ? "Do adaptive params stats calculation" : "Do adaptive params stats calculation - skipped");
    ims->realize(plan.current, reference, imsMap, false, collect);
    if (noise) {
        // The estimator reads the frame as the camera gave it, and the grid
        // the similarity stage compared when that is the frame's own.
        noise->setFrameSize(width, height);
        noise->realize(in, ims->currentGridY(), ims->currentGridU(), ims->currentGridV(), false, plan.current != in);
    }
    // With the spatial stage the scaled output is made from its result, after it.
    const bool spatialRuns = spatialNoise() != nullptr;
    bcBlend->realize(imsMap, recSim[prev], recSim[recIndex], plan.current, reference, plan.output, true,
                     spatialRuns ? nullptr : scaledOut, factor, collect);
    // The spatial stage filters in the reference's geometry, where the
    // recursion state lies; the motion stage then resamples the result into
    // the caller's frame.
    runSpatial(plan.current, plan.output, false, scaledOut, factor);
    if (motion) {
        motion->finish(in, out);
    }
    if (noise) {
        noise->update(); // the blend's wait has finished every task of the frame
    }
    statsPending = true;
    if (enforceUpdate) {
        logDebug("Do adaptive params update enforced by run");
        doAdaptiveParamUpdate(-1, true);
    }
    recIndex = 1 - recIndex;
    runTimer.stop();
    logDebug("run_exit");
    return noteFailures(failuresBefore) ? FrameResult::Failed : FrameResult::Blended;
}

/// \brief One frame in caller memory: copied into the aligned input frame, run
/// on the surfaces and copied out of this frame's output buffer.
///
/// Rows are stride bytes apart in both caller frames; the chroma rows follow the
/// luma plane at stride x height. Only the frame's own bytes of each row are
/// written. A refused frame or a failed allocation leaves out untouched. The
/// scaled output is written for blended frames only: a first frame has none.
/// \return what was done with the frame
TNR2::FrameResult TNR2::run(int frameWidth, int frameHeight, int stride, unsigned char* in, unsigned char* out,
                            tnr_scale_1_0_t* scale, zel5_ims_1_0_t* imsRecord, zel5_bc_1_0_t* bc,
                            zel5_blend_1_0_t* blend, bool isFirst, unsigned char* scaledOut, scale_factor_t* factor,
                            bool enforceUpdate) {
    if (!checkHostFrame(frameWidth, frameHeight, stride, in, out, "TNR2")) {
        return FrameResult::Refused;
    }
    if (damaged) {
        // A surface over host memory may be missing since the failure: all are made again.
        releaseHostFrames();
    }
    if (allocCmSurfaces(frameWidth, frameHeight, factor) != 0) {
        releaseHostFrames();
        logAlways("ERROR: Alloc CM surface failed. Skip TNR");
        return FrameResult::Refused;
    }

    const auto rowBytes = static_cast<size_t>(frameWidth);
    const auto callerStride = static_cast<size_t>(stride);
    const size_t rows = static_cast<size_t>(frameHeight) + static_cast<size_t>(frameHeight) / 2;
    CmInstance* runtime = CmInstance::getInstance();
    if (callerStride == rowBytes) {
        runtime->copyHostMemory(inMem.get(), in, rowBytes * rows);
    } else {
        for (size_t r = 0; r < rows; ++r) {
            std::memcpy(inMem.get() + r * rowBytes, in + r * callerStride, rowBytes);
        }
    }

    const FrameResult result = run(frameWidth, frameHeight, frameWidth, inSurface, outSurface[outIndex], scale,
                                   imsRecord, bc, blend, isFirst, scaledSurface[outIndex], factor, enforceUpdate);
    if (result == FrameResult::Refused || result == FrameResult::Failed) {
        // The output buffer may hold an earlier frame: the caller's stays as it was.
        return result;
    }

    const unsigned char* produced = outMem[outIndex].get();
    if (callerStride == rowBytes) {
        runtime->copyHostMemory(out, produced, rowBytes * rows);
    } else {
        for (size_t r = 0; r < rows; ++r) {
            std::memcpy(out + r * callerStride, produced + r * rowBytes, rowBytes);
        }
    }
    if (factor != nullptr && scaledOut != nullptr && result == FrameResult::Blended) {
        runtime->copyHostMemory(scaledOut, scaledMem[outIndex].get(),
                                static_cast<size_t>(nv12Bytes(scaledWidth, scaledHeight)));
    }
    outIndex = 1 - outIndex;
    return result;
}

const Buffer<unsigned short>& TNR2::alignmentConfidence() const { return bcBlend->alignmentConfidence(); }

int TNR2::maxRecursiveSimilarity() const { return bcBlend->blendRecord().max_recursive_similarity; }

/// \brief Switches the stages beyond the temporal filter; a stage switched on
/// starts with the next frame, one switched off stops.
void TNR2::setOptions(const PipelineOptions& options) {
    stageOptions = options;
    if (options.noiseEstimate && !noise) {
        // Created on request only: the entry points never create its kernels or tasks.
        noise = std::make_unique<NoiseEstimator>(id);
    } else if (!options.noiseEstimate) {
        noise.reset();
    }
    if (options.motion && !motion) {
        motion = std::make_unique<MotionAlign>(id);
    } else if (!options.motion) {
        motion.reset();
    }
}

/// \brief The noise the spatial stage follows: the caller's curve, else the
/// estimator's once it has one; null while the stage does not run.
const NoiseCurve* TNR2::spatialNoise() const {
    if (!stageOptions.spatial || stageOptions.spatialStrength <= 0) {
        return nullptr;
    }
    if (stageOptions.spatialNoise.valid) {
        return &stageOptions.spatialNoise;
    }
    if (noise && noise->estimate().valid()) {
        return &noise->estimate().curve;
    }
    return nullptr;
}

const NoiseEstimate* TNR2::noiseEstimate() const { return noise ? &noise->estimate() : nullptr; }

/// \brief The spatial stage of a frame, when it runs: made on its first frame,
/// released when switched off. It reads the reference (the blend, or the first
/// frame's copy) and writes the output only.
void TNR2::runSpatial(CmSurface2DUP* in, CmSurface2DUP* out, bool first, CmSurface2DUP* scaledOut,
                      const scale_factor_t* factor) {
    const NoiseCurve* curve = spatialNoise();
    if (curve == nullptr) {
        spatial.reset();
        return;
    }
    if (!spatial) {
        spatial = std::make_unique<SpatialDenoise>(id);
    }
    spatial->setParams(width, height, factor);
    spatial->realize(in, reference, out, recSim[recIndex], ims->currentLuma(), *curve,
                     stageOptions.spatialStrength, maxRecursiveSimilarity(), first, scaledOut, factor);
}

/// \brief Folds pending statistics into both stages when an update is enforced or armed.
///
/// A key different from the last one arms three updates; an update whose
/// similarity estimates still lie outside their histograms re-arms three.
/// Statistics are consumed by the update, so the next frame collects new ones.
/// \param key caller's key (-1 from run)
/// \param enforce update regardless of the counter
void TNR2::doAdaptiveParamUpdate(int key, bool enforce) {
    logDebug("doAdaptiveParamUpdate_enter");
    Timer timer("TNR2DoAdaptiveParamUpdate");
    if (key != lastKey) {
        lastKey = key;
        updateCounter = UPDATES_PER_KEY;
    }
    if (!enforce && updateCounter == 0) {
        logDebug("Do adaptive params update - skipped due to counter 0");
        return;
    }
    // Statistics of a frame whose runtime calls failed are not folded in.
    if (statsPending && !damaged) {
        if (traceOn(TRACE_DEBUG)) {
            logDebug("Do adaptive params update " + std::to_string(updateCounter));
        }
        if (updateCounter > 0) {
            --updateCounter;
        }
        const uint64_t failuresBefore = cmFailureCount();
        ims->updateAPU();
        bcBlend->updateCoeffs(1);
        noteFailures(failuresBefore);
        statsPending = false;
        if (ims->getOBSum() > 0) {
            updateCounter = UPDATES_PER_KEY;
        }
    } else {
        logDebug("Do adaptive params update - skipped");
    }
    timer.stop();
    logDebug("doAdaptiveParamUpdate_exit");
}

} // namespace zel5
