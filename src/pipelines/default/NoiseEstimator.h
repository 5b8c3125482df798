#pragma once

#include "src/buffers/Buffer.h"
#include "src/pipelines/default/NoiseEstimate.h"
#include "zel5/zel5_export.h"

#include <cm_rt.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace zel5 {

/// Blind noise estimator of the default pipeline (switched on by
/// PipelineOptions::noiseEstimate): the camera's noise as a function of
/// brightness, for luma and chroma, measured on the frames themselves.
///
/// Per 16 x 16 block, the kernel noise_blockstats compares the similarity
/// grid of the frame with the grids of the two frames before; per class
/// robust statistics of the blocks that stay static give the temporal noise
/// variance. Two checks keep motion out of it: a cap from the full-resolution
/// roughness of the flattest blocks (noise_laplacian, a sixteenth of the
/// block rows a frame), which holds in pans and under moving objects; and a
/// three-frame test that tells a static picture from one in motion (noise
/// gives the same variance from frame t - 2 to t as from t - 1 to t; motion
/// gives more), on which the cap learns how much more grid variance the
/// noise leaves than white noise would (spatially correlated noise), so that
/// the cap holds for correlated noise too. The estimate is smoothed over time
/// and follows a change of gain within a few frames.
class ZEL5_EXPORT NoiseEstimator {
public:
    explicit NoiseEstimator(int id);
    ~NoiseEstimator();
    NoiseEstimator(const NoiseEstimator&) = delete;
    NoiseEstimator& operator=(const NoiseEstimator&) = delete;

    /// Allocates the planes of a width x height frame; a new size starts afresh.
    void setFrameSize(int width, int height);
    /// The next frame starts a sequence: nothing is compared across the restart.
    void restart();
    /// Queues the frame's kernels (not waited for): on a first frame its own
    /// downscale and the Laplacian of every block row, else the block
    /// statistics on the similarity stage's grid planes of this frame (queued
    /// after that stage's task) and the Laplacian of this frame's rows.
    ///
    /// With ownGrid the grid planes given are not this frame's own (the camera
    /// motion stage resampled the frame into the reference's geometry, whose
    /// noise is smoothed by the interpolation and whose grid jumps as it
    /// follows the camera): the estimator downscales the frame itself and
    /// measures that, as with the stage off.
    void realize(CmSurface2DUP* frame, const Buffer<unsigned char>& gridY, const Buffer<unsigned char>& gridU,
                 const Buffer<unsigned char>& gridV, bool firstFrame, bool ownGrid = false);
    /// Folds the last realized frame into the estimate; call once its tasks have finished.
    void update();

    const NoiseEstimate& estimate() const { return est; }

    /// Temporal grid variance of white noise of full-resolution sigma s (luma or chroma).
    static double gridVarianceOfSigma(double sigma, bool chroma);
    /// The inverse: full-resolution sigma of white noise leaving grid variance v.
    static double sigmaOfGridVariance(double variance, bool chroma);

private:
    struct Grid {
        Buffer<unsigned char> y, u, v;
    };
    static constexpr int CLASSES = NoiseEstimate::CLASSES;
    static constexpr int BINS = 104;

    /// Per class log histograms of block sums (8 bins an octave, count and sum
    /// per bin): medians and truncated means without sorting.
    struct ClassHistograms {
        static constexpr int BINS = 1 + 8 * 20; ///< block sums stay below 2^20 (16 x 255^2)
        /// A bin's count and the sum of its values; sums of at most 4000 block sums below
        /// 2^20 a frame (MEASURED_BLOCKS) stay within 32 bits.
        struct Bin {
            uint32_t count;
            uint32_t sum;
        };
        std::array<Bin, CLASSES * BINS> bins{};
        /// 0 for 0, else 1 + 8 floor(log2 x) + the three bits after the leading one (8 bins an octave).
        static int bin(uint32_t x) {
            if (x == 0)
                return 0;
            const int lead = 31 - __builtin_clz(x);
            const int frac =
                lead >= 3 ? static_cast<int>((x >> (lead - 3)) & 7u) : static_cast<int>((x << (3 - lead)) & 7u);
            return std::min(1 + 8 * lead + frac, BINS - 1);
        }
        static void edges(int b, double& lower, double& upper);
        void clear() { bins.fill(Bin{0, 0}); }
        /// Counts only (enough for the median).
        void count1(int c, int b) { ++bins[size_t(c) * BINS + size_t(b)].count; }
        void add(int c, uint32_t v) {
            Bin& e = bins[size_t(c) * BINS + size_t(bin(v))];
            ++e.count;
            e.sum += v;
        }
        uint32_t total(int c) const;
        double median(int c) const;
        double meanUpTo(int c, double tau) const;
        double truncatedMean(int c) const;
    };

