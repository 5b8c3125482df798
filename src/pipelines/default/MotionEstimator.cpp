#include "src/pipelines/default/MotionEstimator.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zel5 {

namespace {

/// Block side on the 4x level (64 frame pixels) and the two search radii.
constexpr int BLOCK = 16;
constexpr int RADIUS_A = 3;
constexpr int RADIUS_B = 2;
/// Gauss-Newton steps of the second pass.
constexpr int REFINEMENTS = 3;
/// Coarse blocks: 8 x 8 cells of the 8x level, searched +-6 cells (+-48 pixels) around the prior.
constexpr int COARSE_BLOCK = 8;
constexpr int COARSE_RADIUS = 6;
/// Fewest reliable blocks for a fit, and for a similarity rather than a translation.
constexpr int MIN_BLOCKS = 4;
constexpr int MIN_SIMILARITY_BLOCKS = 12;
/// A block's information counts at most this many times the median block's.
constexpr double INFORMATION_CAP = 2.0;
/// Robust fit: iterations, the scale's floor (pixels), Tukey's constant.
constexpr int FIT_ITERATIONS = 6;
constexpr double SCALE_FLOOR = 0.5;
constexpr double TUKEY = 4.685;

/// Lanczos-3 weights in 1/64 per phase (the warp kernels' table).
constexpr int8_t WEIGHTS[64][6] = {
    {0, 0, 64, 0, 0, 0},    {0, -1, 64, 1, 0, 0},   {0, -2, 64, 2, 0, 0},   {1, -2, 63, 3, -1, 0},
    {1, -3, 63, 4, -1, 0},  {1, -4, 63, 5, -1, 0},  {1, -4, 62, 6, -1, 0},  {1, -5, 63, 7, -2, 0},
    {1, -5, 62, 8, -2, 0},  {1, -6, 62, 9, -2, 0},  {2, -6, 61, 10, -3, 0}, {2, -7, 61, 11, -3, 0},
    {2, -7, 60, 12, -3, 0}, {2, -8, 59, 14, -3, 0}, {2, -8, 59, 15, -4, 0}, {2, -8, 58, 16, -4, 0},
    {2, -9, 58, 17, -4, 0}, {2, -9, 56, 19, -5, 1}, {2, -9, 55, 20, -5, 1}, {2, -9, 54, 21, -5, 1},
    {2, -9, 53, 23, -6, 1}, {2, -9, 52, 24, -6, 1}, {2, -9, 51, 25, -6, 1}, {2, -9, 49, 27, -6, 1},
    {2, -9, 49, 28, -7, 1}, {2, -9, 47, 30, -7, 1}, {2, -9, 46, 31, -7, 1}, {2, -9, 46, 32, -8, 1},
    {2, -9, 44, 34, -8, 1}, {2, -9, 43, 35, -8, 1}, {2, -9, 42, 36, -8, 1}, {2, -9, 41, 38, -9, 1},
    {2, -9, 39, 39, -9, 2}, {1, -9, 38, 41, -9, 2}, {1, -8, 36, 42, -9, 2}, {1, -8, 35, 43, -9, 2},
    {1, -8, 34, 44, -9, 2}, {1, -8, 32, 46, -9, 2}, {1, -7, 31, 46, -9, 2}, {1, -7, 30, 47, -9, 2},
    {1, -7, 28, 49, -9, 2}, {1, -6, 27, 49, -9, 2}, {1, -6, 25, 51, -9, 2}, {1, -6, 24, 52, -9, 2},
    {1, -6, 23, 53, -9, 2}, {1, -5, 21, 54, -9, 2}, {1, -5, 20, 55, -9, 2}, {1, -5, 19, 56, -9, 2},
    {0, -4, 17, 58, -9, 2}, {0, -4, 16, 58, -8, 2}, {0, -4, 15, 59, -8, 2}, {0, -3, 14, 59, -8, 2},
    {0, -3, 12, 60, -7, 2}, {0, -3, 11, 61, -7, 2}, {0, -3, 10, 61, -6, 2}, {0, -2, 9, 62, -6, 1},
    {0, -2, 8, 62, -5, 1},  {0, -2, 7, 63, -5, 1},  {0, -1, 6, 62, -4, 1},  {0, -1, 5, 63, -4, 1},
    {0, -1, 4, 63, -3, 1},  {0, -1, 3, 63, -2, 1},  {0, 0, 2, 64, -2, 0},   {0, 0, 1, 64, -1, 0},
};

/// Round half to even, as the fit's reference arithmetic does.
long roundEven(double v) { return std::lrint(v); }

/// Sub-cell offset of a minimum b between neighbours a and c in 1/64 cell, within +-1/2.
template <typename T> long parabola(T a, T b, T c) {
    const double den = static_cast<double>(a) + static_cast<double>(c) - 2.0 * static_cast<double>(b);
    if (den <= 0)
        return 0;
    const double q = std::floor((static_cast<double>(a) - static_cast<double>(c)) * 32.0 / std::max(den, 1.0));
    return std::clamp(static_cast<long>(q), -32L, 32L);
}

double median(std::vector<double> v) {
    if (v.empty())
        return 0.0;
    const size_t n = v.size();
    std::nth_element(v.begin(), v.begin() + n / 2, v.end());
    const double hi = v[n / 2];
    if (n % 2 == 1)
        return hi;
    const double lo = *std::max_element(v.begin(), v.begin() + n / 2);
    return 0.5 * (lo + hi);
}

/// Sum of |a[i] - b[i]| over n bytes (n = 8 or 16 on the vector path).
inline uint32_t rowSad(const uint8_t* a, const uint8_t* b, int n) {
#if defined(__SSE2__)
    if (n == 16) {
        const __m128i d = _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a)),
                                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)));
        return static_cast<uint32_t>(_mm_cvtsi128_si32(d) + _mm_extract_epi16(d, 4));
    }
    if (n == 8) {
        const __m128i d = _mm_sad_epu8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a)),
                                       _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b)));
        return static_cast<uint32_t>(_mm_cvtsi128_si32(d));
    }
