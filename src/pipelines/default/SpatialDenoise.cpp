#include "src/pipelines/default/SpatialDenoise.h"

#include "src/blendcontrol/BcTables.h"
#include "src/diagnostics/Timer.h"
#include "src/runtime/CmInstance.h"
#include "src/runtime/CmStatus.h"
#include "src/stagekit/KernelArgEntries.h"
#include "src/stagekit/RuntimeHandles.h"
#include "src/stagekit/SimilarityGrid.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

namespace zel5 {

namespace {

constexpr int TABLE_ENTRIES = 256;
/// Grid cells of a strength thread, pixels of a filter tile (the chroma tile is
/// the same part of the frame), downscaled pixels of a downscale thread.
constexpr int STRENGTH_BLOCK_W = 16;
constexpr int STRENGTH_BLOCK_H = 8;
constexpr int FILTER_TILE = 16;
constexpr int DOWNSCALE_BLOCK = 4;
/// Output mode of resize (luma and interleaved chroma) and its pixel-centre sampling.
constexpr int RESIZE_MODE_NV12 = 3;
constexpr int RESIZE_HALF_PIXEL = 1;

constexpr unsigned ceilDiv(int a, int b) { return static_cast<unsigned>((a + b - 1) / b); }

/// The noise sigma a running average of x / 8 frames leaves, as a fraction of
/// the input's in Q8: the blend weight w of a recursive similarity x leaves a
/// variance of (1024 - w) / 1024 of the input's (exact for the recursion's
/// running average up to its cap). Built once in double precision.
const std::array<uint16_t, TABLE_ENTRIES>& sqrtResidual() {
    static const std::array<uint16_t, TABLE_ENTRIES> table = [] {
        std::array<uint16_t, TABLE_ENTRIES> t{};
        for (int x = 0; x < TABLE_ENTRIES; ++x)
            t[size_t(x)] = static_cast<uint16_t>(
                std::floor(256.0 * std::sqrt((1024.0 - BLEND_WEIGHT_LUT[size_t(x)]) / 1024.0) + 0.5));
        return t;
    }();
    return table;
}

/// Destroys the cached sampler views of frames and empties the cache.
void releaseSamplerSurfaces(std::map<CmSurface2DUP*, SurfaceIndex*>& samplerSurfaces) {
    CmInstance* runtime = CmInstance::getInstance();
    for (auto& [surface, index] : samplerSurfaces) {
        runtime->destroySampler2DSurface(index);
    }
    samplerSurfaces.clear();
}

/// The runtime index of an NV12 surface, null (after a logged status) when it has none.
SurfaceIndex* surfaceIndex(CmSurface2DUP* surface) {
    SurfaceIndex* index = nullptr;
    if (surface != nullptr) {
        CM_CHK(surface->GetIndex(index));
    }
    return index;
}

} // namespace

/// \brief The three tables of the strength kernel, one after the other.
/// \param strength the user's strength in Q4, held to 0 .. 64
void SpatialDenoise::buildTables(const NoiseCurve& curve, int strength, int maxRecursiveSimilarity, bool first,
                                 uint16_t* out) {
    const int s = std::clamp(strength, 0, MAX_STRENGTH);
    // Up to the cap the weight grows with the recursive similarity; from it on it
    // stays at the cap's (a cap of 32 frames or more limits no 8-bit value).
    const int limit = 8 * std::clamp(maxRecursiveSimilarity, 0, 32);
    const auto& residual = sqrtResidual();
    for (int x = 0; x < TABLE_ENTRIES; ++x) {
        out[x] = first ? uint16_t{256} : residual[size_t(std::min(x, limit))];
        const int luma = std::min(NoiseCurve::sigmaAtLevel(curve.luma, x), 255);
        const int chroma = std::min(NoiseCurve::sigmaAtLevel(curve.chroma, x), 255);
        out[TABLE_ENTRIES + x] = static_cast<uint16_t>(luma * s);
        out[2 * TABLE_ENTRIES + x] = static_cast<uint16_t>(chroma * s);
    }
}

/// \brief Where the recursion has averaged all it can, the stage does nothing:
/// the background keeps its detail and a still scene costs little. A cap below
/// four frames averages almost nothing, so nothing is left alone there.
int SpatialDenoise::capOf(int maxRecursiveSimilarity, bool first) {
    if (first || maxRecursiveSimilarity < 4 || maxRecursiveSimilarity >= 32) {
        return TABLE_ENTRIES;
    }
    return 8 * maxRecursiveSimilarity;
}

/// \brief Creates the five kernels, the bilinear sampler of the resize and the task "SPATIAL"<id>.
SpatialDenoise::SpatialDenoise(int id) {
    CmInstance* runtime = CmInstance::getInstance();
    kernelDownscale = runtime->createKernel("downscale4x_NV12Y");
    kernelStrength = runtime->createKernel("spatial_strength");
    kernelLuma = runtime->createKernel("spatial_dct4_y");
    kernelChroma = runtime->createKernel("spatial_dct4_uv");
    kernelResize = runtime->createKernel("resize");
    CM_CHK(runtime->createBilinearSampler(sampler, samplerIndex));
    runtime->createTask("SPATIAL" + std::to_string(id), task);
    tables = Buffer<unsigned short>(3 * TABLE_ENTRIES, 1, true);
}

/// \brief Empties the task (it stays with the runtime instance under its name),
/// then releases kernels, sampler, sampler views and thread spaces.
SpatialDenoise::~SpatialDenoise() {
    if (task != nullptr) {
        CmInstance::getInstance()->resetTask(task);
    }
    destroyKernels({&kernelDownscale, &kernelStrength, &kernelLuma, &kernelChroma, &kernelResize});
    if (sampler != nullptr) {
        CmInstance::getInstance()->destroyBilinearSampler(sampler);
        sampler = nullptr;
        samplerIndex = nullptr;
    }
    releaseSamplerSurfaces(samplerSurfaces);
    releaseSpaces();
}

void SpatialDenoise::releaseSpaces() {
    destroyThreadSpaces({&spaceDownscale, &spaceStrength, &spaceFilter, &spaceResize});
    resizeWidth = resizeHeight = 0;
}

/// \brief On a frame-size change, the grid planes and the thread spaces; the
/// resize thread space follows the scaled output's size.
void SpatialDenoise::setParams(int newWidth, int newHeight, const scale_factor_t* factor) {
    if (newWidth != width || newHeight != height) {
        width = newWidth;
        height = newHeight;
        // Frames of the new size are new surfaces: cached sampler views must not outlive the old ones.
        releaseSamplerSurfaces(samplerSurfaces);
        releaseSpaces();
        const int w = similarityGridSide(width);
        const int h = similarityGridSide(height);
        firstLuma4 = Buffer<unsigned char>(w, h, false);
        strengthY = Buffer<unsigned char>(w, h, false);
        strengthC = Buffer<unsigned char>(w, h, false);
        CmInstance* runtime = CmInstance::getInstance();
        runtime->createThreadSpace(ceilDiv(w, DOWNSCALE_BLOCK), ceilDiv(h, DOWNSCALE_BLOCK), spaceDownscale);
        runtime->createThreadSpace(ceilDiv(w, STRENGTH_BLOCK_W), ceilDiv(h, STRENGTH_BLOCK_H), spaceStrength);
        runtime->createThreadSpace(ceilDiv(width, FILTER_TILE), ceilDiv(height, FILTER_TILE), spaceFilter);
    }
    if (factor != nullptr && factor->out_width > 0 && factor->out_height > 0 &&
        (factor->out_width != resizeWidth || factor->out_height != resizeHeight)) {
        if (spaceResize != nullptr) {
            CmInstance::getInstance()->destroyThreadSpace(spaceResize);
        }
        // 8 x 2 output pixels per thread, as the blend stage's resize.
        CmInstance::getInstance()->createThreadSpace(ceilDiv(factor->out_width, 8), ceilDiv(factor->out_height, 2),
                                                     spaceResize);
        resizeWidth = factor->out_width;
        resizeHeight = factor->out_height;
    }
}

void SpatialDenoise::reset() {
    if (task != nullptr) {
        CmInstance::getInstance()->resetTask(task);
    }
    taskBuilt = false;
}

/// \brief Queues the strength, the two filters and (for a blended frame with a
/// usable scale factor) the resize, and waits for them.
void SpatialDenoise::realize(CmSurface2DUP* current, CmSurface2DUP* reference, CmSurface2DUP* output,
                             const Buffer<unsigned char>& recSim, const Buffer<unsigned char>& luma4,
                             const NoiseCurve& curve, int strength, int maxRecursiveSimilarity, bool first,
                             CmSurface2DUP* scaledOutput, const scale_factor_t* factor) {
    Timer timer("SpatialRealize");
    if (width == 0 || task == nullptr || reference == nullptr || output == nullptr || (first && current == nullptr)) {
        return;
    }
    const bool withResize = !first && scaledOutput != nullptr && factor != nullptr && factor->in_width > 0 &&
                            factor->in_height > 0 && spaceResize != nullptr;
    const int kind = (first ? FIRST : 0) | (withResize ? RESIZE : 0);
    if (taskBuilt && kind != taskKind) {
        reset();
    }
    taskKind = kind;

    buildTables(curve, strength, maxRecursiveSimilarity, first, tables.data());
    SurfaceIndex* referenceIdx = surfaceIndex(reference);
    SurfaceIndex* outputIdx = surfaceIndex(output);
    const Buffer<unsigned char>& brightness = first ? firstLuma4 : luma4;
    if (first) {
        SurfaceIndex* currentIdx = surfaceIndex(current);
        launch(kernelDownscale, {surfaceArg(currentIdx), surfaceArg(firstLuma4)}, spaceDownscale);
    }
    const int32_t minY = LUMA_MINIMUM;
    const int32_t minC = CHROMA_MINIMUM;
    const int32_t cap = capOf(maxRecursiveSimilarity, first);
    launch(kernelStrength,
           {surfaceArg(recSim), surfaceArg(brightness), surfaceArg(tables), surfaceArg(strengthY),
            surfaceArg(strengthC), intArg(minY), intArg(minC), intArg(cap)},
           spaceStrength);
    const int32_t lumaFactor = LUMA_FACTOR;
    const int32_t chromaFactor = CHROMA_FACTOR;
    launch(kernelLuma, {surfaceArg(referenceIdx), surfaceArg(strengthY), surfaceArg(outputIdx), intArg(lumaFactor)},
           spaceFilter);
    launch(kernelChroma, {surfaceArg(referenceIdx), surfaceArg(strengthC), surfaceArg(outputIdx), intArg(chromaFactor)},
           spaceFilter);
    if (withResize) {
        launchResize(output, scaledOutput, *factor);
    }
    CmInstance::getInstance()->queueTask(true, task);
    taskBuilt = true;
    realizeCount += 1;
}

/// \brief The scaled output from the filtered output, as the blend stage makes it from the blend.
void SpatialDenoise::launchResize(CmSurface2DUP* output, CmSurface2DUP* scaledOutput, const scale_factor_t& factor) {
    SurfaceIndex* view = nullptr;
    const auto found = samplerSurfaces.find(output);
    if (found != samplerSurfaces.end()) {
        view = found->second;
    } else {
        CM_CHK(CmInstance::getInstance()->createSampler2DSurfaceIdx(output, view));
        if (view != nullptr) {
            samplerSurfaces.emplace(output, view);
        }
    }
    SurfaceIndex* scaledIdx = surfaceIndex(scaledOutput);
    const int32_t params[4] = {factor.resize_param[0], factor.resize_param[1], factor.resize_param[2],
                               factor.resize_param[3]};
    const float invInWidth = 1.0f / static_cast<float>(factor.in_width);
    const float invInHeight = 1.0f / static_cast<float>(factor.in_height);
    const float invOutWidth = 1.0f / static_cast<float>(factor.out_width);
    const float invOutHeight = 1.0f / static_cast<float>(factor.out_height);
    const int32_t mode = RESIZE_MODE_NV12;
    const int32_t halfPixel = RESIZE_HALF_PIXEL;
    launch(kernelResize,
           {{sizeof(SamplerIndex), samplerIndex},
            surfaceArg(view),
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

/// \brief Sets a kernel's arguments and thread space on every call and adds it to
/// the task only on the first realization after construction, reset or a change of kind.
void SpatialDenoise::launch(CmKernel*& kernel, const KernelArgList& args, CmThreadSpace*& space) {
    setArgsAndAddToTask(kernel, args, space, task, !taskBuilt);
}

} // namespace zel5
