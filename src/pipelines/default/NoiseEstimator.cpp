#include "src/pipelines/default/NoiseEstimator.h"

#include "src/diagnostics/Logger.h"
#include "src/pipelines/default/DsIms2.h"
#include "src/runtime/CmInstance.h"
#include "src/runtime/CmStatus.h"
#include "src/stagekit/KernelArgEntries.h"
#include "src/stagekit/RuntimeHandles.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace zel5 {

namespace {

constexpr int CLASSES = NoiseEstimate::CLASSES;

/// Words per block of the two kernels' outputs.
constexpr int STATS_WORDS = 4;
constexpr int LAP_WORDS = 2;

// Robust statistics of the block sums.
constexpr double TRUNCATION = 4.0;       ///< blocks above 4 x the typical value are motion
constexpr double MEDIAN_TO_MEAN = 0.95;  ///< median of a block SSD / its mean, for pure noise
constexpr double TRUNCATION_BIAS = 1.04; ///< what truncation and the neighbour rule take off pure noise
constexpr int MIN_BLOCKS = 4;
/// ... and at least this share of the picture's kept blocks.
constexpr double MIN_CLASS_SHARE = 0.02; ///< a class needs this many kept blocks to be measured
/// Blocks the statistics take per frame at least (a 1080p frame has 8040: a quarter of its rows a frame).
constexpr size_t MEASURED_BLOCKS = 2000;
// Spatial cap: the 10 % quantile of a class's block Laplacian sums gives sigma
// for white noise (mean |L| = 6 sqrt(2 / pi) sigma over 196 pixels; the
// quantile sits at 0.89 of the mean).
constexpr double LAPLACE_QUANTILE = 0.10;
constexpr double LAPLACE_TO_SIGMA = 196.0 * 6.0 * 0.7978845608 * 0.89;
constexpr double CAP_MARGIN = 1.1;
/// Block rows the Laplacian measures: every LAPLACE_STEP-th, a different set each frame.
constexpr int LAPLACE_STEP = 32;
constexpr double SPATIAL_DECAY = 0.875; ///< per frame: a quarter of the picture's blocks stay in the histograms
// Three-frame test: a picture is static when the lag-1 and lag-2 variances agree.
constexpr double STATIC_TOLERANCE = 1.1;
constexpr double KAPPA_RATE = 0.25;
// Smoothing and jumps.
constexpr double JUMP = 1.5;
constexpr double RATE_START = 0.5;
/// A class whose frame value lies more than 1.5 x away takes it at once (a change of gain).
constexpr double RATE_JUMP = 1.0;
constexpr double RATE = 0.25;
constexpr uint32_t START_FRAMES = 4;
constexpr double CHROMA_RATIO_START = 2.25;
constexpr double CHROMA_START = 0.6; ///< chroma sigma / luma sigma before chroma is measured

/// Temporal grid variance of white Gaussian noise of full-resolution sigma
/// (the 4x downscale leaves (0.1641 sigma)^2 plus the rounding's 1/12 above
/// sigma 2; below, consecutive frames' roundings correlate). Measured on ramps.
constexpr double TABLE_SIGMA[] = {0.0, 0.25, 0.5, 0.75, 1.0, 1.25, 1.5,  1.75, 2.0,  2.5,  3.0, 3.5,
                                  4.0, 5.0,  6.0, 7.0,  8.0, 10.0, 12.0, 15.0, 20.0, 25.0, 30.0};
constexpr double TABLE_LUMA[] = {0.0,      0.034513, 0.056347, 0.076405, 0.097665,  0.120272,  0.142621, 0.166840,
                                 0.194052, 0.255617, 0.329926, 0.418393, 0.520599,  0.765814,  1.059336, 1.415556,
                                 1.812737, 2.782467, 3.985288, 6.156142, 10.892514, 16.969415, 24.309344};
constexpr double TABLE_CHROMA[] = {0.0,      0.033226, 0.054719, 0.076836, 0.096219,  0.121225,  0.143089, 0.170066,
                                   0.194804, 0.259208, 0.332798, 0.423827, 0.523052,  0.775024,  1.068674, 1.418353,
                                   1.829136, 2.804172, 4.050876, 6.170712, 11.079142, 17.073788, 24.852539};
constexpr int TABLE_N = 23;
constexpr double DS_GAIN = 0.1641;
constexpr double ROUNDING = 1.0 / 12.0;

/// Log histogram bin: 0 for 0, else 1 + 4 floor(log2 x) + the two bits after the leading one.
int logBin(uint32_t x) {
    if (x == 0)
        return 0;
    const int lead = 31 - __builtin_clz(x);
    const int frac = lead >= 2 ? static_cast<int>((x >> (lead - 2)) & 3u) : static_cast<int>((x << (2 - lead)) & 3u);
    return std::min(1 + 4 * lead + frac, 103);
}

/// Brightness class of a box value (half a 3 x 3 sum), as the similarity stage's.
int boxClass(int box) { return std::clamp((box - 62) >> 6, 0, CLASSES - 1); }

/// Class of a grid block from the sum of its 16 luma pixels: the box value of its mean.
int gridBlockClass(uint32_t sum16) { return boxClass(static_cast<int>((9 * sum16 + 16) >> 5)); }

/// Class of a full-resolution block from the sum of its 256 pixels.
int frameBlockClass(uint32_t sum256) { return boxClass(static_cast<int>((9 * (sum256 >> 4) + 16) >> 5)); }

} // namespace

