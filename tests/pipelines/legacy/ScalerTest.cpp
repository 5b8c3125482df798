// Scaler: resize arguments and thread space, identity and 1920 x 1080 -> 640 x 360
// against a direct bilinear computation (host and surface forms), submission
// with a null surface, replaced surfaces and their cached sampler views,
// refused sizes and the release of everything at destruction.

#include "StageDevice.h"
#include "src/pipelines/legacy/Scaler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

namespace zel5::test {
namespace {

constexpr int MODE_NV12 = 3;

// The first four values describe a source rectangle that starts at 0, 0 and covers the whole
// input, so the scale is simply input size over output size.
scaler_params_t paramsFor(int inW, int inH, int outW, int outH) {
    scaler_params_t p{};
    p.resize_param[0] = 0;
    p.resize_param[1] = 0;
    p.resize_param[2] = inW;
    p.resize_param[3] = inH;
    p.in_width = inW;
    p.in_height = inH;
    p.out_width = outW;
    p.out_height = outH;
    p.resize_opt[0] = MODE_NV12;
    p.resize_opt[1] = 1; // sample at pixel centres
    return p;
}

size_t nv12Size(int w, int h) { return static_cast<size_t>(w) * h * 3 / 2; }

// The generator is seeded on each call, so equal sizes and seeds give equal frames, and different
// seeds let a test tell a new frame from a stale one.
std::vector<uint8_t> randomNV12(int w, int h, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> f(nv12Size(w, h));
    for (uint8_t& b : f)
        b = static_cast<uint8_t>(rng());
    return f;
}

/// Bilinear value, clamped to the edge, of one byte channel of an n x m texel
/// grid at sample position (sx, sy) in texels (texel centres at integers).
double bilinear(const uint8_t* plane, int pitch, int texelBytes, int offset, int n, int m, double sx, double sy) {
    // floor, not a plain cast, keeps the weights within 0 to 1 left of the first texel: sx = -0.25
    // gives x0 = -1 and fx = 0.75, where truncation would give 0 and -0.25.
    const int x0 = static_cast<int>(std::floor(sx));
    const int y0 = static_cast<int>(std::floor(sy));
    const double fx = sx - x0;
    const double fy = sy - y0;
    auto at = [&](int x, int y) {
        // Neighbours outside the grid take the value of the nearest edge texel. For sx = -0.25,
        // columns -1 and 0 both read texel 0, so the result is that texel whatever the weight.
        x = std::clamp(x, 0, n - 1);
        y = std::clamp(y, 0, m - 1);
        return static_cast<double>(plane[static_cast<size_t>(y) * pitch + x * texelBytes + offset]);
    };
    const double top = at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx;
    const double bottom = at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx;
    return top * (1 - fy) + bottom * fy;
}

/// Largest distance between the resized NV12 image and floor() of the exact
/// bilinear resize at pixel centres (luma, and U, V at half resolution).
int maxBilinearError(const std::vector<uint8_t>& src, int inW, int inH, const std::vector<uint8_t>& got, int outW,
                     int outH) {
    // Output pixel x is sampled at (x + 0.5) * kx - 0.5. From 1920 to 640, kx is 3, so pixel 0
    // reads position 1, pixel 1 reads position 4, and each sample falls on a texel centre.
    const double kx = static_cast<double>(inW) / outW;
    const double ky = static_cast<double>(inH) / outH;
    int worst = 0;
    auto check = [&](int gotValue, double want) {
        // The distance is taken after dropping the fraction of the exact value: a wanted 99.7
        // counts as 99, so a result of 100 is off by one.
        worst = std::max(worst, std::abs(gotValue - static_cast<int>(std::floor(want))));
    };
    for (int y = 0; y < outH; ++y)
        for (int x = 0; x < outW; ++x)
            check(got[static_cast<size_t>(y) * outW + x],
                  bilinear(src.data(), inW, 1, 0, inW, inH, (x + 0.5) * kx - 0.5, (y + 0.5) * ky - 0.5));
    const uint8_t* srcUV = src.data() + static_cast<size_t>(inW) * inH;
    const uint8_t* gotUV = got.data() + static_cast<size_t>(outW) * outH;
    // Halving both sizes leaves the ratios unchanged, so kx and ky serve chroma as well. A texel
    // is now a U,V pair: two bytes apart, with c picking the byte, while the row pitch stays the
    // full width.
    for (int y = 0; y < outH / 2; ++y)
        for (int x = 0; x < outW / 2; ++x)
            for (int c = 0; c < 2; ++c)
                check(gotUV[static_cast<size_t>(y) * outW + 2 * x + c],
                      bilinear(srcUV, inW, 2, c, inW / 2, inH / 2, (x + 0.5) * kx - 0.5, (y + 0.5) * ky - 0.5));
    return worst;
}

using ScalerTest = StageTest;

// Sample positions are kept to 1/256 texel, so a result may differ from the
// exact bilinear value by at most one unit.
TEST_F(ScalerTest, FullHdToNinthAreaMatchesBilinearInBothForms) {
    const scaler_params_t p = paramsFor(1920, 1080, 640, 360);
    const std::vector<uint8_t> src = randomNV12(1920, 1080, 7);
    {
        Scaler scaler;
        ASSERT_EQ(scaler.setParams(p), 0);
        std::vector<uint8_t> out(nv12Size(640, 360));
        ASSERT_EQ(scaler.realize(const_cast<uint8_t*>(src.data()), out.data(), false), 0);
        EXPECT_LE(maxBilinearError(src, 1920, 1080, out, 640, 360), 1);

        const KernelSpy& spy = spies[SPY_RESIZE];
        // 80 x 180 threads for a 640 x 360 output means each thread covers 8 x 2 pixels.
        EXPECT_EQ(spy.spaceWidth(), 80);
        EXPECT_EQ(spy.spaceHeight(), 180);
        // The reciprocals are compared exactly, so the kernel argument has to equal the quotient
        // computed in double and then narrowed to float.
        EXPECT_EQ(spy.last.f32(7), static_cast<float>(1.0 / 1920));
        EXPECT_EQ(spy.last.f32(8), static_cast<float>(1.0 / 1080));
        EXPECT_EQ(spy.last.f32(9), static_cast<float>(1.0 / 640));
        EXPECT_EQ(spy.last.f32(10), static_cast<float>(1.0 / 360));
        // The source rectangle travels as arguments 3 to 6, in the order of resize_param.
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(spy.last.u32(3 + i), static_cast<uint32_t>(p.resize_param[i]));
        EXPECT_EQ(spy.last.i32(11), MODE_NV12);
        EXPECT_EQ(spy.last.u32(12), 1u);
    }
    // In the surface form the test owns both surfaces. They are created before the Scaler and
    // destroyed after it has gone out of scope, and the output is read back while the Scaler is
    // still alive.
    CmSurface2D* in = nullptr;
    CmSurface2D* out = nullptr;
    ASSERT_EQ(rt->createSurface2D(1920, 1080, VA_CM_FMT_NV12, in), CM_SUCCESS);
    ASSERT_EQ(rt->createSurface2D(640, 360, VA_CM_FMT_NV12, out), CM_SUCCESS);
    ASSERT_EQ(in->WriteSurface(src.data(), nullptr, src.size()), CM_SUCCESS);
    std::vector<uint8_t> result(nv12Size(640, 360));
    {
        Scaler scaler;
        ASSERT_EQ(scaler.setParams(p), 0);
        EXPECT_EQ(scaler.realize(in, out, true), 0);
        ASSERT_EQ(out->ReadSurface(result.data(), nullptr, result.size()), CM_SUCCESS);
    }
    EXPECT_LE(maxBilinearError(src, 1920, 1080, result, 640, 360), 1);
    rt->destroySurface(in);
    rt->destroySurface(out);
}

TEST_F(ScalerTest, IdentityResizeReturnsTheSource) {
    // At equal sizes kx and ky are 1 and each sample lands on its own texel, so the result must
    // match byte for byte. 46 x 14 has a width that is no multiple of the 8-pixel thread block,
    // and 2 x 2 leaves a single chroma pair.
    for (const auto& [w, h] : {std::pair{64, 32}, std::pair{46, 14}, std::pair{2, 2}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        Scaler scaler;
        ASSERT_EQ(scaler.setParams(paramsFor(w, h, w, h)), 0);
        std::vector<uint8_t> src = randomNV12(w, h, static_cast<uint32_t>(w + h));
        // The filler differs from most random source bytes, so pixels that were not written show
        // up in the comparison.
        std::vector<uint8_t> out(src.size(), 0x99);
        ASSERT_EQ(scaler.realize(src.data(), out.data(), true), 0);
        EXPECT_EQ(out, src);
    }
}

TEST_F(ScalerTest, NullSurfaceSubmitsWithoutSettingArguments) {
    Scaler scaler;
    ASSERT_EQ(scaler.setParams(paramsFor(32, 16, 16, 8)), 0);
    std::vector<uint8_t> src = randomNV12(32, 16, 1);
    std::vector<uint8_t> out(nv12Size(16, 8));
    // This host-memory run goes first because it gives the task the arguments that the later call
    // with a null source reuses.
    ASSERT_EQ(scaler.realize(src.data(), out.data(), true), 0);
    // Taken as a copy, since the next launch overwrites the record in spies.
    const kernels::KernelArgs first = spies[SPY_RESIZE].last;

    CmSurface2D* dst = nullptr;
    ASSERT_EQ(rt->createSurface2D(64, 64, VA_CM_FMT_NV12, dst), CM_SUCCESS);
    const int before = submissions();
    EXPECT_EQ(scaler.realize(nullptr, dst, true), 0);
    EXPECT_EQ(submissions(), before + 1);
    // The task ran again with the arguments it already had.
    EXPECT_EQ(spies[SPY_RESIZE].launches, 2);
    EXPECT_EQ(spies[SPY_RESIZE].last.plane(2).data, first.plane(2).data);
    // Plane 2 is still the 16-byte-wide output of the first run; had dst been bound, the width
    // would be 64.
    EXPECT_EQ(spies[SPY_RESIZE].last.plane(2).widthBytes, 16);
    rt->destroySurface(dst);
}

// Compares totals of creations with counts of live objects: two more surfaces created while the
// live number stays the same means that the old pair was destroyed.
TEST_F(ScalerTest, SecondSetParamsReplacesSurfacesAndDropsTheirSamplerView) {
    const LiveCounts start = dev->live;
    const scaler_params_t p = paramsFor(16, 8, 16, 8);
    Scaler scaler;
    ASSERT_EQ(scaler.setParams(p), 0);
    std::vector<uint8_t> a = randomNV12(16, 8, 1);
    std::vector<uint8_t> out(a.size());
    ASSERT_EQ(scaler.realize(a.data(), out.data(), true), 0);
    EXPECT_EQ(out, a);
    EXPECT_EQ(dev->live.samplerSurfaces, start.samplerSurfaces + 1);
    const LiveCounts afterFirst = dev->live;

    ASSERT_EQ(scaler.setParams(p), 0);
    EXPECT_EQ(dev->live.surfaces2DCreated, afterFirst.surfaces2DCreated + 2);
    EXPECT_EQ(dev->live.surfaces2D, afterFirst.surfaces2D);
    EXPECT_EQ(dev->live.threadSpaces, afterFirst.threadSpaces);
    // The view goes together with the surfaces in setParams, without waiting for the next realize.
    EXPECT_EQ(dev->live.samplerSurfaces, start.samplerSurfaces);

    // The new source surface may sit at the old one's address: a fresh view
    // must be made for it, and the result must be the new frame.
    std::vector<uint8_t> b = randomNV12(16, 8, 2);
    ASSERT_EQ(scaler.realize(b.data(), out.data(), true), 0);
    EXPECT_EQ(out, b);
    EXPECT_EQ(dev->live.samplerSurfacesCreated, afterFirst.samplerSurfacesCreated + 1);
}

// Each case fails in setParams, and both forms of realize must then refuse too, log a message and
// leave the queue untouched.
TEST_F(ScalerTest, RefusedSizesSubmitNothing) {
    struct Case {
        const char* name;
        scaler_params_t p;
    };
    for (const Case& c :
         {Case{"zero output", paramsFor(64, 32, 0, 16)}, Case{"negative input", paramsFor(-64, 32, 32, 16)},
          Case{"odd NV12 size", paramsFor(1921, 1080, 640, 360)},
          Case{"beyond the device", paramsFor(64, 32, 20000, 16)}}) {
        SCOPED_TRACE(c.name);
        // Taken before the Scaler exists and compared after it is destroyed, so whatever the
        // constructor or a refused setParams created must be released as well.
        const LiveCounts start = dev->live;
        {
            Scaler scaler;
            const int before = submissions();
            std::vector<uint8_t> in(64 * 64 * 3), out(64 * 64 * 3);
            int set = 0, host = 0, surfaces = 0;
            const std::string log = captureStdout([&] {
                set = scaler.setParams(c.p);
                host = scaler.realize(in.data(), out.data(), true);
                // A bare nullptr would fit both the memory and the surface overload; the cast
                // selects the surface form.
                surfaces = scaler.realize(static_cast<CmSurface2D*>(nullptr), nullptr, true);
            });
            EXPECT_NE(set, 0);
            EXPECT_NE(host, 0);
            EXPECT_NE(surfaces, 0);
            EXPECT_EQ(submissions(), before);
            EXPECT_EQ(scaler.sourceSurface(), nullptr);
            EXPECT_GE(countOf(log, "Scaler: "), 3);
        }
        EXPECT_TRUE(dev->live.sameLive(start));
    }
}

// The first realize has valid memory but no sizes yet; the later two have sizes but lack the
// source or the destination. None of them may reach the queue.
TEST_F(ScalerTest, RefusesNullMemoryAndRealizeBeforeSetParams) {
    Scaler scaler;
    std::vector<uint8_t> buf(nv12Size(16, 8));
    const int before = submissions();
    EXPECT_NE(scaler.realize(buf.data(), buf.data(), true), 0);
    ASSERT_EQ(scaler.setParams(paramsFor(16, 8, 16, 8)), 0);
    EXPECT_NE(scaler.realize(static_cast<unsigned char*>(nullptr), buf.data(), true), 0);
    EXPECT_NE(scaler.realize(buf.data(), nullptr, true), 0);
    EXPECT_EQ(submissions(), before);
}

TEST_F(ScalerTest, DestructionReleasesSurfacesViewsThreadSpaceAndSampler) {
    const LiveCounts start = dev->live;
    {
        Scaler scaler;
        ASSERT_EQ(scaler.setParams(paramsFor(32, 16, 16, 8)), 0);
        std::vector<uint8_t> src = randomNV12(32, 16, 3);
        std::vector<uint8_t> out(nv12Size(16, 8));
        ASSERT_EQ(scaler.realize(src.data(), out.data(), true), 0);
        // A second setParams with another output size brings replaced objects into the final
        // count, besides those that are current at destruction.
        ASSERT_EQ(scaler.setParams(paramsFor(32, 16, 8, 4)), 0);
        ASSERT_EQ(scaler.realize(src.data(), out.data(), true), 0);
        // Shows that the Scaler did hold surfaces here; without this, the equality after the scope
        // could pass with nothing ever created.
        EXPECT_GT(dev->live.surfaces2D, start.surfaces2D);
    }
    EXPECT_TRUE(dev->live.sameLive(start));
}

} // namespace
} // namespace zel5::test