#endif
    uint32_t sum = 0;
    for (int i = 0; i < n; ++i)
        sum += static_cast<uint32_t>(std::abs(a[i] - b[i]));
    return sum;
}

/// SAD of a size x size block of cur at (x, y) against ref at (x + dx, y + dy), edges replicated.
uint32_t blockSad(const PlaneView& cur, const PlaneView& ref, int x, int y, int dx, int dy, int size) {
    uint32_t sum = 0;
    const int rx = x + dx, ry = y + dy;
    const bool inside = rx >= 0 && ry >= 0 && rx + size <= ref.width && ry + size <= ref.height;
    uint8_t line[16];
    for (int r = 0; r < size; ++r) {
        const uint8_t* c = cur.data + static_cast<size_t>(y + r) * cur.stride + x;
        const uint8_t* p = nullptr;
        if (inside) {
            p = ref.data + static_cast<size_t>(ry + r) * ref.stride + rx;
        } else {
            for (int i = 0; i < size; ++i)
                line[i] = ref.at(rx + i, ry + r);
            p = line;
        }
        sum += rowSad(c, p, size);
    }
    return sum;
}

/// Solves the n x n system a x = b (n <= 4) by elimination with partial pivoting.
template <int N> bool solve(std::array<std::array<double, N>, N> a, std::array<double, N> b, std::array<double, N>& x) {
    for (int c = 0; c < N; ++c) {
        int p = c;
        for (int r = c + 1; r < N; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[p][c]))
                p = r;
        if (a[p][c] == 0.0)
            return false;
        std::swap(a[p], a[c]);
        std::swap(b[p], b[c]);
        for (int r = c + 1; r < N; ++r) {
            const double f = a[r][c] / a[c][c];
            for (int k = c; k < N; ++k)
                a[r][k] -= f * a[c][k];
            b[r] -= f * b[c];
        }
    }
    for (int r = N - 1; r >= 0; --r) {
        double s = b[r];
        for (int k = r + 1; k < N; ++k)
            s -= a[r][k] * x[k];
        x[r] = s / a[r][r];
    }
    return true;
}

/// One block's vector, position and normalised information matrix.
struct BlockVector {
    double px, py, dx, dy;
    double h00, h01, h11;
};

