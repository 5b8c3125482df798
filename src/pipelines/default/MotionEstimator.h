#pragma once

#include "zel5/zel5_export.h"

#include <cstdint>
#include <vector>

namespace zel5 {

/// Global camera motion between two frames: a pixel p of the current frame
/// shows what the reference shows at p + d(p), d(p) = t + B (p - c), with c the
/// frame centre ((W - 1) / 2, (H - 1) / 2) and pixel centres at integers.
struct MotionModel {
    double tx = 0.0;
    double ty = 0.0;
    double b00 = 0.0, b01 = 0.0, b10 = 0.0, b11 = 0.0;

    double dx(double px, double py, double cx, double cy) const { return tx + b00 * (px - cx) + b01 * (py - cy); }
    double dy(double px, double py, double cx, double cy) const { return ty + b10 * (px - cx) + b11 * (py - cy); }
    /// Zoom (1 + a) - 1 and roll angle (radians) of a similarity B.
    double zoom() const { return 0.5 * (b00 + b11); }
    double roll() const { return 0.5 * (b10 - b01); }
    /// Largest magnitude of B's entries.
    double linearSize() const;
};

/// One 8-bit plane in host memory.
struct PlaneView {
    const uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;
    uint8_t at(int x, int y) const;
};

/// Estimates the camera motion between the current frame and the reference from
/// their 4x-downscaled luma planes (the similarity grid). A coarse translation
/// on the 8x level (2 x 2 means) from normalised, truncated per-block costs,
/// then block matching on the 4x level around it in two passes (the second
/// around the first fit), a Gauss-Newton refinement per block that samples the
/// reference with the 6-tap filter, and a robust (Tukey, MAD scale) fit of a
/// similarity model weighted by each block's information matrix. The previous
/// frame's motion is the prior.
class MotionEstimator {
public:
    /// What one estimate found.
    struct Result {
        MotionModel model;
        bool fitted = false;   ///< enough reliable blocks for a fit (else the prior is kept)
        int blocks = 0;        ///< blocks of the layout
        int reliable = 0;      ///< blocks with a distinct minimum inside the plane
        int inliers = 0;       ///< blocks that agree with the fit
        double share = 0.0;    ///< inliers / blocks: the fit's confidence (0 .. 1)
        double residual = 0.0; ///< mean 4x-level difference with the reference moved by the model (levels)
    };

    MotionEstimator() = default;
    /// Sets the frame size; a new size forgets the prior.
    void setSize(int width, int height);
    /// Forgets the prior (a sequence starts).
    void reset();
    /// Estimates the motion from current to reference (4x planes of the frame size).
    Result estimate(const PlaneView& current, const PlaneView& reference);
    /// The aligned residual alone (see Result) with the reference read at the model's nearest cells.
    double residual(const PlaneView& current, const PlaneView& reference, const MotionModel& m) const;
    const MotionModel& prior() const { return previous; }
    void setPrior(const MotionModel& m) { previous = m; }

private:
    struct Blocks;
    bool blockPass(const MotionModel& predicted, int radius, int refinements, MotionModel& fitted, Result& r);

    int frameW = 0, frameH = 0;
    int w4 = 0, h4 = 0;
    double cx = 0.0, cy = 0.0;
    MotionModel previous;
    bool havePrior = false;
    int lastInliers = 0; ///< inliers of the last fit, which a fit from the prior must keep half of
    PlaneView cur4, ref4;
    std::vector<uint8_t> cur8, ref8;
    int w8 = 0, h8 = 0;
};

} // namespace zel5
