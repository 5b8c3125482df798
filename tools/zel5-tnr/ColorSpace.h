#pragma once

#include <algorithm>
#include <cstdint>

namespace zel5::cli {

// BT.601 with limited (studio) range: Y 16 .. 235, U and V 16 .. 240, the
// usual meaning of 8-bit 4:2:0 video from cameras and Y4M files.

constexpr uint8_t clampByte(double v) { return uint8_t(std::clamp(v + 0.5, 0.0, 255.0)); }

/// Y, U, V (limited range, doubles) of an RGB triple in 0 .. 255.
constexpr void rgbToYuv(double r, double g, double b, double& y, double& u, double& v) {
    y = 16.0 + (65.481 * r + 128.553 * g + 24.966 * b) / 255.0;
    u = 128.0 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255.0;
    v = 128.0 + (112.0 * r - 93.786 * g - 18.214 * b) / 255.0;
}

/// 0xRRGGBB of a limited-range Y, U, V triple.
constexpr uint32_t yuvToRgb(int y, int u, int v) {
    const double c = 1.164383 * (y - 16), d = u - 128, e = v - 128;
    const uint8_t r = clampByte(c + 1.596027 * e);
    const uint8_t g = clampByte(c - 0.391762 * d - 0.812968 * e);
    const uint8_t b = clampByte(c + 2.017232 * d);
    return (uint32_t(r) << 16) | (uint32_t(g) << 8) | b;
}

} // namespace zel5::cli
