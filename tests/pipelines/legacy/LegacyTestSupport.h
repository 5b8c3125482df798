#pragma once

// Helpers of the legacy-pipeline tests: planes between stage buffers and the
// kernel references, NV12 frames, default records and captured output.

#include "src/buffers/Buffer.h"
#include "kernels/RefPlane.h"
#include "zel5/zel5_params.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace zel5::test {

/// A host-memory buffer holding plane p.
template <class T> Buffer<T> bufferOf(const kernels::RefPlane<T>& p) {
    Buffer<T> b(p.width, p.height, true);
    for (int y = 0; y < p.height; ++y) {
        std::copy_n(&p.px[static_cast<size_t>(y) * p.width], p.width, b.row(y));
    }
    return b;
}

/// The plane a host-memory buffer holds.
template <class T> kernels::RefPlane<T> planeOf(const Buffer<T>& b) {
    kernels::RefPlane<T> p(b.width(), b.height());
    for (int y = 0; y < b.height(); ++y) {
        std::copy_n(b.row(y), b.width(), &p.px[static_cast<size_t>(y) * p.width]);
    }
    return p;
}

template <class T, class Rng> kernels::RefPlane<T> randomPlane(int w, int h, Rng& rng, int lo, int hi) {
    kernels::RefPlane<T> p(w, h);
    std::uniform_int_distribution<int> d(lo, hi);
    for (T& v : p.px) {
        v = static_cast<T>(d(rng));
    }
    return p;
}

/// A packed NV12 frame of width x height x 3 / 2 bytes.
using Frame = std::vector<unsigned char>;

inline size_t frameBytes(int w, int h) { return static_cast<size_t>(w) * h * 3 / 2; }

template <class Rng> Frame randomFrame(int w, int h, Rng& rng) {
    Frame f(frameBytes(w, h));
    std::uniform_int_distribution<int> d(0, 255);
    for (auto& v : f) {
        v = static_cast<unsigned char>(d(rng));
    }
    return f;
}

/// A smooth, static scene: luma and chroma gradients with a few soft edges.
inline Frame sceneFrame(int w, int h) {
    Frame f(frameBytes(w, h));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int edge = (x / 24 + y / 24) % 2 == 0 ? 40 : 0;
            f[static_cast<size_t>(y) * w + x] = static_cast<unsigned char>(60 + (x * 80) / w + (y * 40) / h + edge);
        }
    }
    for (int j = 0; j < h / 2; ++j) {
        for (int k = 0; k < w / 2; ++k) {
            const size_t at = static_cast<size_t>(w) * h + static_cast<size_t>(j) * w + 2 * k;
            f[at] = static_cast<unsigned char>(100 + (k * 40) / (w / 2));
            f[at + 1] = static_cast<unsigned char>(150 - (j * 30) / (h / 2));
        }
    }
    return f;
}

/// The scene with independent Gaussian noise of sigma on every byte.
template <class Rng> Frame noisy(const Frame& clean, double sigma, Rng& rng) {
    std::normal_distribution<double> d(0.0, sigma);
    Frame f(clean.size());
    for (size_t i = 0; i < clean.size(); ++i) {
        f[i] = static_cast<unsigned char>(std::clamp(std::lround(clean[i] + d(rng)), 0L, 255L));
    }
    return f;
}

inline double psnr(const Frame& a, const Frame& b) {
    double sum = 0.0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = static_cast<double>(a[i]) - b[i];
        sum += d * d;
    }
    const double mse = sum / static_cast<double>(a.size());
    return mse == 0.0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

/// Blend-control record as a caller starts a sequence with (no global protection, no adaptation).
inline zel5_bc_1_0_t bcRecord(int32_t isFirstFrame) {
    zel5_bc_1_0_t r{};
    r.enable = 1;
    r.is_first_frame = isFirstFrame;
    r.coeffs[0] = 770;
    r.coeffs[1] = 451;
    r.coeffs[2] = 374;
    r.tune_sensitivity = 67;
    return r;
}

inline zel5_blend_1_0_t blendRecord() {
    zel5_blend_1_0_t r{};
    r.enable = 1;
    r.max_recursive_similarity = 10;
    return r;
}

/// Standard output of fn.
template <class Fn> std::string captureStdout(Fn&& fn) {
    testing::internal::CaptureStdout();
    fn();
    return testing::internal::GetCapturedStdout();
}

} // namespace zel5::test