/// Least squares of d = t + B (p - c) with each block's information matrix times
/// its weight; a similarity B when similarity, else a translation.
MotionModel fitTensor(const std::vector<BlockVector>& v, const std::vector<double>& w, const std::vector<char>* use,
                      double cx, double cy, bool similarity) {
    // Unknowns (tx, ty, a, b) with the position columns in 1/1000 pixel for conditioning.
    constexpr double SCALE = 1000.0;
    std::array<std::array<double, 4>, 4> n{};
    std::array<double, 4> r{};
    for (size_t k = 0; k < v.size(); ++k) {
        if (use != nullptr && !(*use)[k])
            continue;
        const BlockVector& b = v[k];
        const double X = (b.px - cx) / SCALE, Y = (b.py - cy) / SCALE;
        const double j[2][4] = {{1, 0, X, -Y}, {0, 1, Y, X}};
        const double h[2][2] = {{w[k] * b.h00, w[k] * b.h01}, {w[k] * b.h01, w[k] * b.h11}};
        const double d[2] = {b.dx, b.dy};
        const int m = similarity ? 4 : 2;
        for (int p = 0; p < m; ++p) {
            double hj[2] = {h[0][0] * j[0][p] + h[0][1] * j[1][p], h[1][0] * j[0][p] + h[1][1] * j[1][p]};
            for (int q = 0; q < m; ++q)
                n[p][q] += hj[0] * j[0][q] + hj[1] * j[1][q];
            r[p] += hj[0] * d[0] + hj[1] * d[1];
        }
    }
    MotionModel model;
    if (similarity) {
        const double tr = n[0][0] + n[1][1] + n[2][2] + n[3][3];
        for (int i = 0; i < 4; ++i)
            n[i][i] += 1e-9 * tr;
        std::array<double, 4> x{};
        if (!solve<4>(n, r, x))
            return model;
        model.tx = x[0];
        model.ty = x[1];
        const double a = x[2] / SCALE, b = x[3] / SCALE;
        model.b00 = a;
        model.b01 = -b;
        model.b10 = b;
        model.b11 = a;
        return model;
    }
    std::array<std::array<double, 2>, 2> n2{{{n[0][0], n[0][1]}, {n[1][0], n[1][1]}}};
    const double tr = n2[0][0] + n2[1][1];
    n2[0][0] += 1e-9 * tr;
    n2[1][1] += 1e-9 * tr;
    std::array<double, 2> x{};
    if (solve<2>(n2, {r[0], r[1]}, x)) {
        model.tx = x[0];
        model.ty = x[1];
    }
    return model;
}

} // namespace

double MotionModel::linearSize() const {
    return std::max({std::fabs(b00), std::fabs(b01), std::fabs(b10), std::fabs(b11)});
}

uint8_t PlaneView::at(int x, int y) const {
    x = std::clamp(x, 0, width - 1);
    y = std::clamp(y, 0, height - 1);
    return data[static_cast<size_t>(y) * stride + x];
}

/// \brief Sets the frame size (the 4x planes are 2 ceil(W / 8) x 2 ceil(H / 8)).
void MotionEstimator::setSize(int width, int height) {
    if (width == frameW && height == frameH)
        return;
    frameW = width;
    frameH = height;
    w4 = 2 * ((width >> 3) + ((width & 7) != 0 ? 1 : 0));
    h4 = 2 * ((height >> 3) + ((height & 7) != 0 ? 1 : 0));
    w8 = w4 / 2;
    h8 = h4 / 2;
    cx = (width - 1) / 2.0;
    cy = (height - 1) / 2.0;
    cur8.assign(static_cast<size_t>(w8) * h8, 0);
    ref8.assign(static_cast<size_t>(w8) * h8, 0);
    reset();
}

void MotionEstimator::reset() {
    previous = MotionModel{};
    havePrior = false;
    lastInliers = 0;
}

namespace {

/// 8x level: rounded means of 2 x 2 cells of the 4x plane.
void halve(const PlaneView& p, std::vector<uint8_t>& out, int w8, int h8) {
    for (int y = 0; y < h8; ++y) {
        const uint8_t* a = p.data + static_cast<size_t>(2 * y) * p.stride;
        const uint8_t* b = a + p.stride;
        uint8_t* o = out.data() + static_cast<size_t>(y) * w8;
        for (int x = 0; x < w8; ++x)
            o[x] = static_cast<uint8_t>((a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1] + 2) >> 2);
    }
}

