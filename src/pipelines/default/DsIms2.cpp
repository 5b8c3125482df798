#include "src/pipelines/default/DsIms2.h"

#include "src/diagnostics/Logger.h"
#include "src/diagnostics/Timer.h"
#include "src/runtime/CmInstance.h"
#include "src/runtime/CmStatus.h"
#include "src/similarity/LlhFit.h"
#include "src/similarity/SimilarityLaunch.h"
#include "src/stagekit/FrameSizeChange.h"
#include "src/stagekit/KernelArgEntries.h"
#include "src/stagekit/RuntimeHandles.h"
#include "src/stagekit/SimilarityGrid.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <string>

namespace zel5 {

namespace {

/// Trace bits under which the downscaled planes and the similarity map get host memory for dumps.
constexpr int32_t DUMP_BITS = TRACE_TNR | TRACE_DS | TRACE_IMS | TRACE_BC | TRACE_BLEND;

constexpr int CLASSES = 16;

constexpr unsigned ceilDiv(int a, int b) { return static_cast<unsigned>((a + b - 1) / b); }

void logDebug(const std::string& text) { Logger::getLogger()->LogMsg(traceOn(TRACE_DEBUG), text); }
/// A fixed text becomes a string only when the debug bit is set (nothing is allocated per frame otherwise).
void logDebug(const char* text) {
    if (traceOn(TRACE_DEBUG))
        Logger::getLogger()->LogMsg(1, text);
}

/// " label [ v0 v1 ... ]" line of printParams.
std::string arrayLine(const char* label, const int32_t* values) {
    std::string line = label;
    for (int i = 0; i < CLASSES; ++i) {
        line += " " + std::to_string(values[i]);
    }
    return line + " ]\n";
}

} // namespace

/// \brief Similarity-grid side for a frame side: ceil(side / 8) doubled, so a
/// quarter of the frame rounded up to an even number.
int DsIms2::gridSide(int side) { return similarityGridSide(side); }

/// \brief Downscaled plane sizes and the six thread spaces for a width x height frame.
DsIms2::Geometry DsIms2::geometry(int width, int height) {
    Geometry g{};
    g.w4 = gridSide(width);
    g.h4 = gridSide(height);
    g.downscaleY = {ceilDiv(g.w4, 4), ceilDiv(g.h4, 4)};
    g.downscaleUV = {ceilDiv(g.w4 / 2, 4), ceilDiv(g.h4 / 2, 4)};
    g.boxFilter = {ceilDiv(g.w4, 8), ceilDiv(g.h4, 8)};
    g.patchVariance = g.boxFilter;
    g.imageDiff = {ceilDiv(g.w4, 16), ceilDiv(g.h4, 16)};
    g.logLikelihood = {ceilDiv(g.w4, 16), ceilDiv(g.h4, 8)};
    return g;
}

/// \brief Creates the eight kernels and the task "DS_IMS"<id>, and installs the
/// default per-class parameters and the adaptive unit's configuration.
/// \param id distinguishes the task of this stage from other pipelines' stages
DsIms2::DsIms2(int id) {
    CmInstance* runtime = CmInstance::getInstance();
    kernelDownscaleCurY = runtime->createKernel("downscale4x_NV12Y");
    kernelDownscaleRefY = runtime->createKernel("downscale4x_NV12Y");
    kernelDownscaleCurUV = runtime->createKernel("downscale4x_NV12UV");
    kernelDownscaleRefUV = runtime->createKernel("downscale4x_NV12UV");
    kernelBoxFilter = runtime->createKernel("ims_boxfilter");
    kernelPatchVariance = runtime->createKernel("ims_patchvariance");
    kernelImageDiff = runtime->createKernel("ims_imagediff");
    kernelLogLikelihood = runtime->createKernel("ims_loglikelihood");
    runtime->createTask("DS_IMS" + std::to_string(id), task);

    applyImsDefaults(params);
    apuParams = SIMILARITY_APU_PARAMS;
    apu = std::make_unique<CAdaptiveParameterUnit>(CLASSES, apuParams);
}

/// \brief Releases kernels and thread spaces; the buffers and the unit go with the members.
DsIms2::~DsIms2() {
    destroyKernels();
    destroyThreadSpace();
}

/// \brief Copies the record (when given) and reallocates planes and thread spaces on a size change.
/// \param p caller's record, or null to keep the last copy
void DsIms2::setParams(int newWidth, int newHeight, const zel5_ims_1_0_t* p) {
    if (p != nullptr) {
        std::memcpy(&params, p, sizeof(params));
    }
    if (!takeNewFrameSize("DsIms2", newWidth, newHeight, width, height)) {
        return;
    }
    geo = geometry(width, height);
    const int w4 = geo.w4;
    const int h4 = geo.h4;

    const bool planeHost = traceOn(DUMP_BITS);
    inY = Buffer<unsigned char>(w4, h4, planeHost);
    inU = Buffer<unsigned char>(w4 / 2, h4 / 2, planeHost);
    inV = Buffer<unsigned char>(w4 / 2, h4 / 2, planeHost);
    refY = Buffer<unsigned char>(w4, h4, planeHost);
    refU = Buffer<unsigned char>(w4 / 2, h4 / 2, planeHost);
    refV = Buffer<unsigned char>(w4 / 2, h4 / 2, planeHost);

    destroyThreadSpace();
    createSpace(geo.downscaleY, spaceDownscaleY);
    createSpace(geo.downscaleUV, spaceDownscaleUV);

    planes.allocate(w4, h4, traceOn(TRACE_IMS));
    // No kernel has written the index map yet: -1 in every entry means "no sample",
    // so an update before the first collecting frame counts nothing.
    planes.histIdx.fill(-1);

    createSpace(geo.boxFilter, spaceBoxFilter);
    createSpace(geo.patchVariance, spacePatchVariance);
    createSpace(geo.imageDiff, spaceImageDiff);
    createSpace(geo.logLikelihood, spaceLogLikelihood);
}

/// \brief Queues the frame's eight kernels (added to the task on the first run
/// after construction or reset) and submits the task once.
/// \param out similarity map of the downscaled size, allocated by the caller
/// \param wait true waits for the task (dumps of the ims trace bit always wait)
/// \param collectStats asks the log-likelihood kernel for the histogram-index map
void DsIms2::realize(CmSurface2DUP*& current, CmSurface2DUP*& reference, Buffer<unsigned short>& out, bool wait,
                     bool collectStats) {
    Timer timer("DsIms2Realize");
    if (width == 0 || current == nullptr || reference == nullptr) {
        Logger::getLogger()->LogMsg(1, "DsIms2: no frame size or surface set; similarity skipped");
        return;
    }
    apuEnabled = params.update_limit != 0;
    if (apuEnabled && firstRunDone) {
        logDebug("Skip PAL setting and use IMS adaptive params from previous run");
    } else {
        logDebug("Set initial IMS adaptive params from PAL");
        copyImsWorking(params, d_ml, d_slopes, d_top, outofbounds);
    }
    if (apuEnabled) {
        // The unit's values follow the working d_ml; emptying the histograms
        // also re-derives the bin geometry the kernel receives below.
        apu->setValues(std::span<const int>(d_ml, CLASSES));
        apu->initHistograms();
    }
    printParams();

    downScaleNV12Y(current, inY, kernelDownscaleCurY);
    downScaleNV12UV(current, inU, inV, kernelDownscaleCurUV);
    downScaleNV12Y(reference, refY, kernelDownscaleRefY);
    downScaleNV12UV(reference, refU, refV, kernelDownscaleRefUV);
    boxFilter(inY);
    patchVariance(inY);
    imageDiff(inY, inU, inV, refY, refU, refV);
    logLikelihood(out, (apuEnabled && collectStats) ? 1 : 0);

    // The dumps below read what the kernels wrote, so they need the task finished.
    const bool dumping = traceOn(TRACE_IMS);
    CmInstance::getInstance()->queueTask(wait || dumping, task);
    firstRunDone = true;
    timer.stop();

    if (dumping) {
        dumpSimilarityFrame(std::to_string(realizeCount), params, inY, inU, inV, refY, refU, refV, out);
    }
    realizeCount += 1;
}

/// \brief Folds the last histogram-index map into the unit and adapts the working
/// parameters; nothing happens while adaptation is off. Call only after the task
/// of the realization that collected the map has completed.
void DsIms2::updateAPU() {
    if (!apuEnabled) {
        return;
    }
    logDebug("Update IMS adaptive params from APU");
    foldHistogramIndexPlane(*apu, planes.histIdx);
    logApuHistogram(traceOn(TRACE_IMS), std::to_string(realizeCount), *apu);
    updateAPULLH();
    logDebug("Update IMS adaptive params done");
}

/// \brief Per class: value update towards the histogram peak (fast while out of
/// bounds), then the tail fit of d_slopes and d_top, which moves them by the
/// same step fraction; fitted tops are kept at 0 or above.
void DsIms2::updateAPULLH() {
    updateApuLlh(*apu, params.update_coeff, params.update_limit, std::span<int32_t>(d_ml, CLASSES),
                 std::span<int32_t>(d_slopes, CLASSES), std::span<int32_t>(d_top, CLASSES),
                 std::span<int32_t>(outofbounds, CLASSES), true);
}

/// \brief The flags may still be the caller's record values (a fit rewrites
/// them as 0 or 1), so they are summed wide and saturated, never overflowing.
/// \return the number of classes whose last estimate lay outside their histogram
int DsIms2::getOBSum() const {
    int64_t sum = 0;
    for (int i = 0; i < CLASSES; ++i) {
        sum += outofbounds[i];
    }
    return static_cast<int>(std::clamp<int64_t>(sum, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

/// \brief Empties the task so that the next realization adds the kernels again
/// and re-seeds the working parameters from the record.
void DsIms2::reset() {
    CmInstance::getInstance()->resetTask(task);
    firstRunDone = false;
}

/// \brief Logs the record's adaptation settings and the working parameter arrays (trace bit debug/param).
void DsIms2::printParams() {
    if (!traceOn(TRACE_DEBUG)) {
        return;
    }
    std::string text = "--------------zel5_ims_1_0_t--------------\n";
    text += " update_limit = " + std::to_string(params.update_limit) + "\n";
    text += " update_coeff = " + std::to_string(params.update_coeff) + "\n";
    text += arrayLine(" d_ml = [", d_ml);
    text += arrayLine(" d_slopes = [", d_slopes);
    text += arrayLine(" d_top = [", d_top);
    text += arrayLine(" outofbounds = [", outofbounds);
    Logger::getLogger()->LogMsg(1, text);
}

void DsIms2::destroyKernels() {
    zel5::destroyKernels({&kernelDownscaleCurY, &kernelDownscaleRefY, &kernelDownscaleCurUV, &kernelDownscaleRefUV,
                          &kernelBoxFilter, &kernelPatchVariance, &kernelImageDiff, &kernelLogLikelihood});
}

void DsIms2::destroyThreadSpace() {
    destroyThreadSpaces({&spaceDownscaleY, &spaceDownscaleUV, &spaceBoxFilter, &spacePatchVariance, &spaceImageDiff,
                         &spaceLogLikelihood});
}

/// \brief Luma 4x downscale of an NV12 frame into y; arguments first, then (first run) the kernel joins the task.
void DsIms2::downScaleNV12Y(CmSurface2DUP*& frame, Buffer<unsigned char>& y, CmKernel*& kernel) {
    SurfaceIndex* frameIndex = nullptr;
    CM_CHK(frame->GetIndex(frameIndex));
    const KernelArgList args{surfaceArg(frameIndex), surfaceArg(y)};
    CmInstance* runtime = CmInstance::getInstance();
    runtime->updateKernelArg(kernel, args, spaceDownscaleY);
    if (!firstRunDone) {
        runtime->queueKernel(kernel, task);
    }
}

/// \brief Chroma 4x downscale of an NV12 frame into planar u and v.
void DsIms2::downScaleNV12UV(CmSurface2DUP*& frame, Buffer<unsigned char>& u, Buffer<unsigned char>& v,
                             CmKernel*& kernel) {
    SurfaceIndex* frameIndex = nullptr;
    CM_CHK(frame->GetIndex(frameIndex));
    const KernelArgList args{surfaceArg(frameIndex), surfaceArg(u), surfaceArg(v)};
    CmInstance* runtime = CmInstance::getInstance();
    runtime->updateKernelArg(kernel, args, spaceDownscaleUV);
    if (!firstRunDone) {
        runtime->queueKernel(kernel, task);
    }
}

/// \brief Half the 3 x 3 sum of the downscaled luma; (first run) the kernel joins the task, then its arguments.
void DsIms2::boxFilter(const Buffer<unsigned char>& y) {
    if (!firstRunDone) {
        CmInstance::getInstance()->queueKernel(kernelBoxFilter, task);
    }
    setBoxFilterArgs(kernelBoxFilter, spaceBoxFilter, y, planes);
}

/// \brief 3 x 3 absolute deviation of the downscaled luma from its box mean.
void DsIms2::patchVariance(const Buffer<unsigned char>& y) {
    if (!firstRunDone) {
        CmInstance::getInstance()->queueKernel(kernelPatchVariance, task);
    }
    setPatchVarianceArgs(kernelPatchVariance, spacePatchVariance, y, planes);
}

/// \brief Colour difference between the downscaled current and reference planes.
void DsIms2::imageDiff(const Buffer<unsigned char>& curY, const Buffer<unsigned char>& curU,
                       const Buffer<unsigned char>& curV, const Buffer<unsigned char>& rY,
                       const Buffer<unsigned char>& rU, const Buffer<unsigned char>& rV) {
    if (!firstRunDone) {
        CmInstance::getInstance()->queueKernel(kernelImageDiff, task);
    }
    setImageDiffArgs(kernelImageDiff, spaceImageDiff, curY, curU, curV, rY, rU, rV, planes);
}

/// \brief Similarity map from box, deviation and difference, with the per-class
/// tables, the unit's bin geometry and (collectStats 1) the histogram-index map.
void DsIms2::logLikelihood(Buffer<unsigned short>& out, int collectStats) {
    if (!firstRunDone) {
        CmInstance::getInstance()->queueKernel(kernelLogLikelihood, task);
    }
    setLogLikelihoodArgs(kernelLogLikelihood, spaceLogLikelihood, planes, out, d_ml, d_slopes, d_top, *apu,
                         collectStats);
}

} // namespace zel5
