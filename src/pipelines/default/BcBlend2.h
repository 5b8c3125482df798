#pragma once

#include "src/blendcontrol/BcTables.h"
#include "src/blendcontrol/ConfidencePlanes.h"
#include "src/buffers/Buffer.h"
#include "src/runtime/CmInstance.h"
#include "zel5/zel5_export.h"
#include "zel5/zel5_params.h"

#include <cm_rt.h>

#include <array>
#include <cstdint>
#include <map>
#include <span>

namespace zel5 {

/// Second stage of the default pipeline: turns the similarity map into an
/// alignment-confidence map, updates the recursive similarity carried from
/// frame to frame and blends the current frame with the reference (optionally
/// resizing the result into a second surface), as one task of fifteen kernels
/// (fourteen without the scaled output) submitted once per frame. Between
/// frames it adapts its three stage coefficients from per-pixel histogram bins
/// and derives the global-protection motion level from the frame's AC mean.
class ZEL5_EXPORT BcBlend2 {
public:
    /// A thread space, in threads.
    struct Extent {
        unsigned width;
        unsigned height;
    };
    /// Plane sizes and thread spaces of one frame size.
    struct Geometry {
        int w;               ///< similarity grid width: 2 x ceil(width / 8)
        int h;               ///< similarity grid height: 2 x ceil(height / 8)
        int w2;              ///< half-resolution width: 2 x w
        int h2;              ///< half-resolution height: 2 x h
        Extent imsNormalize; ///< 16 x 8 grid pixels per thread
        Extent boxFilter3x3; ///< 8 x 6 (also the 3 x 3 multiply-and-clamp level)
        Extent boxFilter9x9; ///< 8 x 8
        Extent boxFilter5x5; ///< 8 x 4
        Extent minFilter7x7; ///< 8 x 2
        Extent maxFilter3x3; ///< 8 x 6
        Extent statCollect;  ///< 8 x 8
        Extent acMeanCol;    ///< one column of threads, 8 rows each
        Extent acMeanRow;    ///< a single thread
        Extent upscale;      ///< 16 x 16 half-resolution pixels (also the weights)
        Extent blendY;       ///< 8 x 8 luma pixels
        Extent blendUV;      ///< 8 x 8 chroma pairs
    };

    static Geometry geometry(int width, int height);
    /// Thread space of the resize kernel for a scale factor; false when any of its four sizes is not positive.
    static bool resizeExtent(const scale_factor_t& factor, Extent& extent);

    explicit BcBlend2(int id);
    ~BcBlend2();
    BcBlend2(const BcBlend2&) = delete;
    BcBlend2& operator=(const BcBlend2&) = delete;

    void setParams(int width, int height, const zel5_bc_1_0_t* bc, const zel5_blend_1_0_t* blend,
                   scale_factor_t* factor);
    void reset();
    void realize(const Buffer<unsigned short>& ims, const Buffer<unsigned char>& recIn, Buffer<unsigned char>& recOut,
                 CmSurface2DUP*& current, CmSurface2DUP*& reference, CmSurface2DUP*& output, bool wait,
                 CmSurface2DUP* scaledOutput, scale_factor_t* factor, bool collectStats);
    void realizeBC(const Buffer<unsigned short>& ims, const Buffer<unsigned char>& recIn, Buffer<unsigned char>& recOut,
                   int collectStats);
    void realizeBlend(CmSurface2DUP*& current, CmSurface2DUP*& reference, CmSurface2DUP*& output,
                      Buffer<unsigned char>& recOut, CmSurface2DUP* scaledOutput, scale_factor_t* factor);
    void updateCoeffs(int update);
    void updateMotionLevel();
    void setMotionlevelLUT();
    void printParams();
    int getSamplerSurfaceIdx(CmSurface2DUP* surface, SurfaceIndex*& index);
    void destroyThreadSpace();

    // Launchers of the blend-control kernels.
    void imsNormalize_multClamp0(const Buffer<unsigned short>& ims);
    void boxFilter3x3(const Buffer<unsigned short>& src, const Buffer<unsigned short>& dst, int a, int b);
    void boxFilter3x3_multClamp1(const Buffer<unsigned short>& src, const Buffer<unsigned short>& dst, int a, int b);
    void boxFilter9x9_multClamp2(const Buffer<unsigned short>& src, const Buffer<unsigned short>& dst, int a, int b);
    void boxFilter5x5_removeHoles(const Buffer<unsigned short>& src, const Buffer<unsigned short>& dst, int a, int b,
                                  const Buffer<unsigned short>& out);
    void minFilter7x7(const Buffer<unsigned short>& src, const Buffer<unsigned short>& dst, int a);
    void maxFilter3x3_updateRecSim(const Buffer<unsigned short>& src, const Buffer<unsigned short>& dst, int a,
                                   const Buffer<unsigned char>& recIn, const Buffer<unsigned char>& recOut);
    void statCollect(int collectStats);
    void ac_mean_col(int enable, const Buffer<unsigned short>& src, const Buffer<unsigned short>& dst, int n, int k);
    void ac_mean_row(int enable, const Buffer<unsigned short>& src, const Buffer<unsigned short>& dst, int k, int n);