/// Mean |C - R| over the 4x plane's interior (8 cells from the edges, every
/// other cell and row) with R read at the model's nearest cell.
double alignedResidual(const PlaneView& c, const PlaneView& r, const MotionModel& m, double cx, double cy) {
    uint64_t sum = 0;
    long count = 0;
    // Every other cell of every other row: a statistic of the whole plane.
    for (int y = 8; y < c.height - 8; y += 2) {
        const double py = 4.0 * y + 1.5;
        const uint8_t* cr = c.data + static_cast<size_t>(y) * c.stride;
        for (int x = 8; x < c.width - 8; x += 2) {
            const double px = 4.0 * x + 1.5;
            const int sx = std::clamp(x + static_cast<int>(std::floor(m.dx(px, py, cx, cy) / 4 + 0.5)), 0, c.width - 1);
            const int sy =
                std::clamp(y + static_cast<int>(std::floor(m.dy(px, py, cx, cy) / 4 + 0.5)), 0, c.height - 1);
            sum += static_cast<uint64_t>(std::abs(cr[x] - r.data[static_cast<size_t>(sy) * r.stride + sx]));
            ++count;
        }
    }
    return count > 0 ? double(sum) / static_cast<double>(count) : 0.0;
}

/// Gauss-Newton sums of a block at displacement (qx, qy) in 1/64 cell: the
/// reference sampled with the 6-tap filter at one phase (exact, x 4096), gradients
/// of current + reference by central differences, error reference - current.
std::array<int64_t, 5> blockSums(const PlaneView& c, const PlaneView& r, int bx, int by, long qx, long qy) {
    constexpr int N = BLOCK + 2; // the block and a one-cell apron
    constexpr int P = 24;        // row length padded to whole vectors (the extra columns are not used)
    const long ix = qx >> 6, iy = qy >> 6;
    const int fx = static_cast<int>(qx & 63), fy = static_cast<int>(qy & 63);
    int32_t hrow[N + 5][P];
    const int x0 = bx - 1 + static_cast<int>(ix) - 2, y0 = by - 1 + static_cast<int>(iy) - 2;
    const bool inside = x0 >= 0 && y0 >= 0 && x0 + P + 5 <= r.width && y0 + N + 5 <= r.height;
    const int8_t* w = WEIGHTS[fx];
    uint8_t line[P + 5];
    for (int j = 0; j < N + 5; ++j) {
        const uint8_t* p = line;
        if (inside) {
            p = r.data + static_cast<size_t>(y0 + j) * r.stride + x0;
        } else {
            for (int i = 0; i < P + 5; ++i)
                line[i] = r.at(x0 + i, y0 + j);
        }
        for (int i = 0; i < P; ++i)
            hrow[j][i] =
                w[0] * p[i] + w[1] * p[i + 1] + w[2] * p[i + 2] + w[3] * p[i + 3] + w[4] * p[i + 4] + w[5] * p[i + 5];
    }
    int32_t s[N][P], e[N][P];
    const int8_t* u = WEIGHTS[fy];
    const bool cInside = bx >= 1 && by >= 1 && bx - 1 + P <= c.width && by - 1 + N <= c.height;
    for (int j = 0; j < N; ++j) {
        uint8_t cline[P];
        const uint8_t* cr = cline;
        if (cInside) {
            cr = c.data + static_cast<size_t>(by - 1 + j) * c.stride + bx - 1;
        } else {
            for (int i = 0; i < P; ++i)
                cline[i] = c.at(bx - 1 + i, by - 1 + j);
        }
        for (int i = 0; i < P; ++i) {
            const int32_t v = u[0] * hrow[j][i] + u[1] * hrow[j + 1][i] + u[2] * hrow[j + 2][i] +
                              u[3] * hrow[j + 3][i] + u[4] * hrow[j + 4][i] + u[5] * hrow[j + 5][i];
            const int32_t cq = int32_t(cr[i]) << 12;
            s[j][i] = cq + v;
            e[j][i] = (v - cq) >> 8;
        }
    }
    // |gx|, |gy|, |e| < 2^13: a row's 16 products fit 32 bits, the block's sum takes 64.
    std::array<int64_t, 5> out{};
    for (int j = 1; j <= BLOCK; ++j) {
        int32_t row[5] = {};
        for (int i = 1; i <= BLOCK; ++i) {
            const int32_t gx = (s[j][i + 1] - s[j][i - 1]) >> 8;
            const int32_t gy = (s[j + 1][i] - s[j - 1][i]) >> 8;
            const int32_t er = e[j][i];
            row[0] += gx * gx;
            row[1] += gx * gy;
            row[2] += gy * gy;
            row[3] += gx * er;
            row[4] += gy * er;
        }
        for (int k = 0; k < 5; ++k)
            out[static_cast<size_t>(k)] += row[k];
    }
    return out;
}

} // namespace

