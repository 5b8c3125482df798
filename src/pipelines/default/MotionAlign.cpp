#include "src/pipelines/default/MotionAlign.h"

#include "src/diagnostics/Logger.h"
#include "src/diagnostics/Timer.h"
#include "src/runtime/CmInstance.h"
#include "src/runtime/CmStatus.h"
#include "src/stagekit/KernelArgEntries.h"
#include "src/stagekit/RuntimeHandles.h"
#include "src/stagekit/SimilarityGrid.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>

namespace zel5 {

namespace {

/// Zoom or roll between the reference's grid and the current frame beyond which
/// the reference is warped into the current frame (a re-base).
constexpr double REBASE_LIMIT = 0.02;
/// A zoom or roll that moves no pixel of the frame by this much (pixels) is dropped:
/// the move is then one displacement for the whole frame.
constexpr double NEGLIGIBLE_SHIFT = 1.0 / 128;
/// A motion within this much (pixels, per axis, everywhere in the frame) of whole pixels is taken as
/// whole: the two resamplings are skipped (a static camera costs the estimate
/// only). The reference then takes the current frame up to 1/8 pixel off its
/// grid, which the blend does not see; the next estimate measures against the
/// reference again, so the offset does not add up.
constexpr double WHOLE_PIXEL_SNAP = 1.0 / 8;
/// Cut test: weight of a frame in the running means, and the thresholds.
constexpr double HISTORY_WEIGHT = 0.25;
/// A still camera is checked, not estimated: while the last estimate found no
/// motion, a frame whose residual with the reference in place stays within
/// this of the running mean (ratio and levels) keeps it, for at most
/// STILL_FRAMES frames between two estimates (a slow drift is then caught).
constexpr double STILL_RATIO = 1.15;
constexpr double STILL_LEVELS = 0.25;
constexpr int STILL_FRAMES = 30;
/// Warp tiles and grid-move blocks (see kernels/motion).
constexpr int TILE = 8;
constexpr int GRID_W = 16;
constexpr int GRID_H = 8;

constexpr unsigned ceilDiv(int a, int b) { return static_cast<unsigned>((a + b - 1) / b); }

SurfaceIndex* indexOf(CmSurface2DUP* surface) {
    SurfaceIndex* index = nullptr;
    if (surface != nullptr) {
        CM_CHK(surface->GetIndex(index));
    }
    return index;
}

/// d(p) - k as a model: the same zoom and roll, the translation less whole pixels.
MotionModel lessShift(MotionModel m, int kx, int ky) {
    m.tx -= kx;
    m.ty -= ky;
    return m;
}

} // namespace

/// \brief Creates the kernels and the three tasks "MOTION_EST"<id>, "MOTION_MOVE"<id>, "MOTION_OUT"<id>.
MotionAlign::MotionAlign(int id) {
    CmInstance* runtime = CmInstance::getInstance();
    kernelDownCur = runtime->createKernel("downscale4x_NV12Y");
    kernelDownRef = runtime->createKernel("downscale4x_NV12Y");
    kernelWarpCurrent = runtime->createKernel("align_warp_nv12");
    kernelWarpReference = runtime->createKernel("align_warp_nv12");
    kernelWarpOutput = runtime->createKernel("align_warp_nv12");
    kernelWarpGrid = runtime->createKernel("align_warp_grid");
    const std::string suffix = std::to_string(id);
    runtime->createTask("MOTION_EST" + suffix, estimateTask);
    runtime->createTask("MOTION_MOVE" + suffix, moveTask);
    runtime->createTask("MOTION_OUT" + suffix, outputTask);
}

MotionAlign::~MotionAlign() { destroy(); }

void MotionAlign::destroy() {
    destroyKernels(
        {&kernelDownCur, &kernelDownRef, &kernelWarpCurrent, &kernelWarpReference, &kernelWarpOutput, &kernelWarpGrid});
    destroyThreadSpaces({&spaceDownscale, &spaceDownscaleHalf, &spaceWarp, &spaceGrid});
}

/// \brief Allocates the planes of a frame size: the 4x luma of both frames, the
/// spare reference, the resampled current, the grid's output, the spare
/// recursion state and the four displacement tables.
void MotionAlign::setParams(int newWidth, int newHeight) {
    if (newWidth == width && newHeight == height) {
        return;
    }
    width = newWidth;
    height = newHeight;
    w4 = similarityGridSide(width);
    h4 = similarityGridSide(height);
    tilesW = static_cast<int>(ceilDiv(width, TILE));
    tilesH = static_cast<int>(ceilDiv(height, TILE));
    cx = (width - 1) / 2.0;
    cy = (height - 1) / 2.0;
    cur4 = Buffer<unsigned char>(w4, h4, true);
    ref4 = Buffer<unsigned char>(w4, h4, true);
    spareReference = Buffer<unsigned char>(width, height, true, VA_CM_FMT_NV12);
    resampled = Buffer<unsigned char>(width, height, true, VA_CM_FMT_NV12);
    gridOutput = Buffer<unsigned char>(width, height, true, VA_CM_FMT_NV12);
    spareState = Buffer<unsigned char>(w4, h4, true);
    for (Buffer<short>* t : {&tableCurrent, &tableReference, &tableOutput, &tableGrid}) {
        *t = Buffer<short>(2 * tilesW, tilesH, true);
    }
    destroyThreadSpaces({&spaceDownscale, &spaceDownscaleHalf, &spaceWarp, &spaceGrid});
    CmInstance* runtime = CmInstance::getInstance();
    runtime->createThreadSpace(ceilDiv(w4, 4), ceilDiv(h4, 4), spaceDownscale);
    // The upper half of the 4x planes (4 rows a thread), for the still check.
    const unsigned halfThreads = std::max(1u, ceilDiv(h4, 4) / 2);
    halfRows = static_cast<int>(std::min<unsigned>(4 * halfThreads, static_cast<unsigned>(h4)));
    runtime->createThreadSpace(ceilDiv(w4, 4), halfThreads, spaceDownscaleHalf);
    runtime->createThreadSpace(static_cast<unsigned>(tilesW), static_cast<unsigned>(tilesH), spaceWarp);
    runtime->createThreadSpace(ceilDiv(w4, GRID_W), ceilDiv(h4, GRID_H), spaceGrid);
    estimator.setSize(width, height);
    reset();
}

void MotionAlign::reset() {
    estimator.reset();
    haveHistory = false;
    haveResidual = false;
    meanShare = 0.0;
    meanResidual = 0.0;
    pendingX = 0;
    pendingY = 0;
    postPending = false;
    still = false;
    stillFrames = 0;
}

/// \brief Per tile the displacement of its centre, floor(64 d + 0.5) in 1/64 pixel.
/// \return true when any tile moves
bool MotionAlign::fillTable(Buffer<short>& table, const MotionModel& m) const {
    if (m.linearSize() == 0.0) {
        // One displacement for every tile.
        const auto dx = static_cast<short>(std::clamp(std::floor(64.0 * m.tx + 0.5), -32767.0, 32767.0));
        const auto dy = static_cast<short>(std::clamp(std::floor(64.0 * m.ty + 0.5), -32767.0, 32767.0));
        for (int ty = 0; ty < tilesH; ++ty) {
            short* row = table.row(ty);
            for (int tx = 0; tx < tilesW; ++tx) {
                row[2 * tx] = dx;
                row[2 * tx + 1] = dy;
            }
        }
        return dx != 0 || dy != 0;
    }
    bool moves = false;
    for (int ty = 0; ty < tilesH; ++ty) {
        short* row = table.row(ty);
        const double py = TILE * ty + (TILE - 1) / 2.0;
        for (int tx = 0; tx < tilesW; ++tx) {
            const double px = TILE * tx + (TILE - 1) / 2.0;
            const double dx = std::clamp(std::floor(64.0 * m.dx(px, py, cx, cy) + 0.5), -32767.0, 32767.0);
            const double dy = std::clamp(std::floor(64.0 * m.dy(px, py, cx, cy) + 0.5), -32767.0, 32767.0);
            row[2 * tx] = static_cast<short>(dx);
            row[2 * tx + 1] = static_cast<short>(dy);
            moves = moves || dx != 0 || dy != 0;
        }
    }
    return moves;
}

/// \brief Queues one warp into the move or the output task (the task given by the kernel's use).
void MotionAlign::warp(CmKernel* kernel, CmThreadSpace* space, CmSurface2DUP* src, CmSurface2DUP* fill,
                       const Buffer<short>& table, CmSurface2DUP* dst) {
    CmInstance* runtime = CmInstance::getInstance();
    const KernelArgList args{surfaceArg(indexOf(src)),
                             surfaceArg(indexOf(fill)),
                             surfaceArg(table),
                             surfaceArg(indexOf(dst)),
                             intArg(width),
                             intArg(height)};
    runtime->updateKernelArg(kernel, args, space);
    CmTask* task = kernel == kernelWarpOutput ? outputTask : moveTask;
    runtime->queueKernel(kernel, task);
}

/// \brief Scene cut: the fit's inlier share falls below 0.35 x its running mean and
/// the aligned residual rises above 2 x its running mean + 4 levels (with no
/// history: share < 0.15 and residual > 16). A frame without a fit is a cut only
/// by its residual (above 3 x the mean + 8; its running mean follows every frame
/// that is no cut). Both tests are relative, so content with few reliable blocks
/// (sky, repeated patterns) is not taken for a cut.
bool MotionAlign::isCut(const MotionEstimator::Result& r) {
    if (!r.fitted) {
        const bool cut = haveResidual && r.residual > 3 * meanResidual + 8;
        if (!cut) {
            meanResidual =
                haveResidual ? (1 - HISTORY_WEIGHT) * meanResidual + HISTORY_WEIGHT * r.residual : r.residual;
            haveResidual = true;
        }
        return cut;
    }
    const bool cut = haveHistory ? r.share < 0.35 * meanShare && r.residual > 2 * meanResidual + 4
                                 : r.share < 0.15 && r.residual > 16;
    if (!cut) {
        meanShare = haveHistory ? (1 - HISTORY_WEIGHT) * meanShare + HISTORY_WEIGHT * r.share : r.share;
        meanResidual = haveResidual ? (1 - HISTORY_WEIGHT) * meanResidual + HISTORY_WEIGHT * r.residual : r.residual;
        haveHistory = true;
        haveResidual = true;
    }
    return cut;
}

/// \brief Estimates the motion (the 4x luma of both frames, waited for) and queues
/// the frame's moves: the current frame resampled into the reference's grid, the
/// reference shifted by whole pixels (or, on a re-base, warped into the current
/// frame) and the recursion state moved by whole cells.
/// \param reference, recursionState replaced by their moved copies when they move
MotionAlign::Plan MotionAlign::prepare(CmSurface2DUP* in, CmSurface2DUP* out, Buffer<unsigned char>& reference,
                                       Buffer<unsigned char>& recursionState) {
    Timer timer("MotionAlignPrepare");
    Plan plan{false, in, out};
    postPending = false;
    CmInstance* runtime = CmInstance::getInstance();
    const int frame = report.frame + 1;
    report = Report{};
    report.frame = frame;

    // The 4x luma of both frames; while the camera stands still only the upper
    // half of the frame is made for the check, and all of it when it fails.
    const auto downscale = [&](CmThreadSpace* space) {
        Timer estimateTimer("MotionEstimate");
        runtime->resetTask(estimateTask);
        runtime->updateKernelArg(kernelDownCur, {surfaceArg(indexOf(in)), surfaceArg(cur4)}, space);
        runtime->queueKernel(kernelDownCur, estimateTask);
        runtime->updateKernelArg(kernelDownRef, {surfaceArg(indexOf(reference.surface())), surfaceArg(ref4)}, space);
        runtime->queueKernel(kernelDownRef, estimateTask);
        runtime->queueTask(true, estimateTask);
    };
    const bool check = still && stillFrames < STILL_FRAMES && haveResidual;
    downscale(check ? spaceDownscaleHalf : spaceDownscale);
    const PlaneView c{cur4.data(), w4, h4, cur4.stride()};
    const PlaneView r{ref4.data(), w4, h4, ref4.stride()};
    if (c.data == nullptr || r.data == nullptr) {
        return plan;
    }
    MotionEstimator::Result est;
    bool checked = false;
    if (check) {
        // The camera stood still: one residual with the reference in place, over the
        // upper half, tells whether it still does (the running mean is of whole frames).
        const PlaneView upperC{c.data, c.width, halfRows, c.stride}, upperR{r.data, r.width, halfRows, r.stride};
        const double residual = estimator.residual(upperC, upperR, MotionModel{});
        if (residual <= STILL_RATIO * meanResidual + STILL_LEVELS) {
            est.fitted = true;
            est.share = meanShare;
            est.residual = residual;
            checked = true;
            ++stillFrames;
        }
    }
    if (!checked) {
        if (check) {
            downscale(spaceDownscale);
        }
        Timer fitTimer("MotionFit");
        est = estimator.estimate(c, r);
        stillFrames = 0;
    }
    report.valid = true;
    report.fitted = est.fitted;
    report.share = est.share;
    report.residual = est.residual;
    if (isCut(est)) {
        report.cut = true;
        logEstimate();
        reset();
        plan.restart = true;
        return plan;
    }

    MotionModel m = est.model;
    if (!est.fitted) {
        // The coarse translation alone is good to about a pixel: the grid moves by
        // whole pixels and nothing is resampled on its word.
        m.tx = std::nearbyint(m.tx);
        m.ty = std::nearbyint(m.ty);
    }
    const double reach = std::hypot(cx, cy);
    if (m.linearSize() * reach < NEGLIGIBLE_SHIFT) {
        m.b00 = m.b01 = m.b10 = m.b11 = 0.0;
    }
    report.motion = m;
    runtime->resetTask(moveTask);
    bool queued = false;

    if (m.linearSize() > REBASE_LIMIT) {
        // The reference is warped into the current frame once; the state moves by its nearest cells.
        report.rebased = true;
        still = false;
        fillTable(tableReference, m);
        warp(kernelWarpReference, spaceWarp, reference.surface(), in, tableReference, spareReference.surface());
        for (int ty = 0; ty < tilesH; ++ty) {
            const short* d = tableReference.row(ty);
            short* g = tableGrid.row(ty);
            for (int i = 0; i < 2 * tilesW; ++i) {
                g[i] = static_cast<short>((d[i] + 128) >> 8);
            }
        }
        runtime->updateKernelArg(
            kernelWarpGrid,
            {surfaceArg(recursionState), surfaceArg(tableGrid), surfaceArg(spareState), intArg(w4), intArg(h4)},
            spaceGrid);
        runtime->queueKernel(kernelWarpGrid, moveTask);
        runtime->queueTask(false, moveTask);
        std::swap(reference, spareReference);
        std::swap(recursionState, spareState);
        pendingX = pendingY = 0;
        logEstimate();
        return plan;
    }

    // Whole-pixel move of the grid, and the current frame resampled into it:
    // p(q) = q + e(q), e = (I + B)^-1 (k - t) + ((I + B)^-1 - I)(q - c).
    const int nx = static_cast<int>(std::lrint(m.tx));
    const int ny = static_cast<int>(std::lrint(m.ty));
    bool whole = true;
    for (const double px : {0.0, width - 1.0})
        for (const double py : {0.0, height - 1.0})
            whole = whole && std::fabs(m.dx(px, py, cx, cy) - nx) < WHOLE_PIXEL_SNAP &&
                    std::fabs(m.dy(px, py, cx, cy) - ny) < WHOLE_PIXEL_SNAP;
    if (whole) {
        m = MotionModel{};
        m.tx = nx;
        m.ty = ny;
    }
    still = whole && nx == 0 && ny == 0;
    // The grid moves by an even number of pixels: an odd luma move would put the
    // chroma half a sample off, and resample the accumulated chroma every time.
    const int kx = 2 * static_cast<int>(std::lrint(m.tx / 2));
    const int ky = 2 * static_cast<int>(std::lrint(m.ty / 2));
    report.shiftX = kx;
    report.shiftY = ky;
    const double a00 = 1 + m.b00, a01 = m.b01, a10 = m.b10, a11 = 1 + m.b11;
    const double det = a00 * a11 - a01 * a10;
    const double i00 = a11 / det, i01 = -a01 / det, i10 = -a10 / det, i11 = a00 / det;
    MotionModel e;
    e.tx = i00 * (kx - m.tx) + i01 * (ky - m.ty);
    e.ty = i10 * (kx - m.tx) + i11 * (ky - m.ty);
    e.b00 = i00 - 1;
    e.b01 = i01;
    e.b10 = i10;
    e.b11 = i11 - 1;
    if (fillTable(tableCurrent, e)) {
        warp(kernelWarpCurrent, spaceWarp, in, in, tableCurrent, resampled.surface());
        plan.current = resampled.surface();
        queued = true;
    }
    if (kx != 0 || ky != 0) {
        MotionModel k;
        k.tx = kx;
        k.ty = ky;
        fillTable(tableReference, k);
        warp(kernelWarpReference, spaceWarp, reference.surface(), plan.current, tableReference,
             spareReference.surface());
        std::swap(reference, spareReference);
        queued = true;
    }
    // The state follows in whole cells once the grid has moved by half a cell or more.
    pendingX += kx;
    pendingY += ky;
    const int sx = static_cast<int>(std::floor((pendingX + 2) / 4.0));
    const int sy = static_cast<int>(std::floor((pendingY + 2) / 4.0));
    pendingX -= 4 * sx;
    pendingY -= 4 * sy;
    if (sx != 0 || sy != 0) {
        for (int ty = 0; ty < tilesH; ++ty) {
            short* g = tableGrid.row(ty);
            for (int tx = 0; tx < tilesW; ++tx) {
                g[2 * tx] = static_cast<short>(sx);
                g[2 * tx + 1] = static_cast<short>(sy);
            }
        }
        runtime->updateKernelArg(
            kernelWarpGrid,
            {surfaceArg(recursionState), surfaceArg(tableGrid), surfaceArg(spareState), intArg(w4), intArg(h4)},
            spaceGrid);
        runtime->queueKernel(kernelWarpGrid, moveTask);
        std::swap(recursionState, spareState);
        queued = true;
    }
    if (queued) {
        runtime->queueTask(false, moveTask);
    }
    display = lessShift(m, kx, ky);
    if (fillTable(tableOutput, display)) {
        plan.output = gridOutput.surface();
        postPending = true;
    }
    logEstimate();
    return plan;
}

/// \brief Resamples the grid's output into the caller's output (uncovered pixels
/// take the current frame) and waits for it.
void MotionAlign::finish(CmSurface2DUP* in, CmSurface2DUP* out) {
    if (!postPending) {
        return;
    }
    Timer timer("MotionAlignFinish");
    CmInstance* runtime = CmInstance::getInstance();
    runtime->resetTask(outputTask);
    warp(kernelWarpOutput, spaceWarp, gridOutput.surface(), in, tableOutput, out);
    runtime->queueTask(true, outputTask);
    postPending = false;
}

/// \brief One trace line per frame under the motion bit.
void MotionAlign::logEstimate() const {
    if (!traceOn(TRACE_MOTION)) {
        return;
    }
    char line[256];
    std::snprintf(line, sizeof(line),
                  "Motion: frame %d t %+.3f %+.3f zoom %+.4f%% roll %+.4f deg k %d %d share %.2f residual %.2f%s%s%s",
                  report.frame, report.motion.tx, report.motion.ty, 100.0 * report.motion.zoom(),
                  report.motion.roll() * 180.0 / 3.14159265358979323846, report.shiftX, report.shiftY, report.share,
                  report.residual, report.fitted ? "" : " (no fit)", report.rebased ? " rebase" : "",
                  report.cut ? " cut" : "");
    Logger::getLogger()->LogMsg(1, line);
}

} // namespace zel5
