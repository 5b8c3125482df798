// SIMD device forms of the noise kernels, compiled once per instruction-set
// tier (kernels/simd/KernelTier.h picks one per CPU). Only row schedules: a
// piece of a thread row is measured at once, every input row read once across
// all its blocks, with loops over whole rows that the compiler vectorises for
// the tier's instruction set (the sums are exact integers, so any lane order
// gives the plain form's bytes). Blocks that reach past the right edge of a
// plane go to the plain form, so the edge rules live in one place; rows past
// the bottom edge are read as the replicated last row, as block reads do.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "kernels/noise/NoiseSimd.cpp"
#include "kernels/simd/SimdTargets.h"

#include "hwy/foreach_target.h" // IWYU pragma: keep
#include "hwy/highway.h"

#include "kernels/ExecModel.h"
#include "kernels/KernelRegistry.h"
#include "kernels/noise/Noise.h"
#include "kernels/simd/KernelTier.h"
#include "kernels/simd/RowPieces.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

HWY_BEFORE_NAMESPACE();
namespace zel5::kernels::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

namespace {

#if ZEL5_SIMD_TIER_TARGET

using namespace noise;

constexpr char STATS[] = "noise_blockstats";
constexpr char LAPLACIAN[] = "noise_laplacian";

/// Per-thread scratch rows of the row schedules.
struct Scratch {
    std::vector<uint32_t> a, b, c, d;
    std::vector<int16_t> h[3];
    void size(size_t n) {
        if (a.size() < n) {
            for (auto* v : {&a, &b, &c, &d})
                v->resize(n);
            for (auto& v : h)
                v.resize(n);
        }
    }
};
Scratch& scratch() {
    thread_local Scratch s;
    return s;
}

/// noise_blockstats over threads tx0 .. tx1 - 1 of thread row ty.
void noiseBlockStatsRow(const KernelArgs& args, int tx0, int tx1, int ty) {
    const Plane& cy = args.plane(0);
    const Plane& cu = args.plane(1);
    const Plane& cv = args.plane(2);
    // Threads whose 16 luma and 8 chroma columns lie inside every plane take the vector path.
    int inside = cy.width() / STATS_W;
    for (int i : {1, 2, 4, 5})
        inside = std::min(inside, args.plane(i).width() / (STATS_W / 2));
    inside = std::min({inside, args.plane(3).width() / STATS_W, args.plane(6).width() / STATS_W});
    const int txFast = std::clamp(inside, tx0, tx1);
    if (txFast > tx0) {
        const int n = STATS_W * (txFast - tx0), nc = n / 2;
        const int x = STATS_W * tx0, xc = x / 2;
        Scratch& s = scratch();
        s.size(size_t(n));
        uint32_t* __restrict sum = s.a.data();
        uint32_t* __restrict ssd1 = s.b.data();
        uint32_t* __restrict ssd2 = s.c.data();
        uint32_t* __restrict ssdC = s.d.data();
        // Per row, in 16-bit lanes: the luma sum (at most 4 x 255 over the rows) and the
        // squared differences (at most 255^2, exact in 16 bits); pairs of neighbouring
        // columns are added into 32-bit lanes, so that one lane holds half a block's row.
        const hn::ScalableTag<uint16_t> d16;
        const hn::Rebind<uint8_t, decltype(d16)> d8;
        const hn::RepartitionToWide<decltype(d16)> d32;
        const int lanes = static_cast<int>(hn::Lanes(d16));
        const auto low = hn::Set(d32, 0xFFFFu);
        const auto pairSums = [&](hn::Vec<decltype(d16)> sq) {
            const auto w = hn::BitCast(d32, sq);
            return hn::Add(hn::And(w, low), hn::ShiftRight<16>(w));
        };
        uint16_t* __restrict sum16 = reinterpret_cast<uint16_t*>(sum);
        std::fill(sum16, sum16 + n, uint16_t(0));
        std::fill(ssd1, ssd1 + n / 2, 0u);
        std::fill(ssd2, ssd2 + n / 2, 0u);
        std::fill(ssdC, ssdC + nc / 2, 0u);
        for (int r = 0; r < STATS_H; ++r) {
            const int y = STATS_H * ty + r;
            const uint8_t* __restrict c = cy.row(cy.clampRow(y)) + x;
            const uint8_t* __restrict p = args.plane(3).row(args.plane(3).clampRow(y)) + x;
            const uint8_t* __restrict q = args.plane(6).row(args.plane(6).clampRow(y)) + x;
            int i = 0;
            for (; i + lanes <= n; i += lanes) {
                const auto vc = hn::PromoteTo(d16, hn::LoadU(d8, c + i));
                const auto vp = hn::PromoteTo(d16, hn::LoadU(d8, p + i));
                const auto vq = hn::PromoteTo(d16, hn::LoadU(d8, q + i));
                hn::StoreU(hn::Add(hn::LoadU(d16, sum16 + i), vc), d16, sum16 + i);
                const auto e1 = hn::Sub(vc, vp), e2 = hn::Sub(vc, vq); // wraps; the square's low 16 bits are exact
                hn::StoreU(hn::Add(hn::LoadU(d32, ssd1 + i / 2), pairSums(hn::Mul(e1, e1))), d32, ssd1 + i / 2);
                hn::StoreU(hn::Add(hn::LoadU(d32, ssd2 + i / 2), pairSums(hn::Mul(e2, e2))), d32, ssd2 + i / 2);
            }
            for (; i < n; ++i) {
                const int d1 = int(c[i]) - int(p[i]), d2 = int(c[i]) - int(q[i]);
                sum16[i] = uint16_t(sum16[i] + c[i]);
                ssd1[i / 2] += uint32_t(d1 * d1);
                ssd2[i / 2] += uint32_t(d2 * d2);
            }
            if (const Plane& keep = args.plane(8); keep.valid() && y < keep.height && x + n <= keep.widthBytes)
                std::memcpy(outRow(keep, y) + x, c, size_t(n));
            else if (keep.valid())
                keep.writeBytes(x, y, n, 1, c);
        }
        for (int r = 0; r < STATS_H / 2; ++r) {
            const int y = STATS_H / 2 * ty + r;
            const uint8_t* __restrict u = cu.row(cu.clampRow(y)) + xc;
            const uint8_t* __restrict v = cv.row(cv.clampRow(y)) + xc;
            const uint8_t* __restrict pu = args.plane(4).row(args.plane(4).clampRow(y)) + xc;
            const uint8_t* __restrict pv = args.plane(5).row(args.plane(5).clampRow(y)) + xc;
            int i = 0;
            for (; i + lanes <= nc; i += lanes) {
                const auto du =
                    hn::Sub(hn::PromoteTo(d16, hn::LoadU(d8, u + i)), hn::PromoteTo(d16, hn::LoadU(d8, pu + i)));
                const auto dv =
                    hn::Sub(hn::PromoteTo(d16, hn::LoadU(d8, v + i)), hn::PromoteTo(d16, hn::LoadU(d8, pv + i)));
                const auto both = hn::Add(pairSums(hn::Mul(du, du)), pairSums(hn::Mul(dv, dv)));
                hn::StoreU(hn::Add(hn::LoadU(d32, ssdC + i / 2), both), d32, ssdC + i / 2);
            }
            for (; i < nc; ++i) {
                const int du = int(u[i]) - int(pu[i]), dv = int(v[i]) - int(pv[i]);
                ssdC[i / 2] += uint32_t(du * du + dv * dv);
            }
            for (int k : {9, 10}) {
                const Plane& keep = args.plane(k);
                const uint8_t* src = k == 9 ? u : v;
                if (keep.valid() && y < keep.height && xc + nc <= keep.widthBytes)
                    std::memcpy(outRow(keep, y) + xc, src, size_t(nc));
                else if (keep.valid())
                    keep.writeBytes(xc, y, nc, 1, src);
            }
        }
        const int blocks = n / GRID_BLOCK;
        thread_local std::vector<uint32_t> out;
        out.resize(size_t(STATS_WORDS * blocks));
        for (int b = 0; b < blocks; ++b) {
            const int i = GRID_BLOCK * b;
            out[size_t(STATS_WORDS * b + 0)] = uint32_t(sum16[i]) + sum16[i + 1] + sum16[i + 2] + sum16[i + 3];
            out[size_t(STATS_WORDS * b + 1)] = ssd1[i / 2] + ssd1[i / 2 + 1];
            out[size_t(STATS_WORDS * b + 2)] = ssd2[i / 2] + ssd2[i / 2 + 1];
            out[size_t(STATS_WORDS * b + 3)] = ssdC[b];
        }
        args.plane(7).write<uint32_t>(STATS_WORDS * STATS_BLOCKS * tx0, ty, STATS_WORDS * blocks, 1, out.data());
    }
    for (int tx = txFast; tx < tx1; ++tx)
        plain<STATS>(args, tx, ty);
}

/// noise_laplacian over threads tx0 .. tx1 - 1 of thread row ty (block row rowStart + ty rowStep).
void noiseLaplacianRow(const KernelArgs& args, int tx0, int tx1, int ty) {
    constexpr int N = LAPLACE_BLOCK;
    const Plane& in = args.plane(0);
    const int txFast = std::clamp(in.valid() ? in.widthBytes / N : 0, tx0, tx1);
    if (txFast > tx0) {
        const int n = N * (txFast - tx0), x = N * tx0;
        const int y0 = N * (args.i32(2) + ty * args.i32(3));
        Scratch& s = scratch();
        s.size(size_t(n));
        // 16-bit lanes throughout: |L| <= 16 x 255 summed over 14 rows and the pixel
        // sums over 16 rows both stay below 2^16.
        uint16_t* __restrict lap = reinterpret_cast<uint16_t*>(s.a.data());
        uint16_t* __restrict sum = reinterpret_cast<uint16_t*>(s.b.data());
        std::fill(lap, lap + n, uint16_t(0));
        std::fill(sum, sum + n, uint16_t(0));
        // Rolling rows of horizontal second differences: column i uses pixels i, i + 1, i + 2.
        // The last two columns of a block would reach into the next block: never summed.
        const int nh = n - 2;
        const auto rowAt = [&](int r) { return in.row(in.clampRow(y0 + r)) + x; };
        for (int r = 0; r < N; ++r) {
            const uint8_t* __restrict p = rowAt(r);
            int16_t* __restrict h = s.h[r % 3].data();
            for (int i = 0; i < n; ++i)
                sum[i] = uint16_t(sum[i] + p[i]);
            for (int i = 0; i < nh; ++i)
                h[i] = int16_t(int(p[i]) - 2 * int(p[i + 1]) + int(p[i + 2]));
            if (r >= 2) {
                const int16_t* __restrict a = s.h[(r - 2) % 3].data();
                const int16_t* __restrict b = s.h[(r - 1) % 3].data();
                for (int i = 0; i < nh; ++i) {
                    const int16_t l = int16_t(a[i] - 2 * b[i] + h[i]);
                    lap[i] = uint16_t(lap[i] + (l < 0 ? -l : l));
                }
            }
        }
        const int blocks = n / N;
        thread_local std::vector<uint32_t> out;
        out.resize(size_t(LAPLACE_WORDS * blocks));
        for (int b = 0; b < blocks; ++b) {
            uint32_t l = 0, p = 0;
            for (int i = 0; i < N - 2; ++i)
                l += lap[N * b + i];
            for (int i = 0; i < N; ++i)
                p += sum[N * b + i];
            out[size_t(LAPLACE_WORDS * b)] = l;
            out[size_t(LAPLACE_WORDS * b + 1)] = p;
        }
        args.plane(1).write<uint32_t>(LAPLACE_WORDS * tx0, ty, LAPLACE_WORDS * blocks, 1, out.data());
    }
    for (int tx = txFast; tx < tx1; ++tx)
        plain<LAPLACIAN>(args, tx, ty);
}

void noiseBlockStats(const KernelArgs& args, int tx, int ty) { noiseBlockStatsRow(args, tx, tx + 1, ty); }
void noiseLaplacian(const KernelArgs& args, int tx, int ty) { noiseLaplacianRow(args, tx, tx + 1, ty); }

constexpr KernelBinding NOISE_SIMD[] = {
    {STATS, noiseBlockStats, noiseBlockStatsRow},
    {LAPLACIAN, noiseLaplacian, noiseLaplacianRow},
};

#endif

} // namespace

std::span<const KernelBinding> noiseSimdKernels() {
#if ZEL5_SIMD_TIER_TARGET
    return NOISE_SIMD;
#else
    return {};
#endif
}

} // namespace zel5::kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();
