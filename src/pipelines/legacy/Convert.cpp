#include "src/pipelines/legacy/Convert.h"

#include "src/diagnostics/Logger.h"
#include "src/diagnostics/Timer.h"
#include "src/runtime/CmStatus.h"

#include <string>

namespace zel5 {

namespace {

/// Luma pixels per thread: 16 wide, 6 rows (8 x 3 chroma samples).
constexpr int BLOCK_W = 16;
constexpr int BLOCK_H = 6;

constexpr int ceilDiv(int v, int d) { return v / d + (v % d != 0 ? 1 : 0); }

std::pair<uint64_t, const void*> surfaceArg(SurfaceIndex* index) { return {sizeof(SurfaceIndex), index}; }

/// Index of an NV12 surface, null when there is none; a failing GetIndex is logged.
SurfaceIndex* nv12Index(CmSurface2DUP* surface) {
    SurfaceIndex* index = nullptr;
    if (surface != nullptr)
        CM_CHK(surface->GetIndex(index));
    return index;
}

void dumpPlanes(uint32_t count, const char* direction, const Buffer<unsigned char>& y, const Buffer<unsigned char>& u,
                const Buffer<unsigned char>& v) {
    const bool text = traceOn(TRACE_TXT);
    const std::string n = std::to_string(count) + direction;
    y.dump(text, n + "Y");
    u.dump(text, n + "U");
    v.dump(text, n + "V");
}

} // namespace

/// \brief Creates the task "CVT_INPUT" holding convert_input and the task "CVT_OUTPUT" holding convert_output.
Convert::Convert() {
    CmInstance* rt = CmInstance::getInstance();
    rt->createTask("CVT_INPUT", inputTask);
    inputKernel = rt->createKernel("convert_input");
    if (inputKernel != nullptr)
        rt->queueKernel(inputKernel, inputTask);
    rt->createTask("CVT_OUTPUT", outputTask);
    outputKernel = rt->createKernel("convert_output");
    if (outputKernel != nullptr)
        rt->queueKernel(outputKernel, outputTask);
}

/// \brief Releases both kernels and the thread space; the tasks, which belong to
/// the runtime instance, are emptied so that they keep no destroyed kernel.
Convert::~Convert() {
    CmInstance* rt = CmInstance::getInstance();
    for (CmKernel** kernel : {&inputKernel, &outputKernel}) {
        if (*kernel != nullptr) {
            rt->destroyKernel(*kernel);
            *kernel = nullptr;
        }
    }
    if (threadSpace != nullptr) {
        rt->destroyThreadSpace(threadSpace);
        threadSpace = nullptr;
    }
    for (CmTask** task : {&inputTask, &outputTask}) {
        if (*task != nullptr)
            rt->resetTask(*task);
    }
}

/// \brief Stores the frame size; when it changed, rebuilds the shared thread
/// space of ceil(width / 16) x ceil(height / 6) threads. A size of 0 or less
/// leaves no thread space: the conversions then refuse.
void Convert::setParams(int frameWidth, int frameHeight) {
    if (frameWidth == width && frameHeight == height)
        return;
    width = frameWidth;
    height = frameHeight;
    CmInstance* rt = CmInstance::getInstance();
    if (threadSpace != nullptr) {
        rt->destroyThreadSpace(threadSpace);
        threadSpace = nullptr;
    }
    if (width <= 0 || height <= 0) {
        Logger::getLogger()->LogMsg(1, "Convert: frame size " + std::to_string(width) + "x" + std::to_string(height) +
                                           " refused, no conversion will run");
        return;
    }
    rt->createThreadSpace(static_cast<unsigned>(ceilDiv(width, BLOCK_W)),
                          static_cast<unsigned>(ceilDiv(height, BLOCK_H)), threadSpace);
}

/// Sets the arguments and submits the task; dumps are read right after, so they force the wait.
int Convert::submit(CmKernel*& kernel, CmTask* task, const KernelArgList& args, bool wait) {
    for (const auto& [size, value] : args) {
        if (value == nullptr) {
            Logger::getLogger()->LogMsg(1, "Convert: conversion skipped, a plane or the NV12 surface has no surface "
                                           "index");
            return CM_NULL_POINTER;
        }
    }
    if (kernel == nullptr || task == nullptr || threadSpace == nullptr) {
        Logger::getLogger()->LogMsg(1, "Convert: conversion skipped, no frame size set or a runtime object is "
                                       "missing");
        return CM_NULL_POINTER;
    }
    CmInstance* rt = CmInstance::getInstance();
    rt->updateKernelArg(kernel, args, threadSpace);
    rt->queueTask(wait || traceOn(TRACE_CONVERT), task);
    return 0;
}

/// \brief Splits an NV12 surface into the planes y, u, v (caller's, W x H and W/2 x H/2).
/// \return 0; CM_NULL_POINTER (logged, nothing submitted) for a missing surface, plane or thread space
int Convert::realize(CmSurface2DUP*& nv12, Buffer<unsigned char>& y, Buffer<unsigned char>& u, Buffer<unsigned char>& v,
                     bool wait) {
    Timer timer("ConvertNV12Input");
    const KernelArgList args{surfaceArg(nv12Index(nv12)), surfaceArg(y.surface_idx()), surfaceArg(u.surface_idx()),
                             surfaceArg(v.surface_idx())};
    const int status = submit(inputKernel, inputTask, args, wait);
    if (status != 0)
        return status;
    timer.stop();
    if (traceOn(TRACE_CONVERT))
        dumpPlanes(inCount, "_Input", y, u, v);
    inCount += 1;
    return 0;
}

/// \brief Joins the planes y, u, v into an NV12 surface.
/// \return 0; CM_NULL_POINTER (logged, nothing submitted) for a missing surface, plane or thread space
int Convert::realize(const Buffer<unsigned char>& y, const Buffer<unsigned char>& u, const Buffer<unsigned char>& v,
                     CmSurface2DUP*& nv12, bool wait) {
    Timer timer("ConvertNV12Output");
    const KernelArgList args{surfaceArg(y.surface_idx()), surfaceArg(u.surface_idx()), surfaceArg(v.surface_idx()),
                             surfaceArg(nv12Index(nv12))};
    const int status = submit(outputKernel, outputTask, args, wait);
    if (status != 0)
        return status;
    timer.stop();
    if (traceOn(TRACE_CONVERT))
        dumpPlanes(outCount, "_Output", y, u, v);
    outCount += 1;
    return 0;
}

} // namespace zel5