/// \brief The values bin b holds: [lower, upper); below 8 a bin holds one integer.
void NoiseEstimator::ClassHistograms::edges(int b, double& lower, double& upper) {
    // Computed once: the scans of every class and frame read them.
    static const auto table = [] {
        std::array<std::array<double, 2>, BINS> t{};
        t[0] = {0.0, 1.0};
        for (int k = 1; k < BINS; ++k) {
            const int lead = (k - 1) / 8, frac = (k - 1) % 8;
            const double lo = std::ldexp(8.0 + frac, lead - 3);
            t[size_t(k)] = {lo, lead >= 3 ? std::ldexp(9.0 + frac, lead - 3) : lo + 1.0};
        }
        return t;
    }();
    lower = table[size_t(b)][0];
    upper = table[size_t(b)][1];
}

uint32_t NoiseEstimator::ClassHistograms::total(int c) const {
    uint32_t n = 0;
    for (int b = 0; b < BINS; ++b)
        n += bins[size_t(c) * BINS + b].count;
    return n;
}

/// \brief The class's median, interpolated within its bin (negative when the class is empty).
double NoiseEstimator::ClassHistograms::median(int c) const {
    const uint32_t n0 = total(c);
    if (n0 == 0)
        return -1.0;
    const double target = 0.5 * n0;
    double run = 0.0;
    for (int b = 0; b < BINS; ++b) {
        const uint32_t n = bins[size_t(c) * BINS + b].count;
        if (n == 0)
            continue;
        if (run + n >= target) {
            double lower, upper;
            edges(b, lower, upper);
            if (b < 25) // bins of one integer
                return lower;
            return lower + (upper - lower) * (target - run) / n;
        }
        run += n;
    }
    return -1.0;
}

/// \brief Mean of the class's values up to tau (a bin across tau counts in proportion); negative when none.
double NoiseEstimator::ClassHistograms::meanUpTo(int c, double tau) const {
    double n = 0.0, total = 0.0;
    for (int b = 0; b < BINS; ++b) {
        const uint32_t k = bins[size_t(c) * BINS + b].count;
        if (k == 0)
            continue;
        double lower, upper;
        edges(b, lower, upper);
        if (lower > tau)
            break;
        const double share = (b < 25 || upper <= tau) ? 1.0 : (tau - lower) / (upper - lower);
        n += share * k;
        total += share * double(bins[size_t(c) * BINS + b].sum);
    }
    return n > 0.0 ? total / n : -1.0;
}

/// \brief Truncated mean: threshold 4 x the median (as a mean), then twice the
/// mean of the values below it and 4 x that. Negative when nothing is left.
double NoiseEstimator::ClassHistograms::truncatedMean(int c) const {
    const double med = median(c);
    if (med < 0.0)
        return -1.0;
    double tau = TRUNCATION * std::max(med, 1.0) / MEDIAN_TO_MEAN;
    double m = -1.0;
    for (int pass = 0; pass < 2; ++pass) {
        m = meanUpTo(c, tau);
        if (m < 0.0)
            return -1.0;
        tau = TRUNCATION * m;
    }
    return m;
}

namespace {

/// Share-weighted median of (value, weight) pairs; negative when empty.
double weightedMedian(std::vector<std::pair<double, double>>& pairs) {
    if (pairs.empty())
        return -1.0;
    std::sort(pairs.begin(), pairs.end());
    double total = 0.0;
    for (const auto& p : pairs)
        total += p.second;
    double run = 0.0;
    for (const auto& p : pairs) {
        run += p.second;
        if (run >= total / 2)
            return p.first;
    }
    return pairs.back().first;
}

bool known(double v) { return v > 0.0 && std::isfinite(v); }

} // namespace

double NoiseEstimator::gridVarianceOfSigma(double sigma, bool chroma) {
    const double* table = chroma ? TABLE_CHROMA : TABLE_LUMA;
    if (sigma <= 0.0)
        return 0.0;
    if (sigma >= TABLE_SIGMA[TABLE_N - 1])
        return (DS_GAIN * sigma) * (DS_GAIN * sigma) + ROUNDING;
    int i = 1;
    while (TABLE_SIGMA[i] < sigma)
        ++i;
    const double t = (sigma - TABLE_SIGMA[i - 1]) / (TABLE_SIGMA[i] - TABLE_SIGMA[i - 1]);
    return table[i - 1] + t * (table[i] - table[i - 1]);
}

