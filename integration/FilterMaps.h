#pragma once

#include "src/pipelines/default/NoiseCurve.h"

#include <cstdint>
#include <vector>

namespace zel5::integration {

/// One map of the filter, rows packed.
template <typename T> struct MapPlane {
    int width = 0;
    int height = 0;
    std::vector<T> values;
};

/// The camera motion the motion stage estimated for the last frame: a pixel p
/// of the frame shows what the reference's grid shows at p + t + B (p - c), c
/// the frame centre, B = zoom and roll.
struct CameraMotion {
    bool valid = false;    ///< the motion stage is on and estimated the frame
    bool fitted = false;   ///< the fit found enough reliable blocks
    bool rebased = false;  ///< the reference was warped into the frame (zoom or roll past 2 %)
    double tx = 0, ty = 0; ///< pixels
    double b00 = 0, b01 = 0, b10 = 0, b11 = 0;
    double zoom = 0;            ///< relative (0.01 = 1 %)
    double roll = 0;            ///< radians
    double confidence = 0;      ///< share of the blocks that agree with the fit, 0 .. 1
    double residual = 0;        ///< mean difference of the aligned 4x luma, levels
    int shiftX = 0, shiftY = 0; ///< whole-pixel move of the reference's grid this frame
};

/// The filter's internal maps of the last blended frame, on the similarity
/// grid (a quarter of the frame in each direction, rounded up to even).
struct FilterMaps {
    MapPlane<uint16_t> similarity; ///< log-likelihood similarity, 0 .. 4095 with bit 0 a flag
    MapPlane<uint16_t> confidence; ///< alignment confidence, 256 = full agreement
    MapPlane<uint8_t> recursive;   ///< recursive similarity, 8 per frame averaged
    int maxRecursive = 10;         ///< the blend record's max_recursive_similarity
    /// The noise estimate after the frame (valid only while the noise estimator runs).
    NoiseCurve noise;
    CameraMotion motion;           ///< the motion stage's estimate (valid only while it is on)
    /// Strength of the spatial stage (1/8 levels of expected residual noise it
    /// filtered), luma and chroma; empty when the stage did not run.
    MapPlane<uint8_t> spatialLuma;
    MapPlane<uint8_t> spatialChroma;
};

} // namespace zel5::integration
