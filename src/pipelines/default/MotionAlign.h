#pragma once

#include "src/buffers/Buffer.h"
#include "src/pipelines/default/MotionEstimator.h"
#include "zel5/zel5_export.h"

#include <cm_rt.h>

#include <cstdint>

namespace zel5 {

/// Camera-motion stage of the default pipeline: estimates the motion between
/// the current frame and the reference and lets the temporal filter compare
/// and blend them where they show the same scene.
///
/// The reference stays on a grid of its own, moved by an even number of whole
/// pixels only (an exact shift of luma and chroma): resampling the accumulated reference at a fractional phase
/// every frame would blur it again each time, and the recursion would compound
/// the blur. Instead the fresh current frame is resampled into the reference's
/// grid, the filter runs there unchanged, and its output is resampled back into
/// the current frame's geometry for the caller; nothing resampled is fed back.
/// When the zoom or roll between the two grids passes 2 % the reference is
/// warped into the current frame once (a re-base) and the grids coincide
/// again. The recursion state moves with the grid by whole cells, through an
/// accumulator, so that it never lags the reference by more than 2 pixels.
/// Uncovered pixels (no reference) take the current frame and restart there. A
/// scene cut restarts the sequence.
class MotionAlign {
public:
    /// What the pipeline does with a frame.
    struct Plan {
        bool restart = false;             ///< a scene cut: the frame starts a sequence
        CmSurface2DUP* current = nullptr; ///< the frame the filter takes as current
        CmSurface2DUP* output = nullptr;  ///< where the blend writes (the caller's output or the grid's)
    };
    /// The last frame's estimate, for the trace, the maps and the snapshot.
    struct Report {
        bool valid = false;         ///< a blended frame was estimated
        bool fitted = false;        ///< the fit found enough reliable blocks
        bool cut = false;           ///< the frame was a scene cut
        bool rebased = false;       ///< the reference was warped into the current frame
        MotionModel motion;         ///< current frame to the reference's grid
        int shiftX = 0, shiftY = 0; ///< whole-pixel move of the reference grid this frame
        double share = 0.0;         ///< the fit's inlier share (confidence 0 .. 1)
        double residual = 0.0;      ///< aligned 4x-level difference, levels
        int frame = 0;              ///< frames estimated since the stage was made
    };

    explicit MotionAlign(int id);
    ~MotionAlign();
    MotionAlign(const MotionAlign&) = delete;
    MotionAlign& operator=(const MotionAlign&) = delete;

    void setParams(int width, int height);
    /// A sequence starts: the estimator's prior, the cut statistics and the grid's offsets go.
    void reset();
    /// Estimates the frame's motion and queues the moves before the filter; the
    /// reference and the previous recursion state may be replaced by moved copies.
    Plan prepare(CmSurface2DUP* in, CmSurface2DUP* out, Buffer<unsigned char>& reference,
                 Buffer<unsigned char>& recursionState);
    /// After the filter: the output of the grid resampled into the caller's output (waits).
    void finish(CmSurface2DUP* in, CmSurface2DUP* out);
    const Report& lastReport() const { return report; }

private:
    void destroy();
    void warp(CmKernel* kernel, CmThreadSpace* space, CmSurface2DUP* src, CmSurface2DUP* fill,
              const Buffer<short>& table, CmSurface2DUP* dst);
    bool fillTable(Buffer<short>& table, const MotionModel& m) const;
    bool isCut(const MotionEstimator::Result& r);
    void logEstimate() const;

    int width = 0, height = 0, w4 = 0, h4 = 0, tilesW = 0, tilesH = 0;
    double cx = 0.0, cy = 0.0;
    MotionEstimator estimator;
    Report report;
    bool postPending = false;

    // Cut statistics: running means of the inlier share and the residual.
    bool haveHistory = false;  ///< a fitted frame has set the share's mean
    bool haveResidual = false; ///< a frame has set the residual's mean
    double meanShare = 0.0, meanResidual = 0.0;
    /// Sub-cell part of the grid's moves the recursion state has not followed yet (pixels).
    int pendingX = 0, pendingY = 0;
    bool still = false;  ///< the last frame's motion was none (within the whole-pixel snap)
    int stillFrames = 0; ///< frames since the last estimate that a residual check kept still

    Buffer<unsigned char> cur4, ref4;
    Buffer<unsigned char> spareReference, resampled, gridOutput;
    Buffer<unsigned char> spareState;
    Buffer<short> tableCurrent, tableReference, tableOutput, tableGrid;

    CmTask* estimateTask = nullptr;
    CmTask* moveTask = nullptr;
    CmTask* outputTask = nullptr;
    CmKernel* kernelDownCur = nullptr;
    CmKernel* kernelDownRef = nullptr;
    CmKernel* kernelWarpCurrent = nullptr;
    CmKernel* kernelWarpReference = nullptr;
    CmKernel* kernelWarpOutput = nullptr;
    CmKernel* kernelWarpGrid = nullptr;
    CmThreadSpace* spaceDownscale = nullptr;
    CmThreadSpace* spaceDownscaleHalf = nullptr;
    int halfRows = 0; ///< rows of the 4x planes the half thread space makes
    CmThreadSpace* spaceWarp = nullptr;
    CmThreadSpace* spaceGrid = nullptr;
    MotionModel display; ///< grid output to the current frame, when a post warp is queued
};

} // namespace zel5