    // State, for the pipeline, tests and diagnostics.
    const Geometry& currentGeometry() const { return geo; }
    int realizations() const { return realizeCount; }
    const zel5_bc_1_0_t& bcRecord() const { return bcParams; }
    const zel5_blend_1_0_t& blendRecord() const { return blendParams; }
    const int32_t* stageCoeffs() const { return coeffs; }
    int32_t motionLevelComplementValue() const { return motionLevelComplement; }
    int32_t firstFrameValue() const { return firstFrameFlag; }
    int32_t histogramTotal() const { return histTotal; }
    std::span<const BcHistogram, 3> histograms() const { return std::span<const BcHistogram, 3>(m_IMSsmth_histograms); }
    bool firstRunCompleted() const { return firstRunDone; }
    /// True when the task was built with the resize kernel.
    bool taskHasResize() const { return taskWithResize; }
    CmTask* stageTask() const { return task; }
    const Buffer<unsigned short>& alignmentConfidence() const { return alignConf; }
    const Buffer<unsigned short>& acMeanPlane() const { return acMean; }
    const Buffer<signed char>& binPlane(int level) const { return planes.binPlanes[level]; }
    const Buffer<unsigned short>& weightTable() const { return weightLut; }
    CmThreadSpace* resizeThreadSpace() const { return spaceResize; }
    /// Size the resize thread space was created with (0 x 0 when there is none).
    Extent resizeThreadExtent() const { return resizeExtentNow; }
    size_t samplerSurfaceCount() const { return samplerSurfaces.size(); }

private:
    void createSpace(const Extent& e, CmThreadSpace*& space);
    bool scaledOutputUsable(const CmSurface2DUP* scaledOutput, const scale_factor_t* factor) const;
    void launch(CmKernel*& kernel, const KernelArgList& args, CmThreadSpace*& space);

    int32_t realizeCount = 0;
    int32_t width = 0;
    int32_t height = 0;
    zel5_bc_1_0_t bcParams{};
    ConfidencePlanes planes;
    Buffer<unsigned short> alignConf;
    Buffer<unsigned short> acColMean;
    Buffer<unsigned short> acMean;
    bool firstRunDone = false;
    bool bcRecordGiven = false;       ///< the last setParams brought a bc record
    bool sequenceStartPending = true; ///< no realization since construction or reset
    int32_t coeffs[3] = {};
    int32_t motionLevelComplement = 0;
    std::array<uint16_t, MOTION_LEVEL_ENTRIES> motionLut{}; ///< this stage's motion table (see setMotionlevelLUT)
    int32_t firstFrameFlag = 0;
    int32_t histTotal = 0;
    BcHistogram m_IMSsmth_histograms[3] = {};
    CmTask* task = nullptr;
    CmKernel* kernelImsNormalize = nullptr;
    CmThreadSpace* spaceImsNormalize = nullptr;
    CmKernel* kernelBoxFilter3x3 = nullptr;
    CmThreadSpace* spaceBoxFilter3x3 = nullptr;
    CmKernel* kernelBoxFilter3x3MultClamp = nullptr;
    CmThreadSpace* spaceBoxFilter3x3MultClamp = nullptr;
    CmKernel* kernelBoxFilter9x9MultClamp = nullptr;
    CmThreadSpace* spaceBoxFilter9x9MultClamp = nullptr;
    CmKernel* kernelBoxFilter5x5 = nullptr;
    CmThreadSpace* spaceBoxFilter5x5 = nullptr;
    CmKernel* kernelMinFilter = nullptr;
    CmThreadSpace* spaceMinFilter = nullptr;
    CmKernel* kernelMaxFilter = nullptr;
    CmThreadSpace* spaceMaxFilter = nullptr;
    CmKernel* kernelStatCollect = nullptr;
    CmThreadSpace* spaceStatCollect = nullptr;
    CmKernel* kernelAcMeanCol = nullptr;
    CmThreadSpace* spaceAcMeanCol = nullptr;
    CmKernel* kernelAcMeanRow = nullptr;
    CmThreadSpace* spaceAcMeanRow = nullptr;
    zel5_blend_1_0_t blendParams{};
    CmKernel* kernelUpscale = nullptr;
    CmThreadSpace* spaceUpscale = nullptr;
    CmKernel* kernelWeights = nullptr;
    CmThreadSpace* spaceWeights = nullptr;
    CmKernel* kernelBlendY = nullptr;
    CmThreadSpace* spaceBlendY = nullptr;
    CmKernel* kernelBlendUV = nullptr;
    CmThreadSpace* spaceBlendUV = nullptr;
    CmKernel* kernelResize = nullptr;
    CmThreadSpace* spaceResize = nullptr;
    CmSampler* sampler = nullptr;
    SamplerIndex* samplerIndex = nullptr;
    std::map<CmSurface2DUP*, SurfaceIndex*> samplerSurfaces;
    Buffer<unsigned char> upRecSim;
    Buffer<unsigned short> weights;
    Buffer<unsigned short> weightLut;

    Geometry geo{};
    Extent resizeExtentNow{0, 0};
    bool taskWithResize = false;
};

} // namespace zel5
