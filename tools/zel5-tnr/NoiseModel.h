#pragma once

#include "Frame.h"

#include <cstdint>

namespace zel5::cli {

/// Signal-dependent sensor-like noise: Gaussian with variance
/// base + gain * (Y - 16) in luma (Y the clean value, floored at 16) and
/// chromaFactor times that standard deviation in chroma, from the mean
/// clean luma of the four pixels a chroma sample covers. Deterministic for a
/// seed and frame index, whatever the number of threads.
struct NoiseModel {
    double base = 25.0;
    double gain = 0.3;
    double chromaFactor = 0.6;
    uint64_t seed = 1;

    /// noisy = clean + noise, rounded and clipped to 0 .. 255.
    void apply(const Frame& clean, Frame& noisy, int frameIndex) const;
    double sigma(double y) const;
};

} // namespace zel5::cli
