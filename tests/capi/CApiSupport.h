#pragma once

// NV12 frames of any size in caller memory for the C interface's tests, a
// still noisy scene, and a handle that is destroyed with its scope.

#include "zel5/zel5.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace zel5::capi::test {

/// A frame with its own planes: (height + 1) / 2 chroma rows of (width + 1) / 2 pairs, rows padded by pad bytes.
struct Frame {
    int width = 0;
    int height = 0;
    ptrdiff_t yStride = 0;
    ptrdiff_t uvStride = 0;
    std::vector<uint8_t> y;
    std::vector<uint8_t> uv;

    Frame(int w, int h, ptrdiff_t pad = 0, uint8_t fill = 0)
        : width(w), height(h), yStride(w + pad), uvStride((w + 1) / 2 * 2 + pad),
          y(static_cast<size_t>(yStride) * static_cast<size_t>(h), fill),
          uv(static_cast<size_t>(uvStride) * static_cast<size_t>((h + 1) / 2), fill) {}
    zel5_frame view() { return {width, height, y.data(), yStride, uv.data(), uvStride}; }
    bool operator==(const Frame& o) const { return y == o.y && uv == o.uv; }
};

/// A textured scene with fresh Gaussian noise per seed, moved shift columns to the left.
inline Frame noisyFrame(int w, int h, unsigned seed, ptrdiff_t pad = 0, int shift = 0) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 7.0);
    Frame f(w, h, pad, 0x5A);
    for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x)
            f.y[static_cast<size_t>(r * f.yStride + x)] = static_cast<uint8_t>(
                std::clamp(90.0 + 50.0 * std::sin((x + shift) * 0.23 + r * 0.11) + noise(rng), 0.0, 255.0));
    for (int r = 0; r < (h + 1) / 2; ++r)
        for (int b = 0; b < (w + 1) / 2 * 2; ++b)
            f.uv[static_cast<size_t>(r * f.uvStride + b)] =
                static_cast<uint8_t>(std::clamp(128.0 + (b % 2 ? 18.0 : -12.0) + noise(rng) / 2, 0.0, 255.0));
    return f;
}

struct HandleDeleter {
    void operator()(zel5_denoiser* d) const { zel5_denoiser_destroy(d); }
};
using Handle = std::unique_ptr<zel5_denoiser, HandleDeleter>;

inline Handle makeHandle() {
    zel5_denoiser* d = nullptr;
    return Handle(zel5_denoiser_create(&d) == ZEL5_OK ? d : nullptr);
}

} // namespace zel5::capi::test
