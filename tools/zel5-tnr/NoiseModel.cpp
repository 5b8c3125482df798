/*
 * Adds reproducible Gaussian noise to a frame, its strength depending on the clean brightness.
 * Each row of each plane starts its own generator from the seed, frame, plane and row, so no
 * random state passes between threads. Luma is done first and chroma second, and both take their
 * strength from the clean luma, so clean and noisy must be different frames.
 */
#include "NoiseModel.h"

#include "ColorSpace.h"
#include "Parallel.h"

#include <cmath>
#include <numbers>

namespace zel5::cli {

namespace {

uint64_t splitmix(uint64_t& state) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// Standard normal samples, two per Box-Muller step.
class Gaussian {
public:
    explicit Gaussian(uint64_t seed) : state(seed) {}
    double next() {
        if (haveSpare) {
            haveSpare = false;
            return spare;
        }
        // The added 1 keeps u1 above 0, where the logarithm would be infinite. The smallest u1 is
        // 2^-53, which limits samples to about 8.6 standard deviations.
        const double u1 = (double(splitmix(state) >> 11) + 1.0) * 0x1.0p-53; // (0, 1]
        const double u2 = double(splitmix(state) >> 11) * 0x1.0p-53;
        const double r = std::sqrt(-2.0 * std::log(u1));
        spare = r * std::sin(2 * std::numbers::pi * u2);
        haveSpare = true;
        return r * std::cos(2 * std::numbers::pi * u2);
    }

private:
    uint64_t state;
    double spare = 0;
    bool haveSpare = false;
};

// Frame, plane and row take separate bit ranges, which holds for rows below 2^28. The final
// splitmix scatters neighbouring rows to unrelated starting states.
uint64_t rowSeed(uint64_t seed, int frame, int plane, int row) {
    uint64_t s = seed * 0x100000001B3ULL ^ (uint64_t(frame) << 32) ^ (uint64_t(plane) << 28) ^ uint64_t(row);
    return splitmix(s);
}

} // namespace

// With the default values, y = 116 gives sqrt(25 + 30), about 7.4, and anything up to 16 gives 5.
double NoiseModel::sigma(double y) const { return std::sqrt(std::max(0.0, base + gain * std::max(0.0, y - 16.0))); }

void NoiseModel::apply(const Frame& clean, Frame& noisy, int frameIndex) const {
    if (noisy.width() != clean.width() || noisy.height() != clean.height())
        noisy = Frame(clean.width(), clean.height());
    const int w = clean.width(), h = clean.height();
    const uint8_t* cy = clean.luma().data();
    uint8_t* ny = noisy.luma().data();
    parallelFor(h, [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            Gaussian g(rowSeed(seed, frameIndex, 0, y));
            for (int x = 0; x < w; ++x) {
                const size_t i = size_t(y) * size_t(w) + size_t(x);
                ny[i] = clampByte(cy[i] + sigma(cy[i]) * g.next());
            }
        }
    });
    const uint8_t* cuv = clean.chroma().data();
    uint8_t* nuv = noisy.chroma().data();
    parallelFor(h / 2, [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            Gaussian g(rowSeed(seed, frameIndex, 1, y));
            for (int x = 0; x < w / 2; ++x) {
                // Top left of the 2 x 2 luma block. With w = 8, x = 3 and y = 2 it is 38, the
                // block is 38, 39, 46, 47, and the interleaved chroma pair starts at 22.
                const size_t l = size_t(2 * y) * size_t(w) + size_t(2 * x);
                const double meanY = (cy[l] + cy[l + 1] + cy[l + size_t(w)] + cy[l + size_t(w) + 1]) / 4.0;
                const double s = chromaFactor * sigma(meanY);
                const size_t c = size_t(y) * size_t(w) + size_t(2 * x);
                nuv[c] = clampByte(cuv[c] + s * g.next());
                nuv[c + 1] = clampByte(cuv[c + 1] + s * g.next());
            }
        }
    });
}

} // namespace zel5::cli
