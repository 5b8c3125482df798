/*
 * Measures how far two 8-bit planes differ, as squared error with PSNR and as mean SSIM. Squared
 * errors are kept as a sum and a count, so parts can be added up before the logarithm is taken.
 * SSIM filters both planes with a separable Gaussian, first along rows and then down columns, and
 * turns the weighted moments at each window position into one score. Its rows are divided among
 * threads that each write a separate partial sum, and these are added after the join.
 */
#include "Metrics.h"

#include "Parallel.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace zel5::cli {

namespace {

constexpr int WINDOW = 11;
constexpr int RADIUS = WINDOW / 2;

// The weights are normalised to sum to 1, so filtered values are true weighted means and
// ssimOfMoments can subtract squared means from them.
std::array<double, WINDOW> gaussianWindow() {
    std::array<double, WINDOW> w{};
    double sum = 0;
    for (int i = 0; i < WINDOW; ++i) {
        const double d = i - RADIUS;
        w[size_t(i)] = std::exp(-d * d / (2 * 1.5 * 1.5));
        sum += w[size_t(i)];
    }
    for (double& v : w)
        v /= sum;
    return w;
}

// Takes weighted means of a, b, a*a, b*b and a*b, and derives variances and covariance as the mean
// of the product minus the product of the means. The constants keep the quotient defined for flat
// or black areas; identical inputs give 1.
double ssimOfMoments(double mx, double my, double sxx, double syy, double sxy) {
    constexpr double C1 = (0.01 * 255) * (0.01 * 255);
    constexpr double C2 = (0.03 * 255) * (0.03 * 255);
    const double vx = sxx - mx * mx;
    const double vy = syy - my * my;
    const double cxy = sxy - mx * my;
    return ((2 * mx * my + C1) * (2 * cxy + C2)) / ((mx * mx + my * my + C1) * (vx + vy + C2));
}

// Whole-plane SSIM for planes smaller than the window.
double ssimSmall(std::span<const uint8_t> a, std::span<const uint8_t> b) {
    double mx = 0, my = 0, sxx = 0, syy = 0, sxy = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        mx += a[i];
        my += b[i];
        sxx += double(a[i]) * a[i];
        syy += double(b[i]) * b[i];
        sxy += double(a[i]) * b[i];
    }
    const double n = double(a.size());
    return ssimOfMoments(mx / n, my / n, sxx / n, syy / n, sxy / n);
}

// Sum of the SSIM map over output rows [y0, y1) of the valid region.
double ssimRows(const uint8_t* a, const uint8_t* b, int width, int y0, int y1) {
    static const std::array<double, WINDOW> g = gaussianWindow();
    const int outW = width - WINDOW + 1;
    // Horizontally filtered moments of the WINDOW source rows that feed one output row.
    // Double precision: the variances are small differences of large moments.
    std::vector<double> hx(size_t(outW) * WINDOW), hy(hx.size()), hxx(hx.size()), hyy(hx.size()), hxy(hx.size());
    auto filterRow = [&](int srcRow, int slot) {
        const uint8_t* ra = a + size_t(srcRow) * size_t(width);
        const uint8_t* rb = b + size_t(srcRow) * size_t(width);
        double* px = &hx[size_t(slot) * outW];
        double* py = &hy[size_t(slot) * outW];
        double* pxx = &hxx[size_t(slot) * outW];
        double* pyy = &hyy[size_t(slot) * outW];
        double* pxy = &hxy[size_t(slot) * outW];
        for (int x = 0; x < outW; ++x) {
            double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
            for (int k = 0; k < WINDOW; ++k) {
                const double va = ra[x + k], vb = rb[x + k], w = g[size_t(k)];
                sx += w * va;
                sy += w * vb;
                sxx += w * va * va;
                syy += w * vb * vb;
                sxy += w * va * vb;
            }
            px[x] = sx;
            py[x] = sy;
            pxx[x] = sxx;
            pyy[x] = syy;
            pxy[x] = sxy;
        }
    };
    // Loads all but the last row of the first window; the loop below adds the missing one before
    // it computes anything.
    for (int k = 0; k < WINDOW - 1; ++k)
        filterRow(y0 + k, k);
    double total = 0;
    for (int y = y0; y < y1; ++y) {
        // The slots form a ring, so each source row is filtered once per call. At the second
        // output row, source row y0 + 11 goes into slot 0, replacing row y0, which no later window
        // needs.
        filterRow(y + WINDOW - 1, (y - y0 + WINDOW - 1) % WINDOW);
        for (int x = 0; x < outW; ++x) {
            double mx = 0, my = 0, sxx = 0, syy = 0, sxy = 0;
            for (int k = 0; k < WINDOW; ++k) {
                // Finds the slot of the window's k-th row. At the second output row k = 0 reads
                // slot 1 and k = 10 wraps to slot 0, so the weights stay matched to the rows.
                const size_t i = size_t((y - y0 + k) % WINDOW) * outW + size_t(x);
                const double w = g[size_t(k)];
                mx += w * hx[i];
                my += w * hy[i];
                sxx += w * hxx[i];
                syy += w * hyy[i];
                sxy += w * hxy[i];
            }
            total += ssimOfMoments(mx, my, sxx, syy, sxy);
        }
    }
    return total;
}

} // namespace

