#pragma once

#include <cstdint>
#include <vector>

namespace zel5::cli {

/// Separable resampling of an 8-bit plane along an axis-aligned map:
/// output pixel (x, y) samples the source at (originX + x * stepX,
/// originY + y * stepY), in source pixel centres. The kernel is Catmull-Rom,
/// widened by the step when shrinking so that detail is averaged rather
/// than aliased; integer origins with step 1 copy the source exactly.
/// Coordinates past the border repeat the edge pixels.
void resamplePlane(const uint8_t* src, int srcW, int srcH, double originX, double stepX, double originY, double stepY,
                   float* dst, int dstW, int dstH);

/// The same kernel (Catmull-Rom, widened by the step when shrinking) along a
/// rotated map: output pixel (x, y) samples the source at
/// centre + step R(theta) ((x, y) - output centre), R the rotation by theta.
void resampleRotated(const uint8_t* src, int srcW, int srcH, double centreX, double centreY, double step, double theta,
                     float* dst, int dstW, int dstH);

} // namespace zel5::cli
