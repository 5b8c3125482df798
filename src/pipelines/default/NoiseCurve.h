#pragma once

#include <array>
#include <cstdint>

namespace zel5 {

/// The camera's noise by brightness: the standard deviation of the noise in
/// 1/8 levels at 16 luma levels, point c at luma 16 c + 8, for luma and for
/// chroma (both chroma components, indexed by the luma at the pixel). The
/// stages that need it (spatial denoising) read it per level through
/// sigmaAtLevel; the noise estimator writes it.
struct NoiseCurve {
    static constexpr int POINTS = 16;

    std::array<uint16_t, POINTS> luma{};
    std::array<uint16_t, POINTS> chroma{};
    /// False until the curve holds a measurement or a caller's model.
    bool valid = false;

    /// Sigma at luma level y (0 .. 255) in 1/8 levels: linear between the two
    /// nearest points, held beyond the first and last.
    static constexpr int sigmaAtLevel(const std::array<uint16_t, POINTS>& points, int y) {
        const int c0 = y < 8 ? 0 : ((y - 8) >> 4) > POINTS - 2 ? POINTS - 2 : (y - 8) >> 4;
        const int t0 = y - 8 - 16 * c0;
        const int t = t0 < 0 ? 0 : t0 > 16 ? 16 : t0;
        return (points[c0] * (16 - t) + points[c0 + 1] * t + 8) >> 4;
    }

    bool operator==(const NoiseCurve&) const = default;
};

} // namespace zel5
