// Legacy similarity stage: one realization against the similarity references
// chained by hand (map, index map and adapted parameters), adapt 0 leaving the
// unit and the index map alone, the record re-read on every frame, the forced
// wait, thread spaces, reset and refusals.

#include "StageDevice.h"
#include "tests/kernels/common/KernelCheck.h"
#include "kernels/similarity/SimilarityRef.h"
#include "src/pipelines/legacy/IMS.h"
#include "src/similarity/LlhFit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <vector>

namespace zel5::test {
namespace {

using kernels::RefPlane;
namespace sim = kernels::similarity;

/// Downscaled current and reference planes of one frame.
struct Frame {
    RefPlane<uint8_t> cur[3];
    RefPlane<uint8_t> ref[3];
};

/// A checkerboard on a brightness ramp (a steady local deviation across several
/// brightness classes) and a reference with equal chroma whose luma differs at
/// every pixel, mostly by 2 and otherwise by 3 .. 8: every pixel qualifies for
/// the statistics (a non-zero difference between an eighth of the deviation and
/// the deviation), and each class's histogram has a long tail to fit.
Frame makeFrame(int w4, int h4, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> percent(0, 99);
    std::uniform_int_distribution<int> large(3, 8);
    Frame f;
    f.cur[0] = RefPlane<uint8_t>(w4, h4);
    f.ref[0] = RefPlane<uint8_t>(w4, h4);
    for (int y = 0; y < h4; ++y)
        for (int x = 0; x < w4; ++x) {
            const int v = std::clamp(40 + 4 * (x / 3) + 2 * y + ((x + y) % 2 != 0 ? 6 : -6), 0, 247);
            const int change = (percent(rng) < 70 ? 2 : large(rng)) * (rng() % 2 != 0 ? 1 : -1);
            f.cur[0](x, y) = static_cast<uint8_t>(v);
            f.ref[0](x, y) = static_cast<uint8_t>(std::clamp(v + change, 0, 255));
        }
    for (int c = 1; c < 3; ++c) {
        f.cur[c] = RefPlane<uint8_t>(w4 / 2, h4 / 2);
        fillRandom(f.cur[c], rng, 90, 160);
        f.ref[c] = f.cur[c];
    }
    return f;
}

/// The stage's inputs as buffers, plus the output map.
struct Planes {
    explicit Planes(const Frame& f)
        : inY(bufferOf(f.cur[0])), inU(bufferOf(f.cur[1])), inV(bufferOf(f.cur[2])), refY(bufferOf(f.ref[0])),
          refU(bufferOf(f.ref[1])), refV(bufferOf(f.ref[2])), out(f.cur[0].width, f.cur[0].height, true) {}
    void realize(IMS& ims, int adapt, bool wait = true) {
        ims.realize(inY, inU, inV, refY, refU, refV, out, adapt, wait);
    }

