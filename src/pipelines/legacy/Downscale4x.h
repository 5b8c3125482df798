#pragma once

#include "src/buffers/Buffer.h"
#include "zel5/zel5_export.h"
#include "zel5/zel5_params.h"

#include <cm_rt.h>

#include <cstdint>

namespace zel5 {

/// Legacy 4x downscale of planar Y, U and V planes (downscaleY_4x for luma,
/// downscaleUV_4x for each chroma plane), all three in the task "DS".
class ZEL5_EXPORT Downscale4x {
public:
    Downscale4x();
    ~Downscale4x();
    Downscale4x(const Downscale4x&) = delete;
    Downscale4x& operator=(const Downscale4x&) = delete;

    void setParams(int width, int height, const tnr_scale_1_0_t* p);
    int realize(const Buffer<unsigned char>& inY, const Buffer<unsigned char>& inU, const Buffer<unsigned char>& inV,
                Buffer<unsigned char>& outY, Buffer<unsigned char>& outU, Buffer<unsigned char>& outV, bool wait);
    void reset();

    uint32_t getRealizeCount() const { return realizeCount; }
    bool isFirstRunDone() const { return firstRunDone; }

    /// True when outputs of outWidth x outHeight are a 4x downscale of inWidth x inHeight:
    /// the integer ratio is 4, or the output has the quarter size rounded up to
    /// an even number (2 x ceil(side / 8)) that the pipelines allocate.
    static bool isQuarterOf(int inWidth, int inHeight, int outWidth, int outHeight);

private:
    void destroyThreadSpaces();

    uint32_t realizeCount = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    tnr_scale_1_0_t params{};
    CmTask* task = nullptr;
    CmKernel* kernelY = nullptr;
    CmKernel* kernelU = nullptr;
    CmKernel* kernelV = nullptr;
    CmThreadSpace* threadSpaceY = nullptr;
    CmThreadSpace* threadSpaceUV = nullptr;
    bool firstRunDone = false;
};

} // namespace zel5
