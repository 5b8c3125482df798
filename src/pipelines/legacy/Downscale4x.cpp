#include "src/pipelines/legacy/Downscale4x.h"

#include "src/diagnostics/Logger.h"
#include "src/diagnostics/Timer.h"
#include "src/runtime/CmInstance.h"

#include <cstring>
#include <string>

namespace zel5 {

namespace {

/// Output pixels per thread in each direction.
constexpr int BLOCK = 4;

constexpr int ceilDiv(int v, int d) { return v / d + (v % d != 0 ? 1 : 0); }

/// 2 x ceil(v / 8): the quarter size rounded up to an even number.
constexpr int quarterSide(int v) { return 2 * ((v >> 3) + ((v & 7) != 0 ? 1 : 0)); }

/// One side passes when the integer ratio is 4 or the output has the rounded-up quarter size.
constexpr bool sideIsQuarter(int in, int out) { return in > 0 && out > 0 && (in / out == 4 || out == quarterSide(in)); }

std::pair<uint64_t, const void*> surfaceArg(SurfaceIndex* index) { return {sizeof(SurfaceIndex), index}; }

} // namespace

/// \brief Creates downscaleY_4x, downscaleUV_4x (U) and downscaleUV_4x (V) and the task "DS".
Downscale4x::Downscale4x() {
    CmInstance* rt = CmInstance::getInstance();
    kernelY = rt->createKernel("downscaleY_4x");
    kernelU = rt->createKernel("downscaleUV_4x");
    kernelV = rt->createKernel("downscaleUV_4x");
    rt->createTask("DS", task);
}

/// \brief Releases the kernels and thread spaces and empties the task, which would otherwise keep destroyed kernels.
Downscale4x::~Downscale4x() {
    CmInstance* rt = CmInstance::getInstance();
    for (CmKernel** kernel : {&kernelY, &kernelU, &kernelV}) {
        if (*kernel != nullptr) {
            rt->destroyKernel(*kernel);
            *kernel = nullptr;
        }
    }
    destroyThreadSpaces();
    if (task != nullptr)
        rt->resetTask(task);
    firstRunDone = false;
}

/// \brief Copies the record (when given) and, when the frame size changed, rebuilds
/// the thread spaces: ceil(w4 / 4) x ceil(h4 / 4) for Y and ceil((w4 / 2) / 4) x
/// ceil((h4 / 2) / 4) for U and V, w4 and h4 being the rounded-up quarter size.
/// A size of 0 or less leaves the stage without thread spaces: realize then refuses.
void Downscale4x::setParams(int frameWidth, int frameHeight, const tnr_scale_1_0_t* p) {
    if (p != nullptr)
        std::memcpy(&params, p, sizeof(params));
    const bool valid = frameWidth > 0 && frameHeight > 0;
    const uint32_t w = valid ? static_cast<uint32_t>(frameWidth) : 0;
    const uint32_t h = valid ? static_cast<uint32_t>(frameHeight) : 0;
    if (!valid)
        Logger::getLogger()->LogMsg(1, "Downscale4x: frame size " + std::to_string(frameWidth) + "x" +
                                           std::to_string(frameHeight) + " refused, the downscale stays idle");
    if (w == width && h == height)
        return;
    width = w;
    height = h;
    destroyThreadSpaces();
    if (!valid)
        return;

    const int w4 = quarterSide(frameWidth);
    const int h4 = quarterSide(frameHeight);
    CmInstance* rt = CmInstance::getInstance();
    rt->createThreadSpace(static_cast<unsigned>(ceilDiv(w4, BLOCK)), static_cast<unsigned>(ceilDiv(h4, BLOCK)),
                          threadSpaceY);
    rt->createThreadSpace(static_cast<unsigned>(ceilDiv(w4 / 2, BLOCK)), static_cast<unsigned>(ceilDiv(h4 / 2, BLOCK)),
                          threadSpaceUV);
}

bool Downscale4x::isQuarterOf(int inWidth, int inHeight, int outWidth, int outHeight) {
    return sideIsQuarter(inWidth, outWidth) && sideIsQuarter(inHeight, outHeight);
}

/// \brief Downscales the three planes by four in one task.
///
/// Only the Y planes are compared: outputs that are not a quarter of the input
/// (see isQuarterOf) skip the frame silently. With the ds bit the planes are
/// dumped after the submission, which then waits whatever wait says.
/// \return 0; CM_NULL_POINTER (logged) when the stage has no thread spaces or
/// kernels or a plane has no surface
int Downscale4x::realize(const Buffer<unsigned char>& inY, const Buffer<unsigned char>& inU,
                         const Buffer<unsigned char>& inV, Buffer<unsigned char>& outY, Buffer<unsigned char>& outU,
                         Buffer<unsigned char>& outV, bool wait) {
    Timer timer("Downscale4xRealize");
    if (!isQuarterOf(inY.width(), inY.height(), outY.width(), outY.height()))
        return 0;
    SurfaceIndex* const indices[] = {inY.surface_idx(),  inU.surface_idx(),  inV.surface_idx(),
                                     outY.surface_idx(), outU.surface_idx(), outV.surface_idx()};
    bool ready = task != nullptr && kernelY != nullptr && kernelU != nullptr && kernelV != nullptr &&
                 threadSpaceY != nullptr && threadSpaceUV != nullptr;
    for (const SurfaceIndex* index : indices)
        ready = ready && index != nullptr;
    if (!ready) {
        Logger::getLogger()->LogMsg(1, "Downscale4x: realize skipped, the stage has no size set, a runtime object "
                                       "is missing or a plane has no surface");
        return CM_NULL_POINTER;
    }

    const KernelArgList argsY{surfaceArg(indices[0]), surfaceArg(indices[3])};
    const KernelArgList argsU{surfaceArg(indices[1]), surfaceArg(indices[4])};
    const KernelArgList argsV{surfaceArg(indices[2]), surfaceArg(indices[5])};

    CmInstance* rt = CmInstance::getInstance();
    if (!firstRunDone) {
        rt->queueKernel(kernelY, task);
        rt->queueKernel(kernelU, task);
        rt->queueKernel(kernelV, task);
        firstRunDone = true;
    }
    rt->updateKernelArg(kernelY, argsY, threadSpaceY);
    rt->updateKernelArg(kernelU, argsU, threadSpaceUV);
    rt->updateKernelArg(kernelV, argsV, threadSpaceUV);
    const bool dumps = traceOn(TRACE_DS);
    rt->queueTask(wait || dumps, task);

    timer.stop();
    if (dumps) {
        const bool text = traceOn(TRACE_TXT);
        const std::string n = std::to_string(realizeCount);
        inY.dump(text, n + "_DowscaleInputY");
        inU.dump(text, n + "_DowscaleInputU");
        inV.dump(text, n + "_DowscaleInputV");
        outY.dump(text, n + "_DowscaleOutputY");
        outU.dump(text, n + "_DowscaleOutputU");
        outV.dump(text, n + "_DowscaleOutputV");
    }
    realizeCount += 1;
    return 0;
}

/// \brief Empties the task so that the next realize adds the kernels again.
void Downscale4x::reset() {
    if (task != nullptr)
        CmInstance::getInstance()->resetTask(task);
    firstRunDone = false;
}

void Downscale4x::destroyThreadSpaces() {
    CmInstance* rt = CmInstance::getInstance();
    for (CmThreadSpace** space : {&threadSpaceY, &threadSpaceUV}) {
        if (*space != nullptr) {
            rt->destroyThreadSpace(*space);
            *space = nullptr;
        }
    }
}

} // namespace zel5