    Buffer<unsigned char> inY, inU, inV, refY, refU, refV;
    Buffer<unsigned short> out;
};

/// What the stage should produce: references of the four kernels, then (with
/// adapt) the host fold and refit on a unit of its own.
struct Expected {
    RefPlane<uint16_t> map;
    RefPlane<int16_t> histIdx;
    std::array<int32_t, 16> dMl{}, dSlopes{}, dTop{}, outofbounds{};
};

Expected expectedOf(const Frame& f, const zel5_ims_1_0_t& record, int adapt, const CAdaptiveParameterUnit& unitBefore,
                    bool clampTop = false) {
    CAdaptiveParameterUnit unit = unitBefore;
    Expected e;
    std::copy(std::begin(record.d_ml), std::end(record.d_ml), e.dMl.begin());
    std::copy(std::begin(record.d_slopes), std::end(record.d_slopes), e.dSlopes.begin());
    std::copy(std::begin(record.d_top), std::end(record.d_top), e.dTop.begin());
    std::copy(std::begin(record.outofbounds), std::end(record.outofbounds), e.outofbounds.begin());
    if (adapt != 0) {
        unit.setValues(e.dMl);
        unit.initHistograms();
    }
    const int w = f.cur[0].width;
    const int h = f.cur[0].height;
    RefPlane<int16_t> box(w, h), dev(w, h), diff(w, h);
    sim::imsBoxfilterRef(f.cur[0], box);
    sim::imsPatchvarianceRef(f.cur[0], box, dev);
    sim::imsImagediffRef(f.cur[0], f.cur[1], f.cur[2], f.ref[0], f.ref[1], f.ref[2], diff);
    sim::LogLikelihoodArgs args;
    args.dMl = e.dMl;
    args.dSlopes = e.dSlopes;
    args.dTop = e.dTop;
    std::copy_n(unit.getAllBinbias().begin(), 16, args.binbias.begin());
    std::copy_n(unit.getAllBinstepExp().begin(), 16, args.binstepExp.begin());
    args.stats = adapt;
    e.map = RefPlane<uint16_t>(w, h);
    e.histIdx = RefPlane<int16_t>(w, h);
    sim::imsLoglikelihoodRef(box, dev, diff, args, e.map, e.histIdx);
    if (adapt != 0) {
        foldHistogramIndices(unit, e.histIdx.px);
        updateApuLlh(unit, record.update_coeff, record.update_limit, e.dMl, e.dSlopes, e.dTop, e.outofbounds, clampTop);
    }
    return e;
}

std::array<int32_t, 16> arrayOf(std::span<const int32_t, 16> s) {
    std::array<int32_t, 16> a{};
    std::copy(s.begin(), s.end(), a.begin());
    return a;
}

std::vector<int> unitValues(const CAdaptiveParameterUnit& u) {
    std::vector<int> v(16);
    u.getAllValues(v);
    return v;
}

zel5_ims_1_0_t adaptingRecord() {
    zel5_ims_1_0_t r{};
    r.update_limit = 64;
    r.update_coeff = 48;
    // Above the histogram peaks, so that the fitted tail lines start low: some
    // classes get a negative top, which this stage keeps.
    std::fill(std::begin(r.d_ml), std::end(r.d_ml), 90);
    std::copy(IMS_DEFAULT_D_SLOPES.begin(), IMS_DEFAULT_D_SLOPES.end(), r.d_slopes);
    std::copy(IMS_DEFAULT_D_TOP.begin(), IMS_DEFAULT_D_TOP.end(), r.d_top);
    r.outofbounds[3] = 1;
    return r;
}

// 150 x 70 frames: quarter planes 38 x 18, chroma 19 x 9 (none a block multiple).
constexpr int FRAME_W = 150;
constexpr int FRAME_H = 70;
constexpr int W4 = 38;
constexpr int H4 = 18;

using IMSTest = StageTest;

TEST_F(IMSTest, RealizationMatchesTheChainedReferences) {
    const zel5_ims_1_0_t record = adaptingRecord();
    for (int adapt : {0, 1}) {
        SCOPED_TRACE(adapt);
        IMS ims;
        ims.setParams(FRAME_W, FRAME_H, &record);
        const Frame f = makeFrame(W4, H4, 11 + adapt);
        Planes planes(f);
        const Expected want = expectedOf(f, record, adapt, ims.adaptiveUnit());
        const Expected clampedTops = expectedOf(f, record, adapt, ims.adaptiveUnit(), true);
        planes.realize(ims, adapt);

        EXPECT_EQ(firstDifference(want.map, planeOf(planes.out)), "");
        EXPECT_EQ(spies[SPY_LOGLIKELIHOOD].last.i32(14), adapt);
        EXPECT_EQ(arrayOf(ims.workingDMl()), want.dMl);
        EXPECT_EQ(arrayOf(ims.workingDSlopes()), want.dSlopes);
        EXPECT_EQ(arrayOf(ims.workingDTop()), want.dTop);
        EXPECT_EQ(arrayOf(ims.workingOutOfBounds()), want.outofbounds);
        if (adapt != 0) {
            EXPECT_EQ(firstDifference(want.histIdx, planeOf(ims.histIndexMap())), "");
            // The fixture must exercise the fold and the refit, not just pass through.
            EXPECT_GT(std::count_if(want.histIdx.px.begin(), want.histIdx.px.end(), [](int16_t i) { return i >= 0; }),
                      W4 * H4 / 4);
            EXPECT_FALSE(std::equal(want.dMl.begin(), want.dMl.end(), record.d_ml));
            EXPECT_NE(want.dTop, clampedTops.dTop); // the fixture tells the unclamped fit apart
        }
    }
}

TEST_F(IMSTest, AdaptZeroLeavesTheUnitAndTheIndexMapAlone) {
    const zel5_ims_1_0_t record = adaptingRecord();
    IMS ims;
    ims.setParams(FRAME_W, FRAME_H, &record);
    Planes first(makeFrame(W4, H4, 21));
    first.realize(ims, 1);
    const std::vector<int> values = unitValues(ims.adaptiveUnit());
    const std::vector<int> binstep(ims.adaptiveUnit().getAllBinstepExp().begin(),
                                   ims.adaptiveUnit().getAllBinstepExp().end());
    const RefPlane<int16_t> indexMap = planeOf(ims.histIndexMap());

    const Frame f = makeFrame(W4, H4, 22);
    Planes second(f);
    const Expected want = expectedOf(f, record, 0, ims.adaptiveUnit());
    second.realize(ims, 0);

    EXPECT_EQ(spies[SPY_LOGLIKELIHOOD].last.i32(14), 0);
    EXPECT_EQ(unitValues(ims.adaptiveUnit()), values);
    EXPECT_TRUE(std::equal(binstep.begin(), binstep.end(), ims.adaptiveUnit().getAllBinstepExp().begin()));
    EXPECT_EQ(firstDifference(indexMap, planeOf(ims.histIndexMap())), "");
    EXPECT_EQ(firstDifference(want.map, planeOf(second.out)), "");
    // Re-seeded from the record, not carried over from the adapted frame.
    EXPECT_TRUE(std::equal(record.d_ml, record.d_ml + 16, ims.workingDMl().begin()));
}

TEST_F(IMSTest, ARecordChangeTakesEffectAtTheNextRealize) {
    zel5_ims_1_0_t record = adaptingRecord();
    IMS ims;
    ims.setParams(FRAME_W, FRAME_H, &record);
    const Frame f = makeFrame(W4, H4, 31);
    Planes planes(f);
    planes.realize(ims, 1);

    for (int i = 0; i < 16; ++i) {
        record.d_ml[i] = 20 + 3 * i;
        record.d_slopes[i] = 700 + 50 * i;
        record.d_top[i] = i - 4;
    }
    ims.setParams(FRAME_W, FRAME_H, &record);
    const Expected want = expectedOf(f, record, 0, ims.adaptiveUnit());
    planes.realize(ims, 0);

    EXPECT_EQ(firstDifference(want.map, planeOf(planes.out)), "");
    EXPECT_TRUE(std::equal(record.d_slopes, record.d_slopes + 16, spies[SPY_LOGLIKELIHOOD].last.i32x16(6)));
    EXPECT_TRUE(std::equal(record.d_top, record.d_top + 16, spies[SPY_LOGLIKELIHOOD].last.i32x16(7)));
}

TEST_F(IMSTest, AdaptationWaitsForTheTaskEvenWhenAskedNotTo) {
    const zel5_ims_1_0_t record = adaptingRecord();
    IMS ims;
    ims.setParams(FRAME_W, FRAME_H, &record);
    Planes planes(makeFrame(W4, H4, 41));

    planes.realize(ims, 0, false);
    EXPECT_FALSE(dev->queue->lastAskedForEvent);
    planes.realize(ims, 1, false);
    EXPECT_TRUE(dev->queue->lastAskedForEvent);
}

TEST_F(IMSTest, FullHdThreadSpacesAndReset) {
    IMS ims;
    ims.setParams(1920, 1080, nullptr);
    Planes planes(makeFrame(480, 270, 51));
    planes.realize(ims, 0);
    struct Space {
        SpyId kernel;
        int w, h;
    };
    for (const Space& s : {Space{SPY_BOXFILTER, 60, 34}, Space{SPY_PATCHVARIANCE, 60, 34}, Space{SPY_IMAGEDIFF, 30, 17},
                           Space{SPY_LOGLIKELIHOOD, 30, 34}}) {
        SCOPED_TRACE(SPY_NAMES[s.kernel]);
        EXPECT_EQ(spies[s.kernel].spaceWidth(), s.w);
        EXPECT_EQ(spies[s.kernel].spaceHeight(), s.h);
        EXPECT_EQ(spies[s.kernel].launches, 1);
    }
    // The box filter gets the plane's size as its two scalars.
    EXPECT_EQ(spies[SPY_BOXFILTER].last.i32(2), 480);
    EXPECT_EQ(spies[SPY_BOXFILTER].last.i32(3), 270);

    // Each kernel sits in the task once, also after a reset re-adds them.
    planes.realize(ims, 0);
    ims.reset();
    EXPECT_FALSE(ims.isFirstRunDone());
    planes.realize(ims, 0);
    EXPECT_EQ(spies[SPY_LOGLIKELIHOOD].launches, 3);
    EXPECT_EQ(spies[SPY_BOXFILTER].launches, 3);
    EXPECT_EQ(ims.getRealizeCount(), 3);
}

TEST_F(IMSTest, RefusesWithoutUsablePlanesAndSubmitsNothing) {
    Planes planes(makeFrame(W4, H4, 61));
    const Buffer<unsigned char> empty;
    struct Case {
        const char* name;
        int width, height;
        bool emptyInput;
    };
    for (const Case& c :
         {Case{"no size", 0, 0, false}, Case{"negative size", -8, 64, false},
          Case{"beyond the device", 1 << 20, 64, false}, Case{"plane without storage", 150, 70, true}}) {
        SCOPED_TRACE(c.name);
        IMS ims;
        if (c.width != 0)
            ims.setParams(c.width, c.height, nullptr);
        const int before = submissions();
        const std::string log = captureStdout([&] {
            ims.realize(c.emptyInput ? empty : planes.inY, planes.inU, planes.inV, planes.refY, planes.refU,
                        planes.refV, planes.out, 1, true);
        });
        EXPECT_EQ(submissions(), before);
        EXPECT_NE(log.find("IMS: realize skipped"), std::string::npos);
        EXPECT_EQ(ims.getRealizeCount(), 0);
    }
}

} // namespace
} // namespace zel5::test
