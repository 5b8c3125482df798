#pragma once

#include "src/buffers/Buffer.h"
#include "src/runtime/CmInstance.h"
#include "zel5/zel5_export.h"

#include <cm_rt.h>

#include <cstdint>

namespace zel5 {

/// NV12 surface to planar Y, U, V (convert_input, task "CVT_INPUT") and back
/// (convert_output, task "CVT_OUTPUT") on the GPU. Each kernel stays in its
/// task for the object's life; a realization only refreshes its arguments.
class ZEL5_EXPORT Convert {
public:
    Convert();
    ~Convert();
    Convert(const Convert&) = delete;
    Convert& operator=(const Convert&) = delete;

    void setParams(int width, int height);
    int realize(CmSurface2DUP*& nv12, Buffer<unsigned char>& y, Buffer<unsigned char>& u, Buffer<unsigned char>& v,
                bool wait);
    int realize(const Buffer<unsigned char>& y, const Buffer<unsigned char>& u, const Buffer<unsigned char>& v,
                CmSurface2DUP*& nv12, bool wait);

    uint32_t getInCount() const { return inCount; }
    uint32_t getOutCount() const { return outCount; }

private:
    int submit(CmKernel*& kernel, CmTask* task, const KernelArgList& args, bool wait);

    int32_t width = 0;
    int32_t height = 0;
    uint32_t inCount = 0;
    uint32_t outCount = 0;
    CmTask* inputTask = nullptr;
    CmTask* outputTask = nullptr;
    CmKernel* inputKernel = nullptr;
    CmKernel* outputKernel = nullptr;
    CmThreadSpace* threadSpace = nullptr;
};

} // namespace zel5
