#pragma once

#include "src/buffers/Buffer.h"
#include "src/pipelines/default/NoiseCurve.h"
#include "src/runtime/KernelArgList.h"
#include "zel5/zel5_params.h"

#include <cm_rt.h>

#include <cstdint>
#include <map>

namespace zel5 {

/// Spatial stage of the default pipeline, after the blend: removes the noise
/// the temporal blend left, with a strength that follows it. The expected
/// residual noise of a similarity-grid cell is the camera's noise at the
/// cell's brightness (the noise curve) reduced by the frames the recursion has
/// averaged there (the recursive similarity through the blend's weight); the
/// filter, a sliding 4 x 4 integer DCT with hard thresholds, leaves the cells
/// whose recursion has reached its cap alone, so the averaged background keeps
/// its detail. The first frame of a sequence is filtered at full strength.
///
/// The stage reads the reference (which holds the blend, or the first frame's
/// copy) and writes only the output, so the next frame's reference stays what
/// the blend wrote; the scaled output, when asked for, is resized from the
/// filtered output. One task of up to five kernels, submitted once per frame.
class SpatialDenoise {
public:
    /// Threshold factors (Q4: 2.25 and 3.0 x the expected residual sigma) and
    /// the strengths below which a cell is left alone (1/8 levels: 1.5 and 0.5).
    /// Chroma carries little detail and its noise shows first in low light, so
    /// it is filtered harder and down to less residual noise than luma.
    static constexpr int LUMA_FACTOR = 36;
    static constexpr int CHROMA_FACTOR = 48;
    static constexpr int LUMA_MINIMUM = 12;
    static constexpr int CHROMA_MINIMUM = 4;
    /// The user's strength in Q4 (16 = 1.0) is held to 0 .. 4.0.
    static constexpr int MAX_STRENGTH = 64;

    /// The strength tables of the strength kernel (256 entries each): the
    /// residual noise fraction by recursive similarity (256 = all of it), and
    /// the luma and chroma sigma by brightness (1/8 levels times the strength).
    static void buildTables(const NoiseCurve& curve, int strength, int maxRecursiveSimilarity, bool first,
                            uint16_t* tables);
    /// The recursive similarity from which a cell is left alone: 8 x the
    /// recursion's cap, or 256 (never) on a first frame or a cap below 4 frames.
    static int capOf(int maxRecursiveSimilarity, bool first);

    explicit SpatialDenoise(int id);
    ~SpatialDenoise();
    SpatialDenoise(const SpatialDenoise&) = delete;
    SpatialDenoise& operator=(const SpatialDenoise&) = delete;

    /// The frame size (planes and thread spaces are made again when it changes)
    /// and the scaled output's geometry (null: none).
    void setParams(int width, int height, const scale_factor_t* factor);
    /// One frame: strength on the grid, then the filters from the reference
    /// into the output, then the scaled output; submitted, waited for.
    /// \param current the input frame (a first frame's brightness comes from it)
    /// \param recSim the recursive similarity the blend used (not read on a first frame)
    /// \param luma4 the downscaled current luma of the similarity stage (not read on a first frame)
    void realize(CmSurface2DUP* current, CmSurface2DUP* reference, CmSurface2DUP* output,
                 const Buffer<unsigned char>& recSim, const Buffer<unsigned char>& luma4, const NoiseCurve& curve,
                 int strength, int maxRecursiveSimilarity, bool first, CmSurface2DUP* scaledOutput,
                 const scale_factor_t* factor);
    /// Empties the task so that the next realization adds its kernels again.
    void reset();

    /// The strength of the last frame on the similarity grid, in 1/8 levels.
    const Buffer<unsigned char>& lumaStrength() const { return strengthY; }
    const Buffer<unsigned char>& chromaStrength() const { return strengthC; }
    int realizations() const { return realizeCount; }

private:
    /// The kernels a task holds: the first frame's add the downscale, a scaled output the resize.
    enum TaskKind : int { FIRST = 1, RESIZE = 2 };
    void launch(CmKernel*& kernel, const KernelArgList& args, CmThreadSpace*& space);
    void launchResize(CmSurface2DUP* output, CmSurface2DUP* scaledOutput, const scale_factor_t& factor);
    void releaseSpaces();

    int32_t width = 0;
    int32_t height = 0;
    int32_t realizeCount = 0;
    CmTask* task = nullptr;
    bool taskBuilt = false;
    int taskKind = 0;
    CmKernel* kernelDownscale = nullptr;
    CmKernel* kernelStrength = nullptr;
    CmKernel* kernelLuma = nullptr;
    CmKernel* kernelChroma = nullptr;
    CmKernel* kernelResize = nullptr;
    CmThreadSpace* spaceDownscale = nullptr;
    CmThreadSpace* spaceStrength = nullptr;
    CmThreadSpace* spaceFilter = nullptr;
    CmThreadSpace* spaceResize = nullptr;
    int resizeWidth = 0;
    int resizeHeight = 0;
    CmSampler* sampler = nullptr;
    SamplerIndex* samplerIndex = nullptr;
    std::map<CmSurface2DUP*, SurfaceIndex*> samplerSurfaces;
    Buffer<unsigned char> firstLuma4;
    Buffer<unsigned char> strengthY;
    Buffer<unsigned char> strengthC;
    Buffer<unsigned short> tables;
};

} // namespace zel5
