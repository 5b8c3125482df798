#pragma once

#include "src/pipelines/default/PipelineOptions.h"
#include "src/pipelines/default/SurfaceCopy.h"
#include "src/buffers/Buffer.h"
#include "zel5/zel5_export.h"
#include "zel5/zel5_params.h"

#include <cm_rt.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace zel5 {

class DsIms2;
class BcBlend2;
class NoiseEstimator;
struct NoiseEstimate;
class MotionAlign;
class SpatialDenoise;

/// The default frame pipeline: per frame a downscale-and-similarity stage and
/// a fused blend-control-and-blend stage on NV12 surfaces. The pipeline keeps
/// the reference frame (the last output) and two recursive-similarity planes;
/// the first frame of a sequence only primes the reference. Between frames the
/// statistics of a frame are folded into both stages' adaptive parameters.
///
/// Frames are NV12 of an even width and height. A frame whose size differs
/// from the previous one starts a new sequence, so nothing is ever blended
/// against a reference or recursive similarity of another size.
class ZEL5_EXPORT TNR2 {
public:
    /// What a call of `run` did with the frame.
    enum class FrameResult {
        Refused, ///< bad input or no memory: nothing ran, the caller's output is untouched
        Primed,  ///< first frame of a sequence: output = input, reference seeded
        Blended, ///< blended with the reference
        /// A runtime call of the frame failed: the output is complete or untouched (host
        /// memory: untouched), and the pipeline rebuilds its stages and buffers before
        /// the next frame, which starts a new sequence.
        Failed,
    };

    static TNR2* getInstance(CmDevice* device);
    static int destroyInstance();
    /// Destroys the default instance (if any) and leaves the runtime standing,
    /// so that the next frame starts from a new pipeline on the same device.
    static void destroyInstanceKeepingRuntime();
    /// Whether the default instance exists (no instance is created).
    static bool hasInstance();

    /// Checks that a width x height NV12 frame is one the pipeline and the device can take; logs why not.
    static bool checkFrameSize(int width, int height, const char* caller);
    /// Checks a frame in caller memory: size, a stride of at least the width and both pointers.
    static bool checkHostFrame(int width, int height, int stride, const void* in, const void* out, const char* caller);
    /// Checks that both surfaces exist and are width x height NV12 surfaces made by createCmSurface2DUP.
    static bool checkSurfaces(int width, int height, CmSurface2DUP* in, CmSurface2DUP* out, const char* caller);

    TNR2(CmDevice* device, int id);
    ~TNR2();
    TNR2(const TNR2&) = delete;
    TNR2& operator=(const TNR2&) = delete;

    void alloc();
    int allocCmSurfaces(int width, int height, scale_factor_t* factor);
    FrameResult run(int width, int height, int stride, CmSurface2DUP*& in, CmSurface2DUP*& out, tnr_scale_1_0_t* scale,
                    zel5_ims_1_0_t* ims, zel5_bc_1_0_t* bc, zel5_blend_1_0_t* blend, bool isFirst,
                    CmSurface2DUP* scaledOut, scale_factor_t* factor, bool enforceUpdate);
    FrameResult run(int width, int height, int stride, unsigned char* in, unsigned char* out, tnr_scale_1_0_t* scale,
                    zel5_ims_1_0_t* ims, zel5_bc_1_0_t* bc, zel5_blend_1_0_t* blend, bool isFirst,
                    unsigned char* scaledOut, scale_factor_t* factor, bool enforceUpdate);
    void doAdaptiveParamUpdate(int key, bool enforce);

    /// Switches the stages beyond the temporal filter, from the next frame on.
    void setOptions(const PipelineOptions& options);
    const PipelineOptions& options() const { return stageOptions; }
    /// The noise estimate after the last frame, or null while the estimator is off.
    const NoiseEstimate* noiseEstimate() const;

