#pragma once

#include "zel5/zel5_export.h"
#include "zel5/zel5_params.h"

#include <cm_rt.h>

#include <map>

namespace zel5 {

/// Resizes an NV12 image on the GPU with the resize kernel, which reads the
/// source through a bilinear sampler. Works on surfaces the caller gives, or on
/// host memory copied into and out of two NV12 surfaces the scaler owns.
///
/// Sampler views of source surfaces are cached per surface for the scaler's
/// life; a caller surface must therefore stay alive while the scaler may be
/// handed it again (the owned source surface drops its entry when replaced).
class ZEL5_EXPORT Scaler {
public:
    Scaler();
    ~Scaler();
    Scaler(const Scaler&) = delete;
    Scaler& operator=(const Scaler&) = delete;

    int setParams(scaler_params_t p);
    int realize(CmSurface2D* src, CmSurface2D* dst, bool wait);
    int realize(unsigned char* in, unsigned char* out, bool wait);
    int getSamplerSurfaceIdx(CmSurface2D* surface, SurfaceIndex*& index);

    const scaler_params_t& getParams() const { return params; }
    bool isFirstRunDone() const { return firstRunDone; }
    /// The owned NV12 surfaces of the host-memory form (null until a successful setParams).
    CmSurface2D* sourceSurface() const { return srcSurface; }
    CmSurface2D* destinationSurface() const { return dstSurface; }

private:
    bool configured() const;
    void releaseSurfaces();
    void dropSamplerSurface(CmSurface2D* surface);

    CmSurface2D* srcSurface = nullptr;
    CmSurface2D* dstSurface = nullptr;
    scaler_params_t params{};
    bool firstRunDone = false;
    CmTask* task = nullptr;
    CmKernel* kernel = nullptr;
    CmThreadSpace* threadSpace = nullptr;
    CmSampler* sampler = nullptr;
    SamplerIndex* samplerIndex = nullptr;
    std::map<CmSurface2D*, SurfaceIndex*> samplerSurfaces;
};

} // namespace zel5
