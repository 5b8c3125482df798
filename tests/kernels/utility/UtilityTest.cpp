// Utility kernels: the worked numbers, the resize sampler against a direct
// double-precision bilinear computation, and every device form against its
// reference on random planes of awkward sizes, with one and with many workers.

#include "kernels/utility/Resize.h"
#include "kernels/utility/Utility.h"
#include "kernels/utility/UtilityRef.h"
#include "tests/kernels/blending/KernelRun.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace zel5::test {
namespace {

using kernels::RefNV12;
using kernels::RefPlane;
using kernels::ResizeParams;
using kernels::ResizeTarget;

// Rounds both dimensions up to even numbers, since NV12 chroma has half the width and half the
// height. Adding 1 and clearing the lowest bit turns 5 into 6 and leaves 6 alone. Two awkward
// sizes may become the same frame size, which only repeats a case.
std::vector<std::pair<int, int>> frameSizes() {
    std::vector<std::pair<int, int>> out;
    for (const auto& size : awkwardSizes()) {
        const auto w = size.first;
        const auto h = size.second;
        out.emplace_back((w + 1) & ~1, (h + 1) & ~1);
    }
    return out;
}

std::string sizeText(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

// ---------------------------------------------------------------- downscale

TEST(DownscaleRef, UniformPlaneKeepsItsValue) {
    // Covers every byte value, so a rounding term or a set of weights that does not sum to one
    // shows up at some grey level. The outputs are 3 x 2 while checkDownscale counts 4 x 4 output
    // pixels per thread, so the single thread's tile also overhangs the plane.
    for (int v = 0; v < 256; ++v) {
        RefPlane<uint8_t> in(10, 6, uint8_t(v));
        RefPlane<uint8_t> y(3, 2), uv(3, 2);
        kernels::downscaleY4xRef(in, y, 1, 1);
        kernels::downscaleUV4xRef(in, uv, 1, 1);
        for (size_t i = 0; i < y.px.size(); ++i)
            ASSERT_TRUE(y.px[i] == v && uv.px[i] == v) << "value " << v;
    }
}

TEST(DownscaleRef, LumaAndChromaRoundTheVerticalTapsDifferently) {
    // Luma rounds tap pairs, chroma every tap: the two can differ by one.
    struct Case {
        // The eight values the vertical step combines into one output pixel; the horizontal step
        // is left out, so the cases can be worked by hand.
        int h[8];
        int luma, chroma;
    };
    // In the first case a total of 16 just rounds up to 1 while 15 falls to 0. The second differs
    // the other way round, so neither form is an upper bound of the other. The last is the top of
    // the range, which must give 255 and not 256, as that would wrap to 0 in a byte.
    const Case cases[] = {
        {{5, 1, 1, 3, 1, 2, 3, 1}, 1, 0}, // pairs 2 + 7 + 4 + 3 = 16; taps 1+1+1+5+2+3+2+0 = 15
        {{2, 2, 2, 1, 1, 3, 2, 5}, 0, 1},
        {{1023, 1023, 1023, 1023, 1023, 1023, 1023, 1023}, 255, 255},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kernels::downscaleVerticalLuma(c.h), c.luma);
        EXPECT_EQ(kernels::downscaleVerticalChroma(c.h), c.chroma);
    }
}

// Compares one downscale kernel with its reference. LUMA selects both the reference function and
// how the output size is derived; the name selects the kernel and also seeds the random data.
template <bool LUMA> void checkDownscale(const char* name) {
    auto rng = rngFor(name);
    for (const auto& size : awkwardSizes()) {
        const auto w = size.first;
        const auto h = size.second;
        // Luma: the input is a frame plane; chroma: a half-size plane of a 2w x 2h frame.
        const int frameW = LUMA ? w : 2 * w, frameH = LUMA ? h : 2 * h;
        // The quarter size is rounded to whole 8-pixel units and is therefore even, which lets the
        // chroma size be exactly half of it. A frame 10 pixels wide gives 2 * 2 = 4 columns, not
        // the 3 that a plain 10 / 4 rounded up would give.
        const int w4 = 2 * ceilDiv(frameW, 8), h4 = 2 * ceilDiv(frameH, 8);
        const int ow = LUMA ? w4 : w4 / 2, oh = LUMA ? h4 : h4 / 2;
        // One thread writes 4 x 4 output pixels. An output 6 wide needs two threads, and the last
        // two columns of the second lie outside the plane.
        const int tw = ceilDiv(ow, 4), th = ceilDiv(oh, 4);
        RefPlane<uint8_t> in(w, h);
        fillRandom(in, rng, 0, 255);
        // Reference and device targets start from the same guard bytes. A pixel that neither
        // writes still compares equal, while a pixel written by just one of them shows as a
        // difference.
        RefPlane<uint8_t> want = guardPlane<uint8_t>(ow, oh);
        (LUMA ? kernels::downscaleY4xRef : kernels::downscaleUV4xRef)(in, want, tw, th);
        // Builds its surfaces anew on the Runner it is handed, so a run cannot pass on the results
        // left by an earlier one.
        auto device = [&](Runner& r) {
            const int s = r.addSurface(w, h, FMT_8, pack(in));
            const int d = r.addSurface(ow, oh, FMT_8, pack(guardPlane<uint8_t>(ow, oh)));
            const RunArg args[] = {Surf{s}, Surf{d}};
            EXPECT_EQ(r.run(name, args, unsigned(tw), unsigned(th)), CM_SUCCESS);
            return Outputs{r.read(d)};
        };
        expectOutputs(device, {{"out", pack(want), ow}}, sizeText(w, h));
    }
}

TEST(UtilityDevice, DownscaleY4x) { checkDownscale<true>("downscaleY_4x"); }
TEST(UtilityDevice, DownscaleUV4x) { checkDownscale<false>("downscaleUV_4x"); }

// ---------------------------------------------------------------- conversion and copy

TEST(UtilityDevice, ConvertInput) {
    auto rng = rngFor("convert_input");
    for (const auto& size : frameSizes()) {
        const auto w = size.first;
        const auto h = size.second;
        const RefNV12 frame = randomFrame(w, h, rng);
        // A thread covers 16 x 6 luma pixels and so 8 x 3 pixels of U and of V. An 18 x 8 frame
        // takes 2 x 2 threads, which reach past its right and bottom edges.
        const int tw = ceilDiv(w, 16), th = ceilDiv(h, 6);
        RefPlane<uint8_t> y = guardPlane<uint8_t>(w, h), u = guardPlane<uint8_t>(w / 2, h / 2),
                          v = guardPlane<uint8_t>(w / 2, h / 2);
        kernels::convertInputRef(frame, y, u, v, tw, th);
        auto device = [&](Runner& r) {
            const int f = r.addSurfaceUP(w, h, FMT_NV12, pack(frame));
            const int dy = r.addSurface(w, h, FMT_8, pack(guardPlane<uint8_t>(w, h)));
            const int du = r.addSurface(w / 2, h / 2, FMT_8, pack(guardPlane<uint8_t>(w / 2, h / 2)));
            const int dv = r.addSurface(w / 2, h / 2, FMT_8, pack(guardPlane<uint8_t>(w / 2, h / 2)));
            const RunArg args[] = {Surf{f}, Surf{dy}, Surf{du}, Surf{dv}};
            EXPECT_EQ(r.run("convert_input", args, unsigned(tw), unsigned(th)), CM_SUCCESS);
            return Outputs{r.read(dy), r.read(du), r.read(dv)};
        };
        // The planes are compared one by one, with U and V at half the row length, so a mix-up of
        // the two chroma channels is reported by name.
        expectOutputs(device, {{"Y", pack(y), w}, {"U", pack(u), w / 2}, {"V", pack(v), w / 2}}, sizeText(w, h));
    }
}

TEST(UtilityDevice, ConvertOutput) {
    auto rng = rngFor("convert_output");
    for (const auto& size : frameSizes()) {
        const auto w = size.first;
        const auto h = size.second;
        RefPlane<uint8_t> y(w, h), u(w / 2, h / 2), v(w / 2, h / 2);
        // The three planes are filled independently, so swapping U and V or reading the wrong
        // plane cannot go unnoticed.
        fillRandom(y, rng, 0, 255);
        fillRandom(u, rng, 0, 255);
        fillRandom(v, rng, 0, 255);
        const int tw = ceilDiv(w, 16), th = ceilDiv(h, 6);
        RefNV12 want = guardFrame(w, h);
        kernels::convertOutputRef(y, u, v, want, tw, th);
        auto device = [&](Runner& r) {
            const int sy = r.addSurface(w, h, FMT_8, pack(y));
            const int su = r.addSurface(w / 2, h / 2, FMT_8, pack(u));
            const int sv = r.addSurface(w / 2, h / 2, FMT_8, pack(v));
            const int f = r.addSurfaceUP(w, h, FMT_NV12, pack(guardFrame(w, h)));
            const RunArg args[] = {Surf{sy}, Surf{su}, Surf{sv}, Surf{f}};
            EXPECT_EQ(r.run("convert_output", args, unsigned(tw), unsigned(th)), CM_SUCCESS);
            return Outputs{r.read(f)};
        };
        expectOutputs(device, {{"frame", pack(want), w}}, sizeText(w, h));
    }
}

// Chains the two conversion kernels and compares with the input frame itself instead of a
// reference. Swapping U and V in both kernels would cancel out here; the two tests above catch
// that, because they look at each kernel alone.
TEST(UtilityDevice, ConvertRoundTripReproducesTheFrame) {
    auto rng = rngFor("convert_round_trip");
    for (const auto& size : frameSizes()) {
        const auto w = size.first;
        const auto h = size.second;
        const RefNV12 frame = randomFrame(w, h, rng);
        Runner r(0);
        const int f = r.addSurfaceUP(w, h, FMT_NV12, pack(frame));
        const int y = r.addSurface(w, h, FMT_8, pack(guardPlane<uint8_t>(w, h)));
        const int u = r.addSurface(w / 2, h / 2, FMT_8, pack(guardPlane<uint8_t>(w / 2, h / 2)));
        const int v = r.addSurface(w / 2, h / 2, FMT_8, pack(guardPlane<uint8_t>(w / 2, h / 2)));
        // Starts as guard bytes, so a pixel that the second kernel skips does not already hold the
        // expected value.
        const int back = r.addSurfaceUP(w, h, FMT_NV12, pack(guardFrame(w, h)));
        const unsigned tw = unsigned(ceilDiv(w, 16)), th = unsigned(ceilDiv(h, 6));
        const RunArg in[] = {Surf{f}, Surf{y}, Surf{u}, Surf{v}};
        const RunArg out[] = {Surf{y}, Surf{u}, Surf{v}, Surf{back}};
        // The order matters: convert_output reads the three planes that convert_input fills.
        // ASSERT stops the test if the first run fails, since the second would then only convert
        // guard bytes.
        ASSERT_EQ(r.run("convert_input", in, tw, th), CM_SUCCESS);
        ASSERT_EQ(r.run("convert_output", out, tw, th), CM_SUCCESS);
        EXPECT_EQ(firstByteDifference(pack(frame), r.read(back), w), "") << sizeText(w, h);
    }
}

TEST(UtilityDevice, SurfaceCopyNV12) {
    auto rng = rngFor("SurfaceCopy_NV12");
    auto sizes = frameSizes();
    // Past the 128-byte block: the last block of each row is partly outside the frame.
    sizes.emplace_back(200, 10);
    // 386 = 3 * 128 + 2, so the fourth block of a row has just two columns inside the frame, and
    // 18 rows take three blocks of 8 with the last one partly outside.
    sizes.emplace_back(386, 18);
    for (const auto& size : sizes) {
        const auto w = size.first;
        const auto h = size.second;
        const RefNV12 src = randomFrame(w, h, rng);
        const int tw = ceilDiv(w, 128), th = ceilDiv(h, 8);
        RefNV12 d1 = guardFrame(w, h), d2 = guardFrame(w, h);
        kernels::surfaceCopyNV12Ref(src, d1, d2, tw, th);
        // Checks the reference against the source before it is used to judge the device. This
        // looks at the first destination only; the second is covered by the comparison of both
        // with the device below.
        ASSERT_EQ(firstByteDifference(pack(src), pack(d1), w), "") << "the copy covers the frame, " << sizeText(w, h);
        auto device = [&](Runner& r) {
            const int s = r.addSurfaceUP(w, h, FMT_NV12, pack(src));
            const int a = r.addSurfaceUP(w, h, FMT_NV12, pack(guardFrame(w, h)));
            const int b = r.addSurfaceUP(w, h, FMT_NV12, pack(guardFrame(w, h)));
            const RunArg args[] = {Surf{s}, Surf{a}, Surf{b}};
            EXPECT_EQ(r.run("SurfaceCopy_NV12", args, unsigned(tw), unsigned(th)), CM_SUCCESS);
            return Outputs{r.read(a), r.read(b)};
        };
        expectOutputs(device, {{"dst1", pack(d1), w}, {"dst2", pack(d2), w}}, sizeText(w, h));
    }
}

// ---------------------------------------------------------------- resize

ResizeParams resizeParams(int inW, int inH, int outW, int outH, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                          int mode, uint32_t halfPixel = 1) {
    // The region's origin and size are in source pixels, while the kernel gets the reciprocals of
    // the surface sizes. Each reciprocal is computed in double and rounded to float once.
    ResizeParams p;
    p.param[0] = x;
    p.param[1] = y;
    p.param[2] = w;
    p.param[3] = h;
    p.invInWidth = float(1.0 / inW);
    p.invInHeight = float(1.0 / inH);
    p.invOutWidth = float(1.0 / outW);
    p.invOutHeight = float(1.0 / outH);
    p.mode = mode;
    p.halfPixel = halfPixel;
    return p;
}

/// A source surface for the sampler: packed bytes and the view the device would give.
struct Source {
    // Size in pixels. The main plane's own width is in bytes, so it is four times this for the
    // 32-bit formats.
    int width, height;
    uint32_t format;
    RefPlane<uint8_t> plane;  ///< main plane bytes
    RefPlane<uint8_t> chroma; ///< NV12 only
    kernels::SurfaceView view() const {
        kernels::SurfaceView v;
        v.format = format;
        v.width = width;
        v.height = height;
        v.plane = kernels::planeView(plane);
        if (format == FMT_NV12)
            v.chroma = kernels::planeView(chroma);
        return v;
    }
    // Luma rows followed directly by the interleaved chroma rows: the layout handed to addSurface
    // and the one in which an NV12 result is read back, so the two can be compared byte for byte.
    std::vector<uint8_t> packed() const {
        std::vector<uint8_t> out = pack(plane);
        if (format == FMT_NV12) {
            const std::vector<uint8_t> uv = pack(chroma);
            out.insert(out.end(), uv.begin(), uv.end());
        }
        return out;
    }
};

// Bytes per pixel of the main plane; NV12 counts 1, as its chroma is kept apart. Any format not
// listed is taken as one byte, so a new wide format has to be added here or randomSource makes its
// rows too short.
int formatBytes(uint32_t format) {
    return format == CM_SURFACE_FORMAT_A8R8G8B8 || format == CM_SURFACE_FORMAT_X8R8G8B8 ||
                   format == CM_SURFACE_FORMAT_A8B8G8R8
               ? 4
               : 1;
}

template <class Rng> Source randomSource(int w, int h, uint32_t format, Rng& rng) {
    Source s{w, h, format, RefPlane<uint8_t>(w * formatBytes(format), h), {}};
    fillRandom(s.plane, rng, 0, 255);
    if (format == FMT_NV12) {
        // A chroma row is w bytes long and holds w / 2 pairs of U and V, so w and h must be even.
        s.chroma = RefPlane<uint8_t>(w, h / 2, 0, 2);
        fillRandom(s.chroma, rng, 0, 255);
    }
    return s;
}

/// Destination format and bytes per pixel for a mode.
uint32_t targetFormat(int mode) {
    // Modes without a case of their own, such as 0 and 7 in the tests below, go to a surface with
    // one float per pixel.
    switch (mode) {
    case kernels::RESIZE_MODE_NV12: return FMT_NV12;
    case kernels::RESIZE_MODE_FOURTH: return FMT_8;
    case kernels::RESIZE_MODE_BGRA:
    case kernels::RESIZE_MODE_BGRA2: return CM_SURFACE_FORMAT_A8R8G8B8;
    default: return CM_SURFACE_FORMAT_R32F;
    }
}
ResizeTarget guardTarget(int w, int h, int mode) {
    // Has to agree with targetFormat: one byte for NV12 and the 8-bit target, four for both the
    // BGRA and the float targets. Otherwise the packed guard bytes would not fit the surface that
    // runResize creates.
    const int bytes = mode == kernels::RESIZE_MODE_NV12 || mode == kernels::RESIZE_MODE_FOURTH ? 1 : 4;
    ResizeTarget t{guardPlane<uint8_t>(w * bytes, h), {}};
    if (mode == kernels::RESIZE_MODE_NV12)
        t.chroma = guardPlane<uint8_t>(w, h / 2, 2);
    return t;
}
// Needs no test of the mode: guardTarget leaves the chroma plane empty except for NV12, and an
// empty plane adds no bytes.
std::vector<uint8_t> packTarget(const ResizeTarget& t) {
    std::vector<uint8_t> out = pack(t.plane);
    const std::vector<uint8_t> uv = pack(t.chroma);
    out.insert(out.end(), uv.begin(), uv.end());
    return out;
}

/// Runs resize through the device on src into a guard-filled w x h target.
std::vector<uint8_t> runResize(Runner& r, const Source& src, int w, int h, const ResizeParams& p) {
    const int s = r.addSurface(src.width, src.height, src.format, src.packed());
    // The kernel reads the source through a sampler surface made from the plain one, together with
    // a sampler, and writes the destination as an ordinary surface.
    const int ss = r.addSamplerSurface(s);
    const int sampler = r.addSampler();
    const int d = r.addSurface(w, h, targetFormat(p.mode), packTarget(guardTarget(w, h, p.mode)));
    // Arguments are matched by position, so their order and types have to follow the kernel's
    // parameter list.
    const RunArg args[] = {
        SamplerArg{sampler}, SamplerSurf{ss}, Surf{d},           U32{p.param[0]},    U32{p.param[1]},
        U32{p.param[2]},     U32{p.param[3]}, F32{p.invInWidth}, F32{p.invInHeight}, F32{p.invOutWidth},
        F32{p.invOutHeight}, I32{p.mode},     U32{p.halfPixel}};
    // One thread writes 8 x 2 pixels, which for NV12 also means 4 x 1 chroma pairs. EXPECT is used
    // because GoogleTest's ASSERT macros can only be used in functions returning void.
    EXPECT_EQ(r.run("resize", args, unsigned(ceilDiv(w, 8)), unsigned(ceilDiv(h, 2))), CM_SUCCESS);
    return r.read(d);
}

TEST(Resize, IdentityReturnsTheSource) {
    auto rng = rngFor("resize_identity");
    // From a frame with a single chroma pair up to a width of 4096, where the coordinate step is
    // only 1 / 4096 and float precision matters most.
    for (const auto& size : std::vector<std::pair<int, int>>{{2, 2}, {46, 14}, {1920, 1080}, {4096, 2}}) {
        const auto w = size.first;
        const auto h = size.second;
        const Source src = randomSource(w, h, FMT_NV12, rng);
        Runner r(0);
        // With region and output equal to the source, pixel x samples at (x + 0.5) / w, the centre
        // of texel x. The neighbours get weight 0, so every byte must come back unchanged.
        const std::vector<uint8_t> got = runResize(r, src, w, h, resizeParams(w, h, w, h, 0, 0, w, h, 3));
        EXPECT_EQ(firstByteDifference(src.packed(), got, w), "") << sizeText(w, h);
    }
}

/// Bilinear value (0 ... 255) at normalised (u, v) on a plane of n x m texels
/// of byte channel `offset` in texels of `bytes`, in double precision, with the
/// bound the sampler's 1/256 position grid (plus float coordinates) may move it.
struct Exact {
    // Both are on the 0 ... 255 scale; the value is not rounded, and the bound is the deviation
    // allowed on either side.
    double value, bound;
};
Exact exactBilinear(const RefPlane<uint8_t>& p, int bytes, int offset, double u, double v) {
    const int n = p.width / bytes, m = p.height;
    // Taking off 0.5 puts texel centres on whole numbers. At u = 0 this gives s = -0.5, so floor
    // yields i = -1 and fx = 0.5; a plain cast would truncate to 0 and make the weight negative.
    const double s = u * n - 0.5, t = v * m - 0.5;
    const int i = int(std::floor(s)), j = int(std::floor(t));
    const double fx = s - i, fy = t - j;
    // Clamps the texel index before scaling it to bytes, so positions past an edge repeat the edge
    // texel and stay in the same channel.
    auto at = [&](int x, int y) {
        return double(p(std::clamp(x, 0, n - 1) * bytes + offset, std::clamp(y, 0, m - 1)));
    };
    const double a = at(i, j), b = at(i + 1, j), c = at(i, j + 1), d = at(i + 1, j + 1);
    const double top = a + fx * (b - a), bottom = c + fx * (d - c);
    // Rounding to a grid of 1/256 moves a position by at most half a step, 1/512.
    constexpr double POSITION_ERROR = 1.0 / 512 + 1e-3; // grid rounding + float coordinates, in texels
    // The position error times the differences along the four sides of the texel cell, which limit
    // how fast the value can change. For a = c = 0 and b = d = 255 this is about 0.00295 * 510 =
    // 1.5; in a flat cell it is 0 and the value must be met exactly.
    return {top + fy * (bottom - top),
            POSITION_ERROR * (std::abs(b - a) + std::abs(d - c) + std::abs(c - a) + std::abs(d - b))};
}

TEST(Resize, MatchesDoublePrecisionBilinearWithinThePositionGrid) {
    auto rng = rngFor("resize_exact");
    // The scale is exactly 3: output pixel 0 samples at 0.5 * 3 - 0.5 = 1, a texel centre. The
    // second region has a step of 1901 / 640, so its samples fall between texels.
    const int inW = 1920, inH = 1080, outW = 640, outH = 360;
    const Source src = randomSource(inW, inH, FMT_NV12, rng);
    struct Region {
        uint32_t x, y, w, h;
    };
    // The whole frame (every sample on a texel centre) and a region with fractional steps.
    for (const Region g : {Region{0, 0, 1920, 1080}, Region{7, 5, 1901, 1063}}) {
        Runner r(0);
        const std::vector<uint8_t> got =
            runResize(r, src, outW, outH, resizeParams(inW, inH, outW, outH, g.x, g.y, g.w, g.h, 3));
        int worst = 0;
        auto check = [&](int x, int y, uint8_t o, Exact e, const char* what) {
            // The output is expected to be the floor of the sampled value, so both ends of the
            // interval are floored. A value of 99.98 with a bound of 0.1 allows 99 and 100. The
            // 1e-9 keeps double rounding from excluding a whole number right at an end.
            const int lo = int(std::floor(e.value - e.bound - 1e-9)), hi = int(std::floor(e.value + e.bound + 1e-9));
            if (o < lo || o > hi) {
                ADD_FAILURE() << what << " (" << x << ", " << y << "): " << int(o) << " outside [" << lo << ", " << hi
                              << "] around " << e.value;
                return false;
            }
            // Kept apart from the interval, which can be wider than one level between strongly
            // differing texels; the final check allows one level at most.
            worst = std::max(worst, std::abs(int(o) - int(std::floor(e.value))));
            return true;
        };
        for (int y = 0; y < outH; ++y)
            for (int x = 0; x < outW; ++x) {
                // Maps the output pixel's centre into the region and then to a fraction of the
                // whole source. For the second region, x = 0 gives (0.5 / 640 * 1901 + 7) / 1920,
                // about 8.485 / 1920.
                const double u = (x + 0.5) / outW * g.w / inW + double(g.x) / inW;
                const double v = (y + 0.5) / outH * g.h / inH + double(g.y) / inH;
                if (!check(x, y, got[size_t(y) * outW + x], exactBilinear(src.plane, 1, 0, u, v), "luma"))
                    return;
                // The loop runs over luma pixels; those in the top left quarter double as the
                // coordinates of the half-size chroma plane.
                if (y >= outH / 2 || x >= outW / 2)
                    continue;
                // Only the distance from the region's origin is doubled, since 2 * (x + 0.5) /
                // outW is the centre of chroma pixel x. Doubling all of u would move the origin as
                // well.
                const double uc = 2 * (u - double(g.x) / inW) + double(g.x) / inW;
                const double vc = 2 * (v - double(g.y) / inH) + double(g.y) / inH;
                // Chroma begins after outW * outH luma bytes. Its rows are also outW bytes long,
                // with U and V side by side, hence 2 * x.
                const uint8_t* uv = got.data() + size_t(outW) * outH + size_t(y) * outW + 2 * x;
                if (!check(x, y, uv[0], exactBilinear(src.chroma, 2, 0, uc, vc), "U") ||
                    !check(x, y, uv[1], exactBilinear(src.chroma, 2, 1, uc, vc), "V"))
                    return;
            }
        EXPECT_LE(worst, 1) << "region " << g.x << ", " << g.y << ", " << g.w << ", " << g.h;
    }
}

TEST(Resize, EveryModeWritesItsChannels) {
    // Identity resize, so every sampled channel is the texel itself.
    auto rng = rngFor("resize_modes");
    // Two threads of 8 columns cover 16, so the last four columns lie outside the 12-pixel target
    // in every mode.
    const int w = 12, h = 4;
    struct Case {
        uint32_t format;
        int mode;
        // expected destination bytes of pixel (x, y) from the source
        std::function<std::vector<uint8_t>(const Source&, int, int)> want;
    };
    // Gives the float's bytes as they lie in memory, so the float modes are compared bit for bit,
    // with no tolerance.
    auto f32 = [](float c) {
        std::vector<uint8_t> b(4);
        std::memcpy(b.data(), &c, 4);
        return b;
    };
    auto argb = [](const Source& s, int x, int y, int k) { return s.plane(4 * x + k, y); };
    // 1/4 and 3/4 weights between chroma samples: exact, so the output is the floor of the exact value
    auto chroma = [&](const Source& s, int x, int y, int k) {
        // Chroma has 6 texels for 12 pixels: x = 1 falls at 1.5 / 12 * 6 - 0.5 = 0.25. Quarters
        // lie exactly on the 1/256 grid, so no bound is needed.
        return uint8_t(std::floor(exactBilinear(s.chroma, 2, k, (x + 0.5) / w, (y + 0.5) / h).value));
    };
    const Case cases[] = {
        // NV12 samples as (V, Y, U, 1), U and V interpolated on the half-size chroma plane
        {FMT_NV12, 4,
         [&](const Source& s, int x, int y) {
             // The target stores its bytes as B, G, R, A, so the sample's third component U comes
             // first and its first component V comes third.
             return std::vector<uint8_t>{chroma(s, x, y, 0), s.plane(x, y), chroma(s, x, y, 1), 255};
         }},
        {FMT_NV12, 1, [](const Source&, int, int) { return std::vector<uint8_t>{255}; }},
        {FMT_NV12, 0,
         [&](const Source& s, int x, int y) {
             return f32(float(exactBilinear(s.chroma, 2, 1, (x + 0.5) / w, (y + 0.5) / h).value) / 255.0f);
         }},
        // A8R8G8B8 holds B, G, R, A and samples as (R, G, B, A): modes 4 and 5 give the bytes back
        {CM_SURFACE_FORMAT_A8R8G8B8, 4,
         [&](const Source& s, int x, int y) {
             return std::vector<uint8_t>{argb(s, x, y, 0), argb(s, x, y, 1), argb(s, x, y, 2), argb(s, x, y, 3)};
         }},
        {CM_SURFACE_FORMAT_A8R8G8B8, 5,
         [&](const Source& s, int x, int y) {
             return std::vector<uint8_t>{argb(s, x, y, 0), argb(s, x, y, 1), argb(s, x, y, 2), argb(s, x, y, 3)};
         }},
        {CM_SURFACE_FORMAT_A8R8G8B8, 1,
         [&](const Source& s, int x, int y) { return std::vector<uint8_t>{argb(s, x, y, 3)}; }},
        {CM_SURFACE_FORMAT_A8R8G8B8, 7,
         [&](const Source& s, int x, int y) { return f32(float(argb(s, x, y, 2)) / 255.0f); }},
        // mode 3 from an RGB source: luma from the second channel (G), U from the third, V from the first
        {CM_SURFACE_FORMAT_A8R8G8B8, 3,
         [&](const Source& s, int x, int y) { return std::vector<uint8_t>{argb(s, x, y, 1)}; }},
    };
    for (const Case& c : cases) {
        const Source src = randomSource(w, h, c.format, rng);
        Runner r(1);
        const std::vector<uint8_t> got = runResize(r, src, w, h, resizeParams(w, h, w, h, 0, 0, w, h, c.mode));
        // The length of the expected bytes gives the destination's pixel size, 1 or 4, so the
        // slices below need no table of formats.
        const size_t px = c.want(src, 0, 0).size();
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const std::vector<uint8_t> want = c.want(src, x, y);
                const std::vector<uint8_t> have(got.begin() + (size_t(y) * w + x) * px,
                                                got.begin() + (size_t(y) * w + x + 1) * px);
                ASSERT_EQ(have, want) << "format " << c.format << " mode " << c.mode << " at " << x << ", " << y;
            }
        // The per-pixel check above covers only the luma bytes of mode 3, so the interleaved
        // chroma behind them is checked here.
        if (c.mode == 3) // chroma of an RGB source: (B, R) of the 2 x 2 block's sample
            for (int y = 0; y < h / 2; ++y)
                for (int x = 0; x < w / 2; ++x) {
                    const uint8_t* uv = got.data() + size_t(w) * h + size_t(y) * w + 2 * x;
                    // halfway between texel pairs: the weights 1/2 are exact
                    const double u = (2 * x + 1.0) / w, v = (2 * y + 1.0) / h;
                    // The mean of four bytes, rounded down: 10, 11, 11, 11 average 10.75 and give
                    // 10.
                    EXPECT_EQ(uv[0], int(std::floor(exactBilinear(src.plane, 4, 0, u, v).value))) << x << ", " << y;
                    EXPECT_EQ(uv[1], int(std::floor(exactBilinear(src.plane, 4, 2, u, v).value))) << x << ", " << y;
                }
    }
}

