#include "src/pipelines/legacy/BC.h"

#include "src/blendcontrol/ConfidencePlanes.h"
#include "src/diagnostics/Logger.h"
#include "src/diagnostics/Timer.h"
#include "src/stagekit/FrameSizeChange.h"
#include "src/stagekit/KernelArgEntries.h"
#include "src/stagekit/RuntimeHandles.h"
#include "src/stagekit/SimilarityGrid.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

namespace zel5 {

namespace {

/// Record defaults until the caller's first record arrives.
constexpr int32_t DEFAULT_COEFFS[3] = {770, 451, 374};
constexpr int32_t DEFAULT_TUNE_SENSITIVITY = 67;

/// Neighbourhood size of each aggregation level and its box filter's output shift: the
/// sums are divided by 8 (3 x 3) and 64 (9 x 9), the powers of two just below the
/// neighbourhood sizes, so full confidence (256) stays at or above 256 after the box.
constexpr int AGGREGATION_SIZES[3] = {1, 3, 9};
constexpr int AGGREGATION_SHIFTS[3] = {0, 3, 6};
/// Output bits of the aggregation box filters, the minimum and the maximum filter.
constexpr int CONF_BITS = 9;
/// The 5 x 5 box of the level-0 plane keeps its full sum: ceil(log2(25)) + 9 bits, no shift.
constexpr int HOLE_BOX_BITS = 14;
/// The 3 x 3 box of the 0/1 flag plane: a count of flagged neighbours, unshifted, clamped to 7.
constexpr int FLAG_BOX_BITS = 3;

constexpr unsigned ceilDiv(int a, int b) { return static_cast<unsigned>((a + b - 1) / b); }

} // namespace

/// \brief Grid size and the ten thread spaces for a width x height frame.
BC::Geometry BC::geometry(int width, int height) {
    Geometry g{};
    g.w = similarityGridSide(width);
    g.h = similarityGridSide(height);
    g.imsNormalize = {ceilDiv(g.w, 16), ceilDiv(g.h, 8)};
    g.boxFilter3x3 = {ceilDiv(g.w, 8), ceilDiv(g.h, 6)};
    g.boxFilter9x9 = {ceilDiv(g.w, 8), ceilDiv(g.h, 8)};
    g.multClamp = {ceilDiv(g.w, 16), ceilDiv(g.h, 8)};
    g.boxFilter5x5 = {ceilDiv(g.w, 8), ceilDiv(g.h, 4)};
    g.removeHoles = {ceilDiv(g.w, 16), ceilDiv(g.h, 8)};
    g.minFilter7x7 = {ceilDiv(g.w, 8), ceilDiv(g.h, 2)};
    g.maxFilter3x3 = {ceilDiv(g.w, 8), ceilDiv(g.h, 6)};
    g.statCollect = {ceilDiv(g.w, 8), ceilDiv(g.h, 8)};
    g.recSim = {ceilDiv(g.w, 16), ceilDiv(g.h, 8)};
    return g;
}

/// \brief Creates the thirteen kernels and the task "BC" and writes the record defaults.
BC::BC() {
    CmInstance* runtime = CmInstance::getInstance();
    kernelImsNormalize = runtime->createKernel("bc_imsNormalize");
    kernelBoxFilter3x3 = runtime->createKernel("bc_boxfilter3x3");
    kernelBoxFilter9x9 = runtime->createKernel("bc_boxfilter9x9");
    kernelBoxFilter5x5 = runtime->createKernel("bc_boxfilter5x5");
    kernelRemoveHoles = runtime->createKernel("bc_removeholes");
    kernelMinFilter = runtime->createKernel("bc_minfilter7x7");
    kernelMaxFilter = runtime->createKernel("bc_maxfilter3x3");
    kernelStatCollect = runtime->createKernel("bc_statcollect");
    kernelRecSim = runtime->createKernel("bc_recsim");
    for (CmKernel*& kernel : kernelMultClamp) {
        kernel = runtime->createKernel("bc_multClamp");
    }
    kernelStatBoxFilter = runtime->createKernel("bc_boxfilter3x3");
    runtime->createTask("BC", task);
    firstRunDone = false;

    params.is_first_frame = 1;
    std::copy(std::begin(DEFAULT_COEFFS), std::end(DEFAULT_COEFFS), params.coeffs);
    params.tune_sensitivity = DEFAULT_TUNE_SENSITIVITY;
}

/// \brief Destroys the kernels and the thread spaces; the buffers go with the members.
BC::~BC() {
    destroyKernels({&kernelImsNormalize, &kernelBoxFilter3x3, &kernelBoxFilter9x9, &kernelBoxFilter5x5,
                    &kernelRemoveHoles, &kernelMinFilter, &kernelMaxFilter, &kernelStatCollect, &kernelRecSim,
                    &kernelMultClamp[0], &kernelMultClamp[1], &kernelMultClamp[2], &kernelStatBoxFilter});
    destroyThreadSpace();
    // The task outlives the stage in the runtime instance: empty it so that it holds no destroyed kernel.
    if (task != nullptr) {
        CmInstance::getInstance()->resetTask(task);
    }
}

/// \brief Copies the record (when given); on a size change reallocates the grid planes and thread spaces.
/// \param p caller's record, or null to keep the last copy
void BC::setParams(int newWidth, int newHeight, const zel5_bc_1_0_t* p) {
    if (p != nullptr) {
        std::memcpy(&params, p, sizeof(params));
    }
    recordGiven = p != nullptr;
    if (!takeNewFrameSize("BC", newWidth, newHeight, width, height)) {
        return;
    }
    geo = geometry(width, height);
    const int w = geo.w;
    const int h = geo.h;

    const bool host = traceOn(TRACE_BC);
    planes.allocate(w, h, host);

    destroyThreadSpace();
    createSpace(geo.imsNormalize, spaceImsNormalize);
    createSpace(geo.boxFilter3x3, spaceBoxFilter3x3);
    createSpace(geo.boxFilter9x9, spaceBoxFilter9x9);
    createSpace(geo.multClamp, spaceMultClamp);
    createSpace(geo.boxFilter5x5, spaceBoxFilter5x5);
    createSpace(geo.removeHoles, spaceRemoveHoles);
    createSpace(geo.minFilter7x7, spaceMinFilter);
    createSpace(geo.maxFilter3x3, spaceMaxFilter);
    createSpace(geo.statCollect, spaceStatCollect);
    createSpace(geo.recSim, spaceRecSim);
}

/// \brief Logs the caller's record, with its (not the stage's) coefficients (trace bit debug/param).
void BC::printParams() {
    if (!traceOn(TRACE_DEBUG)) {
        return;
    }
    std::string text = "--------------zel5_bc_1_0_t--------------\n";
    text += " enable = " + std::to_string(params.enable) + "\n";
    text += " is_first_frame = " + std::to_string(params.is_first_frame) + "\n";
    text += " do_update = " + std::to_string(params.do_update) + "\n";
    for (int i = 0; i < 3; ++i) {
        text += " coeffs[" + std::to_string(i) + "] = " + std::to_string(params.coeffs[i]) + "\n";
    }
    text += " gpu_mode = " + std::to_string(params.gpu_mode) + "\n";
    text += " tune_sensitivity = " + std::to_string(params.tune_sensitivity) + "\n";
    Logger::getLogger()->LogMsg(1, text);
}

/// \brief True when the stage has its planes and task and every caller plane has storage.
bool BC::haveSurfaces(const Buffer<unsigned short>& ims, const Buffer<unsigned char>& recIn,
                      const Buffer<unsigned char>& recOut, const Buffer<unsigned short>& alignConf) const {
    if (width == 0 || task == nullptr) {
        return false;
    }
    for (const SurfaceIndex* idx :
         {ims.surface_idx(), alignConf.surface_idx(), planes.normIMS.surface_idx(), planes.aggIMS[1].surface_idx(),
          planes.aggIMS[2].surface_idx(), planes.clampedIMS[0].surface_idx(), planes.clampedIMS[1].surface_idx(),
          planes.clampedIMS[2].surface_idx(), planes.boxedIMS.surface_idx(), planes.minConf.surface_idx(),
          planes.auxIMS.surface_idx(), planes.auxIMSBoxed.surface_idx(), planes.binPlanes[0].surface_idx(),
          planes.binPlanes[1].surface_idx(), planes.binPlanes[2].surface_idx()}) {
        if (idx == nullptr) {
            return false;
        }
    }
    return recIn.surface_idx() != nullptr && recOut.surface_idx() != nullptr;
}

/// \brief One frame of blend control: queues the chain (added to the task on the first
/// realization after construction or reset), runs the host statistics pass when asked
/// and submits the task once.
/// \param ims similarity map (W x H)
/// \param recIn recursive similarity of the previous frame (W x H)
/// \param recOut receives the updated recursive similarity (W x H)
/// \param alignConf receives the alignment confidence (W x H)
/// \param collectStats non-zero adds the statistics kernels and adapts the coefficients
/// \param wait wait for the task (dumps of the bc trace bit always wait)
void BC::realize(const Buffer<unsigned short>& ims, const Buffer<unsigned char>& recIn, Buffer<unsigned char>& recOut,
                 Buffer<unsigned short>& alignConf, int collectStats, bool wait) {
    printParams();
    Timer timer("BCRealize");
    if (!haveSurfaces(ims, recIn, recOut, alignConf)) {
        Logger::getLogger()->LogMsg(1, "BC: no frame size or surface set; blend control skipped");
        return;
    }
    // A record given for this frame says through is_first_frame whether a sequence
    // starts. Without one the last copy's flag is stale: left at 1 it would restart
    // the recursion on every frame, so the copy starts a sequence only on the first
    // realization after construction or a reset (the pipeline's sequence start).
    const bool starts = recordGiven ? params.is_first_frame != 0 : sequenceStartPending;
    sequenceStartPending = false;
    if (starts) {
        std::copy(std::begin(params.coeffs), std::end(params.coeffs), coeffs);
        firstFrameFlag = params.is_first_frame != 0 ? params.is_first_frame : 1;
    } else {
        firstFrameFlag = 0;
    }
    if (collectStats != 0) {
        histTotal = 0;
        m_IMSsmth_histograms = {};
    }

    imsNormalize(ims);
    for (int d = 0; d < 3; ++d) {
        switch (AGGREGATION_SIZES[d]) {
        case 1: break; // planes.aggIMS[0] is planes.normIMS
        case 3: boxFilter3x3(planes.normIMS, planes.aggIMS[d], CONF_BITS, AGGREGATION_SHIFTS[d]); break;
        case 9: boxFilter9x9(planes.normIMS, planes.aggIMS[d], CONF_BITS, AGGREGATION_SHIFTS[d]); break;
        default:
            Logger::getLogger()->LogMsg(1, "BC: unexpected aggregation value" + std::to_string(AGGREGATION_SIZES[d]));
            break;
        }
    }
    for (int level = 0; level < 3; ++level) {
        multClamp(level);
    }
    boxFilter5x5(planes.clampedIMS[0], planes.boxedIMS, HOLE_BOX_BITS, 0);
    removeHoles(alignConf);
    minFilter7x7(alignConf, planes.minConf, CONF_BITS);
    maxFilter5x5(planes.minConf, alignConf, CONF_BITS);

    if (collectStats != 0) {
        const int32_t bits = FLAG_BOX_BITS;
        const int32_t shift = 0;
        addKernel(kernelStatBoxFilter,
                  {surfaceArg(planes.auxIMS), surfaceArg(planes.auxIMSBoxed), intArg(bits), intArg(shift)},
                  spaceBoxFilter3x3);
        statCollect();
        // Runs before this frame's task is submitted: it counts the bins the last
        // submission with statistics left (none before the first: the planes hold -1).
        foldBinPlanes();
    }
    updateRecSim(recIn, alignConf, recOut);
    if (collectStats != 0) {
        bcUpdateCoeffs(coeffs, m_IMSsmth_histograms, histTotal, params.do_update);
    }
    firstRunDone = true;

    const bool dumping = traceOn(TRACE_BC);
    CmInstance::getInstance()->queueTask(wait || dumping, task);
    timer.stop();

    if (dumping) {
        const std::string n = std::to_string(realizeCount);
        const bool text = traceOn(TRACE_TXT);
        Logger::getLogger()->LogArray(1, reinterpret_cast<char*>(&params), sizeof(params), n + "_BC_palParam", false);
        ims.dump(text, n + "_BC_m_inImg_mismatch_score_0");
        recIn.dump(text, n + "_BC_m_inImg_aligned_rec_sim_1");
        recOut.dump(text, n + "_BC_m_outImg_rec_sim_updated_0");
        alignConf.dump(text, n + "_BC_m_outImg_alignment_confidence_2");
    }
    realizeCount += 1;
}

/// \brief Counts the three bin planes into the histograms (plane 0 also into histTotal) and logs them.
void BC::foldBinPlanes() { planes.foldBins(m_IMSsmth_histograms, histTotal, realizeCount, traceOn(TRACE_BC)); }

/// \brief Empties the task so that the next realization adds its kernels again.
void BC::reset() {
    if (task != nullptr) {
        CmInstance::getInstance()->resetTask(task);
    }
    firstRunDone = false;
    sequenceStartPending = true;
}

/// \brief Destroys each of the ten thread spaces that exists and clears its handle.
void BC::destroyThreadSpace() {
    destroyThreadSpaces({&spaceImsNormalize, &spaceBoxFilter3x3, &spaceBoxFilter9x9, &spaceMultClamp,
                         &spaceBoxFilter5x5, &spaceRemoveHoles, &spaceMinFilter, &spaceMaxFilter, &spaceStatCollect,
                         &spaceRecSim});
}

/// Sets the arguments and thread space; adds the kernel to the task only on the
/// first realization after construction or reset.
void BC::addKernel(CmKernel*& kernel, const KernelArgList& args, CmThreadSpace*& space) {
    setArgsAndAddToTask(kernel, args, space, task, !firstRunDone && kernel != nullptr);
}

/// \brief Normalised similarity (also aggregation level 0) and the flag plane of the statistics.
void BC::imsNormalize(const Buffer<unsigned short>& ims) {
    addKernel(kernelImsNormalize,
              {surfaceArg(ims), surfaceArg(planes.normIMS), surfaceArg(planes.auxIMS), intArg(params.tune_sensitivity)},
              spaceImsNormalize);
}

/// \brief 3 x 3 box sum, rounded right shift by b, clamped to a bits.
void BC::boxFilter3x3(const Buffer<unsigned short>& src, const Buffer<unsigned short>& dst, int a, int b) {
    const int32_t bits = a;
    const int32_t shift = b;
    addKernel(kernelBoxFilter3x3, {surfaceArg(src), surfaceArg(dst), intArg(bits), intArg(shift)}, spaceBoxFilter3x3);
}

/// \brief 5 x 5 box sum, rounded right shift by b, clamped to a bits.
void BC::boxFilter5x5(const Buffer<unsigned short>& src, const Buffer<unsigned short>& dst, int a, int b) {
    const int32_t bits = a;
    const int32_t shift = b;
    addKernel(kernelBoxFilter5x5, {surfaceArg(src), surfaceArg(dst), intArg(bits), intArg(shift)}, spaceBoxFilter5x5);
}

/// \brief 9 x 9 box sum, rounded right shift by b, clamped to a bits.
void BC::boxFilter9x9(const Buffer<unsigned short>& src, const Buffer<unsigned short>& dst, int a, int b) {
    const int32_t bits = a;
    const int32_t shift = b;
    addKernel(kernelBoxFilter9x9, {surfaceArg(src), surfaceArg(dst), intArg(bits), intArg(shift)}, spaceBoxFilter9x9);
}

/// \brief Multiply-and-clamp of aggregation level 0, 1 or 2 with its stage coefficient (256 = 1.0).
void BC::multClamp(int level) {
    if (level < 0 || level > 2) {
        return;
    }
    addKernel(kernelMultClamp[level],
              {surfaceArg(planes.aggIMS[level]), surfaceArg(planes.clampedIMS[level]), intArg(coeffs[level])},
              spaceMultClamp);
}

/// \brief Hole filling from the 5 x 5 box and the product of the three clamped levels into out.
void BC::removeHoles(const Buffer<unsigned short>& out) {
    addKernel(kernelRemoveHoles, {surfaceArrayArg(planes.clampedIMSIdx), surfaceArg(planes.boxedIMS), surfaceArg(out)},
              spaceRemoveHoles);
}

/// \brief 7 x 7 minimum, clamped to a bits.
void BC::minFilter7x7(const Buffer<unsigned short>& src, const Buffer<unsigned short>& dst, int a) {
    const int32_t bits = a;
    addKernel(kernelMinFilter, {surfaceArg(src), surfaceArg(dst), intArg(bits)}, spaceMinFilter);
}

/// \brief The 3 x 3 maximum (the kernel bc_maxfilter3x3; a is passed on and not used).
void BC::maxFilter5x5(const Buffer<unsigned short>& src, const Buffer<unsigned short>& dst, int a) {
    const int32_t bits = a;
    addKernel(kernelMaxFilter, {surfaceArg(src), surfaceArg(dst), intArg(bits)}, spaceMaxFilter);
}

/// \brief Per-pixel histogram bins of the three aggregation levels into the bin planes.
/// The kernel writes only with its update flag set; it is queued only when statistics are asked for.
void BC::statCollect() {
    const int32_t update = 1;
    addKernel(kernelStatCollect,
              {surfaceArg(planes.auxIMS), surfaceArg(planes.auxIMSBoxed), surfaceArrayArg(planes.aggIMSIdx),
               surfaceArrayArg(planes.binPlaneIdx), intArg(update)},
              spaceStatCollect);
}

/// \brief Recursive-similarity update from the alignment confidence (restarted at 8 on a first frame).
void BC::updateRecSim(const Buffer<unsigned char>& recIn, const Buffer<unsigned short>& conf,
                      const Buffer<unsigned char>& recOut) {
    addKernel(kernelRecSim, {surfaceArg(recIn), surfaceArg(conf), surfaceArg(recOut), intArg(firstFrameFlag)},
              spaceRecSim);
}

} // namespace zel5