double NoiseEstimator::sigmaOfGridVariance(double variance, bool chroma) {
    const double* table = chroma ? TABLE_CHROMA : TABLE_LUMA;
    if (variance <= 0.0)
        return 0.0;
    if (variance >= table[TABLE_N - 1])
        return std::sqrt(std::max(variance - ROUNDING, 0.0)) / DS_GAIN;
    int i = 1;
    while (table[i] < variance)
        ++i;
    const double t = (variance - table[i - 1]) / (table[i] - table[i - 1]);
    return TABLE_SIGMA[i - 1] + t * (TABLE_SIGMA[i] - TABLE_SIGMA[i - 1]);
}

/// \brief Creates the kernels and the two tasks "NOISE_FIRST"<id> and "NOISE"<id>.
NoiseEstimator::NoiseEstimator(int id) {
    CmInstance* runtime = CmInstance::getInstance();
    kernelStats = runtime->createKernel("noise_blockstats");
    kernelLapAll = runtime->createKernel("noise_laplacian");
    kernelLapSome = runtime->createKernel("noise_laplacian");
    kernelDownY = runtime->createKernel("downscale4x_NV12Y");
    kernelDownUV = runtime->createKernel("downscale4x_NV12UV");
    runtime->createTask("NOISE_FIRST" + std::to_string(id), taskFirst);
    runtime->createTask("NOISE" + std::to_string(id), taskNext);
    taskId = id;
    restart();
}

NoiseEstimator::~NoiseEstimator() {
    destroyKernels({&kernelStats, &kernelLapAll, &kernelLapSome, &kernelDownY, &kernelDownUV, &kernelOwnDownY,
                    &kernelOwnDownUV, &kernelOwnStats, &kernelOwnLap});
    destroyThreadSpaces({&spaceStats, &spaceLapAll, &spaceLapSome, &spaceLapFewer, &spaceDownY, &spaceDownUV});
}

/// \brief Planes, outputs and thread spaces of a width x height frame.
void NoiseEstimator::setFrameSize(int newWidth, int newHeight) {
    if (newWidth == width && newHeight == height)
        return;
    width = newWidth;
    height = newHeight;
    const DsIms2::Geometry g = DsIms2::geometry(width, height);
    w4 = g.w4;
    h4 = g.h4;
    blocksX = w4 / 4;
    blocksY = h4 / 4;
    lapBlocksX = (width + 15) / 16;
    lapBlocksY = (height + 15) / 16;
    for (Grid& grid : grids) {
        grid.y = Buffer<unsigned char>(w4, h4, false);
        grid.u = Buffer<unsigned char>(w4 / 2, h4 / 2, false);
        grid.v = Buffer<unsigned char>(w4 / 2, h4 / 2, false);
    }
    if (taskOwn != nullptr) {
        own.y = Buffer<unsigned char>(w4, h4, false);
        own.u = Buffer<unsigned char>(w4 / 2, h4 / 2, false);
        own.v = Buffer<unsigned char>(w4 / 2, h4 / 2, false);
    }
    const int statsThreadsX = (w4 + 15) / 16;
    const int statsThreadsY = (h4 + 3) / 4;
    stats = Buffer<unsigned int>(STATS_WORDS * 4 * statsThreadsX, statsThreadsY, true);
    lapAll = Buffer<unsigned int>(LAP_WORDS * lapBlocksX, lapBlocksY, true);
    const int someRows = (lapBlocksY + LAPLACE_STEP - 1) / LAPLACE_STEP;
    lapSome = Buffer<unsigned int>(LAP_WORDS * lapBlocksX, someRows, true);
    destroyThreadSpaces({&spaceStats, &spaceLapAll, &spaceLapSome, &spaceLapFewer, &spaceDownY, &spaceDownUV});
    createSpace(DsIms2::Extent{unsigned(statsThreadsX), unsigned(statsThreadsY)}, spaceStats);
    createSpace(DsIms2::Extent{unsigned(lapBlocksX), unsigned(lapBlocksY)}, spaceLapAll);
    createSpace(DsIms2::Extent{unsigned(lapBlocksX), unsigned(someRows)}, spaceLapSome);
    if (someRows > 1 && lapBlocksY % LAPLACE_STEP != 0)
        createSpace(DsIms2::Extent{unsigned(lapBlocksX), unsigned(someRows - 1)}, spaceLapFewer);
    createSpace(g.downscaleY, spaceDownY);
    createSpace(g.downscaleUV, spaceDownUV);
    lastSsd.assign(size_t(blocksX) * blocksY, 0);
    restart();
    // A rescaled stream's grid noise differs: the class values go too.
    vY.fill(0.0);
    measured.fill(false);
    vC.fill(0.0);
    chromaRatio.fill(0.0);
    kappa = 1.0;
    kappaUpdates = 0;
    est = NoiseEstimate{};
}

