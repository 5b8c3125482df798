// Bit-exactness harness of the similarity kernels: the device forms, run over
// the thread spaces the similarity stage sizes, against the references on
// random planes of awkward sizes, with guard-filled outputs, on one and on
// many device workers, at every instruction-set tier.

#include "kernels/similarity/Similarity.h"
#include "kernels/similarity/SimilarityRef.h"
#include "kernels/utility/UtilityRef.h"
#include "tests/common/DeviceRunner.h"
#include "tests/kernels/common/KernelCheck.h"
#include "tests/kernels/common/TierRuns.h"

#include <gtest/gtest.h>

#include <cm_rt.h>

#include <cstring>
#include <string>

namespace zel5::test {
namespace {

using kernels::RefNV12;
using kernels::RefPlane;
using namespace kernels::similarity;
using Runner = DeviceRunner;

// Compares each similarity kernel on the device with its reference. A test draws random inputs,
// lets the reference fill the wanted planes once, and then repeats the device part for every entry
// of deviceRuns(): select the tier, build a runner, add the surfaces, run, read back and compare.
// The tier scope is opened before the runner, so the runner's whole life passes under that tier.
// Wanted and device outputs start from the same guard bytes, so a pixel that only one side writes
// is reported too. Thread counts are rounded up, and threads at the right and bottom edges may
// therefore reach past the planes.
constexpr uint8_t GUARD_BYTE = 0x99;

// Every byte of the value is set, so a 16-bit element becomes 0x9999, which is -26215 when signed.
// T must be trivially copyable for the memset to be valid.
template <class T> T guardValue() {
    T v;
    std::memset(&v, GUARD_BYTE, sizeof v);
    return v;
}

// This is a view and not a copy, so the plane has to outlive the span. A temporary plane passed to
// addPlane lives until the end of the full expression, which covers the call.
template <class T> std::span<const uint8_t> bytesOf(const RefPlane<T>& p) {
    return {reinterpret_cast<const uint8_t*>(p.px.data()), p.px.size() * sizeof(T)};
}

// Only elements of one or two bytes are handled, since anything that is not one byte wide gets the
// 16-bit format. Signed planes use the unsigned format as well, because just the bit patterns are
// carried over.
template <class T> uint32_t formatOf() { return sizeof(T) == 1 ? CM_SURFACE_FORMAT_A8 : CM_SURFACE_FORMAT_R16_UINT; }

template <class T> int addPlane(Runner& r, const RefPlane<T>& p) {
    return r.addSurface(p.width, p.height, formatOf<T>(), bytesOf(p));
}

int addFrame(Runner& r, const RefNV12& f) {
    // NV12 is one block of memory: all luma rows first, then the interleaved U,V rows, here
    // without padding between them.
    std::vector<uint8_t> packed(f.y.px.begin(), f.y.px.end());
    packed.insert(packed.end(), f.uv.px.begin(), f.uv.px.end());
    // The stage's frames are surfaces over caller memory.
    return r.addSurfaceUP(f.y.width, f.y.height, CM_SURFACE_FORMAT_NV12, packed);
}

template <class T> RefPlane<T> readPlane(const Runner& r, int handle, int w, int h) {
    RefPlane<T> p(w, h);
    const std::vector<uint8_t> bytes = r.read(handle);
    // A wrong size is recorded as a failure without ending the test, and the copy below takes the
    // smaller of the two sizes, so it stays inside both buffers.
    EXPECT_EQ(bytes.size(), p.px.size() * sizeof(T));
    std::memcpy(p.px.data(), bytes.data(), std::min(bytes.size(), p.px.size() * sizeof(T)));
    return p;
}

/// Guard-filled output plane.
template <class T> RefPlane<T> guardPlane(int w, int h) { return RefPlane<T>(w, h, guardValue<T>()); }

// Rounds up for a >= 0 and b > 0: 8 over 8 gives 1, 9 over 8 gives 2. The result is unsigned, so
// callers that go on with signed arithmetic convert it first.
unsigned ceilDiv(int a, int b) { return static_cast<unsigned>((a + b - 1) / b); }

std::string where(const char* kernel, int w, int h, const DeviceRun& run, int trial) {
    return std::string(kernel) + " " + std::to_string(w) + "x" + std::to_string(h) + ", " + run.label() + ", trial " +
           std::to_string(trial);
}

/// NV12 frames have even sizes: every awkward size doubled (2 x 2 up to 254 x 258).
std::vector<std::pair<int, int>> frameSizes() {
    std::vector<std::pair<int, int>> s;
    for (auto [w, h] : awkwardSizes())
        s.emplace_back(2 * w, 2 * h);
    return s;
}

/// Wide frames for the row schedules of the downscales: the wide sizes with their widths doubled
/// and their heights multiplied by eight, so that whole thread rows (16 input rows each, and
/// two rows above and below) lie inside the luma and the chroma rows of most of them.
std::vector<std::pair<int, int>> wideFrameSizes() {
    std::vector<std::pair<int, int>> s;
    for (auto [w, h] : wideSizes())
        s.emplace_back(2 * w, 8 * h);
    return s;
}

/// Awkward sizes, then wide sizes.
std::vector<std::pair<int, int>> planeSizes() {
    std::vector<std::pair<int, int>> s = awkwardSizes();
    for (auto wh : wideSizes())
        s.push_back(wh);
    return s;
}

/// Frame sizes, then wide frame sizes.
std::vector<std::pair<int, int>> allFrameSizes() {
    std::vector<std::pair<int, int>> s = frameSizes();
    for (auto wh : wideFrameSizes())
        s.push_back(wh);
    return s;
}

// Width and height must be even for the chroma rows to match the luma. Luma is drawn before
// chroma; swapping the two fills would change the data every later test size sees from the same
// generator.
RefNV12 randomFrame(int w, int h, std::mt19937& rng) {
    RefNV12 f(w, h);
    fillRandom(f.y, rng, 0, 255);
    fillRandom(f.uv, rng, 0, 255);
    return f;
}

TEST(SimilarityDevice, Downscale4xNV12Y) {
    std::mt19937 rng = rngFor("downscale4x_NV12Y");
    for (auto [fw, fh] : allFrameSizes())
        for (int trial = 0; trial < 2; ++trial) {
            const RefNV12 frame = randomFrame(fw, fh, rng);
            // A quarter of the frame, rounded up to an even size so that the chroma output is
            // exactly half of it: 22 x 14 gives 2 x 3 = 6 by 2 x 2 = 4.
            const int w4 = 2 * ceilDiv(fw, 8), h4 = 2 * ceilDiv(fh, 8);
            RefPlane<uint8_t> want = guardPlane<uint8_t>(w4, h4);
            downscale4xNV12YRef(frame, want);
            for (const DeviceRun& run : deviceRuns()) {
                const TierScope tier(run.tier);
                // Stops the test if the tier did not take effect, since the comparison would
                // otherwise be credited to a tier that never ran.
                ASSERT_TRUE(tier.active()) << run.label();
                Runner r(run.workers);
                const int in = addFrame(r, frame);
                const int out = addPlane(r, guardPlane<uint8_t>(w4, h4));
                const RunArg args[] = {Surf{in}, Surf{out}};
                // Each thread writes 4 x 4 output pixels. A 6 x 4 output takes 2 x 1 threads, the
                // second of them reaching two columns past the plane.
                ASSERT_EQ(r.run("downscale4x_NV12Y", args, (w4 + 3) / 4, (h4 + 3) / 4), CM_SUCCESS);
                EXPECT_EQ(firstDifference(want, readPlane<uint8_t>(r, out, w4, h4)), "")
                    << where("downscale4x_NV12Y", fw, fh, run, trial);
            }
        }
}

TEST(SimilarityDevice, Downscale4xNV12UV) {
    std::mt19937 rng = rngFor("downscale4x_NV12UV");
    for (auto [fw, fh] : allFrameSizes())
        for (int trial = 0; trial < 2; ++trial) {
            const RefNV12 frame = randomFrame(fw, fh, rng);
            const int cw = ceilDiv(fw, 8), ch = ceilDiv(fh, 8); // w4 / 2, h4 / 2
            RefPlane<uint8_t> wantU = guardPlane<uint8_t>(cw, ch), wantV = guardPlane<uint8_t>(cw, ch);
            downscale4xNV12UVRef(frame, wantU, wantV);
            for (const DeviceRun& run : deviceRuns()) {
                const TierScope tier(run.tier);
                ASSERT_TRUE(tier.active()) << run.label();
                Runner r(run.workers);
                const int in = addFrame(r, frame);
                const int u = addPlane(r, guardPlane<uint8_t>(cw, ch));
                const int v = addPlane(r, guardPlane<uint8_t>(cw, ch));
                const RunArg args[] = {Surf{in}, Surf{u}, Surf{v}};
                // The thread space is sized from the chroma output, again at 4 x 4 pixels a
                // thread, and each thread serves both planes. A 22 x 14 frame gives 3 x 2 chroma
                // and so a single thread.
                ASSERT_EQ(r.run("downscale4x_NV12UV", args, (cw + 3) / 4, (ch + 3) / 4), CM_SUCCESS);
                const std::string at = where("downscale4x_NV12UV", fw, fh, run, trial);
                EXPECT_EQ(firstDifference(wantU, readPlane<uint8_t>(r, u, cw, ch)), "") << "U " << at;
                EXPECT_EQ(firstDifference(wantV, readPlane<uint8_t>(r, v, cw, ch)), "") << "V " << at;
            }
        }
}

// The planar downscales share the NV12 luma filter (and its row schedule); their awkward
// sizes are checked with the utility kernels, the wide planes here, 4x taller so that
// some thread rows lie wholly inside.
TEST(SimilarityDevice, PlanarDownscalesOnWidePlanes) {
    std::mt19937 rng = rngFor("downscaleY_4x");
    for (auto [ww, wh] : wideSizes())
        for (const bool luma : {true, false}) {
            const int w = ww, h = 4 * wh;
            const int ow = 2 * ceilDiv(w, 8), oh = 2 * ceilDiv(h, 8);
            // The references of the planar forms take the thread space too, so both sides must be
            // given the same counts.
            const int tw = static_cast<int>(ceilDiv(ow, 4)), th = static_cast<int>(ceilDiv(oh, 4));
            RefPlane<uint8_t> in(w, h);
            fillRandom(in, rng, 0, 255);
            RefPlane<uint8_t> want = guardPlane<uint8_t>(ow, oh);
            (luma ? kernels::downscaleY4xRef : kernels::downscaleUV4xRef)(in, want, tw, th);
            // The name has to follow the same choice as the reference above, or one kernel would
            // be compared with the other's output.
            const char* name = luma ? "downscaleY_4x" : "downscaleUV_4x";
            for (const DeviceRun& run : deviceRuns()) {
                const TierScope tier(run.tier);
                ASSERT_TRUE(tier.active()) << run.label();
                Runner r(run.workers);
                const int src = addPlane(r, in);
                const int out = addPlane(r, guardPlane<uint8_t>(ow, oh));
                const RunArg args[] = {Surf{src}, Surf{out}};
                ASSERT_EQ(r.run(name, args, tw, th), CM_SUCCESS);
                EXPECT_EQ(firstDifference(want, readPlane<uint8_t>(r, out, ow, oh)), "") << where(name, w, h, run, 0);
            }
        }
}

TEST(SimilarityDevice, BoxfilterAndPatchvariance) {
    std::mt19937 rng = rngFor("ims_boxfilter");
    for (auto [w, h] : planeSizes())
        for (int trial = 0; trial < 3; ++trial) {
            RefPlane<uint8_t> luma(w, h);
            fillRandom(luma, rng, 0, 255);
            // The variance kernel gets the box plane of the luma on the first trial and random
            // 16-bit values (negative ones too) on the others.
            RefPlane<int16_t> wantBox = guardPlane<int16_t>(w, h);
            kernels::similarity::imsBoxfilterRef(luma, wantBox);
            // The copy keeps wantBox intact for checking the box filter while the variance input
            // may be replaced by random values.
            RefPlane<int16_t> box = wantBox;
            // Trial 1 draws from -40 to 2100, which covers the box values of real luma (uniform
            // 255 gives 1148) and goes somewhat beyond them on both sides; trial 2 covers the
            // whole signed 16-bit range.
            if (trial > 0)
                fillRandom(box, rng, trial == 1 ? -40 : -32768, trial == 1 ? 2100 : 32767);
            RefPlane<int16_t> wantDev = guardPlane<int16_t>(w, h);
            imsPatchvarianceRef(luma, box, wantDev);
            for (const DeviceRun& run : deviceRuns()) {
                const TierScope tier(run.tier);
                ASSERT_TRUE(tier.active()) << run.label();
                Runner r(run.workers);
                const int in = addPlane(r, luma);
                const int boxOut = addPlane(r, guardPlane<int16_t>(w, h));
                const RunArg boxArgs[] = {Surf{in}, Surf{boxOut}, I32{w}, I32{h}};
                // A thread covers 8 x 8 pixels, so a 9-pixel width takes two threads. The true
                // width and height go in as arguments beside the surfaces.
                ASSERT_EQ(r.run("ims_boxfilter", boxArgs, ceilDiv(w, 8), ceilDiv(h, 8)), CM_SUCCESS);
                EXPECT_EQ(firstDifference(wantBox, readPlane<int16_t>(r, boxOut, w, h)), "")
                    << where("ims_boxfilter", w, h, run, trial);

                // The variance kernel reads the plane its reference read and not the device's own
                // box output, so an error in the box filter cannot spread into this check.
                const int boxIn = addPlane(r, box);
                const int devOut = addPlane(r, guardPlane<int16_t>(w, h));
                const RunArg devArgs[] = {Surf{in}, Surf{boxIn}, Surf{devOut}, I32{w}, I32{h}};
                ASSERT_EQ(r.run("ims_patchvariance", devArgs, ceilDiv(w, 8), ceilDiv(h, 8)), CM_SUCCESS);
                EXPECT_EQ(firstDifference(wantDev, readPlane<int16_t>(r, devOut, w, h)), "")
                    << where("ims_patchvariance", w, h, run, trial);
            }
        }
}

TEST(SimilarityDevice, Imagediff) {
    std::mt19937 rng = rngFor("ims_imagediff");
    for (auto [w, h] : planeSizes())
        for (int trial = 0; trial < 3; ++trial) {
            // Chroma planes of odd-sized luma round up; the last luma column then uses the last chroma column.
            const int cw = (w + 1) / 2, ch = (h + 1) / 2;
            std::vector<RefPlane<uint8_t>> in;
            for (int i = 0; i < 6; ++i) {
                // Indices 0 and 3 are luma and the others chroma, which gives Y, U, V of the
                // current picture followed by Y, U, V of the reference picture, the order both the
                // reference and the kernel take.
                const bool luma = i % 3 == 0;
                in.emplace_back(luma ? w : cw, luma ? h : ch);
                fillRandom(in.back(), rng, 0, 255);
            }
            RefPlane<int16_t> want = guardPlane<int16_t>(w, h);
            imsImagediffRef(in[0], in[1], in[2], in[3], in[4], in[5], want);
            for (const DeviceRun& run : deviceRuns()) {
                const TierScope tier(run.tier);
                ASSERT_TRUE(tier.active()) << run.label();
                Runner r(run.workers);
                int hd[6];
                for (int i = 0; i < 6; ++i)
                    hd[i] = addPlane(r, in[i]);
                const int out = addPlane(r, guardPlane<int16_t>(w, h));
                const RunArg args[] = {Surf{hd[0]}, Surf{hd[1]}, Surf{hd[2]}, Surf{hd[3]},
                                       Surf{hd[4]}, Surf{hd[5]}, Surf{out}};
                // A thread covers 16 x 16 luma pixels here, unlike the 8 x 8 of the box and
                // variance kernels.
                ASSERT_EQ(r.run("ims_imagediff", args, ceilDiv(w, 16), ceilDiv(h, 16)), CM_SUCCESS);
                EXPECT_EQ(firstDifference(want, readPlane<int16_t>(r, out, w, h)), "")
                    << where("ims_imagediff", w, h, run, trial);
            }
        }
}

/// Bin geometry the adaptive unit derives for a value (32 bins, offset 1, 11-bit samples).
void unitGeometry(int value, int32_t& binstepExp, int32_t& binbias) {
    // l becomes the position of the highest set bit: for 40 the loop passes 2, 4, 8, 16 and 32 and
    // stops at 64 with l = 5. Values below 2 leave it at 0.
    int l = 0;
    while (value >= 2 && (2 << l) <= value)
        ++l;
    // For 40 this is min(5 + 3, 11) - 5 = 3, bins 8 wide, with a bias of 1 << 4 = 16. The value
    // 2047 has l = 10 and is capped at 11 - 5 = 6, with a bias of 512. Values 0 and 1 would give
    // -2, which is raised to 0, and their bias is 0.
    binstepExp = std::max(std::min(l + 3, 11) - 5, 0);
    binbias = l > 0 ? 1 << (l - 1) : 0;
}

/// Random tables: those the stage would pass on even trials, anything 32-bit on odd ones.
LogLikelihoodArgs randomTables(std::mt19937& rng, int trial) {
    LogLikelihoodArgs a;
    std::uniform_int_distribution<int32_t> any(INT32_MIN, INT32_MAX);
    auto in = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const bool wild = trial % 2 == 1;
    for (int c = 0; c < 16; ++c) {
        a.dMl[c] = wild ? (in(0, 3) == 0 ? any(rng) : in(-100, 3000)) : in(0, 2047);
        a.dSlopes[c] = wild ? any(rng) : in(0, 4095);
        a.dTop[c] = wild ? any(rng) : in(0, 63);
        // About half the classes of an odd trial get a geometry unrelated to their d_ml, partly
        // with negative or very large exponents; the other half keep the derived one, so both
        // kinds meet in one table.
        if (wild && in(0, 1) == 0) {
            a.binstepExp[c] = in(0, 3) == 0 ? any(rng) : in(-8, 20);
            a.binbias[c] = in(0, 3) == 0 ? any(rng) : in(-5000, 5000);
        } else {
            // d_ml may be any 32-bit number here. Limiting it to 0..2047 keeps the shift in
            // unitGeometry small, where a value near 2^31 would push 2 << l past the int range.
            unitGeometry(a.dMl[c] < 0 ? 0 : std::min(a.dMl[c], 2047), a.binstepExp[c], a.binbias[c]);
        }
    }
    // Of the trials that use these tables, 0 to 7, this picks 3 and 7. The others keep the
    // defaults of LogLikelihoodArgs for these four fields.
    if (trial % 4 == 3) {
        a.offset = in(-40000, 40000);
        a.shift = in(-20, 20);
        a.binsExp = in(0, 9);
        a.countBits = any(rng);
    }
    // Trials 2 and 5 switch the statistics off, so the index plane must keep its guard values.
    // Trial 4 passes an arbitrary number whose lowest bit is set, so it is never 0; the rest pass
    // 1.
    a.stats = trial % 3 == 2 ? 0 : (trial % 5 == 4 ? any(rng) | 1 : 1);
    return a;
}

/// Tables at the edges of the ranges the 32-bit lanes take (similarityFitsIn32 and
/// histIndexFitsIn32 for every class): extreme slopes, tops, bin biases and exponents.
LogLikelihoodArgs boundTables(std::mt19937& rng, int trial) {
    LogLikelihoodArgs a;
    auto in = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    // Returns the lower end, the upper end or a value in between, each with a chance of one third,
    // so that a table of 16 classes mixes both extremes.
    auto pick = [&](int lo, int hi) { return in(0, 2) == 0 ? lo : (in(0, 1) == 0 ? hi : in(lo, hi)); };
    for (int c = 0; c < 16; ++c) {
        a.dMl[c] = pick(-70000, 70000);
        // The largest slope times the largest 16-bit difference, 32767 x 65535 = 2147385345, is
        // still below 2^31. One more in either direction and similarityFitsIn32 says no.
        a.dSlopes[c] = pick(-32767, 32767);
        a.dTop[c] = pick(-(1 << 22) + 1, (1 << 22) - 1);
        a.binbias[c] = pick(-65536, 65536);
        a.binstepExp[c] = pick(-13, 24);
    }
    a.offset = in(-40000, 40000);
    a.shift = in(-20, 20);
    // Trial 8 takes 30, far above the 5 that 32 bins need, and trial 9 a value from 0 to 12.
    a.binsExp = trial % 2 == 0 ? 30 : in(0, 12);
    a.stats = 1;
    return a;
}

/// Box, deviation and difference planes: pixels valid for the histogram with probability pValid,
/// the others drawn over the full 16-bit ranges or the ranges the earlier kernels produce.
void randomLlhPlanes(RefPlane<int16_t>& box, RefPlane<int16_t>& dev, RefPlane<int16_t>& diff, double pValid,
                     std::mt19937& rng) {
    auto in = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    std::bernoulli_distribution valid(pValid);
    for (size_t i = 0; i < box.px.size(); ++i) {
        if (valid(rng)) {
            // At least 16, so that the range drawn for the difference below is never empty: 16
            // leaves 3 to 15. Values above 32767 are stored as negative numbers with the same 16
            // bits.
            const int v = in(16, in(0, 1) ? 2000 : 65535);
            box.px[i] = int16_t(in(4, 1144));
            dev.px[i] = int16_t(v);
            // A valid difference lies strictly between an eighth of the deviation and the
            // deviation itself.
            diff.px[i] = int16_t(in((v >> 3) + 1, v - 1));
        } else if (in(0, 1)) {
            box.px[i] = int16_t(in(-32768, 32767));
            dev.px[i] = int16_t(in(0, 65535));
            diff.px[i] = int16_t(in(0, 65535));
        } else {
            box.px[i] = int16_t(in(0, 2047));
            dev.px[i] = int16_t(in(0, 18360));
            // A quarter of the differences are exactly 0, a value that gets no histogram index but
            // can still set the similarity flag.
            diff.px[i] = int16_t(in(0, 3) == 0 ? 0 : in(0, 2047));
        }
    }
}

TEST(SimilarityDevice, Loglikelihood) {
    std::mt19937 rng = rngFor("ims_loglikelihood");
    // A 16 x 8 block is indexed only if one of its row pairs is wholly valid. At 0.97 a pair of 32
    // pixels is complete with a chance of about 0.38, so indexed and rejected blocks both occur;
    // at 0.5 complete pairs are rare, and at 1.0 every pair is complete.
    const double VALID_SHARES[] = {0.0, 0.5, 0.97, 1.0};
    for (auto [w, h] : planeSizes())
        for (int trial = 0; trial < 10; ++trial) {
            const LogLikelihoodArgs a = trial < 8 ? randomTables(rng, trial) : boundTables(rng, trial);
            RefPlane<int16_t> box(w, h), dev(w, h), diff(w, h);
            // Trials 0 to 7 go through the four shares twice; trials 8 and 9, with the bound
            // tables, take 0.97 and 1.0, where many pixels reach the histogram.
            randomLlhPlanes(box, dev, diff, VALID_SHARES[trial < 8 ? trial % 4 : trial - 6], rng);
            RefPlane<uint16_t> wantSim = guardPlane<uint16_t>(w, h);
            RefPlane<int16_t> wantIdx = guardPlane<int16_t>(w, h);
            imsLoglikelihoodRef(box, dev, diff, a, wantSim, wantIdx);
            for (const DeviceRun& run : deviceRuns()) {
                const TierScope tier(run.tier);
                ASSERT_TRUE(tier.active()) << run.label();
                Runner r(run.workers);
                const int hb = addPlane(r, box), hv = addPlane(r, dev), hd = addPlane(r, diff);
                const int sim = addPlane(r, guardPlane<uint16_t>(w, h));
                const int idx = addPlane(r, guardPlane<int16_t>(w, h));
                // Packs one value per brightness class into the 16-lane vector argument; both
                // sides hold 16 elements, so the copy fills it completely.
                auto table = [](const std::array<int32_t, 16>& t) {
                    I32x16 v;
                    std::copy(t.begin(), t.end(), v.v);
                    return v;
                };
                // Arguments are matched by position, and the five tables share one type as the
                // five scalars do. Swapping binbias with binstepExp, or countBits with binsExp,
                // would still compile.
                const RunArg args[] = {
                    Surf{hb},      Surf{hv},         Surf{hd},         Surf{sim},        Surf{idx},
                    table(a.dMl),  table(a.dSlopes), table(a.dTop),    table(a.binbias), table(a.binstepExp),
                    I32{a.offset}, I32{a.shift},     I32{a.countBits}, I32{a.binsExp},   I32{a.stats}};
                // One thread covers 16 x 8 pixels, the same block on which the row-pair rule
                // decides, so a thread can settle its indices alone.
                ASSERT_EQ(r.run("ims_loglikelihood", args, ceilDiv(w, 16), ceilDiv(h, 8)), CM_SUCCESS);
                const std::string at = where("ims_loglikelihood", w, h, run, trial);
                EXPECT_EQ(firstDifference(wantSim, readPlane<uint16_t>(r, sim, w, h)), "") << "similarity " << at;
                EXPECT_EQ(firstDifference(wantIdx, readPlane<int16_t>(r, idx, w, h)), "") << "indices " << at;
            }
        }
}

} // namespace
} // namespace zel5::test
