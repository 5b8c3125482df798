/*
 * Maps a value to packed 0xRRGGBB by linear interpolation between evenly spaced colour stops.
 */
#include "HeatMap.h"

#include <algorithm>
#include <cmath>

namespace zel5::cli {

uint32_t heatColour(double t) {
    static constexpr double STOPS[][3] = {
        {0, 0, 4},     {40, 11, 84},   {101, 21, 110}, {159, 42, 99},
        {212, 72, 66}, {245, 125, 21}, {250, 193, 39}, {252, 255, 164},
    };
    constexpr int N = sizeof(STOPS) / sizeof(STOPS[0]);
    // Written negated so that NaN also becomes 0.
    if (!(t >= 0))
        t = 0;
    t = std::min(t, 1.0) * (N - 1);
    // Capping at N - 2 keeps stop i + 1 valid: t = 1 gives i = 6, f = 1.
    const int i = std::min(int(t), N - 2);
    const double f = t - i;
    uint32_t rgb = 0;
    for (int c = 0; c < 3; ++c) {
        const double v = STOPS[i][c] + f * (STOPS[i + 1][c] - STOPS[i][c]);
        rgb = (rgb << 8) | uint32_t(std::lround(v));
    }
    return rgb;
}

} // namespace zel5::cli