/// \brief Forgets the frames before: the next frame is measured as a sequence's first.
void NoiseEstimator::restart() {
    frameInSequence = 0;
    temporalFrames = 0;
    haveLastSsd = false;
    pending = false;
}

/// \brief The first task's arguments: downscale of the frame into keep, Laplacian of every block row.
void NoiseEstimator::queueFirst(CmSurface2DUP* frame, const Grid& keep) {
    SurfaceIndex* frameIndex = nullptr;
    CM_CHK(frame->GetIndex(frameIndex));
    const KernelArgList downY{surfaceArg(frameIndex), surfaceArg(keep.y)};
    const KernelArgList downUV{surfaceArg(frameIndex), surfaceArg(keep.u), surfaceArg(keep.v)};
    const KernelArgList lap{surfaceArg(frameIndex), surfaceArg(lapAll), intArg(rowStartAll), intArg(rowStepAll)};
    setArgsAndAddToTask(kernelDownY, downY, spaceDownY, taskFirst, !firstQueued);
    setArgsAndAddToTask(kernelDownUV, downUV, spaceDownUV, taskFirst, !firstQueued);
    setArgsAndAddToTask(kernelLapAll, lap, spaceLapAll, taskFirst, !firstQueued);
    firstQueued = true;
}

/// \brief Queues this frame's kernels; see the header.
void NoiseEstimator::realize(CmSurface2DUP* frame, const Buffer<unsigned char>& gridY,
                             const Buffer<unsigned char>& gridU, const Buffer<unsigned char>& gridV, bool firstFrame,
                             bool ownGrid) {
    if (width == 0 || frame == nullptr) {
        return;
    }
    if (ownGrid && !(firstFrame || frameInSequence == 0)) {
        realizeOnOwnGrid(frame);
        return;
    }
    if (firstFrame || frameInSequence == 0) {
        restart();
        queueFirst(frame, grids[0]);
        CmInstance::getInstance()->queueTask(false, taskFirst);
        lastWasFirst = true;
    } else {
        const Grid& keep = grids[frameInSequence % 3];
        const Grid& prev = grids[(frameInSequence - 1) % 3];
        const Grid& prev2 = grids[(frameInSequence >= 2 ? frameInSequence - 2 : frameInSequence - 1) % 3];
        const KernelArgList statsArgs{surfaceArg(gridY),  surfaceArg(gridU),  surfaceArg(gridV),   surfaceArg(prev.y),
                                      surfaceArg(prev.u), surfaceArg(prev.v), surfaceArg(prev2.y), surfaceArg(stats),
                                      surfaceArg(keep.y), surfaceArg(keep.u), surfaceArg(keep.v)};
        rowStartSome = static_cast<int32_t>(frameInSequence % LAPLACE_STEP);
        SurfaceIndex* frameIndex = nullptr;
        CM_CHK(frame->GetIndex(frameIndex));
        const KernelArgList lap{surfaceArg(frameIndex), surfaceArg(lapSome), intArg(rowStartSome), intArg(rowStepSome)};
        setArgsAndAddToTask(kernelStats, statsArgs, spaceStats, taskNext, !nextQueued);
        // First rows from lapBlocksY % LAPLACE_STEP on have one row fewer inside the frame.
        CmThreadSpace*& space =
            spaceLapFewer != nullptr && rowStartSome >= lapBlocksY % LAPLACE_STEP ? spaceLapFewer : spaceLapSome;
        setArgsAndAddToTask(kernelLapSome, lap, space, taskNext, !nextQueued);
        nextQueued = true;
        CmInstance::getInstance()->queueTask(false, taskNext);
        lastWasFirst = false;
    }
    lastFrame = frame;
    pending = true;
    ++frameInSequence;
}

