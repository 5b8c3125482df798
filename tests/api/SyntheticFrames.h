#pragma once

// Synthetic NV12 sequences for the pipeline tests and benchmark: a textured
// static scene, deterministic Gaussian noise, a moving square, PSNR, and
// page-aligned frame memory that can be wrapped as a user-memory surface.

#include "tests/common/PageBlock.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

namespace zel5::test {

/// A packed NV12 frame: width x height luma bytes, then height / 2 rows of interleaved U,V.
struct Nv12Frame {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> px;

    Nv12Frame() = default;
    Nv12Frame(int w, int h, uint8_t fill = 0) : width(w), height(h), px(size_t(w) * h * 3 / 2, fill) {}
    uint8_t& y(int x, int row) { return px[size_t(row) * width + x]; }
    uint8_t y(int x, int row) const { return px[size_t(row) * width + x]; }
    /// Byte b of chroma row r (even b: U, odd b: V).
    uint8_t& uv(int b, int r) { return px[size_t(width) * height + size_t(r) * width + b]; }
    uint8_t* data() { return px.data(); }
    const uint8_t* data() const { return px.data(); }
    size_t bytes() const { return px.size(); }
    bool operator==(const Nv12Frame& o) const { return width == o.width && height == o.height && px == o.px; }
};

/// A textured scene: a luma gradient with a few sinusoidal patterns and soft chroma.
inline Nv12Frame makeScene(int w, int h) {
    Nv12Frame f(w, h);
    for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x) {
            const double v = 70 + 60.0 * x / w + 40.0 * r / h + 25 * std::sin(x * 0.21) * std::cos(r * 0.17) +
                             15 * std::sin((x + 2 * r) * 0.05);
            f.y(x, r) = static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
        }
    for (int r = 0; r < h / 2; ++r)
        for (int b = 0; b < w; b += 2) {
            f.uv(b, r) = static_cast<uint8_t>(110 + 30.0 * b / w);
            f.uv(b + 1, r) = static_cast<uint8_t>(140 - 25.0 * r / (h / 2));
        }
    return f;
}

/// Deterministic Gaussian noise (Box-Muller over a 64-bit LCG), rounded and clamped; chroma gets half sigma.
inline Nv12Frame addNoise(const Nv12Frame& clean, double sigma, uint64_t seed) {
    uint64_t state = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    auto uniform = [&] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return (static_cast<double>(state >> 11) + 0.5) / 9007199254740992.0;
    };
    Nv12Frame f = clean;
    const size_t luma = size_t(clean.width) * clean.height;
    for (size_t i = 0; i < f.px.size(); ++i) {
        const double g = std::sqrt(-2.0 * std::log(uniform())) * std::cos(6.283185307179586 * uniform());
        const double s = i < luma ? sigma : sigma / 2;
        f.px[i] = static_cast<uint8_t>(std::clamp(std::lround(clean.px[i] + s * g), 0L, 255L));
    }
    return f;
}

/// Paints a luma square of value v with its top-left corner at (x0, y0), clipped to the frame.
inline void paintSquare(Nv12Frame& f, int x0, int y0, int side, uint8_t v) {
    for (int r = std::max(y0, 0); r < std::min(y0 + side, f.height); ++r)
        for (int x = std::max(x0, 0); x < std::min(x0 + side, f.width); ++x)
            f.y(x, r) = v;
}

/// PSNR of the luma planes in dB (a large value for identical planes).
inline double lumaPsnr(const Nv12Frame& a, const Nv12Frame& b) {
    const size_t n = size_t(a.width) * a.height;
    double se = 0;
    for (size_t i = 0; i < n; ++i) {
        const double d = double(a.px[i]) - double(b.px[i]);
        se += d * d;
    }
    if (se == 0)
        return 200.0;
    return 10.0 * std::log10(255.0 * 255.0 / (se / double(n)));
}

/// Mean absolute luma difference over a rectangle.
inline double meanAbsLuma(const Nv12Frame& a, const Nv12Frame& b, int x0, int y0, int w, int h) {
    double sum = 0;
    for (int r = y0; r < y0 + h; ++r)
        for (int x = x0; x < x0 + w; ++x)
            sum += std::abs(int(a.y(x, r)) - int(b.y(x, r)));
    return sum / (double(w) * h);
}

/// Page-aligned memory for a frame that a user-memory surface wraps.
class PageMemory {
public:
    explicit PageMemory(size_t bytes) : block(bytes) {}
    uint8_t* data() const { return block.data(); }
    void load(const Nv12Frame& f) { std::memcpy(block.data(), f.data(), f.bytes()); }
    Nv12Frame frame(int w, int h) const {
        Nv12Frame f(w, h);
        std::memcpy(f.data(), block.data(), f.bytes());
        return f;
    }

private:
    PageBlock block;
};

} // namespace zel5::test
