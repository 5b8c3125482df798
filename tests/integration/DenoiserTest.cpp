// The shared denoiser on frames the pipeline cannot take as they are: odd
// sizes come back as the padded frame's run cropped, and the scaled second
// output has the caller's size and keeps the frame's geometry.
#include "integration/Denoiser.h"
#include "integration/Settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace zel5::integration::test {
namespace {

/// An NV12 frame of any size: (h + 1) / 2 chroma rows of (w + 1) / 2 pairs.
struct Frame {
    int w = 0;
    int h = 0;
    size_t yStride = 0;
    size_t uvStride = 0;
    std::vector<uint8_t> y;
    std::vector<uint8_t> uv;

    Frame(int width, int height, size_t pad = 0, uint8_t fill = 0)
        : w(width), h(height), yStride(static_cast<size_t>(width) + pad),
          uvStride(static_cast<size_t>(width + 1) / 2 * 2 + pad), y(yStride * static_cast<size_t>(height), fill),
          uv(uvStride * static_cast<size_t>((height + 1) / 2), fill) {}
    Nv12Planes planes() { return {w, h, y.data(), yStride, uv.data(), uvStride}; }
    size_t chromaBytes() const { return static_cast<size_t>(w + 1) / 2 * 2; }
    /// The frame's own bytes, without stride padding.
    std::vector<uint8_t> packed() const {
        std::vector<uint8_t> bytes;
        for (int r = 0; r < h; ++r)
            bytes.insert(bytes.end(), y.begin() + static_cast<ptrdiff_t>(r * yStride),
                         y.begin() + static_cast<ptrdiff_t>(r * yStride + static_cast<size_t>(w)));
        for (int r = 0; r < (h + 1) / 2; ++r)
            bytes.insert(bytes.end(), uv.begin() + static_cast<ptrdiff_t>(r * uvStride),
                         uv.begin() + static_cast<ptrdiff_t>(r * uvStride + chromaBytes()));
        return bytes;
    }
};

/// A still scene with fresh noise in every frame.
Frame noisy(int w, int h, unsigned seed, size_t pad = 0) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 7.0);
    Frame f(w, h, pad, 0xAB);
    for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x)
            f.y[static_cast<size_t>(r) * f.yStride + static_cast<size_t>(x)] =
                static_cast<uint8_t>(std::clamp(80.0 + 40.0 * std::sin(x * 0.3 + r * 0.2) + noise(rng), 0.0, 255.0));
    for (int r = 0; r < (h + 1) / 2; ++r)
        for (size_t b = 0; b < f.chromaBytes(); ++b)
            f.uv[static_cast<size_t>(r) * f.uvStride + b] =
                static_cast<uint8_t>(std::clamp(128.0 + (b % 2 ? 20.0 : -15.0) + noise(rng) / 2, 0.0, 255.0));
    return f;
}

/// The frame grown to even sizes by repeating its last column and row.
Frame padded(const Frame& f) {
    Frame p(f.w + (f.w & 1), f.h + (f.h & 1));
    for (int r = 0; r < p.h; ++r)
        for (int x = 0; x < p.w; ++x)
            p.y[static_cast<size_t>(r) * p.yStride + static_cast<size_t>(x)] =
                f.y[static_cast<size_t>(std::min(r, f.h - 1)) * f.yStride + static_cast<size_t>(std::min(x, f.w - 1))];
    for (int r = 0; r < p.h / 2; ++r)
        std::memcpy(&p.uv[static_cast<size_t>(r) * p.uvStride], &f.uv[static_cast<size_t>(r) * f.uvStride],
                    f.chromaBytes());
    return p;
}

/// The top-left w x h part of a frame.
Frame cropped(const Frame& f, int w, int h) {
    Frame c(w, h);
    for (int r = 0; r < h; ++r)
        std::memcpy(&c.y[static_cast<size_t>(r) * c.yStride], &f.y[static_cast<size_t>(r) * f.yStride],
                    static_cast<size_t>(w));
    for (int r = 0; r < (h + 1) / 2; ++r)
        std::memcpy(&c.uv[static_cast<size_t>(r) * c.uvStride], &f.uv[static_cast<size_t>(r) * f.uvStride],
                    c.chromaBytes());
    return c;
}

std::unique_ptr<Denoiser> own() {
    std::string error;
    auto d = Denoiser::create({}, error);
    EXPECT_NE(d, nullptr) << error;
    return d;
}

const Records& tuned() {
    static Settings s = [] {
        Settings settings;
        std::string why;
        settings.set("preset", "recommended", why);
        return settings;
    }();
    return s.records();
}

struct OddCase {
    int w, h;
    size_t pad; ///< extra bytes per row of the caller's planes
};

class OddSizeTest : public testing::TestWithParam<OddCase> {};

