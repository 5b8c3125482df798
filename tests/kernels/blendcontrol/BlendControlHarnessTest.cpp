// Bit-exactness harness of the blend-control kernels: every device form
// against its reference on random planes of awkward sizes, with random scalars
// over their usual ranges and far beyond, thread spaces sized as the stages
// size them, output planes pre-filled with a guard value, 1 and many workers.

#include "BcHarness.h"

#include "kernels/KernelInterface.h"
#include "kernels/blendcontrol/BlendControlRef.h"
#include "tests/kernels/common/KernelCheck.h"
#include "tests/kernels/common/TierRuns.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <initializer_list>
#include <random>

namespace zel5::test {
namespace {

using namespace kernels::blendcontrol;
using Rng = std::mt19937;

// Outputs are filled byte by byte, so an untouched U16 element reads 0x9999 and an untouched S8
// one -103. An element that just one side writes then differs, unless the written value happens to
// equal the guard.
constexpr uint8_t GUARD = 0x99;
// Odd trials run over user memory, so fewer than 2 trials would drop that path; with 3, trials 0
// and 2 use device surfaces and trial 1 user memory.
constexpr int TRIALS_PER_SIZE = 3;

// ---- random values -------------------------------------------------------

int uniform(Rng& rng, int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
bool chance(Rng& rng, double p) { return std::bernoulli_distribution(p)(rng); }
// The list must not be empty: uniform would get the bounds 0 and -1, which the distribution does
// not allow.
template <class T> T oneOf(Rng& rng, std::initializer_list<T> v) {
    return v.begin()[uniform(rng, 0, int(v.size()) - 1)];
}

/// A scalar as the host may pass it: usually a value the stages use, often one
/// of its range, sometimes far outside it.
int32_t pickScalar(Rng& rng, std::initializer_list<int32_t> typical, int lo, int hi) {
    // r is 0 to 9 with equal chance: 5 in 10 draws give a typical value, 3 in 10 one from lo..hi,
    // 1 in 10 an extreme and 1 in 10 any 32-bit pattern.
    const int r = uniform(rng, 0, 9);
    if (r < 5)
        return oneOf(rng, typical);
    if (r < 8)
        return uniform(rng, lo, hi);
    if (r < 9)
        return oneOf<int32_t>(rng, {INT_MIN, INT_MAX, -1, 65535, 65536, 65537, INT_MIN + 1});
    // The generator yields 32 unsigned bits; the cast keeps the pattern, so about half of these
    // values are negative.
    return static_cast<int32_t>(rng());
}

int32_t sensitivity(Rng& rng) { return pickScalar(rng, {67, 0, 1, 128, 512}, -600, 70000); }
int32_t coefficient(Rng& rng) { return pickScalar(rng, {770, 451, 374, 256, 0, 234, 2047}, -3000, 70000); }
// The range runs past both ends of what a 16-bit result can use: at 0 or below nothing is left,
// from 16 up nothing is cut.
int32_t bits(Rng& rng) { return pickScalar(rng, {9, 14, 3}, -4, 20); }
// Negative values shift left, and more than 16 bits either way must give 0, hence a range beyond
// both limits.
int32_t shift(Rng& rng) { return pickScalar(rng, {0, 3, 6}, -20, 40); }
int32_t complement(Rng& rng) { return pickScalar(rng, {256, 0, 128, 200}, -300, 70000); }
// The range includes -2, -1 and 2 so that a device form testing for exactly 1 instead of non-zero
// is caught.
int32_t flagScalar(Rng& rng) { return pickScalar(rng, {0, 1}, -2, 2); }

// Calls value once per element in row order and narrows the result to T. T must have the element
// size of the surface's kind; a wider one could make the last copy run past the end of the bytes.
template <class T, class F> void fill(TestSurface& s, F&& value) {
    for (size_t i = 0; i < s.bytes.size(); i += sizeof(T)) {
        const T v = static_cast<T>(value());
        std::memcpy(&s.bytes[i], &v, sizeof(T));
    }
}

/// Mostly `usual`, with a fraction p of values from `other`.
template <class T, class F> void fillSparse(TestSurface& s, Rng& rng, long usual, double p, F&& other) {
    // other is called just for the elements the chance picks, so the number of random draws varies
    // with the outcome, though the same generator state still gives the same plane.
    fill<T>(s, [&] { return chance(rng, p) ? other() : usual; });
}

// Bit 0 of a similarity goes to the flag output and is ignored by the normalization, so the fixed
// list has pairs that differ in that bit alone, such as 2 and 3 or 4094 and 4095.
TestSurface similarityPlane(int w, int h, Rng& rng) {
    TestSurface s(Kind::U16, w, h, 0);
    switch (uniform(rng, 0, 2)) {
    case 0: fill<uint16_t>(s, [&] { return uniform(rng, 0, 4095); }); break;
    case 1: fill<uint16_t>(s, [&] { return uniform(rng, 0, 65535); }); break;
    default: fill<uint16_t>(s, [&] { return oneOf(rng, {0, 1, 2, 3, 1000, 4094, 4095, 65534, 65535}); });
    }
    return s;
}

/// Confidence-like values: 0..256 in use, mostly full confidence with holes,
/// the whole 16-bit range, or extremes.
TestSurface confidencePlane(int w, int h, Rng& rng) {
    TestSurface s(Kind::U16, w, h, 0);
    switch (uniform(rng, 0, 4)) {
    case 0: fill<uint16_t>(s, [&] { return uniform(rng, 0, 256); }); break;
    case 1:
        // The density is drawn once for the plane, not per element. At 0.04 a 5 x 5 window has one
        // replaced value on average, which is near the hole-removal limit: one 0 among 256s sums
        // to 6144, above 5888, while two give 5888, which is not.
        fillSparse<uint16_t>(s, rng, 256, oneOf(rng, {0.01, 0.04, 0.15}), [&] { return uniform(rng, 0, 256); });
        break;
    case 2: fill<uint16_t>(s, [&] { return uniform(rng, 0, 65535); }); break;
    case 3: fill<uint16_t>(s, [&] { return oneOf(rng, {0, 1, 255, 256, 257, 32768, 65535}); }); break;
    // Nearly saturated planes make the box sums wrap: nine times 65535 is 589815, which is 65527
    // modulo 65536.
    default: fillSparse<uint16_t>(s, rng, 65535, 0.1, [&] { return uniform(rng, 0, 65535); });
    }
    return s;
}

/// 5 x 5 box values around the hole-removal threshold 5888, at the mean's
/// rounding boundaries (164 B + 2048 a multiple of 4096: B = 512 + 1024 k), or anywhere.
TestSurface boxPlane(int w, int h, Rng& rng) {
    TestSurface s(Kind::U16, w, h, 0);
    switch (uniform(rng, 0, 2)) {
    case 0: fill<uint16_t>(s, [&] { return uniform(rng, 5800, 6400); }); break;
    // 5888 itself is not above the threshold and 5889 is. 6655 and 6656 straddle a rounding step:
    // (164 x 6656 + 2048) >> 12 is 267, one less input gives 266.
    case 1: fill<uint16_t>(s, [&] { return oneOf(rng, {5887, 5888, 5889, 6655, 6656, 7680, 64000, 65535}); }); break;
    default: fill<uint16_t>(s, [&] { return uniform(rng, 0, 65535); });
    }
    return s;
}

TestSurface recSimPlane(int w, int h, Rng& rng) {
    TestSurface s(Kind::U8, w, h, 0);
    if (chance(rng, 0.8))
        fill<uint8_t>(s, [&] { return uniform(rng, 0, 255); });
    else
        fill<uint8_t>(s, [&] { return oneOf(rng, {0, 8, 255}); });
    return s;
}

/// Flags: mostly set with a few gaps (so that whole 8 x 4 halves are valid), or anything.
TestSurface flagPlane(int w, int h, Rng& rng) {
    TestSurface s(Kind::U16, w, h, 0);
    // The gap density is fixed per plane. A half has 32 pixels, so at 0.01 about 72% of the halves
    // have no cleared flag, at 0.05 about 19%, and at 0.5 practically none; 0.0 leaves every flag
    // set.
    if (chance(rng, 0.8))
        fillSparse<uint16_t>(s, rng, 1, oneOf(rng, {0.0, 0.01, 0.05, 0.5}), [] { return 0; });
    else
        fill<uint16_t>(s, [&] { return oneOf(rng, {0, 1, 2, 65535}); });
    return s;
}

/// Boxed flags: mostly 3..9 with a few low values, or anything.
TestSurface boxedFlagPlane(int w, int h, Rng& rng) {
    TestSurface s(Kind::U16, w, h, 0);
    switch (uniform(rng, 0, 3)) {
    case 0:
    // Sharing two of the four cases gives this mix half of all planes. Values up to 2 fail a pixel
    // even with its flag set, 3 to 6 need the flag, and 7 or more pass without it; with 3% low
    // values about 38% of the 32-pixel halves have none.
    case 1: fill<uint16_t>(s, [&] { return chance(rng, 0.03) ? uniform(rng, 0, 2) : uniform(rng, 3, 9); }); break;
    case 2: fill<uint16_t>(s, [&] { return uniform(rng, 0, 9); }); break;
    default: fill<uint16_t>(s, [&] { return uniform(rng, 0, 65535); });
    }
    return s;
}

TestSurface output16(int w, int h) { return TestSurface(Kind::U16, w, h, GUARD); }
TestSurface output8(int w, int h) { return TestSurface(Kind::U8, w, h, GUARD); }
// The guard reads as -103 here, which is neither a bin (0 to 62) nor the -1 of an invalid pixel,
// so a skipped write cannot pass for a result.
TestSurface outputBins(int w, int h) { return TestSurface(Kind::S8, w, h, GUARD); }

// ---- the kernel table ----------------------------------------------------

struct Launch {
    std::vector<TestSurface> surfaces;
    // In the kernel's parameter order; the surface arguments hold indices into surfaces, and two
    // of them may name the same surface.
    std::vector<Arg> args;
};

struct KernelCase {
    const char* name;
    BlockSize block; ///< the thread space is ceil(W / block.w) x ceil(H / block.h)
    // The draws sit in braced lists, which are evaluated left to right, so the same generator
    // state gives the same launch on every compiler.
    std::function<Launch(int w, int h, Rng& rng)> make;
    // Addresses planes and scalars by argument position, not by surface index; the two drift apart
    // as soon as a scalar precedes a surface.
    std::function<void(RefCall& c)> reference;
};

// Found by gtest through argument-dependent lookup; without it a failing parameter would be
// printed as raw bytes.
void PrintTo(const KernelCase& kc, std::ostream* os) { *os << kc.name; }

using S = SurfArg;
using S3 = Surf3Arg;
using I = IntArg;

Launch boxSetup(int w, int h, Rng& rng) {
    return {{confidencePlane(w, h, rng), output16(w, h)}, {S{0}, S{1}, I{bits(rng)}, I{shift(rng)}}};
}
// The second output is surface 2 but argument 4, since the two scalars of the box filter come
// before it.
Launch boxMultClampSetup(int w, int h, Rng& rng) {
    return {{confidencePlane(w, h, rng), output16(w, h), output16(w, h)},
            {S{0}, S{1}, I{bits(rng)}, I{shift(rng)}, S{2}, I{coefficient(rng)}}};
}

// The table is built on the first call and kept, so the returned reference stays valid to the end
// of the program.
const std::vector<KernelCase>& kernelCases() {
    static const std::vector<KernelCase> cases = {
        {"bc_imsNormalize_multclamp0", NORMALIZE_BLOCK,
         [](int w, int h, Rng& rng) -> Launch {
             return {{similarityPlane(w, h, rng), output16(w, h), output16(w, h), output16(w, h)},
                     {S{0}, S{1}, S{2}, I{sensitivity(rng)}, S{3}, I{coefficient(rng)}}};
         },
         [](RefCall& c) { imsNormalizeMultClamp0Ref(c.p16(0), c.p16(1), c.p16(2), c.i32(3), c.p16(4), c.i32(5)); }},
        {"bc_imsNormalize", NORMALIZE_BLOCK,
         [](int w, int h, Rng& rng) -> Launch {
             return {{similarityPlane(w, h, rng), output16(w, h), output16(w, h)},
                     {S{0}, S{1}, S{2}, I{sensitivity(rng)}}};
         },
         [](RefCall& c) { imsNormalizeRef(c.p16(0), c.p16(1), c.p16(2), c.i32(3)); }},
        {"bc_boxfilter3x3", BOX3_BLOCK, boxSetup,
         [](RefCall& c) { boxFilter3x3Ref(c.p16(0), c.p16(1), c.i32(2), c.i32(3)); }},
        {"bc_boxfilter5x5", BOX5_BLOCK, boxSetup,
         [](RefCall& c) { boxFilter5x5Ref(c.p16(0), c.p16(1), c.i32(2), c.i32(3)); }},
        {"bc_boxfilter9x9", BOX9_BLOCK, boxSetup,
         [](RefCall& c) { boxFilter9x9Ref(c.p16(0), c.p16(1), c.i32(2), c.i32(3)); }},
        {"bc_boxfilter3x3_multclamp1", BOX3_BLOCK, boxMultClampSetup,
         [](RefCall& c) { boxFilter3x3MultClamp1Ref(c.p16(0), c.p16(1), c.i32(2), c.i32(3), c.p16(4), c.i32(5)); }},
        {"bc_boxfilter9x9_multclamp2", BOX9_BLOCK, boxMultClampSetup,
         [](RefCall& c) { boxFilter9x9MultClamp2Ref(c.p16(0), c.p16(1), c.i32(2), c.i32(3), c.p16(4), c.i32(5)); }},
        {"bc_multClamp", MULTCLAMP_BLOCK,
         [](int w, int h, Rng& rng) -> Launch {
             return {{confidencePlane(w, h, rng), output16(w, h)}, {S{0}, S{1}, I{coefficient(rng)}}};
         },
         [](RefCall& c) { multClampRef(c.p16(0), c.p16(1), c.i32(2)); }},
        {"bc_boxfilter5x5_removeHoles", BOX5_BLOCK,
         [](int w, int h, Rng& rng) -> Launch {
             // Surface 1 is the box argument, which must stay as it is. The
             // stage passes the level-0 clamp plane both as source and as m0.
             const int m0 = chance(rng, 0.5) ? 0 : 2;
             // With m0 = 0 the source is bound twice and surface 2 not at all. The reference takes
             // no argument 1, so surface 1 keeps its guard and a device write to it shows as a
             // difference. 14 and 0 are the sole typical scalars because they leave box sums such
             // as 25 x 256 = 6400 uncut for the threshold.
             return {
                 {confidencePlane(w, h, rng), output16(w, h), confidencePlane(w, h, rng), confidencePlane(w, h, rng),
                  confidencePlane(w, h, rng), output16(w, h)},
                 {S{0}, S{1}, I{pickScalar(rng, {14}, -4, 20)}, I{pickScalar(rng, {0}, -20, 40)}, S3{m0, 3, 4}, S{5}}};
         },
         [](RefCall& c) { boxFilter5x5RemoveHolesRef(c.p16(0), c.i32(2), c.i32(3), c.array16(4), c.p16(5)); }},
        {"bc_removeholes", REMOVEHOLES_BLOCK,
         [](int w, int h, Rng& rng) -> Launch {
             // The box plane is drawn on its own rather than summed from level 0, so threshold and
             // rounding values meet arbitrary confidences.
             return {{confidencePlane(w, h, rng), confidencePlane(w, h, rng), confidencePlane(w, h, rng),
                      boxPlane(w, h, rng), output16(w, h)},
                     {S3{0, 1, 2}, S{3}, S{4}}};
         },
         [](RefCall& c) { removeHolesRef(c.array16(0), c.p16(1), c.p16(2)); }},
        {"bc_minfilter7x7", MIN7_BLOCK,
         [](int w, int h, Rng& rng) -> Launch {
             return {{confidencePlane(w, h, rng), output16(w, h)}, {S{0}, S{1}, I{bits(rng)}}};
         },
         [](RefCall& c) { minFilter7x7Ref(c.p16(0), c.p16(1), c.i32(2)); }},
        {"bc_maxfilter3x3", MAX3_BLOCK,
         [](int w, int h, Rng& rng) -> Launch {
             // The reference takes no bits argument, so whatever value is drawn here, the device
             // output must not depend on it.
             return {{confidencePlane(w, h, rng), output16(w, h)}, {S{0}, S{1}, I{bits(rng)}}};
         },
         [](RefCall& c) { maxFilter3x3Ref(c.p16(0), c.p16(1)); }},
        {"bc_maxfilter3x3_recsim", MAX3_BLOCK,
         [](int w, int h, Rng& rng) -> Launch {
             // Argument 2 is again a bits value that the reference does not take. Surfaces 2 and 3
             // are arguments 3 and 5, with the complement between them.
             return {{confidencePlane(w, h, rng), output16(w, h), recSimPlane(w, h, rng), output8(w, h)},
                     {S{0}, S{1}, I{bits(rng)}, S{2}, I{complement(rng)}, S{3}, I{flagScalar(rng)}}};
         },
         [](RefCall& c) { maxFilter3x3RecSimRef(c.p16(0), c.p16(1), c.p8(3), c.i32(4), c.p8(5), c.i32(6)); }},
        {"bc_recsim", RECSIM_BLOCK,
         [](int w, int h, Rng& rng) -> Launch {
             return {{recSimPlane(w, h, rng), confidencePlane(w, h, rng), output8(w, h)},
                     {S{0}, S{1}, S{2}, I{flagScalar(rng)}}};
         },
         [](RefCall& c) { recSimRef(c.p8(0), c.p16(1), c.p8(2), c.i32(3)); }},
        {"bc_statcollect", STAT_BLOCK,
         [](int w, int h, Rng& rng) -> Launch {
             // When the last scalar is 0 the reference writes no bins, so all three bin planes
             // must come back from the device still holding the guard.
             return {{flagPlane(w, h, rng), boxedFlagPlane(w, h, rng), confidencePlane(w, h, rng),
                      confidencePlane(w, h, rng), confidencePlane(w, h, rng), outputBins(w, h), outputBins(w, h),
                      outputBins(w, h)},
                     {S{0}, S{1}, S3{2, 3, 4}, S3{5, 6, 7}, I{flagScalar(rng)}}};
         },
         [](RefCall& c) { statCollectRef(c.p16(0), c.p16(1), c.array16(2), c.binArray(3), c.i32(4)); }},
    };
    return cases;
}

std::string describe(const std::vector<Arg>& args) {
    std::string s;
    for (size_t i = 0; i < args.size(); ++i)
        if (const auto* v = std::get_if<IntArg>(&args[i]))
            s += " arg" + std::to_string(i) + "=" + std::to_string(v->v);
    return s;
}

/// The case's argument kinds are those of the kernel interface.
void expectInterface(const KernelCase& kc, const std::vector<Arg>& args) {
    // The fatal checks return from this helper alone, so the caller has to test for them. They
    // come first because the loop dereferences spec and indexes its arguments up to args.size().
    const kernels::KernelSpec* spec = kernels::findKernelSpec(kc.name);
    ASSERT_NE(spec, nullptr) << kc.name;
    ASSERT_EQ(spec->args.size(), args.size()) << kc.name;
    for (size_t i = 0; i < args.size(); ++i) {
        const kernels::ArgKind want = std::holds_alternative<SurfArg>(args[i])    ? kernels::ArgKind::Surface
                                      : std::holds_alternative<Surf3Arg>(args[i]) ? kernels::ArgKind::SurfaceArray3
                                                                                  : kernels::ArgKind::Int;
        // Not fatal, so each wrong kind gets reported; the launches still go ahead after it, with
        // the test already marked as failed.
        EXPECT_EQ(spec->args[i].kind, want) << kc.name << " argument " << i;
    }
}

class BlendControlHarness : public ::testing::TestWithParam<KernelCase> {};

TEST_P(BlendControlHarness, DeviceMatchesReference) {
    const KernelCase& kc = GetParam();
    // One generator serves all sizes and trials of a kernel, so adding a size or a draw changes
    // the input of every launch after it.
    Rng rng = rngFor(kc.name);
    bool interfaceChecked = false;
    // Every kernel here has a row schedule: wide planes run its full-width
    // path, its tail and its edge blocks, and the all-workers runs split rows.
    std::vector<std::pair<int, int>> sizes = awkwardSizes();
    for (const auto& s : wideSizes())
        sizes.push_back(s);
    for (const auto& [w, h] : sizes) {
        for (int trial = 0; trial < TRIALS_PER_SIZE; ++trial) {
            const Launch s = kc.make(w, h, rng);
            if (!interfaceChecked) {
                ASSERT_NO_FATAL_FAILURE(expectInterface(kc, s.args));
                interfaceChecked = true;
            }
            // The reference works on a copy, leaving s.surfaces as the unchanged input of every
            // device run. RefCall keeps references to want and s.args, so both must outlive it.
            std::vector<TestSurface> want = s.surfaces;
            RefCall call(want, s.args);
            kc.reference(call);
            // The reference has written to the planes RefCall copied; until this call want still
            // holds the input.
            call.finish();
            const ThreadGrid grid = gridFor(kc.block, w, h);
            for (const DeviceRun& run : deviceRuns()) {
                // Declared inside the loop so that it covers the launch below and ends before the
                // next run sets up its own tier.
                const TierScope tier(run.tier);
                ASSERT_TRUE(tier.active()) << run.label();
                const bool userMemory = trial % 2 == 1;
                const std::vector<TestSurface> got =
                    runOnDevice(kc.name, s.surfaces, s.args, grid, run.workers, userMemory);
                ASSERT_EQ(got.size(), want.size());
                // Inputs are compared too, so a kernel that alters a surface it should just read
                // fails here. The first difference ends the test for this kernel.
                for (size_t i = 0; i < want.size(); ++i) {
                    const std::string d = firstSurfaceDifference(want[i], got[i]);
                    ASSERT_TRUE(d.empty()) << kc.name << " on " << w << " x " << h << ", trial " << trial << ", "
                                           << run.label() << (userMemory ? ", user memory" : "") << ", surface " << i
                                           << ": " << d << ";" << describe(s.args);
                }
            }
        }
    }
}

// The kernel name becomes part of the test name, so it must be unique in the table and consist of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(BlendControl, BlendControlHarness, ::testing::ValuesIn(kernelCases()),
                         [](const ::testing::TestParamInfo<KernelCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace zel5::test
