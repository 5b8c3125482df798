#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace zel5::cli {

/// PSNR of identical planes, and the cap of any PSNR, in dB.
constexpr double PSNR_CAP = 100.0;

/// Sum of squared differences and its pixel count.
struct SquaredError {
    double sum = 0;
    uint64_t count = 0;
    void add(const SquaredError& other) {
        sum += other.sum;
        count += other.count;
    }
    /// PSNR for 8-bit samples, capped at PSNR_CAP; 0 count gives NaN.
    double psnr() const;
};

/// Region labels of a mask plane: 0 = rest, 1 = trail, 2 = moving object.
enum Region : int { REGION_REST = 0, REGION_TRAIL = 1, REGION_OBJECT = 2, REGION_COUNT = 3 };

/// Mask bytes as they are stored in a mask video (luma): rest 0, trail 128, object 255.
constexpr uint8_t MASK_VALUE[REGION_COUNT] = {0, 128, 255};
/// The region a stored mask byte stands for.
constexpr Region regionOf(uint8_t maskByte) {
    return maskByte >= 192 ? REGION_OBJECT : maskByte >= 64 ? REGION_TRAIL : REGION_REST;
}

/// Squared error of two 8-bit planes of the same size.
SquaredError squaredError(std::span<const uint8_t> a, std::span<const uint8_t> b);
/// Squared error per region of a mask of the same size.
std::array<SquaredError, REGION_COUNT> regionSquaredError(std::span<const uint8_t> a, std::span<const uint8_t> b,
                                                          std::span<const uint8_t> mask);
/// Luma PSNR in dB, capped at PSNR_CAP.
double psnr(std::span<const uint8_t> a, std::span<const uint8_t> b);
/// Mean SSIM of two width x height 8-bit planes: 11 x 11 Gaussian window
/// (sigma 1.5), K1 = 0.01, K2 = 0.03, over the window positions inside the
/// plane. Planes smaller than the window use one window over the whole plane.
double ssim(std::span<const uint8_t> a, std::span<const uint8_t> b, int width, int height);

} // namespace zel5::cli
