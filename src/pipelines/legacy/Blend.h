#pragma once

#include "src/buffers/Buffer.h"
#include "src/runtime/CmInstance.h"
#include "zel5/zel5_export.h"
#include "zel5/zel5_params.h"

#include <cm_rt.h>

#include <cstdint>

namespace zel5 {

/// Blend stage of the legacy pipeline: upscales the updated recursive
/// similarity by two, maps it to blend weights through BLEND_WEIGHT_LUT and
/// blends the current frame towards the reference plane by plane (Y, U, V),
/// as five kernels in the task "BLEND". The output planes receive the blend;
/// the luma kernel also writes it back into the reference luma plane.
class ZEL5_EXPORT Blend {
public:
    /// A thread space, in threads.
    struct Extent {
        unsigned width;
        unsigned height;
    };
    /// Plane sizes and thread spaces of one frame size.
    struct Geometry {
        int w2;         ///< half-resolution width: 4 x ceil(width / 8)
        int h2;         ///< half-resolution height: 4 x ceil(height / 8)
        Extent upscale; ///< 16 x 16 half-resolution pixels per thread (also the weights)
        Extent blendY;  ///< 8 x 8 luma pixels
        Extent blendUV; ///< 8 x 8 pixels of each chroma plane
    };

    static Geometry geometry(int width, int height);

    Blend();
    ~Blend();
    Blend(const Blend&) = delete;
    Blend& operator=(const Blend&) = delete;

    void setParams(int width, int height, const zel5_blend_1_0_t* p);
    void printParams();
    void realize(const Buffer<unsigned char>& inY, const Buffer<unsigned char>& inU, const Buffer<unsigned char>& inV,
                 const Buffer<unsigned char>& refY, const Buffer<unsigned char>& refU,
                 const Buffer<unsigned char>& refV, const Buffer<unsigned char>& recSim, Buffer<unsigned char>& outY,
                 Buffer<unsigned char>& outU, Buffer<unsigned char>& outV, bool wait);
    void reset();
    void destroyThreadSpace();

    // State, for the pipeline, tests and diagnostics.
    const Geometry& currentGeometry() const { return geo; }
    int realizations() const { return realizeCount; }
    const zel5_blend_1_0_t& record() const { return params; }
    bool firstRunCompleted() const { return firstRunDone; }
    const Buffer<unsigned short>& weightTable() const { return weightLut; }

private:
    int32_t realizeCount = 0;
    int32_t width = 0;
    int32_t height = 0;
    zel5_blend_1_0_t params{};
    CmKernel* kernelUpscale = nullptr;
    CmThreadSpace* spaceUpscale = nullptr; ///< also the weight kernel's
    CmTask* task = nullptr;
    CmKernel* kernelWeights = nullptr;
    CmKernel* kernelBlendY = nullptr;
    CmThreadSpace* spaceBlendY = nullptr;
    CmKernel* kernelBlendU = nullptr;
    CmKernel* kernelBlendV = nullptr;
    CmThreadSpace* spaceBlendUV = nullptr;
    bool firstRunDone = false;
    Buffer<unsigned char> upRecSim;
    Buffer<unsigned short> weights;
    Buffer<unsigned short> weightLut;

    Geometry geo{};
};

} // namespace zel5
