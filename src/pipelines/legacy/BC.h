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
#include <span>

namespace zel5 {

/// Blend-control stage of the legacy pipeline: normalises the similarity map,
/// aggregates it over 1 x 1, 3 x 3 and 9 x 9, multiplies and clamps each level
/// with the stage coefficients, fills holes, takes a 7 x 7 minimum and a 3 x 3
/// maximum into the caller's alignment-confidence map and updates the
/// recursive similarity, with one unfused kernel per step in the task "BC".
/// On request it also collects confidence histograms and adapts its
/// coefficients on the host within the same call. No global protection.
class ZEL5_EXPORT BC {
public:
    /// A thread space, in threads.
    struct Extent {
        unsigned width;
        unsigned height;
    };
    /// Grid size and thread spaces of one frame size.
    struct Geometry {
        int w;               ///< similarity grid width: 2 x ceil(width / 8)
        int h;               ///< similarity grid height: 2 x ceil(height / 8)
        Extent imsNormalize; ///< 16 x 8 grid pixels per thread
        Extent boxFilter3x3; ///< 8 x 6 (both 3 x 3 instances)
        Extent boxFilter9x9; ///< 8 x 8
        Extent multClamp;    ///< 16 x 8, shared by the three levels
        Extent boxFilter5x5; ///< 8 x 4
        Extent removeHoles;  ///< 16 x 8
        Extent minFilter7x7; ///< 8 x 2
        Extent maxFilter3x3; ///< 8 x 6
        Extent statCollect;  ///< 8 x 8
        Extent recSim;       ///< 16 x 8
    };

    static Geometry geometry(int width, int height);

    BC();
    ~BC();
    BC(const BC&) = delete;
    BC& operator=(const BC&) = delete;

    void setParams(int width, int height, const zel5_bc_1_0_t* p);
    void printParams();
    void realize(const Buffer<unsigned short>& ims, const Buffer<unsigned char>& recIn, Buffer<unsigned char>& recOut,
                 Buffer<unsigned short>& alignConf, int collectStats, bool wait);
    void reset();
    void destroyThreadSpace();

    // Launchers, one per kernel of the chain.
    void imsNormalize(const Buffer<unsigned short>& ims);
    void boxFilter3x3(const Buffer<unsigned short>& src, const Buffer<unsigned short>& dst, int a, int b);
    void boxFilter5x5(const Buffer<unsigned short>& src, const Buffer<unsigned short>& dst, int a, int b);
    void boxFilter9x9(const Buffer<unsigned short>& src, const Buffer<unsigned short>& dst, int a, int b);
    void multClamp(int level);
    void removeHoles(const Buffer<unsigned short>& out);
    void minFilter7x7(const Buffer<unsigned short>& src, const Buffer<unsigned short>& dst, int a);
    void maxFilter5x5(const Buffer<unsigned short>& src, const Buffer<unsigned short>& dst, int a);
    void statCollect();
    void updateRecSim(const Buffer<unsigned char>& recIn, const Buffer<unsigned short>& conf,
                      const Buffer<unsigned char>& recOut);

    // State, for the pipeline, tests and diagnostics.
    const Geometry& currentGeometry() const { return geo; }
    int realizations() const { return realizeCount; }
    const zel5_bc_1_0_t& record() const { return params; }
    std::span<const int32_t, 3> stageCoeffs() const { return coeffs; }
    int32_t firstFrameValue() const { return firstFrameFlag; }
    int32_t histogramTotal() const { return histTotal; }
    const std::array<BcHistogram, 3>& histograms() const { return m_IMSsmth_histograms; }
    bool firstRunCompleted() const { return firstRunDone; }
    const Buffer<signed char>& binPlane(int level) const { return planes.binPlanes[level]; }

private:
    void addKernel(CmKernel*& kernel, const KernelArgList& args, CmThreadSpace*& space);
    void foldBinPlanes();
    bool haveSurfaces(const Buffer<unsigned short>& ims, const Buffer<unsigned char>& recIn,
                      const Buffer<unsigned char>& recOut, const Buffer<unsigned short>& alignConf) const;

    int32_t realizeCount = 0;
    int32_t width = 0;
    int32_t height = 0;
    zel5_bc_1_0_t params{};
    ConfidencePlanes planes;
    bool firstRunDone = false;
    bool recordGiven = false;         ///< the last setParams brought a record
    bool sequenceStartPending = true; ///< no realization since construction or reset
    int32_t coeffs[3] = {};
    int32_t firstFrameFlag = 0;
    int32_t histTotal = 0;
    std::array<BcHistogram, 3> m_IMSsmth_histograms{};
    CmTask* task = nullptr;
    CmKernel* kernelImsNormalize = nullptr;
    CmThreadSpace* spaceImsNormalize = nullptr;
    CmKernel* kernelBoxFilter3x3 = nullptr;
    CmThreadSpace* spaceBoxFilter3x3 = nullptr;
    CmKernel* kernelBoxFilter9x9 = nullptr;
    CmThreadSpace* spaceBoxFilter9x9 = nullptr;
    CmKernel* kernelMultClamp[3] = {};
    CmThreadSpace* spaceMultClamp = nullptr;
    CmKernel* kernelBoxFilter5x5 = nullptr;
    CmThreadSpace* spaceBoxFilter5x5 = nullptr;
    CmKernel* kernelRemoveHoles = nullptr;
    CmThreadSpace* spaceRemoveHoles = nullptr;
    CmKernel* kernelMinFilter = nullptr;
    CmThreadSpace* spaceMinFilter = nullptr;
    CmKernel* kernelMaxFilter = nullptr;
    CmThreadSpace* spaceMaxFilter = nullptr;
    CmKernel* kernelStatCollect = nullptr;
    CmThreadSpace* spaceStatCollect = nullptr;
    CmKernel* kernelRecSim = nullptr;
    CmThreadSpace* spaceRecSim = nullptr;
    CmKernel* kernelStatBoxFilter = nullptr; ///< second 3 x 3 instance; uses spaceBoxFilter3x3

    Geometry geo{};
};

} // namespace zel5
