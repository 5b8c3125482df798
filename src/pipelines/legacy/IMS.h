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
#include <span>

namespace zel5 {

/// Similarity stage of the legacy pipeline: box filter, patch variance, image
/// difference and log-likelihood on already downscaled planar frames, in one
/// task named "IMS". With adapt set, the frame's histogram indices are folded
/// into the adaptive unit and the per-class parameters refitted within the
/// same realization; the working parameters are re-seeded from the record on
/// every frame.
class ZEL5_EXPORT IMS {
public:
    IMS();
    ~IMS();
    IMS(const IMS&) = delete;
    IMS& operator=(const IMS&) = delete;

    void setParams(int width, int height, const zel5_ims_1_0_t* p);
    void realize(const Buffer<unsigned char>& inY, const Buffer<unsigned char>& inU, const Buffer<unsigned char>& inV,
                 const Buffer<unsigned char>& refY, const Buffer<unsigned char>& refU,
                 const Buffer<unsigned char>& refV, Buffer<unsigned short>& out, int adapt, bool wait);
    void updateAPULLH();
    void printParams();
    void reset();
    void destroyKernels();
    void destroyThreadSpace();

    // Read-only views of the state, for diagnostics and tests.
    int32_t getRealizeCount() const { return realizeCount; }
    bool isFirstRunDone() const { return firstRunDone; }
    const zel5_ims_1_0_t& getParams() const { return params; }
    std::span<const int32_t, 16> workingDMl() const { return d_ml; }
    std::span<const int32_t, 16> workingDSlopes() const { return d_slopes; }
    std::span<const int32_t, 16> workingDTop() const { return d_top; }
    std::span<const int32_t, 16> workingOutOfBounds() const { return outofbounds; }
    const CAdaptiveParameterUnit& adaptiveUnit() const { return *apu; }
    /// The histogram-index map the log-likelihood kernel writes when adapt is set.
    const Buffer<short>& histIndexMap() const { return planes.histIdx; }

private:
    void boxFilter(const Buffer<unsigned char>& y);
    void patchVariance(const Buffer<unsigned char>& y);
    void imageDiff(const Buffer<unsigned char>& curY, const Buffer<unsigned char>& curU,
                   const Buffer<unsigned char>& curV, const Buffer<unsigned char>& refY,
                   const Buffer<unsigned char>& refU, const Buffer<unsigned char>& refV);
    void logLikelihood(Buffer<unsigned short>& out, int adapt);
    void addKernel(CmKernel*& kernel);

    int32_t realizeCount = 0;
    int32_t width = 0;
    int32_t height = 0;
    zel5_ims_1_0_t params{};
    APUparams apuParams = SIMILARITY_APU_PARAMS;
    std::unique_ptr<CAdaptiveParameterUnit> apu;
    int32_t d_ml[16] = {};
    int32_t d_slopes[16] = {};
    int32_t d_top[16] = {};
    int32_t outofbounds[16] = {};
    SimilarityPlanes planes;
    CmTask* task = nullptr;
    CmKernel* boxFilterKernel = nullptr;
    CmKernel* patchVarianceKernel = nullptr;
    CmKernel* imageDiffKernel = nullptr;
    CmKernel* logLikelihoodKernel = nullptr;
    CmThreadSpace* boxFilterSpace = nullptr;
    CmThreadSpace* patchVarianceSpace = nullptr;
    CmThreadSpace* imageDiffSpace = nullptr;
    CmThreadSpace* logLikelihoodSpace = nullptr;
    bool firstRunDone = false;
};

} // namespace zel5