/// \brief A later frame measured on a grid of its own: the frame's own 4x
/// downscale into own, then the block statistics and the Laplacian rows as on
/// the similarity stage's grid, in the task "NOISE_OWN"<id>.
void NoiseEstimator::realizeOnOwnGrid(CmSurface2DUP* frame) {
    CmInstance* runtime = CmInstance::getInstance();
    if (taskOwn == nullptr) {
        kernelOwnDownY = runtime->createKernel("downscale4x_NV12Y");
        kernelOwnDownUV = runtime->createKernel("downscale4x_NV12UV");
        kernelOwnStats = runtime->createKernel("noise_blockstats");
        kernelOwnLap = runtime->createKernel("noise_laplacian");
        runtime->createTask("NOISE_OWN" + std::to_string(taskId), taskOwn);
        own.y = Buffer<unsigned char>(w4, h4, false);
        own.u = Buffer<unsigned char>(w4 / 2, h4 / 2, false);
        own.v = Buffer<unsigned char>(w4 / 2, h4 / 2, false);
    }
    const Grid& keep = grids[frameInSequence % 3];
    const Grid& prev = grids[(frameInSequence - 1) % 3];
    const Grid& prev2 = grids[(frameInSequence >= 2 ? frameInSequence - 2 : frameInSequence - 1) % 3];
    SurfaceIndex* frameIndex = nullptr;
    CM_CHK(frame->GetIndex(frameIndex));
    const KernelArgList downY{surfaceArg(frameIndex), surfaceArg(own.y)};
    const KernelArgList downUV{surfaceArg(frameIndex), surfaceArg(own.u), surfaceArg(own.v)};
    const KernelArgList statsArgs{surfaceArg(own.y),  surfaceArg(own.u),  surfaceArg(own.v),   surfaceArg(prev.y),
                                  surfaceArg(prev.u), surfaceArg(prev.v), surfaceArg(prev2.y), surfaceArg(stats),
                                  surfaceArg(keep.y), surfaceArg(keep.u), surfaceArg(keep.v)};
    rowStartSome = static_cast<int32_t>(frameInSequence % LAPLACE_STEP);
    const KernelArgList lap{surfaceArg(frameIndex), surfaceArg(lapSome), intArg(rowStartSome), intArg(rowStepSome)};
    setArgsAndAddToTask(kernelOwnDownY, downY, spaceDownY, taskOwn, !ownQueued);
    setArgsAndAddToTask(kernelOwnDownUV, downUV, spaceDownUV, taskOwn, !ownQueued);
    setArgsAndAddToTask(kernelOwnStats, statsArgs, spaceStats, taskOwn, !ownQueued);
    CmThreadSpace*& space =
        spaceLapFewer != nullptr && rowStartSome >= lapBlocksY % LAPLACE_STEP ? spaceLapFewer : spaceLapSome;
    setArgsAndAddToTask(kernelOwnLap, lap, space, taskOwn, !ownQueued);
    ownQueued = true;
    runtime->queueTask(false, taskOwn);
    lastWasFirst = false;
    lastFrame = frame;
    pending = true;
    ++frameInSequence;
}

/// \brief Adds the Laplacian sums of the measured rows to the spatial histograms
/// (decayed first; emptied when reset). Only whole blocks count.
void NoiseEstimator::addLaplacianRows(const Buffer<unsigned int>& out, int rowStart, int rowStep, int rows,
                                      bool reset) {
    const double keepShare = reset ? 0.0 : SPATIAL_DECAY;
    for (size_t i = 0; i < spCount.size(); ++i) {
        spCount[i] *= keepShare;
        spSum[i] *= keepShare;
    }
    const int wholeX = width / 16, wholeY = height / 16;
    for (int r = 0; r < rows; ++r) {
        const int by = rowStart + r * rowStep;
        if (by >= wholeY)
            break;
        const unsigned int* row = out.row(r);
        for (int bx = 0; bx < wholeX; ++bx) {
            const uint32_t lap = row[LAP_WORDS * bx];
            const int c = frameBlockClass(row[LAP_WORDS * bx + 1]);
            const size_t k = size_t(c) * BINS + size_t(logBin(lap));
            spCount[k] += 1.0;
            spSum[k] += lap;
        }
    }
}

/// \brief Full-resolution sigma per class from the spatial histograms (0 where
/// a class has fewer than three samples).
std::array<double, NoiseEstimator::CLASSES> NoiseEstimator::spatialSigma() const {
    std::array<double, CLASSES> out{};
    for (int c = 0; c < CLASSES; ++c) {
        const double* n = &spCount[size_t(c) * BINS];
        const double* s = &spSum[size_t(c) * BINS];
        double total = 0.0;
        for (int b = 0; b < BINS; ++b)
            total += n[b];
        if (total < 3.0)
            continue;
        double run = 0.0;
        for (int b = 0; b < BINS; ++b) {
            run += n[b];
            if (run >= LAPLACE_QUANTILE * total && n[b] > 0.0) {
                out[size_t(c)] = s[b] / n[b] / LAPLACE_TO_SIGMA;
                break;
            }
        }
    }
    return out;
}

