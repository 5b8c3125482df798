#pragma once

// Per-pixel arithmetic of the blending kernels, shared by the references and
// the device forms. Blend weights use 1024 for 1.0; the recursive similarity
// counts agreeing frames in steps of 8.

#include <cmath>
#include <cstdint>

namespace zel5::kernels {

/// Pixels of a blend block side (luma, U,V pairs and planar chroma alike).
inline constexpr int BLEND_BLOCK = 8;
/// Output pixels of an upscale or weight block side.
inline constexpr int UPSCALE_BLOCK = 16;
/// Entries of the blend weight table.
inline constexpr int WEIGHT_TABLE_SIZE = 256;
/// Side of the block the row average writes at the destination's origin.
inline constexpr int ROW_AVERAGE_BLOCK = 8;

// weight is in 1/1024; >> rounds towards minus infinity, so for weights
// 0 ... 1024 the result stays between cur and ref. Larger weights overshoot and
// the result keeps its low 8 bits, as an 8-bit store does.
constexpr uint8_t blendPixel(int cur, int ref, int weight) {
    return static_cast<uint8_t>(cur + (((ref - cur) * weight + 512) >> 10));
}

// Horizontal step of the 2x upscale: weights 3/4 and 1/4 around the output
// pixel's centre, kept at twice the input scale (0 ... 510), rounded half up.
constexpr int upscaleHorizontal(int nearest, int other) { return (3 * nearest + other + 1) >> 1; }

// Vertical step: the same 3/4, 1/4 weights on the doubled horizontal values,
// so the sum is eight times the result (0 ... 255 after the shift).
constexpr uint8_t upscaleVertical(int nearest, int other) {
    return static_cast<uint8_t>((3 * nearest + other + 4) >> 3);
}

// Table index of a recursive similarity u: u limited to 8 x the maximum frame
// count, reduced modulo 256 (a negative maximum wraps into the table).
constexpr int blendWeightIndex(int u, int maxRecSim) {
    const int64_t limit = int64_t(8) * maxRecSim;
    const int64_t v = u < limit ? u : limit;
    return static_cast<int>(v & (WEIGHT_TABLE_SIZE - 1));
}

// Number of values a channel average sums: the multiple-of-8 part plus the
// remainder, as the host splits it.
constexpr int64_t averageCount(uint32_t n8, int nRem) { return int64_t(n8) + nRem; }

// Mean of a single-precision sum over count values, truncated towards zero and
// saturated to 16 bits. An empty (or negative) count has no mean: it gives 0
// instead of the undefined conversion of 0 / 0.
inline uint16_t averageToInt(float sum, int64_t count) {
    if (count <= 0)
        return 0;
    const float mean = sum / static_cast<float>(count);
    if (!(mean > 0.0f))
        return 0;
    if (mean >= 65535.0f)
        return 65535;
    return static_cast<uint16_t>(mean);
}

} // namespace zel5::kernels
