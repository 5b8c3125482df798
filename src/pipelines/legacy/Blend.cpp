#include "src/pipelines/legacy/Blend.h"

#include "src/blendcontrol/BcTables.h"
#include "src/blendcontrol/ConfidencePlanes.h"
#include "src/diagnostics/Logger.h"
#include "src/diagnostics/Timer.h"
#include "src/stagekit/FrameSizeChange.h"
#include "src/stagekit/KernelArgEntries.h"
#include "src/stagekit/RuntimeHandles.h"

#include <cstring>
#include <string>
#include <utility>

namespace zel5 {

namespace {

/// Recursive similarity is counted in steps of 8 per agreeing frame; 10 caps the
/// running average at 10 frames until the caller's record says otherwise.
constexpr int32_t DEFAULT_MAX_RECURSIVE_SIMILARITY = 10;

constexpr unsigned ceilDiv(int a, int b) { return static_cast<unsigned>((a + b - 1) / b); }

/// Lines " label[i] = v" of one record array.
template <size_t N> std::string arrayLines(const char* label, const int32_t (&values)[N]) {
    std::string text;
    for (size_t i = 0; i < N; ++i) {
        text += label + std::to_string(i) + "] = " + std::to_string(values[i]) + "\n";
    }
    return text;
}

std::string valueLine(const char* label, int32_t value) { return label + std::to_string(value) + "\n"; }

} // namespace

/// \brief Half-resolution grid and the three thread spaces for a width x height frame.
Blend::Geometry Blend::geometry(int width, int height) {
    Geometry g{};
    g.w2 = 4 * static_cast<int>(ceilDiv(width, 8));
    g.h2 = 4 * static_cast<int>(ceilDiv(height, 8));
    g.upscale = {ceilDiv(g.w2, 16), ceilDiv(g.h2, 16)};
    g.blendY = {ceilDiv(width, 8), ceilDiv(height, 8)};
    g.blendUV = {ceilDiv(g.w2, 8), ceilDiv(g.h2, 8)};
    return g;
}

/// \brief Creates the five kernels and the task "BLEND" and writes the record default.
Blend::Blend() {
    CmInstance* runtime = CmInstance::getInstance();
    kernelUpscale = runtime->createKernel("upscaleRS_2x");
    kernelWeights = runtime->createKernel("calc_blend_weights");
    kernelBlendY = runtime->createKernel("blend_channel_y");
    kernelBlendU = runtime->createKernel("blend_channel_uv");
    kernelBlendV = runtime->createKernel("blend_channel_uv");
    runtime->createTask("BLEND", task);
    firstRunDone = false;
    params.max_recursive_similarity = DEFAULT_MAX_RECURSIVE_SIMILARITY;
}

/// \brief Destroys the kernels and the thread spaces; the buffers go with the members.
Blend::~Blend() {
    destroyKernels({&kernelUpscale, &kernelWeights, &kernelBlendY, &kernelBlendU, &kernelBlendV});
    destroyThreadSpace();
    // The task outlives the stage in the runtime instance: empty it so that it holds no destroyed kernel.
    if (task != nullptr) {
        CmInstance::getInstance()->resetTask(task);
    }
}

/// \brief Copies the record (when given); on a size change reallocates the half-resolution
/// planes, the weight table and the thread spaces.
/// \param p caller's record, or null to keep the last copy
void Blend::setParams(int newWidth, int newHeight, const zel5_blend_1_0_t* p) {
    if (p != nullptr) {
        std::memcpy(&params, p, sizeof(params));
    }
    if (!takeNewFrameSize("Blend", newWidth, newHeight, width, height)) {
        return;
    }
    geo = geometry(width, height);

    const bool host = traceOn(TRACE_BLEND);
    upRecSim = Buffer<unsigned char>(geo.w2, geo.h2, host);
    weights = Buffer<unsigned short>(geo.w2, geo.h2, host);
    weightLut = makeWeightLut();

    destroyThreadSpace();
    createSpace(geo.upscale, spaceUpscale);
    createSpace(geo.blendY, spaceBlendY);
    createSpace(geo.blendUV, spaceBlendUV);
}

/// \brief Logs every field of the record (trace bit debug/param).
void Blend::printParams() {
    if (!traceOn(TRACE_DEBUG)) {
        return;
    }
    std::string text = "--------------zel5_blend_1_0_t--------------\n\n";
    text += valueLine(" enable = ", params.enable);
    text += valueLine(" enable_main_output = ", params.enable_main_output);
    text += valueLine(" enable_vision_output = ", params.enable_vision_output);
    text += valueLine(" single_output_mode = ", params.single_output_mode);
    text += valueLine(" spatial_weight_coeff = ", params.spatial_weight_coeff);
    text += valueLine(" max_recursive_similarity = ", params.max_recursive_similarity);
    text += valueLine(" spatial_alpha = ", params.spatial_alpha);
    text += arrayLines(" w_out_prev_LUT[", params.w_out_prev_LUT);
    text += arrayLines(" w_out_spl_LUT[", params.w_out_spl_LUT);
    text += arrayLines(" output_cu_x[", params.output_cu_x);
    text += arrayLines(" output_cu_a[", params.output_cu_a);
    text += arrayLines(" output_cu_b[", params.output_cu_b);
    text += valueLine(" max_recursive_similarity_vsn = ", params.max_recursive_similarity_vsn);
    text += arrayLines(" w_vsn_out_prev_LUT[", params.w_vsn_out_prev_LUT);
    text += arrayLines("  w_vsn_out_spl_LUT[", params.w_vsn_out_spl_LUT);
    Logger::getLogger()->LogMsg(1, text);
}

/// \brief One frame of blending: upscale, weights, luma and the two chroma planes in one
/// task (kernels added on the first realization after construction or reset), submitted once.
/// \param recSim updated recursive similarity on the similarity grid
/// \param wait wait for the task (dumps of the blend trace bit always wait)
void Blend::realize(const Buffer<unsigned char>& inY, const Buffer<unsigned char>& inU,
                    const Buffer<unsigned char>& inV, const Buffer<unsigned char>& refY,
                    const Buffer<unsigned char>& refU, const Buffer<unsigned char>& refV,
                    const Buffer<unsigned char>& recSim, Buffer<unsigned char>& outY, Buffer<unsigned char>& outU,
                    Buffer<unsigned char>& outV, bool wait) {
    Timer timer("BlendRealize");
    printParams();
    bool ready = width != 0 && task != nullptr && upRecSim.surface_idx() != nullptr &&
                 weights.surface_idx() != nullptr && weightLut.surface_idx() != nullptr;
    const Buffer<unsigned char>* planes[] = {&inY, &inU, &inV, &refY, &refU, &refV, &recSim, &outY, &outU, &outV};
    for (const Buffer<unsigned char>* b : planes) {
        ready = ready && b->surface_idx() != nullptr;
    }
    if (!ready) {
        Logger::getLogger()->LogMsg(1, "Blend: no frame size or surface set; blend skipped");
        return;
    }

    const int32_t maxRecSim = params.max_recursive_similarity;
    const KernelArgList upscaleArgs = {surfaceArg(recSim), surfaceArg(upRecSim)};
    const KernelArgList weightArgs = {surfaceArg(upRecSim), surfaceArg(weightLut), surfaceArg(weights),
                                      intArg(maxRecSim)};
    const KernelArgList yArgs = {surfaceArg(inY), surfaceArg(refY), surfaceArg(weights), surfaceArg(outY)};
    const KernelArgList uArgs = {surfaceArg(inU), surfaceArg(refU), surfaceArg(weights), surfaceArg(outU)};
    const KernelArgList vArgs = {surfaceArg(inV), surfaceArg(refV), surfaceArg(weights), surfaceArg(outV)};

    CmInstance* runtime = CmInstance::getInstance();
    if (!firstRunDone) {
        for (CmKernel** kernel : {&kernelUpscale, &kernelWeights, &kernelBlendY, &kernelBlendU, &kernelBlendV}) {
            if (*kernel != nullptr) {
                runtime->queueKernel(*kernel, task);
            }
        }
        firstRunDone = true;
    }
    runtime->updateKernelArg(kernelUpscale, upscaleArgs, spaceUpscale);
    runtime->updateKernelArg(kernelWeights, weightArgs, spaceUpscale);
    runtime->updateKernelArg(kernelBlendY, yArgs, spaceBlendY);
    runtime->updateKernelArg(kernelBlendU, uArgs, spaceBlendUV);
    runtime->updateKernelArg(kernelBlendV, vArgs, spaceBlendUV);

    const bool dumping = traceOn(TRACE_BLEND);
    runtime->queueTask(wait || dumping, task);
    timer.stop();

    if (dumping) {
        const std::string n = std::to_string(realizeCount);
        const bool text = traceOn(TRACE_TXT);
        Logger::getLogger()->LogArray(1, reinterpret_cast<char*>(&params), sizeof(params), n + "_Blend_palParam",
                                      false);
        inY.dump(text, n + "_Blend_inY");
        inU.dump(text, n + "_Blend_inU");
        inV.dump(text, n + "_Blend_inV");
        refY.dump(text, n + "_Blend_refY");
        refU.dump(text, n + "_Blend_refU");
        refV.dump(text, n + "_Blend_refV");
        recSim.dump(text, n + "_Blend_inRecSim");
        outY.dump(text, n + "_Blend_OutY");
        outU.dump(text, n + "_Blend_OutU");
        outV.dump(text, n + "_Blend_OutV");
    }
    realizeCount += 1;
}

/// \brief Empties the task so that the next realization adds the five kernels again.
void Blend::reset() {
    if (task != nullptr) {
        CmInstance::getInstance()->resetTask(task);
    }
    firstRunDone = false;
}

/// \brief Destroys each of the three thread spaces that exists and clears its handle.
void Blend::destroyThreadSpace() { destroyThreadSpaces({&spaceUpscale, &spaceBlendY, &spaceBlendUV}); }

} // namespace zel5