/// \brief The estimate the pipeline shows: every class filled (log-variance
/// interpolation between measured classes, ends held), and the curve.
void NoiseEstimator::publish() {
    const auto fill = [](const std::array<double, CLASSES>& v, std::array<float, CLASSES>& out) {
        int firstKnown = -1;
        for (int c = 0; c < CLASSES; ++c) {
            if (!known(v[size_t(c)]))
                continue;
            if (firstKnown < 0)
                for (int k = 0; k < c; ++k)
                    out[size_t(k)] = static_cast<float>(v[size_t(c)]);
            firstKnown = c;
        }
        if (firstKnown < 0) {
            out.fill(0.0f);
            return;
        }
        int last = -1;
        for (int c = 0; c < CLASSES; ++c) {
            if (!known(v[size_t(c)]))
                continue;
            out[size_t(c)] = static_cast<float>(v[size_t(c)]);
            if (last >= 0)
                for (int k = last + 1; k < c; ++k) {
                    const double t = double(k - last) / double(c - last);
                    out[size_t(k)] =
                        static_cast<float>(std::exp((1 - t) * std::log(v[size_t(last)]) + t * std::log(v[size_t(c)])));
                }
            last = c;
        }
        for (int k = last + 1; k < CLASSES; ++k)
            out[size_t(k)] = static_cast<float>(v[size_t(last)]);
    };
    // Once classes have temporal values, the first frame's spatial guesses of the others
    // (white noise assumed) give way to the measured neighbours.
    std::array<double, CLASSES> y = vY, c = vC;
    if (std::any_of(measured.begin(), measured.end(), [](bool m) { return m; }))
        for (int k = 0; k < CLASSES; ++k)
            if (!measured[size_t(k)]) {
                y[size_t(k)] = 0.0;
                c[size_t(k)] = 0.0;
            }
    fill(y, est.gridVarLuma);
    fill(c, est.gridVarChroma);
    est.share = share;
    est.correlation = static_cast<float>(kappa);
    // Curve point i sits at luma 16 i + 8; class c is centred at box 94 + 64 c, luma (94 + 64 c) / 4.5.
    for (int i = 0; i < NoiseCurve::POINTS; ++i) {
        const double pos = std::clamp((4.5 * (16 * i + 8) - 94.0) / 64.0, 0.0, double(CLASSES - 1));
        const int c0 = std::min(static_cast<int>(pos), CLASSES - 2);
        const double t = pos - c0;
        const auto at = [&](const std::array<float, CLASSES>& v, bool chroma) {
            const double s0 = sigmaOfGridVariance(v[size_t(c0)], chroma);
            const double s1 = sigmaOfGridVariance(v[size_t(c0 + 1)], chroma);
            return static_cast<uint16_t>(std::lround(std::min(8.0 * ((1 - t) * s0 + t * s1), 65535.0)));
        };
        est.curve.luma[size_t(i)] = at(est.gridVarLuma, false);
        est.curve.chroma[size_t(i)] = at(est.gridVarChroma, true);
    }
    est.curve.valid = true;
    ++est.frames;
}

