#include "src/pipelines/legacy/Scaler.h"

#include "src/diagnostics/Logger.h"
#include "src/runtime/CmInstance.h"
#include "src/runtime/CmStatus.h"

#include <cstdint>
#include <string>

namespace zel5 {

namespace {

/// Output pixels per thread: 8 wide, 2 rows.
constexpr int BLOCK_W = 8;
constexpr int BLOCK_H = 2;

constexpr int ceilDiv(int v, int d) { return v / d + (v % d != 0 ? 1 : 0); }

/// Bytes of a packed NV12 image: luma rows, then half as many interleaved chroma rows.
uint64_t nv12Bytes(int width, int height) {
    return static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 3 / 2;
}

std::string sizesText(const scaler_params_t& p) {
    return std::to_string(p.in_width) + "x" + std::to_string(p.in_height) + " -> " + std::to_string(p.out_width) + "x" +
           std::to_string(p.out_height);
}

void logAlways(const std::string& text) { Logger::getLogger()->LogMsg(1, text); }

} // namespace

/// \brief Creates the resize kernel, the bilinear sampler and the task "SCALER_TASK".
Scaler::Scaler() {
    CmInstance* rt = CmInstance::getInstance();
    kernel = rt->createKernel("resize");
    rt->createBilinearSampler(sampler, samplerIndex);
    rt->createTask("SCALER_TASK", task);
}

/// \brief Releases the thread space, the kernel, the sampler, every cached sampler
/// view and the two owned surfaces; empties the task so that it keeps no destroyed kernel.
Scaler::~Scaler() {
    CmInstance* rt = CmInstance::getInstance();
    if (threadSpace != nullptr) {
        rt->destroyThreadSpace(threadSpace);
        threadSpace = nullptr;
    }
    if (kernel != nullptr) {
        rt->destroyKernel(kernel);
        kernel = nullptr;
    }
    if (sampler != nullptr) {
        rt->destroyBilinearSampler(sampler);
        sampler = nullptr;
        samplerIndex = nullptr;
    }
    for (auto& [surface, index] : samplerSurfaces) {
        if (index != nullptr)
            rt->destroySampler2DSurface(index);
    }
    samplerSurfaces.clear();
    releaseSurfaces();
    if (task != nullptr)
        rt->resetTask(task);
}

/// \brief Replaces the thread space (ceil(out_width / 8) x ceil(out_height / 2))
/// and both owned NV12 surfaces (in_width x in_height, out_width x out_height),
/// on every call, and keeps p.
///
/// Sizes of 0 or less, or sizes the device cannot give surfaces or a thread
/// space for, are refused with a message: the scaler then holds none of them
/// and every realize refuses until a good setParams.
/// \return 0, or CM_INVALID_ARG_VALUE when refused
int Scaler::setParams(scaler_params_t p) {
    CmInstance* rt = CmInstance::getInstance();
    if (threadSpace != nullptr) {
        rt->destroyThreadSpace(threadSpace);
        threadSpace = nullptr;
    }
    releaseSurfaces();
    params = p;

    if (p.in_width <= 0 || p.in_height <= 0 || p.out_width <= 0 || p.out_height <= 0) {
        logAlways("Scaler: sizes " + sizesText(p) + " refused, every side must be at least 1");
        return CM_INVALID_ARG_VALUE;
    }
    rt->createThreadSpace(static_cast<unsigned>(ceilDiv(p.out_width, BLOCK_W)),
                          static_cast<unsigned>(ceilDiv(p.out_height, BLOCK_H)), threadSpace);
    rt->createSurface2D(static_cast<unsigned>(p.in_width), static_cast<unsigned>(p.in_height), VA_CM_FMT_NV12,
                        srcSurface);
    rt->createSurface2D(static_cast<unsigned>(p.out_width), static_cast<unsigned>(p.out_height), VA_CM_FMT_NV12,
                        dstSurface);
    if (!configured()) {
        logAlways("Scaler: sizes " + sizesText(p) + " refused by the device");
        if (threadSpace != nullptr) {
            rt->destroyThreadSpace(threadSpace);
            threadSpace = nullptr;
        }
        releaseSurfaces();
        return CM_INVALID_ARG_VALUE;
    }
    return 0;
}

/// \brief One resize of src into dst with the current parameters.
///
/// With both surfaces given, the arguments are set (and on the first such call
/// the kernel joins the task); the task is submitted in any case, so a call with
/// a null surface runs what the task already holds. Nothing is submitted when
/// the last setParams was refused or a surface index cannot be had.
/// \return 0, or the reason nothing was submitted
int Scaler::realize(CmSurface2D* src, CmSurface2D* dst, bool wait) {
    if (!configured()) {
        logAlways("Scaler: realize refused, no accepted sizes (setParams missing or refused)");
        return CM_FAILURE;
    }
    CmInstance* rt = CmInstance::getInstance();
    if (src != nullptr && dst != nullptr) {
        SurfaceIndex* dstIndex = nullptr;
        CM_CHK(dst->GetIndex(dstIndex));
        SurfaceIndex* srcIndex = nullptr;
        getSamplerSurfaceIdx(src, srcIndex);
        if (dstIndex == nullptr || srcIndex == nullptr || samplerIndex == nullptr || kernel == nullptr) {
            logAlways("Scaler: realize refused, no index for the sampler, the source or the destination");
            return CM_NULL_POINTER;
        }
        const uint32_t param0 = static_cast<uint32_t>(params.resize_param[0]);
        const uint32_t param1 = static_cast<uint32_t>(params.resize_param[1]);
        const uint32_t param2 = static_cast<uint32_t>(params.resize_param[2]);
        const uint32_t param3 = static_cast<uint32_t>(params.resize_param[3]);
        // The kernel takes the reciprocals of the sizes in single precision.
        const float invInWidth = static_cast<float>(1.0 / params.in_width);
        const float invInHeight = static_cast<float>(1.0 / params.in_height);
        const float invOutWidth = static_cast<float>(1.0 / params.out_width);
        const float invOutHeight = static_cast<float>(1.0 / params.out_height);
        const int32_t mode = params.resize_opt[0];
        const int32_t halfPixel = params.resize_opt[1];
        const KernelArgList args{{sizeof(SamplerIndex), samplerIndex},
                                 {sizeof(SurfaceIndex), srcIndex},
                                 {sizeof(SurfaceIndex), dstIndex},
                                 {sizeof(param0), &param0},
                                 {sizeof(param1), &param1},
                                 {sizeof(param2), &param2},
                                 {sizeof(param3), &param3},
                                 {sizeof(invInWidth), &invInWidth},
                                 {sizeof(invInHeight), &invInHeight},
                                 {sizeof(invOutWidth), &invOutWidth},
                                 {sizeof(invOutHeight), &invOutHeight},
                                 {sizeof(mode), &mode},
                                 {sizeof(halfPixel), &halfPixel}};
        rt->updateKernelArg(kernel, args, threadSpace);
        if (!firstRunDone) {
            rt->queueKernel(kernel, task);
            firstRunDone = true;
        }
    }
    rt->queueTask(wait, task);
    return 0;
}

/// \brief Resizes a host NV12 image of the source size into one of the
/// destination size through the owned surfaces; always waits, as the result is
/// read back at once.
/// \param in in_width x in_height NV12 image (luma rows, then interleaved chroma rows)
/// \param out room for an out_width x out_height NV12 image
/// \return 0, or the reason nothing (or not all) was done
int Scaler::realize(unsigned char* in, unsigned char* out, bool) {
    if (in == nullptr || out == nullptr) {
        logAlways("Scaler: realize refused, null input or output memory");
        return CM_NULL_POINTER;
    }
    if (!configured()) {
        logAlways("Scaler: realize refused, no accepted sizes (setParams missing or refused)");
        return CM_FAILURE;
    }
    int status = CM_CHK(srcSurface->WriteSurface(in, nullptr, nv12Bytes(params.in_width, params.in_height)));
    if (status != CM_SUCCESS)
        return status;
    status = realize(srcSurface, dstSurface, true);
    if (status != CM_SUCCESS)
        return status;
    return CM_CHK(dstSurface->ReadSurface(out, nullptr, nv12Bytes(params.out_width, params.out_height)));
}

/// \brief The sampler view of surface, created on first use and cached.
/// \param index receives the view, null when it cannot be created (logged by the runtime layer)
/// \return 0
int Scaler::getSamplerSurfaceIdx(CmSurface2D* surface, SurfaceIndex*& index) {
    index = nullptr;
    auto found = samplerSurfaces.find(surface);
    if (found != samplerSurfaces.end()) {
        index = found->second;
        return 0;
    }
    CmInstance::getInstance()->createSampler2DSurfaceIdx(surface, index);
    if (index != nullptr)
        samplerSurfaces.emplace(surface, index);
    return 0;
}

bool Scaler::configured() const {
    return threadSpace != nullptr && srcSurface != nullptr && dstSurface != nullptr && params.in_width > 0 &&
           params.in_height > 0 && params.out_width > 0 && params.out_height > 0;
}

/// Destroys a cached sampler view: its surface is about to go, and a later surface may get the same address.
void Scaler::dropSamplerSurface(CmSurface2D* surface) {
    auto found = samplerSurfaces.find(surface);
    if (found == samplerSurfaces.end())
        return;
    if (found->second != nullptr)
        CmInstance::getInstance()->destroySampler2DSurface(found->second);
    samplerSurfaces.erase(found);
}

/// Destroys both owned surfaces (and the source's sampler view).
void Scaler::releaseSurfaces() {
    CmInstance* rt = CmInstance::getInstance();
    for (CmSurface2D** surface : {&srcSurface, &dstSurface}) {
        if (*surface != nullptr) {
            dropSamplerSurface(*surface);
            rt->destroySurface(*surface);
            *surface = nullptr;
        }
    }
}

} // namespace zel5
