/*
 * Resamples 8-bit planes into float planes with a Catmull-Rom kernel. resamplePlane() precomputes
 * the weights for each axis, filters the needed source rows horizontally into a buffer, then
 * combines these vertically. resampleRotated() cannot share weights between pixels, so it computes
 * both axes afresh for each one. Results are neither rounded nor clipped, and the kernel's
 * negative lobes can take them outside 0 .. 255.
 */
#include "Resampler.h"

#include "Parallel.h"

#include <algorithm>
#include <cmath>

namespace zel5::cli {

namespace {

// 1 at 0 and 0 at every other integer, which is why sampling exactly on a source pixel returns it
// unchanged. Between them it dips below zero: 0.5 gives 0.5625, 1.5 gives -0.0625.
double catmullRom(double x) {
    x = std::fabs(x);
    if (x < 1)
        return 1.5 * x * x * x - 2.5 * x * x + 1;
    if (x < 2)
        return -0.5 * x * x * x + 2.5 * x * x - 4 * x + 2;
    return 0;
}

// Weights for consecutive source positions from first on; first may be negative or past the plane,
// as positions are clamped only when pixels are read.
struct Taps {
    int first = 0;
    std::vector<float> weights;
};

// Taps of every output position along one axis; weights sum to 1.
std::vector<Taps> axisTaps(int count, double origin, double step) {
    // Enlarging (step 0.5) keeps the reach at 2 pixels; shrinking by 3 widens it to 6.
    const double widen = std::max(1.0, std::fabs(step));
    const double support = 2 * widen;
    std::vector<Taps> taps(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const double centre = origin + i * step;
        // With origin 0 and step 2, output 1 is centred on 2 with a reach of 4, so its taps run
        // from -2 to 6.
        const int lo = int(std::ceil(centre - support));
        const int hi = int(std::floor(centre + support));
        Taps& t = taps[size_t(i)];
        t.first = lo;
        double sum = 0;
        for (int k = lo; k <= hi; ++k) {
            const double w = catmullRom((k - centre) / widen);
            t.weights.push_back(float(w));
            sum += w;
        }
        // Sampled weights need not add up to 1; dividing by their sum keeps flat areas at their
        // level.
        for (float& w : t.weights)
            w = float(w / sum);
    }
    return taps;
}

} // namespace

void resamplePlane(const uint8_t* src, int srcW, int srcH, double originX, double stepX, double originY, double stepY,
                   float* dst, int dstW, int dstH) {
    const std::vector<Taps> colTaps = axisTaps(dstW, originX, stepX);
    const std::vector<Taps> rowTaps = axisTaps(dstH, originY, stepY);
    // Source rows the vertical taps reach, clamped into the plane.
    int rowLo = srcH, rowHi = -1;
    // Limits the horizontal pass to rows that will be used, which saves work when only a part of
    // the source is sampled.
    for (const Taps& t : rowTaps) {
        rowLo = std::min(rowLo, std::clamp(t.first, 0, srcH - 1));
        rowHi = std::max(rowHi, std::clamp(t.first + int(t.weights.size()) - 1, 0, srcH - 1));
    }
    const int rows = rowHi - rowLo + 1;
    std::vector<float> horizontal(size_t(rows) * size_t(dstW));
    parallelFor(rows, [&](int begin, int end) {
        for (int r = begin; r < end; ++r) {
            const uint8_t* line = src + size_t(rowLo + r) * size_t(srcW);
            float* out = &horizontal[size_t(r) * size_t(dstW)];
            for (int x = 0; x < dstW; ++x) {
                const Taps& t = colTaps[size_t(x)];
                float acc = 0;
                for (size_t k = 0; k < t.weights.size(); ++k)
                    acc += t.weights[k] * line[std::clamp(t.first + int(k), 0, srcW - 1)];
                out[x] = acc;
            }
        }
    });
    // Needs the finished horizontal buffer; parallelFor joins its threads before it returns, so
    // the first pass is complete here.
    parallelFor(dstH, [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            const Taps& t = rowTaps[size_t(y)];
            float* out = dst + size_t(y) * size_t(dstW);
            std::fill(out, out + dstW, 0.0f);
            for (size_t k = 0; k < t.weights.size(); ++k) {
                // The same clamp as in the row range above, so the index always falls inside the
                // buffer.
                const int r = std::clamp(t.first + int(k), 0, srcH - 1) - rowLo;
                const float w = t.weights[k];
                const float* in = &horizontal[size_t(r) * size_t(dstW)];
                for (int x = 0; x < dstW; ++x)
                    out[x] += w * in[x];
            }
        }
    });
}

void resampleRotated(const uint8_t* src, int srcW, int srcH, double centreX, double centreY, double step, double theta,
                     float* dst, int dstW, int dstH) {
    const double widen = std::max(1.0, std::fabs(step));
    const double support = 2 * widen;
    const double c = std::cos(theta) * step, s = std::sin(theta) * step;
    // The middle between pixel centres: 2 for a width of 5, 1.5 for a width of 4. That point maps
    // to (centreX, centreY).
    const double ox = (dstW - 1) / 2.0, oy = (dstH - 1) / 2.0;
    parallelFor(dstH, [&](int begin, int end) {
        // Declared inside the band so that each thread has its own, and reused from pixel to pixel
        // to avoid allocations.
        std::vector<double> wx, wy;
        for (int y = begin; y < end; ++y)
            for (int x = 0; x < dstW; ++x) {
                const double u = centreX + c * (x - ox) - s * (y - oy);
                const double v = centreY + s * (x - ox) + c * (y - oy);
                const int x0 = int(std::ceil(u - support)), x1 = int(std::floor(u + support));
                const int y0 = int(std::ceil(v - support)), y1 = int(std::floor(v + support));
                wx.clear();
                wy.clear();
                double sx = 0, sy = 0;
                for (int k = x0; k <= x1; ++k)
                    sx += wx.emplace_back(catmullRom((k - u) / widen));
                for (int k = y0; k <= y1; ++k)
                    sy += wy.emplace_back(catmullRom((k - v) / widen));
                double acc = 0;
                for (int j = y0; j <= y1; ++j) {
                    const uint8_t* line = src + size_t(std::clamp(j, 0, srcH - 1)) * size_t(srcW);
                    double row = 0;
                    for (int i = x0; i <= x1; ++i)
                        row += wx[size_t(i - x0)] * line[std::clamp(i, 0, srcW - 1)];
                    acc += wy[size_t(j - y0)] * row;
                }
                // Dividing by both sums at once normalises the two axes.
                dst[size_t(y) * size_t(dstW) + size_t(x)] = float(acc / (sx * sy));
            }
    });
}

} // namespace zel5::cli