/// \brief Block search of +-radius cells around the predicted model, sub-cell by
/// parabola, refinements Gauss-Newton steps, then the robust fit of the reliable blocks.
/// \return false (fitted untouched) when fewer than four blocks are reliable
bool MotionEstimator::blockPass(const MotionModel& pm, int radius, int refinements, MotionModel& fitted, Result& res) {
    // Blocks centred in the plane with at least one cell around them, so that
    // every block can be matched a little way in any direction.
    const int nbx = std::max(0, (w4 - 2) / BLOCK), nby = std::max(0, (h4 - 2) / BLOCK);
    const int ox = (w4 - nbx * BLOCK) / 2, oy = (h4 - nby * BLOCK) / 2;
    const int side = 2 * radius + 1;
    const int n = nbx * nby;
    res.blocks = n;
    std::vector<BlockVector> vectors;
    vectors.reserve(static_cast<size_t>(n));
    std::vector<uint32_t> tab(static_cast<size_t>(side * side));
    for (int k = 0; k < n; ++k) {
        const int bx = ox + BLOCK * (k % nbx), by = oy + BLOCK * (k / nbx);
        const double pcx = 4.0 * (bx + BLOCK / 2.0 - 0.5) + 1.5, pcy = 4.0 * (by + BLOCK / 2.0 - 0.5) + 1.5;
        const long predx = roundEven(pm.dx(pcx, pcy, cx, cy) / 4), predy = roundEven(pm.dy(pcx, pcy, cx, cy) / 4);
        for (int j = 0; j < side; ++j)
            for (int i = 0; i < side; ++i)
                tab[static_cast<size_t>(j * side + i)] =
                    blockSad(cur4, ref4, bx, by, static_cast<int>(predx) + i - radius,
                             static_cast<int>(predy) + j - radius, BLOCK);
        int best = 0;
        for (int q = 1; q < side * side; ++q)
            if (tab[static_cast<size_t>(q)] < tab[static_cast<size_t>(best)])
                best = q;
        const int jy = best / side, ix = best % side;
        const uint32_t smin = tab[static_cast<size_t>(best)];
        uint32_t s2 = std::numeric_limits<uint32_t>::max();
        for (int j = 0; j < side; ++j)
            for (int i = 0; i < side; ++i)
                if (std::abs(j - jy) > 1 || std::abs(i - ix) > 1)
                    s2 = std::min(s2, tab[static_cast<size_t>(j * side + i)]);
        const bool inside = ix > 0 && ix < side - 1 && jy > 0 && jy < side - 1;
        const bool distinct = uint64_t(s2) * 4 >= uint64_t(smin) * 5 + 32;
        const long ddx = predx + ix - radius, ddy = predy + jy - radius;
        const bool inPlane = bx + ddx >= 1 && bx + ddx + BLOCK <= w4 - 1 && by + ddy >= 1 && by + ddy + BLOCK <= h4 - 1;
        if (!(inside && distinct && inPlane))
            continue;
        const auto t = [&](int j, int i) { return tab[static_cast<size_t>(j * side + i)]; };
        long qx = (ddx << 6) + parabola(t(jy, ix - 1), t(jy, ix), t(jy, ix + 1));
        long qy = (ddy << 6) + parabola(t(jy - 1, ix), t(jy, ix), t(jy + 1, ix));
        std::array<int64_t, 5> sums{};
        for (int it = 0; it < refinements; ++it) {
            sums = blockSums(cur4, ref4, bx, by, qx, qy);
            const double sxx = double(sums[0]), sxy = double(sums[1]), syy = double(sums[2]);
            const double det = sxx * syy - sxy * sxy;
            if (!(det > 1e-6 * (sxx + syy) * (sxx + syy) + 1))
                continue;
            const double ux = -(syy * double(sums[3]) - sxy * double(sums[4])) / det * 4;
            const double uy = -(-sxy * double(sums[3]) + sxx * double(sums[4])) / det * 4;
            qx += std::clamp(roundEven(ux * 64), -64L, 64L);
            qy += std::clamp(roundEven(uy * 64), -64L, 64L);
        }
        if (refinements == 0)
            sums = blockSums(cur4, ref4, bx, by, qx, qy);
        vectors.push_back({pcx, pcy, 4.0 * double(qx) / 64.0, 4.0 * double(qy) / 64.0, double(sums[0]), double(sums[1]),
                           double(sums[2])});
    }
    res.reliable = static_cast<int>(vectors.size());
    if (static_cast<int>(vectors.size()) < MIN_BLOCKS)
        return false;

    // Information matrices over the median trace, each capped at INFORMATION_CAP x the median.
    std::vector<double> traces, xs, ys;
    for (const BlockVector& b : vectors) {
        traces.push_back(b.h00 + b.h11);
        xs.push_back(b.dx);
        ys.push_back(b.dy);
    }
    const double med = std::max(median(traces), 1.0);
    for (BlockVector& b : vectors) {
        const double f = 1.0 / med * std::min(1.0, INFORMATION_CAP * med / std::max(b.h00 + b.h11, 1.0));
        b.h00 *= f;
        b.h01 *= f;
        b.h11 *= f;
    }
    const size_t m = vectors.size();
    MotionModel model;
    model.tx = median(xs);
    model.ty = median(ys);
    std::vector<double> r(m), w(m);
    double sigma = SCALE_FLOOR;
    const auto residuals = [&] {
        for (size_t k = 0; k < m; ++k) {
            const BlockVector& b = vectors[k];
            r[k] = std::hypot(b.dx - model.dx(b.px, b.py, cx, cy), b.dy - model.dy(b.px, b.py, cx, cy));
        }
    };
    for (int it = 0; it < FIT_ITERATIONS; ++it) {
        residuals();
        sigma = std::max(SCALE_FLOOR, 1.4826 * median(r));
        for (size_t k = 0; k < m; ++k) {
            const double u = std::min(r[k] / (TUKEY * sigma), 1.0);
            w[k] = (1.0 - u * u) * (1.0 - u * u);
        }
        model = fitTensor(vectors, w, nullptr, cx, cy, it >= 1 && m >= MIN_SIMILARITY_BLOCKS);
    }
    residuals();
    std::vector<char> inlier(m);
    int inliers = 0;
    for (size_t k = 0; k < m; ++k) {
        inlier[k] = r[k] < std::max(1.0, 3.0 * sigma);
        inliers += inlier[k];
    }
    if (inliers >= 1) {
        std::fill(w.begin(), w.end(), 1.0);
        model = fitTensor(vectors, w, &inlier, cx, cy, inliers >= MIN_SIMILARITY_BLOCKS);
    }
    res.inliers = inliers;
    fitted = model;
    return true;
}

