#include "src/pipelines/legacy/IMS.h"

#include "src/diagnostics/Logger.h"
#include "src/diagnostics/Timer.h"
#include "src/runtime/CmInstance.h"
#include "src/pipelines/default/DsIms2.h"
#include "src/similarity/LlhFit.h"
#include "src/similarity/SimilarityLaunch.h"
#include "src/stagekit/RuntimeHandles.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>

namespace zel5 {

namespace {

/// True when every plane has a surface the kernels can be given.
bool allSurfaces(std::initializer_list<SurfaceIndex*> indices) {
    return std::all_of(indices.begin(), indices.end(), [](const SurfaceIndex* i) { return i != nullptr; });
}

void appendLine(std::string& text, const std::string& label, int32_t value) {
    text += label;
    text += std::to_string(value);
    text += '\n';
}

void appendArray(std::string& text, const char* name, const int32_t (&values)[16]) {
    for (int i = 0; i < 16; ++i)
        appendLine(text, std::string(" ") + name + "[" + std::to_string(i) + "] = ", values[i]);
}

} // namespace

/// \brief Creates the four similarity kernels and the task "IMS"; record defaults and a 16-class unit.
IMS::IMS() {
    CmInstance* rt = CmInstance::getInstance();
    boxFilterKernel = rt->createKernel("ims_boxfilter");
    patchVarianceKernel = rt->createKernel("ims_patchvariance");
    imageDiffKernel = rt->createKernel("ims_imagediff");
    logLikelihoodKernel = rt->createKernel("ims_loglikelihood");
    rt->createTask("IMS", task);

    applyImsDefaults(params);
    std::copy(std::begin(params.d_ml), std::end(params.d_ml), d_ml);
    std::copy(std::begin(params.d_slopes), std::end(params.d_slopes), d_slopes);
    std::copy(std::begin(params.d_top), std::end(params.d_top), d_top);

    apuParams = SIMILARITY_APU_PARAMS;
    apu = std::make_unique<CAdaptiveParameterUnit>(16, apuParams);
}

/// \brief Releases kernels and thread spaces and empties the task, which would
/// otherwise keep the destroyed kernels; the planes and the unit go with the members.
IMS::~IMS() {
    destroyKernels();
    destroyThreadSpace();
    if (task != nullptr)
        CmInstance::getInstance()->resetTask(task);
}

/// \brief Copies the record (when given) and, on a size change, reallocates the
/// four 16-bit planes and the four thread spaces.
/// A size of 0 or less leaves the stage without planes: realize then refuses.
/// \param frameWidth frame width (the planes given to realize are of its quarter size)
/// \param frameHeight frame height
/// \param p caller's record, or null to keep the current one
void IMS::setParams(int frameWidth, int frameHeight, const zel5_ims_1_0_t* p) {
    if (p != nullptr)
        std::memcpy(&params, p, sizeof(params));
    if (frameWidth == width && frameHeight == height)
        return;
    width = frameWidth;
    height = frameHeight;

    destroyThreadSpace();
    planes = SimilarityPlanes{};
    if (width <= 0 || height <= 0) {
        Logger::getLogger()->LogMsg(1, "IMS: frame size " + std::to_string(width) + "x" + std::to_string(height) +
                                           " refused, the similarity stage stays idle");
        return;
    }

    // The grid and thread spaces of the default pipeline's similarity stage.
    const DsIms2::Geometry geo = DsIms2::geometry(width, height);
    planes.allocate(geo.w4, geo.h4, traceOn(TRACE_IMS));

    createSpace(geo.boxFilter, boxFilterSpace);
    createSpace(geo.patchVariance, patchVarianceSpace);
    createSpace(geo.imageDiff, imageDiffSpace);
    createSpace(geo.logLikelihood, logLikelihoodSpace);
}

/// \brief One similarity map from downscaled current and reference planes.
///
/// The working parameters are copied from the record on every call. With adapt
/// set, the unit's values follow d_ml and its histograms are emptied before the
/// kernels run; afterwards the histogram-index map is folded into the unit and
/// every class refitted. The host reads that map (and, with the ims bit, the
/// dumped planes) right after the submission, so the submission waits in those
/// cases whatever wait says.
/// A stage without planes or thread spaces, or given a plane without a surface,
/// logs the refusal and queues nothing.
/// \param adapt non-zero collects and applies the statistics; also the kernel's stats flag
/// \param wait wait for the task to complete
void IMS::realize(const Buffer<unsigned char>& inY, const Buffer<unsigned char>& inU, const Buffer<unsigned char>& inV,
                  const Buffer<unsigned char>& refY, const Buffer<unsigned char>& refU,
                  const Buffer<unsigned char>& refV, Buffer<unsigned short>& out, int adapt, bool wait) {
    printParams();
    Timer timer("IMSRealize");

    const bool ready =
        task != nullptr && boxFilterKernel != nullptr && patchVarianceKernel != nullptr && imageDiffKernel != nullptr &&
        logLikelihoodKernel != nullptr && boxFilterSpace != nullptr && patchVarianceSpace != nullptr &&
        imageDiffSpace != nullptr && logLikelihoodSpace != nullptr &&
        allSurfaces({planes.box.surface_idx(), planes.var.surface_idx(), planes.diff.surface_idx(),
                     planes.histIdx.surface_idx(), inY.surface_idx(), inU.surface_idx(), inV.surface_idx(),
                     refY.surface_idx(), refU.surface_idx(), refV.surface_idx(), out.surface_idx()});
    if (!ready) {
        Logger::getLogger()->LogMsg(1, "IMS: realize skipped, the stage has no size set, a runtime object is "
                                       "missing or a plane has no surface");
        return;
    }

    copyImsWorking(params, d_ml, d_slopes, d_top, outofbounds);

    if (adapt != 0) {
        apu->setValues(d_ml);
        apu->initHistograms();
    }

    boxFilter(inY);
    patchVariance(inY);
    imageDiff(inY, inU, inV, refY, refU, refV);
    logLikelihood(out, adapt);

    firstRunDone = true;
    const bool dumps = traceOn(TRACE_IMS);
    CmInstance::getInstance()->queueTask(wait || adapt != 0 || dumps, task);

    const std::string n = std::to_string(realizeCount);
    if (adapt != 0) {
        foldHistogramIndexPlane(*apu, planes.histIdx);
        logApuHistogram(dumps, n, *apu);
        updateAPULLH();
    }

    timer.stop();
    if (dumps)
        dumpSimilarityFrame(n, params, inY, inU, inV, refY, refU, refV, out);
    realizeCount += 1;
}

/// \brief Moves every class's d_ml towards its histogram peak and refits d_slopes
/// and d_top from the histogram's tail. The fitted top is not clamped at 0 here.
void IMS::updateAPULLH() {
    updateApuLlh(*apu, params.update_coeff, params.update_limit, d_ml, d_slopes, d_top, outofbounds, false);
}

/// \brief With the debug/param bit, logs the record one value per line.
void IMS::printParams() {
    if (!traceOn(TRACE_DEBUG))
        return;
    std::string text = "--------------zel5_ims_1_0_t--------------\n";
    appendLine(text, " enable = ", params.enable);
    appendLine(text, " update_limit = ", params.update_limit);
    appendLine(text, " update_coeff = ", params.update_coeff);
    appendArray(text, "d_ml", params.d_ml);
    appendArray(text, "d_slopes", params.d_slopes);
    appendArray(text, "d_top", params.d_top);
    appendLine(text, " gpu_mode = ", params.gpu_mode);
    appendArray(text, "outofbounds", params.outofbounds);
    Logger::getLogger()->LogMsg(1, text);
}

/// \brief Empties the task (its kernels are removed) so that the next realize adds them again.
void IMS::reset() {
    if (task != nullptr)
        CmInstance::getInstance()->resetTask(task);
    firstRunDone = false;
}

void IMS::destroyKernels() {
    zel5::destroyKernels({&boxFilterKernel, &patchVarianceKernel, &imageDiffKernel, &logLikelihoodKernel});
}

void IMS::destroyThreadSpace() {
    destroyThreadSpaces({&boxFilterSpace, &patchVarianceSpace, &imageDiffSpace, &logLikelihoodSpace});
}

/// Adds kernel to the task on the first realization after construction or reset.
void IMS::addKernel(CmKernel*& kernel) {
    if (!firstRunDone)
        CmInstance::getInstance()->queueKernel(kernel, task);
}

void IMS::boxFilter(const Buffer<unsigned char>& y) {
    addKernel(boxFilterKernel);
    setBoxFilterArgs(boxFilterKernel, boxFilterSpace, y, planes);
}

void IMS::patchVariance(const Buffer<unsigned char>& y) {
    addKernel(patchVarianceKernel);
    setPatchVarianceArgs(patchVarianceKernel, patchVarianceSpace, y, planes);
}

void IMS::imageDiff(const Buffer<unsigned char>& curY, const Buffer<unsigned char>& curU,
                    const Buffer<unsigned char>& curV, const Buffer<unsigned char>& refY,
                    const Buffer<unsigned char>& refU, const Buffer<unsigned char>& refV) {
    addKernel(imageDiffKernel);
    setImageDiffArgs(imageDiffKernel, imageDiffSpace, curY, curU, curV, refY, refU, refV, planes);
}

/// \brief Log-likelihood with the working tables and the unit's bin geometry;
/// adapt is the stats flag (non-zero writes the histogram-index map).
void IMS::logLikelihood(Buffer<unsigned short>& out, int adapt) {
    addKernel(logLikelihoodKernel);
    setLogLikelihoodArgs(logLikelihoodKernel, logLikelihoodSpace, planes, out, d_ml, d_slopes, d_top, *apu, adapt);
}

} // namespace zel5