    void queueFirst(CmSurface2DUP* frame, const Grid& keep);
    void realizeOnOwnGrid(CmSurface2DUP* frame);
    void addLaplacianRows(const Buffer<unsigned int>& out, int rowStart, int rowStep, int rows, bool reset);
    std::array<double, CLASSES> spatialSigma() const;
    void publish();

    int width = 0;
    int height = 0;
    int w4 = 0, h4 = 0;
    int blocksX = 0, blocksY = 0;       ///< whole grid blocks
    int lapBlocksX = 0, lapBlocksY = 0; ///< full-resolution blocks (whole and partial)
    Grid grids[3];
    Buffer<unsigned int> stats;
    Buffer<unsigned int> lapAll;  ///< every block row (first frames, gain jumps)
    Buffer<unsigned int> lapSome; ///< every 16th block row
    // Three tasks: a first frame's (own downscale, every Laplacian row), a
    // later frame's, and a later frame's on a grid of its own (own downscale,
    // then the same as a later frame's; made when first needed).
    CmTask* taskFirst = nullptr;
    CmTask* taskNext = nullptr;
    CmTask* taskOwn = nullptr;
    bool firstQueued = false;
    bool nextQueued = false;
    bool ownQueued = false;
    int taskId = 0;
    Grid own;
    CmKernel* kernelOwnDownY = nullptr;
    CmKernel* kernelOwnDownUV = nullptr;
    CmKernel* kernelOwnStats = nullptr;
    CmKernel* kernelOwnLap = nullptr;
    CmKernel* kernelStats = nullptr;
    CmKernel* kernelLapAll = nullptr;
    CmKernel* kernelLapSome = nullptr;
    CmKernel* kernelDownY = nullptr;
    CmKernel* kernelDownUV = nullptr;
    CmThreadSpace* spaceStats = nullptr;
    CmThreadSpace* spaceLapAll = nullptr;
    CmThreadSpace* spaceLapSome = nullptr;  ///< rows of a first row below lapBlocksY % LAPLACE_STEP
    CmThreadSpace* spaceLapFewer = nullptr; ///< one row fewer, for the other first rows
    CmThreadSpace* spaceDownY = nullptr;
    CmThreadSpace* spaceDownUV = nullptr;
    CmSurface2DUP* lastFrame = nullptr;
    int32_t rowStartAll = 0, rowStepAll = 1;
    int32_t rowStartSome = 0, rowStepSome = 32;

    // Sequence state.
    uint32_t frameInSequence = 0; ///< frames realized since the sequence started
    bool lastWasFirst = false;
    bool pending = false; ///< a realized frame waits for update
    uint32_t temporalFrames = 0;
    std::vector<uint32_t> lastSsd; ///< luma SSD per block of the last frame (t - 1 against t - 2)
    bool haveLastSsd = false;
    std::array<double, CLASSES> vY{}, vC{}, chromaRatio{};
    std::array<bool, CLASSES> measured{}; ///< the class has a temporal value
    std::array<double, BINS * CLASSES> spCount{}, spSum{};
    double kappa = 1.0;
    uint32_t kappaUpdates = 0;
    std::array<uint32_t, CLASSES> share{};
    NoiseEstimate est;
    // Per-frame block values and histograms, kept to avoid allocations per frame.
    std::vector<uint8_t> cls, moving, kept;
    std::vector<uint32_t> s1, s2, sc;
    ClassHistograms histAll[3], histKept[4];
};

} // namespace zel5