    // State, for the entry points and for diagnostics.
    int frameWidth() const { return width; }
    int frameHeight() const { return height; }
    int similarityWidth() const { return dsWidth; }
    int similarityHeight() const { return dsHeight; }
    /// Whether a width x height frame would start a new sequence because of its size.
    bool sizeDiffers(int w, int h) const { return w != width || h != height; }
    uint32_t adaptiveUpdatesLeft() const { return updateCounter; }
    bool statisticsPending() const { return statsPending; }
    int recursiveIndex() const { return recIndex; }
    int outputIndex() const { return outIndex; }
    /// The id that names this instance's stage tasks (the requested one unless another live instance has it).
    int taskId() const { return id; }
    DsIms2& similarityStage() { return *ims; }
    BcBlend2& blendStage() { return *bcBlend; }
    const Buffer<unsigned char>& referenceFrame() const { return refFrame; }
    const Buffer<unsigned short>& similarityMap() const { return imsMap; }
    const Buffer<unsigned char>& recursiveSimilarity(int i) const { return recSim[i & 1]; }

    // The maps of the last blended frame, on the similarity grid.
    const Buffer<unsigned short>& alignmentConfidence() const;
    /// The recursive similarity the last frame wrote (the planes swap roles after each frame).
    const Buffer<unsigned char>& lastRecursiveSimilarity() const { return recSim[(1 - recIndex) & 1]; }
    /// The blend record's max_recursive_similarity the last frame ran with.
    int maxRecursiveSimilarity() const;
    SurfaceCopy& surfaceCopy() { return copy; }
    /// The camera-motion stage, null while it is off.
    const MotionAlign* motionStage() const { return motion.get(); }
    /// The spatial stage while it is switched on (null otherwise), for its maps.
    const SpatialDenoise* spatialStage() const { return spatial.get(); }

private:
    struct FreeDeleter {
        void operator()(unsigned char* p) const { std::free(p); }
    };
    /// Page-aligned host frame (posix_memalign), released with free.
    using PageFrame = std::unique_ptr<unsigned char, FreeDeleter>;

    static int allocPageFrame(uint64_t bytes, PageFrame& frame);
    void releaseHostFrames();
    void rebuild();
    bool noteFailures(uint64_t failuresBefore);
    const NoiseCurve* spatialNoise() const;
    void runSpatial(CmSurface2DUP* in, CmSurface2DUP* out, bool first, CmSurface2DUP* scaledOut,
                    const scale_factor_t* factor);

    uint32_t updateCounter = 0;
    CmSurface2DUP* reference = nullptr;
    Buffer<unsigned char> refFrame;
    SurfaceCopy copy;
    CmSurface2DUP* inSurface = nullptr;
    CmSurface2DUP* outSurface[2] = {nullptr, nullptr};
    CmSurface2DUP* scaledSurface[2] = {nullptr, nullptr};
    PageFrame inMem;
    PageFrame outMem[2];
    PageFrame scaledMem[2];
    int32_t width = 0;
    int32_t height = 0;
    int32_t dsWidth = 0;
    int32_t dsHeight = 0;
    int32_t recIndex = 0;
    int32_t outIndex = 0;
    int32_t scaledWidth = 0;
    int32_t scaledHeight = 0;
    bool statsPending = false;
    CmDevice* device = nullptr;
    int32_t lastKey = -1;
    std::unique_ptr<DsIms2> ims;
    std::unique_ptr<BcBlend2> bcBlend;
    std::unique_ptr<SpatialDenoise> spatial;
    Buffer<unsigned short> imsMap;
    Buffer<unsigned char> recSim[2];
    int id = 0;
    PipelineOptions stageOptions;
    std::unique_ptr<NoiseEstimator> noise;
    std::unique_ptr<MotionAlign> motion;
    bool motionRestarted = false; ///< the last frame was a scene cut the motion stage found
    /// A runtime call failed since the stages and buffers were made: the next
    /// frame makes them again (a failed creation is never retried otherwise).
    bool damaged = false;

    static TNR2* tnr2Inst;
    static std::mutex mLock;
};

} // namespace zel5