// Works from the mean error over everything that was added: a mean squared error of 25 gives 10 *
// log10(65025 / 25), about 34.15 dB.
double SquaredError::psnr() const {
    if (count == 0)
        return std::numeric_limits<double>::quiet_NaN();
    if (sum == 0)
        return PSNR_CAP;
    return std::min(PSNR_CAP, 10.0 * std::log10(255.0 * 255.0 * double(count) / sum));
}

// Both planes must have the same size, as the loop runs over the length of a. The sum stays an
// exact integer until the end.
SquaredError squaredError(std::span<const uint8_t> a, std::span<const uint8_t> b) {
    assert(a.size() == b.size());
    uint64_t sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const int d = int(a[i]) - int(b[i]);
        sum += uint64_t(d * d);
    }
    return {double(sum), a.size()};
}

std::array<SquaredError, REGION_COUNT> regionSquaredError(std::span<const uint8_t> a, std::span<const uint8_t> b,
                                                          std::span<const uint8_t> mask) {
    assert(a.size() == b.size() && a.size() == mask.size());
    std::array<uint64_t, REGION_COUNT> sums{}, counts{};
    for (size_t i = 0; i < a.size(); ++i) {
        const int d = int(a[i]) - int(b[i]);
        // Each pixel counts for exactly one region, so the regions add up to the result of
        // squaredError. A region without pixels keeps count 0, and its PSNR is NaN.
        const Region r = regionOf(mask[i]);
        sums[size_t(r)] += uint64_t(d * d);
        ++counts[size_t(r)];
    }
    std::array<SquaredError, REGION_COUNT> out{};
    for (size_t r = 0; r < REGION_COUNT; ++r)
        out[r] = {double(sums[r]), counts[r]};
    return out;
}

double psnr(std::span<const uint8_t> a, std::span<const uint8_t> b) { return squaredError(a, b).psnr(); }

/// \brief Rows of the valid SSIM region are shared among threads (the sum differs only in rounding).
double ssim(std::span<const uint8_t> a, std::span<const uint8_t> b, int width, int height) {
    assert(a.size() == size_t(width) * size_t(height) && b.size() == a.size());
    if (width < WINDOW || height < WINDOW)
        return ssimSmall(a, b);
    const int outH = height - WINDOW + 1;
    const int outW = width - WINDOW + 1;
    // A plane is split only as far as each thread gets at least 16 output rows; smaller ones run
    // on the calling thread alone.
    const int jobs = std::clamp(availableCores(), 1, std::max(1, outH / 16));
    std::vector<double> partial(size_t(jobs), 0.0);
    std::vector<std::thread> workers;
    for (int j = 0; j < jobs; ++j) {
        // Integer bounds leave no gap or overlap: 1070 rows in four jobs split at 267, 535 and
        // 802.
        const int y0 = outH * j / jobs, y1 = outH * (j + 1) / jobs;
        // The loop values are captured by copy because they change while the workers run. The rest
        // is captured by reference and outlives them, since they are joined below.
        auto work = [&, j, y0, y1] { partial[size_t(j)] = ssimRows(a.data(), b.data(), width, y0, y1); };
        if (j + 1 == jobs)
            work();
        else
            workers.emplace_back(work);
    }
    for (std::thread& t : workers)
        t.join();
    double total = 0;
    for (double p : partial)
        total += p;
    return total / (double(outW) * double(outH));
}

} // namespace zel5::cli
