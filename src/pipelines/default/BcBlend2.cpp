#include "src/pipelines/default/BcBlend2.h"

#include "src/blendcontrol/ConfidencePlanes.h"
#include "src/diagnostics/Logger.h"
#include "src/diagnostics/Timer.h"
#include "src/runtime/CmInstance.h"
#include "src/runtime/CmStatus.h"
#include "src/stagekit/FrameSizeChange.h"
#include "src/stagekit/KernelArgEntries.h"
#include "src/stagekit/RuntimeHandles.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>
#include <string>

namespace zel5 {

namespace {

constexpr unsigned ceilDiv(int a, int b) { return static_cast<unsigned>((a + b - 1) / b); }

/// Aggregation size of each level and the shift of its box filter.
constexpr int AGGREGATION_SIZE[3] = {1, 3, 9};
constexpr int AGGREGATION_SHIFT[3] = {0, 3, 6};
/// Bits of a confidence value (256 = 1.0): box, minimum and maximum outputs are clamped to 2^9 - 1.
constexpr int CONFIDENCE_BITS = 9;
/// Rows of the alignment-confidence plane one thread of the column average sums.
constexpr int AC_MEAN_ROWS = 8;
/// Output mode of resize (luma and interleaved chroma) and its pixel-centre sampling.
constexpr int RESIZE_MODE_NV12 = 3;
constexpr int RESIZE_HALF_PIXEL = 1;

void logAlways(const std::string& text) { Logger::getLogger()->LogMsg(1, text); }
void logDebug(const std::string& text) { Logger::getLogger()->LogMsg(traceOn(TRACE_DEBUG), text); }

/// ceil(log2(v)) in double precision, for the bit widths of the box sums.
int ceilLog2(double v) { return static_cast<int>(std::ceil(std::log2(v))); }

/// The runtime index of an NV12 surface, null (after a logged status) when it has none.
SurfaceIndex* surfaceIndex(CmSurface2DUP* surface) {
    SurfaceIndex* index = nullptr;
    if (surface != nullptr) {
        CM_CHK(surface->GetIndex(index));
    }
    return index;
}

/// Destroys the cached sampler views of frames and empties the cache.
void releaseSamplerSurfaces(std::map<CmSurface2DUP*, SurfaceIndex*>& samplerSurfaces) {
    CmInstance* runtime = CmInstance::getInstance();
    for (auto& [surface, index] : samplerSurfaces) {
        runtime->destroySampler2DSurface(index);
    }
    samplerSurfaces.clear();
}

} // namespace

/// \brief Plane sizes and the fourteen fixed thread spaces of a width x height frame.
BcBlend2::Geometry BcBlend2::geometry(int width, int height) {
    Geometry g{};
    g.w = 2 * static_cast<int>(ceilDiv(width, 8));
    g.h = 2 * static_cast<int>(ceilDiv(height, 8));
    g.w2 = 2 * g.w;
    g.h2 = 2 * g.h;
    g.imsNormalize = {ceilDiv(g.w, 16), ceilDiv(g.h, 8)};
    g.boxFilter3x3 = {ceilDiv(g.w, 8), ceilDiv(g.h, 6)};
    g.boxFilter9x9 = {ceilDiv(g.w, 8), ceilDiv(g.h, 8)};
    g.boxFilter5x5 = {ceilDiv(g.w, 8), ceilDiv(g.h, 4)};
    g.minFilter7x7 = {ceilDiv(g.w, 8), ceilDiv(g.h, 2)};
    g.maxFilter3x3 = {ceilDiv(g.w, 8), ceilDiv(g.h, 6)};
    g.statCollect = {ceilDiv(g.w, 8), ceilDiv(g.h, 8)};
    g.acMeanCol = {1, ceilDiv(g.h, AC_MEAN_ROWS)};
    g.acMeanRow = {1, 1};
    g.upscale = {ceilDiv(g.w2, 16), ceilDiv(g.h2, 16)};
    g.blendY = {ceilDiv(width, 8), ceilDiv(height, 8)};
    g.blendUV = {ceilDiv(width / 2, 8), ceilDiv(height / 2, 8)};
    return g;
}

/// \brief Thread space of resize: 8 x 2 output pixels per thread.
/// \return false (extent untouched) when the factor's output or input size is not positive
bool BcBlend2::resizeExtent(const scale_factor_t& factor, Extent& extent) {
    if (factor.out_width <= 0 || factor.out_height <= 0 || factor.in_width <= 0 || factor.in_height <= 0) {
        return false;
    }
    extent = {ceilDiv(factor.out_width, 8), ceilDiv(factor.out_height, 2)};
    return true;
}

/// \brief Creates the fifteen kernels, the bilinear sampler and the task "BC_BLEND"<id>,
/// and writes the records' defaults.
/// \param id distinguishes this stage's task from those of other pipelines
BcBlend2::BcBlend2(int id) {
    CmInstance* runtime = CmInstance::getInstance();
    kernelImsNormalize = runtime->createKernel("bc_imsNormalize_multclamp0");
    kernelBoxFilter3x3 = runtime->createKernel("bc_boxfilter3x3");
    kernelBoxFilter3x3MultClamp = runtime->createKernel("bc_boxfilter3x3_multclamp1");
    kernelBoxFilter9x9MultClamp = runtime->createKernel("bc_boxfilter9x9_multclamp2");
    kernelBoxFilter5x5 = runtime->createKernel("bc_boxfilter5x5_removeHoles");
    kernelMinFilter = runtime->createKernel("bc_minfilter7x7");
    kernelMaxFilter = runtime->createKernel("bc_maxfilter3x3_recsim");
    kernelStatCollect = runtime->createKernel("bc_statcollect");
    kernelAcMeanCol = runtime->createKernel("channel_average_col");
    kernelAcMeanRow = runtime->createKernel("channel_average_row");

    bcParams.is_first_frame = 1;
    bcParams.coeffs[0] = 770;
    bcParams.coeffs[1] = 451;
    bcParams.coeffs[2] = 374;
    bcParams.tune_sensitivity = 67;

    kernelUpscale = runtime->createKernel("upscaleRS_2x");
    kernelWeights = runtime->createKernel("calc_blend_weights");
    kernelBlendY = runtime->createKernel("blend_channel_y");
    kernelBlendUV = runtime->createKernel("blend_NV12UV");
    kernelResize = runtime->createKernel("resize");
    CM_CHK(runtime->createBilinearSampler(sampler, samplerIndex));

    blendParams.max_recursive_similarity = 10;

    runtime->createTask("BC_BLEND" + std::to_string(id), task);
    firstRunDone = false;
}

/// \brief Releases kernels, sampler, sampler surface indices and thread spaces; the
/// buffers go with the members and the task stays with the runtime instance.
BcBlend2::~BcBlend2() {
    destroyKernels({&kernelImsNormalize, &kernelBoxFilter3x3, &kernelBoxFilter3x3MultClamp,
                    &kernelBoxFilter9x9MultClamp, &kernelBoxFilter5x5, &kernelMinFilter, &kernelMaxFilter,
                    &kernelStatCollect, &kernelAcMeanCol, &kernelAcMeanRow, &kernelUpscale, &kernelWeights,
                    &kernelBlendY, &kernelBlendUV, &kernelResize});
    if (sampler != nullptr) {
        CmInstance::getInstance()->destroyBilinearSampler(sampler);
        sampler = nullptr;
        samplerIndex = nullptr;
    }
    releaseSamplerSurfaces(samplerSurfaces);
    destroyThreadSpace();
}

/// \brief Copies the records (when given); on a frame-size change reallocates the
/// planes and thread spaces.
/// \param bc blend-control record, or null to keep the last copy
/// \param blend blend record, or null to keep the last copy
/// \param factor scaled-output geometry for the resize thread space, or null for none
void BcBlend2::setParams(int newWidth, int newHeight, const zel5_bc_1_0_t* bc, const zel5_blend_1_0_t* blend,
                         scale_factor_t* factor) {
    if (bc != nullptr) {
        std::memcpy(&bcParams, bc, sizeof(bcParams));
    }
    bcRecordGiven = bc != nullptr;
    if (blend != nullptr) {
        std::memcpy(&blendParams, blend, sizeof(blendParams));
    }
    if (!takeNewFrameSize("BcBlend2", newWidth, newHeight, width, height)) {
        return;
    }
    geo = geometry(width, height);
    // Frames of the new size are new surfaces: the old ones may be gone and a new
    // surface may reuse an old address, so cached sampler views must not outlive them.
    releaseSamplerSurfaces(samplerSurfaces);
    const int w = geo.w;
    const int h = geo.h;

    const bool bcHost = traceOn(TRACE_BC);
    planes.allocate(w, h, bcHost);
    alignConf = Buffer<unsigned short>(w, h, bcHost);
    acColMean = Buffer<unsigned short>(w, h, bcHost);
    acMean = Buffer<unsigned short>(w, h, true);

    destroyThreadSpace();
    createSpace(geo.imsNormalize, spaceImsNormalize);
    createSpace(geo.boxFilter3x3, spaceBoxFilter3x3);
    createSpace(geo.boxFilter3x3, spaceBoxFilter3x3MultClamp);
    createSpace(geo.boxFilter9x9, spaceBoxFilter9x9MultClamp);
    createSpace(geo.boxFilter5x5, spaceBoxFilter5x5);
    createSpace(geo.minFilter7x7, spaceMinFilter);
    createSpace(geo.maxFilter3x3, spaceMaxFilter);
    createSpace(geo.statCollect, spaceStatCollect);
    createSpace(geo.acMeanCol, spaceAcMeanCol);
    createSpace(geo.acMeanRow, spaceAcMeanRow);

    const bool blendHost = traceOn(TRACE_BLEND);
    upRecSim = Buffer<unsigned char>(geo.w2, geo.h2, blendHost);
    weights = Buffer<unsigned short>(geo.w2, geo.h2, blendHost);
    weightLut = makeWeightLut();

    createSpace(geo.upscale, spaceUpscale);
    createSpace(geo.upscale, spaceWeights);
    createSpace(geo.blendUV, spaceBlendUV);
    createSpace(geo.blendY, spaceBlendY);
    if (factor != nullptr) {
        Extent extent{};
        if (resizeExtent(*factor, extent)) {
            createSpace(extent, spaceResize);
            resizeExtentNow = extent;
        } else {
            logAlways("BcBlend2: scale factor with a non-positive size; no scaled output for this frame size");
        }
    }
}

/// \brief Empties the task so that the next realization adds its kernels again.
void BcBlend2::reset() {
    if (task != nullptr) {
        CmInstance::getInstance()->resetTask(task);
    }
    firstRunDone = false;
    taskWithResize = false;
    sequenceStartPending = true;
}

/// \brief One frame: queues the blend-control chain and the blends into the task,
/// submits it once and applies the frame's AC mean to the next frame's motion level.
/// \param ims similarity map of the frame (W x H)
/// \param recIn previous recursive similarity; \param recOut receives the updated one
/// \param current, reference, output NV12 frames; the blend also writes the reference
/// \param wait true returns after the task has completed (the AC mean is read afterwards)
/// \param scaledOutput, factor optional resized copy of the output (both needed)
/// \param collectStats asks the statistics kernel for this frame's histogram bins
void BcBlend2::realize(const Buffer<unsigned short>& ims, const Buffer<unsigned char>& recIn,
                       Buffer<unsigned char>& recOut, CmSurface2DUP*& current, CmSurface2DUP*& reference,
                       CmSurface2DUP*& output, bool wait, CmSurface2DUP* scaledOutput, scale_factor_t* factor,
                       bool collectStats) {
    Timer timer("BcBlend2Realize");
    if (width == 0 || task == nullptr || current == nullptr || reference == nullptr || output == nullptr) {
        logAlways("BcBlend2: no frame size, task or surface; frame skipped");
        return;
    }
    // The task holds the kernels of the first realization after construction or
    // reset; a frame that asks for the scaled output when that one did not (or
    // the reverse) rebuilds it instead of running the stale kernel set.
    const bool withResize = scaledOutputUsable(scaledOutput, factor);
    if (firstRunDone && withResize != taskWithResize) {
        logDebug(withResize ? "BcBlend2: scaled output requested, task rebuilt"
                            : "BcBlend2: scaled output dropped, task rebuilt");
        reset();
    }

    realizeBC(ims, recIn, recOut, collectStats ? 1 : 0);
    realizeBlend(current, reference, output, recOut, withResize ? scaledOutput : nullptr,
                 withResize ? factor : nullptr);
    CmInstance::getInstance()->queueTask(wait, task);
    firstRunDone = true;
    updateMotionLevel();
    timer.stop();
    realizeCount += 1;
}

/// \brief Sequence initialisation, then the ten blend-control kernels (not submitted).
/// \param collectStats non-zero clears the histograms and lets the statistics kernel write the bins
void BcBlend2::realizeBC(const Buffer<unsigned short>& ims, const Buffer<unsigned char>& recIn,
                         Buffer<unsigned char>& recOut, int collectStats) {
    Timer timer("BC2Realize");
    // A record given for this frame says through is_first_frame whether a sequence
    // starts. Without one the last copy's flag is stale: left at 1 it would restart
    // the recursion on every frame, so the copy starts a sequence only on the first
    // realization after construction or a reset (the pipeline's sequence start).
    const bool starts = bcRecordGiven ? bcParams.is_first_frame != 0 : sequenceStartPending;
    sequenceStartPending = false;
    if (starts) {
        std::copy_n(bcParams.coeffs, 3, coeffs);
        firstFrameFlag = bcParams.is_first_frame != 0 ? bcParams.is_first_frame : 1;
        setMotionlevelLUT();
        motionLevelComplement = 256;
    } else {
        firstFrameFlag = 0;
    }
    printParams();
    if (collectStats != 0) {
        histTotal = 0;
        for (BcHistogram& hist : m_IMSsmth_histograms) {
            hist.fill(0);
        }
    }

    imsNormalize_multClamp0(ims);
    for (int d = 0; d < 3; ++d) {
        switch (AGGREGATION_SIZE[d]) {
        case 1: // level 0 is the normalised map itself
            break;
        case 3: boxFilter3x3_multClamp1(planes.normIMS, planes.aggIMS[d], CONFIDENCE_BITS, AGGREGATION_SHIFT[d]); break;
        case 9: boxFilter9x9_multClamp2(planes.normIMS, planes.aggIMS[d], CONFIDENCE_BITS, AGGREGATION_SHIFT[d]); break;
        default: logAlways("BC: unexpected aggregation value" + std::to_string(AGGREGATION_SIZE[d])); break;
        }
    }
    // A 5 x 5 sum of confidences: ceil(log2(25)) bits for the count plus 9 for each value.
    boxFilter5x5_removeHoles(planes.clampedIMS[0], planes.boxedIMS, ceilLog2(25.0) + 9, 0, alignConf);
    minFilter7x7(alignConf, planes.minConf, CONFIDENCE_BITS);
    maxFilter3x3_updateRecSim(planes.minConf, alignConf, CONFIDENCE_BITS, recIn, recOut);
    ac_mean_col(bcParams.global_protection, alignConf, acColMean, alignConf.width(), AC_MEAN_ROWS);
    ac_mean_row(bcParams.global_protection, acColMean, acMean, AC_MEAN_ROWS, acColMean.height());
    // The flag plane holds 0 or 1: its 3 x 3 count is kept to 3 bits (at most 7), all the
    // statistics kernel's validity tests need.
    boxFilter3x3(planes.auxIMS, planes.auxIMSBoxed, ceilLog2(8.0), 0);
    statCollect(collectStats);
}

/// \brief The blend kernels and, when asked for, the resize (not submitted).
/// \param scaledOutput, factor the resize runs only when both are given and the factor's sizes are positive
void BcBlend2::realizeBlend(CmSurface2DUP*& current, CmSurface2DUP*& reference, CmSurface2DUP*& output,
                            Buffer<unsigned char>& recOut, CmSurface2DUP* scaledOutput, scale_factor_t* factor) {
    Timer timer("Blend2Realize");
    const bool withResize = scaledOutputUsable(scaledOutput, factor);
    if (!firstRunDone) {
        taskWithResize = withResize;
    }

    launch(kernelUpscale, {surfaceArg(recOut), surfaceArg(upRecSim)}, spaceUpscale);
    const int32_t maxRecSim = blendParams.max_recursive_similarity;
    launch(kernelWeights, {surfaceArg(upRecSim), surfaceArg(weightLut), surfaceArg(weights), intArg(maxRecSim)},
           spaceWeights);

    SurfaceIndex* currentIdx = surfaceIndex(current);
    SurfaceIndex* referenceIdx = surfaceIndex(reference);
    SurfaceIndex* outputIdx = surfaceIndex(output);
    const KernelArgList blendArgs = {surfaceArg(currentIdx), surfaceArg(referenceIdx), surfaceArg(weights),
                                     surfaceArg(outputIdx)};
    launch(kernelBlendY, blendArgs, spaceBlendY);
    launch(kernelBlendUV, blendArgs, spaceBlendUV);

    if (!withResize) {
        return;
    }
    SurfaceIndex* scaledIdx = surfaceIndex(scaledOutput);
    SurfaceIndex* samplerSurfaceIdx = nullptr;
    getSamplerSurfaceIdx(output, samplerSurfaceIdx);
    if (spaceResize == nullptr) {
        // setParams had no usable factor for this frame size: make the space now.
        Extent extent{};
        resizeExtent(*factor, extent);
        createSpace(extent, spaceResize);
        resizeExtentNow = extent;
    }
    const int32_t params[4] = {factor->resize_param[0], factor->resize_param[1], factor->resize_param[2],
                               factor->resize_param[3]};
    const float invInWidth = 1.0f / static_cast<float>(factor->in_width);
    const float invInHeight = 1.0f / static_cast<float>(factor->in_height);
    const float invOutWidth = 1.0f / static_cast<float>(factor->out_width);
    const float invOutHeight = 1.0f / static_cast<float>(factor->out_height);
    const int32_t mode = RESIZE_MODE_NV12;
    const int32_t halfPixel = RESIZE_HALF_PIXEL;
    launch(kernelResize,
           {{sizeof(SamplerIndex), samplerIndex},
            surfaceArg(samplerSurfaceIdx),
            surfaceArg(scaledIdx),
            intArg(params[0]),
            intArg(params[1]),
            intArg(params[2]),
            intArg(params[3]),
            {sizeof(float), &invInWidth},
            {sizeof(float), &invInHeight},
            {sizeof(float), &invOutWidth},
            {sizeof(float), &invOutHeight},
            intArg(mode),
            intArg(halfPixel)},
           spaceResize);
}

/// \brief Folds the bin planes of the last statistics pass into the histograms and,
/// with do_update > 0 and samples counted, moves each coefficient halfway towards the
/// inverse of its level's 1/256 point. The histograms are cleared by the next
/// collecting realization, not here.
/// \param update 0 does nothing
void BcBlend2::updateCoeffs(int update) {
    if (update == 0) {
        return;
    }
    planes.foldBins(m_IMSsmth_histograms, histTotal, realizeCount, traceOn(TRACE_BC));
    bcUpdateCoeffs(coeffs, m_IMSsmth_histograms, histTotal, bcParams.do_update);
}

/// \brief With global protection on, maps the AC mean of the last completed frame
/// to "(1 - global protection motion level)" for the next frame.
void BcBlend2::updateMotionLevel() {
    if (bcParams.global_protection == 0 || acMean.data() == nullptr) {
        return;
    }
    const int v = *acMean(0, 0);
    const MotionLevelUpdate m = motionLevelFromAcMean(v, motionLevelComplement, motionLut);
    if (!m.valid) {
        logAlways("ERROR: AC mean overflow.");
        return;
    }
    motionLevelComplement = m.complement;
    logDebug("AC mean: " + std::to_string(v) + " Motion level:" + std::to_string(m.motionLevel));
}

/// \brief Rebuilds the process-wide MOTION_LEVEL_LUT from this stage's record.
///
/// The stage looks its motion level up in its own copy of the table: several
/// pipelines with different global-protection curves must not change each
/// other's output through the one exported table, which still receives every build.
void BcBlend2::setMotionlevelLUT() {
    buildMotionLevelLut(bcParams, motionLut);
    publishMotionLevelLut(bcParams);
}

/// \brief Logs both records (stage coefficients in place of the record's) under debug/param.
void BcBlend2::printParams() {
    if (!traceOn(TRACE_DEBUG)) {
        return;
    }
    const auto line = [](const char* label, int32_t value) { return label + std::to_string(value) + "\n"; };
    const zel5_bc_1_0_t& b = bcParams;
    std::string text = "--------------zel5_bc_1_0_t--------------\n";
    text += line(" enable = ", b.enable);
    text += line(" is_first_frame = ", b.is_first_frame);
    text += line(" do_update = ", b.do_update);
    text += " coeffs = [";
    for (const int32_t c : coeffs) {
        text += " " + std::to_string(c);
    }
    text += " ]\n";
    text += line(" gpu_mode = ", b.gpu_mode);
    text += line(" tune_sensitivity = ", b.tune_sensitivity);
    if (b.global_protection != 0 && b.is_first_frame != 0) {
        text += " global protection LUT value = [ " + std::to_string(b.global_protection_lut[0]) + " " +
                std::to_string(b.global_protection_lut[1]) + " " + std::to_string(b.global_protection_lut[2]) + " ]\n";
        text += " global protection LUT slopes = [ " + std::to_string(b.global_protection_slopes[0]) + " " +
                std::to_string(b.global_protection_slopes[1]) + " ]\n";
    }
    text += line(" (1 - global protection motion level) = ", motionLevelComplement);
    text.pop_back(); // the logger ends the entry's last line
    logDebug(text);

    const zel5_blend_1_0_t& p = blendParams;
    text = "--------------zel5_blend_1_0_t--------------\n";
    text += line(" enable = ", p.enable);
    text += line(" enable_main_output = ", p.enable_main_output);
    text += line(" enable_vision_output = ", p.enable_vision_output);
    text += line(" single_output_mode = ", p.single_output_mode);
    text += line(" spatial_weight_coeff = ", p.spatial_weight_coeff);
    text += line(" max_recursive_similarity = ", p.max_recursive_similarity);
    text += line(" spatial_alpha = ", p.spatial_alpha);
    text += line(" max_recursive_similarity_vsn = ", p.max_recursive_similarity_vsn);
    text.pop_back();
    logDebug(text);
}

/// \brief The sampler surface index of a surface, created on first use and kept until
/// the frame size changes or the stage is destroyed.
/// \param index receives the index (null when it could not be created; a later call tries again)
/// \return 0
int BcBlend2::getSamplerSurfaceIdx(CmSurface2DUP* surface, SurfaceIndex*& index) {
    const auto found = samplerSurfaces.find(surface);
    if (found != samplerSurfaces.end()) {
        index = found->second;
        return 0;
    }
    index = nullptr;
    CM_CHK(CmInstance::getInstance()->createSampler2DSurfaceIdx(surface, index));
    if (index != nullptr) {
        samplerSurfaces.emplace(surface, index);
    }
    return 0;
}

/// \brief Destroys every thread space that exists and clears its handle.
void BcBlend2::destroyThreadSpace() {
    destroyThreadSpaces({&spaceImsNormalize, &spaceBoxFilter3x3, &spaceBoxFilter3x3MultClamp,
                         &spaceBoxFilter9x9MultClamp, &spaceBoxFilter5x5, &spaceMinFilter, &spaceMaxFilter,
                         &spaceStatCollect, &spaceAcMeanCol, &spaceAcMeanRow, &spaceUpscale, &spaceWeights,
                         &spaceBlendY, &spaceBlendUV, &spaceResize});
    resizeExtentNow = {0, 0};
}

/// \brief Normalisation of the similarity map with the level-0 multiply-and-clamp.
void BcBlend2::imsNormalize_multClamp0(const Buffer<unsigned short>& ims) {
    const int32_t sensitivity = bcParams.tune_sensitivity;
    const int32_t coeff = coeffs[0];
    launch(kernelImsNormalize,
           {surfaceArg(ims), surfaceArg(planes.normIMS), surfaceArg(planes.auxIMS), intArg(sensitivity),
            surfaceArg(planes.clampedIMS[0]), intArg(coeff)},
           spaceImsNormalize);
}

/// \brief 3 x 3 box filter, sum clamped to 2^a - 1 after a rounded shift by b.
void BcBlend2::boxFilter3x3(const Buffer<unsigned short>& src, const Buffer<unsigned short>& dst, int a, int b) {
    launch(kernelBoxFilter3x3, {surfaceArg(src), surfaceArg(dst), intArg(a), intArg(b)}, spaceBoxFilter3x3);
}

/// \brief 3 x 3 aggregation with the level-1 multiply-and-clamp.
void BcBlend2::boxFilter3x3_multClamp1(const Buffer<unsigned short>& src, const Buffer<unsigned short>& dst, int a,
                                       int b) {
    const int32_t coeff = coeffs[1];
    launch(kernelBoxFilter3x3MultClamp,
           {surfaceArg(src), surfaceArg(dst), intArg(a), intArg(b), surfaceArg(planes.clampedIMS[1]), intArg(coeff)},
           spaceBoxFilter3x3MultClamp);
}

/// \brief 9 x 9 aggregation with the level-2 multiply-and-clamp.
void BcBlend2::boxFilter9x9_multClamp2(const Buffer<unsigned short>& src, const Buffer<unsigned short>& dst, int a,
                                       int b) {
    const int32_t coeff = coeffs[2];
    launch(kernelBoxFilter9x9MultClamp,
           {surfaceArg(src), surfaceArg(dst), intArg(a), intArg(b), surfaceArg(planes.clampedIMS[2]), intArg(coeff)},
           spaceBoxFilter9x9MultClamp);
}

/// \brief 5 x 5 box of src, hole filling and the product of the three clamped levels into out.
void BcBlend2::boxFilter5x5_removeHoles(const Buffer<unsigned short>& src, const Buffer<unsigned short>& dst, int a,
                                        int b, const Buffer<unsigned short>& out) {
    launch(kernelBoxFilter5x5,
           {surfaceArg(src), surfaceArg(dst), intArg(a), intArg(b), surfaceArrayArg(planes.clampedIMSIdx),
            surfaceArg(out)},
           spaceBoxFilter5x5);
}

/// \brief 7 x 7 minimum, clamped to 2^a - 1.
void BcBlend2::minFilter7x7(const Buffer<unsigned short>& src, const Buffer<unsigned short>& dst, int a) {
    launch(kernelMinFilter, {surfaceArg(src), surfaceArg(dst), intArg(a)}, spaceMinFilter);
}

/// \brief 3 x 3 maximum (the alignment confidence) and the recursive-similarity update.
void BcBlend2::maxFilter3x3_updateRecSim(const Buffer<unsigned short>& src, const Buffer<unsigned short>& dst, int a,
                                         const Buffer<unsigned char>& recIn, const Buffer<unsigned char>& recOut) {
    const int32_t complement = motionLevelComplement;
    const int32_t firstFrame = firstFrameFlag;
    launch(kernelMaxFilter,
           {surfaceArg(src), surfaceArg(dst), intArg(a), surfaceArg(recIn), intArg(complement), surfaceArg(recOut),
            intArg(firstFrame)},
           spaceMaxFilter);
}

/// \brief Per-pixel histogram bins of the three aggregated levels.
/// \param collectStats 0 leaves the bin planes as they are
void BcBlend2::statCollect(int collectStats) {
    launch(kernelStatCollect,
           {surfaceArg(planes.auxIMS), surfaceArg(planes.auxIMSBoxed), surfaceArrayArg(planes.aggIMSIdx),
            surfaceArrayArg(planes.binPlaneIdx), intArg(collectStats)},
           spaceStatCollect);
}

/// \brief Mean of each row of src (n columns) into column 0 of dst, k rows per thread.
void BcBlend2::ac_mean_col(int enable, const Buffer<unsigned short>& src, const Buffer<unsigned short>& dst, int n,
                           int k) {
    const int32_t n8 = (n / 8) * 8;
    const int32_t nRem = n % 8;
    launch(kernelAcMeanCol, {intArg(enable), surfaceArg(src), surfaceArg(dst), intArg(n8), intArg(k), intArg(nRem)},
           spaceAcMeanCol);
}

/// \brief Mean of the first n rows of src's column 0 into dst(0, 0).
void BcBlend2::ac_mean_row(int enable, const Buffer<unsigned short>& src, const Buffer<unsigned short>& dst, int k,
                           int n) {
    const int32_t n8 = (n / 8) * 8;
    const int32_t nRem = n % 8;
    launch(kernelAcMeanRow, {intArg(enable), surfaceArg(src), surfaceArg(dst), intArg(k), intArg(n8), intArg(nRem)},
           spaceAcMeanRow);
}

/// Creates a thread space of the extent; a failure is logged and leaves the handle null.
void BcBlend2::createSpace(const Extent& e, CmThreadSpace*& space) { zel5::createSpace(e, space); }

/// \brief Whether this frame can have its scaled output; logs why a given request is refused.
bool BcBlend2::scaledOutputUsable(const CmSurface2DUP* scaledOutput, const scale_factor_t* factor) const {
    if (scaledOutput == nullptr || factor == nullptr) {
        return false;
    }
    Extent extent{};
    if (!resizeExtent(*factor, extent)) {
        logAlways("BcBlend2: scaled output refused: scale factor sizes must be positive (in " +
                  std::to_string(factor->in_width) + "x" + std::to_string(factor->in_height) + ", out " +
                  std::to_string(factor->out_width) + "x" + std::to_string(factor->out_height) + ")");
        return false;
    }
    return true;
}

/// \brief Sets a kernel's arguments and thread space on every call and adds it (with a
/// synchronisation point) to the task only on the first realization after construction or reset.
void BcBlend2::launch(CmKernel*& kernel, const KernelArgList& args, CmThreadSpace*& space) {
    setArgsAndAddToTask(kernel, args, space, task, !firstRunDone);
}

} // namespace zel5