/// \brief Per-frame host work: see the class comment. Nothing happens unless a
/// frame was realized since the last update.
void NoiseEstimator::update() {
    if (!pending) {
        return;
    }
    pending = false;
    if (lastWasFirst) {
        addLaplacianRows(lapAll, 0, 1, lapBlocksY, true);
        const auto sp = spatialSigma();
        share.fill(0);
        const unsigned int* row = nullptr;
        for (int by = 0; by < height / 16; ++by) {
            row = lapAll.row(by);
            for (int bx = 0; bx < width / 16; ++bx)
                ++share[size_t(frameBlockClass(row[LAP_WORDS * bx + 1]))];
        }
        for (int c = 0; c < CLASSES; ++c)
            if (sp[size_t(c)] > 0.0) {
                vY[size_t(c)] = gridVarianceOfSigma(sp[size_t(c)], false);
                vC[size_t(c)] = gridVarianceOfSigma(CHROMA_START * sp[size_t(c)], true);
            }
        publish();
        return;
    }

    // Blocks: class, lag-1 luma SSD, lag-2 luma SSD, chroma SSD; the lag-1 SSD of the last frame.
    const size_t nb = size_t(blocksX) * blocksY;
    const bool have3 = haveLastSsd && frameInSequence >= 3;
    // Large frames have more blocks than the statistics need: the histograms take
    // every step-th block row, a different set each frame (the smoothing averages them).
    const int step = std::max(1, static_cast<int>(nb / MEASURED_BLOCKS));
    const int parity = static_cast<int>(temporalFrames % static_cast<uint32_t>(step));
    // The rows read in full: the measured ones and their neighbours (the motion rule looks
    // one block around); every row's lag-1 SSD is kept for the next frame's three-frame test.
    const auto needed = [&](int by) {
        const int r = ((by - parity) % step + step) % step;
        return step <= 2 || r == 0 || r == 1 || r == step - 1;
    };
    cls.resize(nb);
    s1.resize(nb);
    s2.resize(nb);
    sc.resize(nb);
    moving.assign(nb, 0);
    kept.assign(nb, 1);
    share.fill(0);
    for (int by = 0; by < blocksY; ++by) {
        const unsigned int* row = stats.row(by);
        const size_t base = size_t(by) * blocksX;
        if (!needed(by)) {
            for (int bx = 0; bx < blocksX; ++bx)
                s1[base + bx] = row[STATS_WORDS * bx + 1];
            continue;
        }
        for (int bx = 0; bx < blocksX; ++bx) {
            const size_t i = base + bx;
            cls[i] = static_cast<uint8_t>(gridBlockClass(row[STATS_WORDS * bx]));
            s1[i] = row[STATS_WORDS * bx + 1];
            s2[i] = row[STATS_WORDS * bx + 2];
            sc[i] = row[STATS_WORDS * bx + 3];
        }
        if ((by - parity) % step == 0)
            for (int bx = 0; bx < blocksX; ++bx)
                ++share[cls[base + bx]];
    }
    // Motion: a block above 4 x its class's median (any of the three lags), and its neighbours.
    const int nLags = have3 ? 3 : 1;
    for (int k = 0; k < nLags; ++k) {
        histAll[k].clear();
    }
    // One pass for the three lags (their count histograms fit the first-level cache together).
    for (int by = parity; by < blocksY; by += step)
        for (size_t i = size_t(by) * blocksX, e = i + size_t(blocksX); i < e; ++i) {
            histAll[0].count1(cls[i], ClassHistograms::bin(s1[i]));
            if (have3) {
                histAll[1].count1(cls[i], ClassHistograms::bin(lastSsd[i]));
                histAll[2].count1(cls[i], ClassHistograms::bin(s2[i]));
            }
        }
    std::array<std::array<uint32_t, CLASSES>, 3> tau{};
    for (int k = 0; k < nLags; ++k)
        for (int c = 0; c < CLASSES; ++c) {
            // Compared with integer sums: above tau means above floor(tau).
            const double t = TRUNCATION * std::max(histAll[k].median(c), 1.0) / MEDIAN_TO_MEAN;
            tau[size_t(k)][size_t(c)] = static_cast<uint32_t>(std::min(t, 4.0e9));
        }
    for (int by = 0; by < blocksY; ++by) {
        if (!needed(by))
            continue;
        for (size_t i = size_t(by) * blocksX, e = i + size_t(blocksX); i < e; ++i) {
            const int c = cls[i];
            moving[i] =
                s1[i] > tau[0][size_t(c)] || (have3 && (lastSsd[i] > tau[1][size_t(c)] || s2[i] > tau[2][size_t(c)]));
        }
    }
    for (int by = 0; by < blocksY; ++by) {
        if (!needed(by))
            continue;
        for (int bx = 0; bx < blocksX; ++bx) {
            if (!moving[size_t(by) * blocksX + bx])
                continue;
            for (int y = std::max(by - 1, 0); y <= std::min(by + 1, blocksY - 1); ++y)
                for (int x = std::max(bx - 1, 0); x <= std::min(bx + 1, blocksX - 1); ++x)
                    kept[size_t(y) * blocksX + x] = 0;
        }
    }
    // Per class truncated means over the kept blocks: lag 1, chroma, and (three frames) last lag 1, lag 2.
    for (ClassHistograms& h : histKept)
        h.clear();
    for (int by = parity; by < blocksY; by += step)
        for (size_t i = size_t(by) * blocksX, e = i + size_t(blocksX); i < e; ++i)
            if (kept[i]) {
                histKept[0].add(cls[i], s1[i]);
                histKept[1].add(cls[i], sc[i]);
                if (have3) {
                    histKept[2].add(cls[i], lastSsd[i]);
                    histKept[3].add(cls[i], s2[i]);
                }
            }
    std::array<double, CLASSES> rawY{}, rawC{};
    rawY.fill(-1.0);
    rawC.fill(-1.0);
    // A class with a sliver of the picture's static blocks (often all of them on a moving
    // object) is not measured: it keeps its value or is filled from its neighbours.
    std::array<uint32_t, CLASSES> keptCount{};
    uint32_t keptTotal = 0;
    for (int c = 0; c < CLASSES; ++c) {
        keptCount[size_t(c)] = histKept[0].total(c);
        keptTotal += keptCount[size_t(c)];
    }
    const double minBlocks = std::max<double>(MIN_BLOCKS, MIN_CLASS_SHARE * keptTotal);
    for (int c = 0; c < CLASSES; ++c) {
        if (keptCount[size_t(c)] < minBlocks)
            continue;
        if (const double m1 = histKept[0].truncatedMean(c); m1 >= 0.0)
            rawY[size_t(c)] = TRUNCATION_BIAS * m1 / 32.0;
        if (const double mc = histKept[1].truncatedMean(c); mc >= 0.0)
            rawC[size_t(c)] = TRUNCATION_BIAS * mc / 16.0;
    }

    // Three-frame test; on a static picture the cap learns the noise's correlation.
    if (have3) {
        std::vector<std::pair<double, double>> ratios;
        for (int c = 0; c < CLASSES; ++c) {
            const double m1p = histKept[2].truncatedMean(c), m2 = histKept[3].truncatedMean(c);
            if (rawY[size_t(c)] < 0.0 || m1p < 0.0 || m2 < 0.0)
                continue;
            const double x3 = rawY[size_t(c)] + TRUNCATION_BIAS * (m1p - m2) / 32.0;
            ratios.emplace_back(rawY[size_t(c)] / std::max(x3, 1e-6), double(share[size_t(c)]));
        }
        const double med = weightedMedian(ratios);
        const bool isStatic = med > 0.0 && med <= STATIC_TOLERANCE && med >= 1.0 / STATIC_TOLERANCE;
        if (isStatic) {
            const auto sp = spatialSigma();
            std::vector<std::pair<double, double>> ks;
            for (int c = 0; c < CLASSES; ++c)
                if (rawY[size_t(c)] >= 0.0 && sp[size_t(c)] > 0.0)
                    ks.emplace_back(rawY[size_t(c)] / gridVarianceOfSigma(sp[size_t(c)], false),
                                    double(share[size_t(c)]));
            const double observed = weightedMedian(ks);
            if (observed > 0.0) {
                const double rate = kappaUpdates == 0 ? 1.0 : KAPPA_RATE;
                kappa = std::max(1.0, kappa + rate * (observed - kappa));
                ++kappaUpdates;
            }
        }
    }

    // A change of gain moves most of the picture at once: the spatial histograms start afresh.
    double weight = 0.0, moved = 0.0;
    for (int c = 0; c < CLASSES; ++c)
        if (rawY[size_t(c)] >= 0.0 && known(vY[size_t(c)])) {
            weight += share[size_t(c)];
            const double x = rawY[size_t(c)];
            if (x > JUMP * vY[size_t(c)] || x < vY[size_t(c)] / JUMP)
                moved += share[size_t(c)];
        }
    const bool jump = temporalFrames > 0 && weight > 0.0 && moved >= 0.5 * weight;
    if (jump) {
        // The frame difference of a step mixes the old noise (previous frame) and the
        // new (this frame): x = (old + new) / 2, so the new level is 2 x - old.
        const auto stepped = [](double x, double old) { return std::max(2.0 * x - old, 0.25 * x); };
        for (int c = 0; c < CLASSES; ++c) {
            if (rawY[size_t(c)] >= 0.0 && known(vY[size_t(c)]))
                rawY[size_t(c)] = stepped(rawY[size_t(c)], vY[size_t(c)]);
            if (rawC[size_t(c)] >= 0.0 && known(vC[size_t(c)]))
                rawC[size_t(c)] = stepped(rawC[size_t(c)], vC[size_t(c)]);
        }
    }
    if (jump && lastFrame != nullptr) {
        queueFirst(lastFrame, grids[(frameInSequence - 1) % 3]);
        CmInstance::getInstance()->queueTask(true, taskFirst);
        addLaplacianRows(lapAll, 0, 1, lapBlocksY, true);
    } else {
        addLaplacianRows(lapSome, rowStartSome, rowStepSome,
                         (lapBlocksY - rowStartSome + rowStepSome - 1) / rowStepSome, false);
    }

    // The cap: the temporal value may not exceed what the flattest blocks' roughness allows.
    const auto sp = spatialSigma();
    std::array<bool, CLASSES> bound{};
    for (int c = 0; c < CLASSES; ++c) {
        if (rawY[size_t(c)] < 0.0 || sp[size_t(c)] <= 0.0)
            continue;
        const double cap = kappa * gridVarianceOfSigma(CAP_MARGIN * sp[size_t(c)], false);
        if (rawY[size_t(c)] > cap) {
            rawY[size_t(c)] = cap;
            bound[size_t(c)] = true;
        } else if (rawC[size_t(c)] >= 0.0 && rawY[size_t(c)] > 0.0) {
            const double q = rawC[size_t(c)] / rawY[size_t(c)];
            chromaRatio[size_t(c)] =
                known(chromaRatio[size_t(c)]) ? chromaRatio[size_t(c)] + RATE * (q - chromaRatio[size_t(c)]) : q;
        }
    }
    const double rate = temporalFrames < START_FRAMES ? RATE_START : RATE;
    const auto smooth = [&](double& v, double x) {
        if (!known(v) || temporalFrames == 0) {
            v = x;
            return;
        }
        const double a = (x > JUMP * v || x < v / JUMP) ? RATE_JUMP : rate;
        v += a * (x - v);
    };
    for (int c = 0; c < CLASSES; ++c) {
        if (rawY[size_t(c)] >= 0.0) {
            smooth(vY[size_t(c)], rawY[size_t(c)]);
            measured[size_t(c)] = true;
        }
        if (rawC[size_t(c)] >= 0.0) {
            double x = rawC[size_t(c)];
            if (bound[size_t(c)]) {
                const double r = known(chromaRatio[size_t(c)]) ? chromaRatio[size_t(c)] : CHROMA_RATIO_START;
                x = std::min(x, r * rawY[size_t(c)]);
            }
            smooth(vC[size_t(c)], x);
        }
    }
    ++temporalFrames;
    lastSsd.swap(s1);
    haveLastSsd = true;
    publish();
}

} // namespace zel5