double MotionEstimator::residual(const PlaneView& current, const PlaneView& reference, const MotionModel& m) const {
    return alignedResidual(current, reference, m, cx, cy);
}

/// \brief One estimate: the coarse translation, pass A (+-3 cells), pass B (+-2
/// cells and Gauss-Newton) and the aligned residual. A pass without enough
/// reliable blocks keeps the coarse translation with the prior's zoom and roll
/// and leaves the prior as it was.
MotionEstimator::Result MotionEstimator::estimate(const PlaneView& current, const PlaneView& reference) {
    Result res;
    cur4 = current;
    ref4 = reference;
    // Inside a sequence the prior centres the second block pass (+-8 pixels of
    // change from the last frame's motion); the coarse search and the first pass
    // run when there is no prior or the pass keeps less than half the last fit's inliers.
    if (havePrior) {
        MotionModel b;
        Result quick;
        if (blockPass(previous, RADIUS_B, REFINEMENTS, b, quick) && quick.inliers >= MIN_BLOCKS &&
            double(quick.inliers) >= 0.5 * lastInliers) {
            quick.model = b;
            quick.fitted = true;
            quick.share = quick.blocks > 0 ? double(quick.inliers) / double(quick.blocks) : 0.0;
            quick.residual = alignedResidual(current, reference, b, cx, cy);
            previous = b;
            lastInliers = quick.inliers;
            return quick;
        }
    }
    halve(current, cur8, w8, h8);
    halve(reference, ref8, w8, h8);
    const PlaneView c8{cur8.data(), w8, h8, w8}, r8{ref8.data(), w8, h8, w8};

    // Coarse translation: every block's table normalised to its own range and
    // truncated, so that each votes at most 1 against a position (moving objects
    // cannot outvote the background; one-dimensional structure votes along its valley).
    const int nbx = w8 / COARSE_BLOCK, nby = h8 / COARSE_BLOCK;
    const int ox = (w8 - nbx * COARSE_BLOCK) / 2, oy = (h8 - nby * COARSE_BLOCK) / 2;
    const int side = 2 * COARSE_RADIUS + 1;
    const long pcx = roundEven(previous.tx / 8), pcy = roundEven(previous.ty / 8);
    std::vector<double> total(static_cast<size_t>(side * side), 0.0);
    std::vector<uint32_t> tab(static_cast<size_t>(side * side));
    int live = 0;
    for (int k = 0; k < nbx * nby; ++k) {
        const int bx = ox + COARSE_BLOCK * (k % nbx), by = oy + COARSE_BLOCK * (k / nbx);
        uint64_t sum = 0;
        uint32_t mn = std::numeric_limits<uint32_t>::max();
        for (int j = 0; j < side; ++j)
            for (int i = 0; i < side; ++i) {
                const uint32_t s = blockSad(c8, r8, bx, by, static_cast<int>(pcx) + i - COARSE_RADIUS,
                                            static_cast<int>(pcy) + j - COARSE_RADIUS, COARSE_BLOCK);
                tab[static_cast<size_t>(j * side + i)] = s;
                sum += s;
                mn = std::min(mn, s);
            }
        const double span = double(sum) / double(side * side) - double(mn);
        if (!(span * 8 > double(mn) + 64))
            continue;
        ++live;
        for (size_t q = 0; q < tab.size(); ++q)
            total[q] += std::min(std::floor(double(tab[q] - mn) * 256.0 / std::max(span, 1.0)), 256.0);
    }
    double t1x = previous.tx, t1y = previous.ty;
    if (live > 0) {
        int best = 0;
        for (int q = 1; q < side * side; ++q)
            if (total[static_cast<size_t>(q)] < total[static_cast<size_t>(best)])
                best = q;
        const int j = best / side, i = best % side;
        const int jj = std::clamp(j, 1, side - 2), ii = std::clamp(i, 1, side - 2);
        const auto t = [&](int y, int x) { return total[static_cast<size_t>(y * side + x)]; };
        const long fx = ii == i ? parabola(t(jj, ii - 1), t(jj, ii), t(jj, ii + 1)) : 0;
        const long fy = jj == j ? parabola(t(jj - 1, ii), t(jj, ii), t(jj + 1, ii)) : 0;
        t1x = 8.0 * double(pcx + i - COARSE_RADIUS) + double(fx) / 8.0;
        t1y = 8.0 * double(pcy + j - COARSE_RADIUS) + double(fy) / 8.0;
    }
    MotionModel coarse = previous;
    coarse.tx = t1x;
    coarse.ty = t1y;

    MotionModel a, b;
    if (!blockPass(coarse, RADIUS_A, 0, a, res) || !blockPass(a, RADIUS_B, REFINEMENTS, b, res)) {
        res.model = coarse;
        res.fitted = false;
        res.share = 0.0;
        res.residual = alignedResidual(current, reference, coarse, cx, cy);
        return res;
    }
    res.model = b;
    res.fitted = true;
    res.share = res.blocks > 0 ? double(res.inliers) / double(res.blocks) : 0.0;
    res.residual = alignedResidual(current, reference, b, cx, cy);
    previous = b;
    havePrior = true;
    lastInliers = res.inliers;
    return res;
}

} // namespace zel5