/// Every frame of an odd-sized sequence equals the even-sized padded
/// sequence's frame cropped back; the stride padding is never written.
TEST_P(OddSizeTest, FramesAreThePaddedRunCropped) {
    const OddCase c = GetParam();
    auto odd = own();
    auto even = own();
    int changed = 0;
    for (unsigned i = 0; i < 6; ++i) {
        Frame in = noisy(c.w, c.h, 100 + i, c.pad);
        Frame out(c.w, c.h, c.pad, 0xCD);
        Frame evenIn = padded(in);
        Frame evenOut(evenIn.w, evenIn.h);
        std::string why;
        ASSERT_NE(odd->process(in.planes(), out.planes(), tuned(), why), FrameOutcome::Refused) << why;
        ASSERT_NE(even->process(evenIn.planes(), evenOut.planes(), tuned(), why), FrameOutcome::Refused) << why;
        EXPECT_EQ(out.packed(), cropped(evenOut, c.w, c.h).packed()) << "frame " << i;
        changed += out.packed() != in.packed() ? 1 : 0;
        for (int r = 0; r < c.h && c.pad > 0; ++r)
            EXPECT_EQ(out.y[static_cast<size_t>(r) * out.yStride + static_cast<size_t>(c.w)], 0xCD);
    }
    EXPECT_GE(changed, 4) << "odd frames were not filtered";
}

INSTANTIATE_TEST_SUITE_P(Integration, OddSizeTest,
                         testing::Values(OddCase{65, 34, 0}, OddCase{64, 35, 0}, OddCase{67, 41, 5}, OddCase{3, 3, 0}),
                         [](const auto& info) {
                             return std::to_string(info.param.w) + "x" + std::to_string(info.param.h) +
                                    (info.param.pad ? "Strided" : "");
                         });

/// A horizontal luma ramp, the same every frame (so blending keeps it).
Frame ramp(int w, int h) {
    Frame f(w, h, 0, 128);
    for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x)
            f.y[static_cast<size_t>(r) * f.yStride + static_cast<size_t>(x)] = static_cast<uint8_t>(16 + 220 * x / w);
    return f;
}

struct ScaledCase {
    int w, h, sw, sh;
};

class ScaledOutputTest : public testing::TestWithParam<ScaledCase> {};

/// The scaled output of the primed and of the blended frames samples the
/// frame at the ratio of the two sizes: the ramp's value at a scaled column is
/// the frame's at the column it maps to.
TEST_P(ScaledOutputTest, SamplesTheFrameAtTheRatioOfTheSizes) {
    const ScaledCase c = GetParam();
    auto d = own();
    Frame in = ramp(c.w, c.h);
    for (int frame = 0; frame < 3; ++frame) {
        Frame out(c.w, c.h);
        Frame scaled(c.sw, c.sh, 3, 0xEE);
        Nv12Planes sp = scaled.planes();
        std::string why;
        const FrameOutcome outcome = d->process(in.planes(), out.planes(), tuned(), why, &sp);
        ASSERT_EQ(outcome, frame == 0 ? FrameOutcome::Primed : FrameOutcome::Blended) << why;
        for (int x = 0; x < c.sw; ++x) {
            const double source = (x + 0.5) * c.w / c.sw - 0.5;
            const double expected = 16 + 220.0 * std::clamp(source, 0.0, c.w - 1.0) / c.w;
            const int got = scaled.y[static_cast<size_t>(c.sh / 2) * scaled.yStride + static_cast<size_t>(x)];
            EXPECT_NEAR(got, expected, 220.0 / c.w + 1.5) << "frame " << frame << " column " << x;
        }
        EXPECT_EQ(scaled.y[scaled.yStride - 1], 0xEE) << "the stride padding was written";
        EXPECT_NEAR(scaled.uv[0], 128, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Integration, ScaledOutputTest,
                         testing::Values(ScaledCase{128, 64, 64, 32}, ScaledCase{128, 64, 61, 33},
                                         ScaledCase{97, 63, 48, 32}, ScaledCase{96, 64, 160, 90}),
                         [](const auto& info) {
                             const ScaledCase& c = info.param;
                             return std::to_string(c.w) + "x" + std::to_string(c.h) + "To" + std::to_string(c.sw) +
                                    "x" + std::to_string(c.sh);
                         });

/// Asking for a scaled output changes nothing in the main output.
TEST(ScaledOutput, LeavesTheMainOutputAsItIs) {
    auto plain = own();
    auto withScaled = own();
    for (unsigned i = 0; i < 4; ++i) {
        Frame in = noisy(96, 64, i);
        Frame a(96, 64);
        Frame b(96, 64);
        Frame scaled(40, 30);
        Nv12Planes sp = scaled.planes();
        std::string why;
        plain->process(in.planes(), a.planes(), tuned(), why);
        withScaled->process(in.planes(), b.planes(), tuned(), why, &sp);
        EXPECT_EQ(a.packed(), b.packed()) << "frame " << i;
    }
}

TEST(ScaledOutput, RefusedWhereNoPipelineOfItsOwnMakesIt) {
    std::string error;
    auto entry = Denoiser::create({CallPath::HostEntryPoint, false, 0}, error);
    Frame in = noisy(64, 32, 1);
    Frame out(64, 32);
    Frame scaled(32, 16);
    Nv12Planes sp = scaled.planes();
    std::string why;
    EXPECT_EQ(entry->process(in.planes(), out.planes(), tuned(), why, &sp), FrameOutcome::Refused);
    EXPECT_NE(why.find("pipeline of the denoiser's own"), std::string::npos) << why;
}

} // namespace
} // namespace zel5::integration::test
