#pragma once

#include "src/buffers/Buffer.h"
#include "src/similarity/APUparams.h"
#include "src/similarity/CAdaptiveParameterUnit.h"
#include "src/similarity/SimilarityPlanes.h"
#include "zel5/zel5_export.h"
#include "zel5/zel5_params.h"

#include <cm_rt.h>

#include <cstdint>
#include <memory>

namespace zel5 {

/// First stage of the default pipeline: downscales the current and the
/// reference NV12 frame by four and computes the similarity map (one 16-bit
/// value per downscaled pixel) with four similarity kernels, all in one task
/// submitted once per frame. On request the log-likelihood kernel also writes
/// a histogram-index map, which `updateAPU` folds into the adaptive unit to
/// refine the per-class parameters d_ml, d_slopes and d_top between frames.
class ZEL5_EXPORT DsIms2 {
public:
    /// A thread space, in threads.
    struct Extent {
        unsigned width;
        unsigned height;
    };
    /// Plane sizes and thread spaces of one frame size.
    struct Geometry {
        int w4;               ///< downscaled luma width: 2 x ceil(width / 8)
        int h4;               ///< downscaled luma height: 2 x ceil(height / 8)
        Extent downscaleY;    ///< both luma downscales, 4 x 4 output pixels per thread
        Extent downscaleUV;   ///< both chroma downscales, 4 x 4 output pixels per thread
        Extent boxFilter;     ///< 8 x 8
        Extent patchVariance; ///< 8 x 8
        Extent imageDiff;     ///< 16 x 16
        Extent logLikelihood; ///< 16 x 8
    };

    /// 2 x ceil(side / 8): the similarity grid's side for a frame side.
    static int gridSide(int side);
    static Geometry geometry(int width, int height);

    explicit DsIms2(int id);
    ~DsIms2();
    DsIms2(const DsIms2&) = delete;
    DsIms2& operator=(const DsIms2&) = delete;

    void setParams(int width, int height, const zel5_ims_1_0_t* p);
    void realize(CmSurface2DUP*& current, CmSurface2DUP*& reference, Buffer<unsigned short>& out, bool wait,
                 bool collectStats);
    void updateAPU();
    void updateAPULLH();
    int getOBSum() const;
    void reset();
    void printParams();
    void destroyKernels();
    void destroyThreadSpace();

    // State, for the pipeline and for diagnostics.
    const Geometry& currentGeometry() const { return geo; }
    const zel5_ims_1_0_t& record() const { return params; }
    bool adaptationEnabled() const { return apuEnabled; }
    bool firstRunCompleted() const { return firstRunDone; }
    int realizations() const { return realizeCount; }
    const int32_t* workingDMl() const { return d_ml; }
    const int32_t* workingDSlopes() const { return d_slopes; }
    const int32_t* workingDTop() const { return d_top; }
    const int32_t* workingOutOfBounds() const { return outofbounds; }
    CAdaptiveParameterUnit& adaptiveUnit() { return *apu; }
    const Buffer<short>& histogramIndexPlane() const { return planes.histIdx; }
    /// The current frame's downscaled planes (written by the last realization).
    const Buffer<unsigned char>& currentGridY() const { return inY; }
    const Buffer<unsigned char>& currentGridU() const { return inU; }
    const Buffer<unsigned char>& currentGridV() const { return inV; }
    /// The downscaled current luma of the last realization (a brightness per similarity-grid cell).
    const Buffer<unsigned char>& currentLuma() const { return inY; }

private:
    void downScaleNV12Y(CmSurface2DUP*& frame, Buffer<unsigned char>& y, CmKernel*& kernel);
    void downScaleNV12UV(CmSurface2DUP*& frame, Buffer<unsigned char>& u, Buffer<unsigned char>& v, CmKernel*& kernel);
    void boxFilter(const Buffer<unsigned char>& y);
    void patchVariance(const Buffer<unsigned char>& y);
    void imageDiff(const Buffer<unsigned char>& curY, const Buffer<unsigned char>& curU,
                   const Buffer<unsigned char>& curV, const Buffer<unsigned char>& refY,
                   const Buffer<unsigned char>& refU, const Buffer<unsigned char>& refV);
    void logLikelihood(Buffer<unsigned short>& out, int collectStats);

    Buffer<unsigned char> inY, inU, inV;
    Buffer<unsigned char> refY, refU, refV;
    int32_t realizeCount = 0;
    int32_t width = 0;
    int32_t height = 0;
    zel5_ims_1_0_t params{};
    bool apuEnabled = false;
    APUparams apuParams{};
    std::unique_ptr<CAdaptiveParameterUnit> apu;
    int32_t d_ml[16] = {};
    int32_t d_slopes[16] = {};
    int32_t d_top[16] = {};
    int32_t outofbounds[16] = {};
    SimilarityPlanes planes;
    CmTask* task = nullptr;
    CmKernel* kernelDownscaleCurY = nullptr;
    CmKernel* kernelDownscaleRefY = nullptr;
    CmKernel* kernelDownscaleCurUV = nullptr;
    CmKernel* kernelDownscaleRefUV = nullptr;
    CmKernel* kernelBoxFilter = nullptr;
    CmKernel* kernelPatchVariance = nullptr;
    CmKernel* kernelImageDiff = nullptr;
    CmKernel* kernelLogLikelihood = nullptr;
    CmThreadSpace* spaceDownscaleY = nullptr;
    CmThreadSpace* spaceDownscaleUV = nullptr;
    CmThreadSpace* spaceBoxFilter = nullptr;
    CmThreadSpace* spacePatchVariance = nullptr;
    CmThreadSpace* spaceImageDiff = nullptr;
    CmThreadSpace* spaceLogLikelihood = nullptr;
    bool firstRunDone = false;
    Geometry geo{};
};

} // namespace zel5