TEST(UtilityDevice, Resize) {
    auto rng = rngFor("resize");
    const uint32_t formats[] = {FMT_NV12, CM_SURFACE_FORMAT_A8R8G8B8, CM_SURFACE_FORMAT_A8B8G8R8, FMT_8};
    // Mode 3 is listed twice and is therefore drawn two times in seven; -2 has no case in
    // targetFormat and gets the float target.
    const int modes[] = {3, 3, 4, 5, 1, 0, -2};
    const auto sizes = frameSizes();
    for (const auto& size : sizes) {
        const auto w = size.first;
        const auto h = size.second;
        const uint32_t format = formats[rng() % 4];
        const Source src = randomSource(w, h, format, rng);
        const int mode = modes[rng() % 7];
        // The output size comes from the same list as the source size and is drawn separately, so
        // the runs both enlarge and shrink, with a different ratio in each direction.
        const std::pair<int, int> outSize = sizes[rng() % sizes.size()];
        const int ow = outSize.first, oh = outSize.second;
        // A region inside the source, sometimes reaching past it, and both sampling phases.
        auto pick = [&](int n) { return uint32_t(std::uniform_int_distribution<int>(0, n + 2)(rng)); };
        // The draw includes n + 2, and adding 1 keeps the region from being empty. For w = 46 the
        // origin goes up to 25 and the width up to 49, so the region can end well past the source
        // and exercise the edge handling.
        const uint32_t x0 = pick(w / 2), y0 = pick(h / 2), rw = pick(w) + 1, rh = pick(h) + 1;
        const ResizeParams p = resizeParams(w, h, ow, oh, x0, y0, rw, rh, mode, rng() % 4 == 0 ? 0 : 1);
        ResizeTarget want = guardTarget(ow, oh, mode);
        // The thread counts must be the same as in runResize, 8 x 2 pixels each, or reference and
        // device would cover different areas of the guard-filled target.
        kernels::resizeRef(src.view(), want, p, ceilDiv(ow, 8), ceilDiv(oh, 2));
        auto device = [&](Runner& r) { return Outputs{runResize(r, src, ow, oh, p)}; };
        // The plane's width is in bytes, so it is the row length for the 4-byte modes too, where
        // it is 4 * ow.
        expectOutputs(device, {{"dst", packTarget(want), int(want.plane.width)}},
                      sizeText(w, h) + " format " + std::to_string(format) + " to " + sizeText(ow, oh) + " mode " +
                          std::to_string(mode));
    }
}

} // namespace
} // namespace zel5::test
