// The legacy pipeline: host split and join, the first frame, the alternating
// reference sets, skipped and refused frames, sequence restarts on a size
// change, static sequences, and agreement with the default pipeline.

#include "LegacyTestSupport.h"

#include "src/pipelines/legacy/TNR.h"
#include "src/pipelines/default/TNR2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>
#include <random>

namespace zel5::test {
namespace {

/// Drives a pipeline the way run_tnr_frame does: the first frame of the sequence
/// primes it, the second carries is_first_frame 1, later ones 0.
struct Sequence {
    zel5_bc_1_0_t bc = bcRecord(0);
    zel5_blend_1_0_t blend = blendRecord();
    int frame = 0;

    bool isFirst() const { return frame == 0; }
    void next() {
        ++frame;
        bc.is_first_frame = frame == 1 ? 1 : 0;
    }
    Frame run(TNR& tnr, const Frame& in, int w, int h) {
        Frame out(in.size(), 0);
        tnr.run(w, h, w, const_cast<unsigned char*>(in.data()), out.data(), nullptr, nullptr, &bc, &blend, isFirst());
        next();
        return out;
    }
    Frame run(TNR2& tnr2, const Frame& in, int w, int h) {
        Frame out(in.size(), 0);
        tnr2.run(w, h, w, const_cast<unsigned char*>(in.data()), out.data(), nullptr, nullptr, &bc, &blend, isFirst(),
                 nullptr, nullptr, true);
        next();
        return out;
    }
};

/// Reference set i joined into an NV12 frame.
Frame joinedReference(TNR& tnr, int i, int w, int h) {
    Frame f(frameBytes(w, h));
    tnr.convertOutNV12(w, f.data(), tnr.referenceY(i), tnr.referenceU(i), tnr.referenceV(i));
    return f;
}

void scribble(const Buffer<unsigned char>& b, unsigned char value) {
    for (int y = 0; y < b.height(); ++y) {
        std::fill_n(b.row(y), b.width(), value);
    }
}

TEST(TnrHost, SplitsAndJoinsNv12RowsAndInterleavedChroma) {
    TNR tnr;
    // A 4 x 2 frame: Y bytes 0 .. 7, then one chroma row U V U V. With a longer
    // stride every row (chroma rows too) starts stride bytes after the previous one.
    struct Case {
        int stride;
        std::vector<unsigned char> frame;
    };
    const Case cases[] = {
        {4, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {6, {0, 1, 2, 3, 90, 91, 4, 5, 6, 7, 92, 93, 8, 9, 10, 11, 94, 95}},
    };
    for (const Case& c : cases) {
        Buffer<unsigned char> y(4, 2, true), u(2, 1, true), v(2, 1, true);
        tnr.convertInNV12(c.stride, c.frame.data(), y, u, v);
        EXPECT_EQ(planeOf(y).px, (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 7})) << "stride " << c.stride;
        EXPECT_EQ(planeOf(u).px, (std::vector<uint8_t>{8, 10})) << "stride " << c.stride;
        EXPECT_EQ(planeOf(v).px, (std::vector<uint8_t>{9, 11})) << "stride " << c.stride;

        // The join is the exact inverse and leaves the padding bytes alone.
        std::vector<unsigned char> joined(c.frame.size(), 0);
        for (size_t i = 0; i < joined.size(); ++i) {
            joined[i] = c.frame[i] >= 90 ? c.frame[i] : 0xee;
        }
        tnr.convertOutNV12(c.stride, joined.data(), y, u, v);
        EXPECT_EQ(joined, c.frame) << "stride " << c.stride;
    }
}

TEST(TnrPipeline, FirstFrameReturnsTheInputAndRunsNoGpuStage) {
    std::mt19937 rng(11);
    TNR tnr;
    const Frame in = randomFrame(100, 70, rng);
    Sequence seq;
    EXPECT_EQ(seq.run(tnr, in, 100, 70), in);
    EXPECT_EQ(joinedReference(tnr, 0, 100, 70), in);
    EXPECT_EQ(tnr.referenceIndex(), 1);
    EXPECT_EQ(tnr.similarityStage().getRealizeCount(), 0);
    EXPECT_EQ(tnr.blendControlStage().realizations(), 0);
    EXPECT_EQ(tnr.blendStage().realizations(), 0);
}

TEST(TnrPipeline, FramesReadOneReferenceSetAndWriteTheOther) {
    std::mt19937 rng(12);
    const int w = 64;
    const int h = 48;
    const Frame clean = sceneFrame(w, h);
    const Frame frames[3] = {noisy(clean, 4, rng), noisy(clean, 4, rng), noisy(clean, 4, rng)};
    TNR tnr;

    Sequence plain;
    Frame want[3];
    for (int i = 0; i < 3; ++i) {
        want[i] = plain.run(tnr, frames[i], w, h);
    }
    EXPECT_NE(want[1], frames[1]); // the frame was blended

    // The same sequence again, with the set a frame must not read overwritten
    // before it: frame 2 reads set 0 and writes set 1, frame 3 the reverse.
    Sequence poked;
    EXPECT_EQ(poked.run(tnr, frames[0], w, h), want[0]);
    scribble(tnr.referenceY(1), 0x13);
    scribble(tnr.referenceU(1), 0x13);
    scribble(tnr.referenceV(1), 0x13);
    EXPECT_EQ(poked.run(tnr, frames[1], w, h), want[1]);
    EXPECT_EQ(joinedReference(tnr, 1, w, h), want[1]);
    EXPECT_EQ(tnr.referenceIndex(), 0);
    scribble(tnr.referenceY(0), 0x31);
    scribble(tnr.referenceU(0), 0x31);
    scribble(tnr.referenceV(0), 0x31);
    EXPECT_EQ(poked.run(tnr, frames[2], w, h), want[2]);
    EXPECT_EQ(joinedReference(tnr, 0, w, h), want[2]);
    EXPECT_EQ(tnr.referenceIndex(), 1);
}

TEST(TnrPipeline, NullInputOrOutputWritesNothingButTakesTheRecords) {
    std::mt19937 rng(13);
    const Frame in = randomFrame(32, 16, rng);
    for (const bool nullIn : {true, false}) {
        TNR tnr;
        Frame out(in.size(), 0x5a);
        zel5_bc_1_0_t bc = bcRecord(0);
        bc.coeffs[2] = 999;
        zel5_blend_1_0_t blend = blendRecord();
        blend.max_recursive_similarity = 4;
        bool processed = true;
        const std::string log = captureStdout([&] {
            processed = tnr.run(32, 16, 32, nullIn ? nullptr : const_cast<unsigned char*>(in.data()),
                                nullIn ? out.data() : nullptr, nullptr, nullptr, &bc, &blend, true);
        });
        EXPECT_FALSE(processed);
        EXPECT_NE(log.find("Null input or output without processing"), std::string::npos) << log;
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](unsigned char b) { return b == 0x5a; }));
        EXPECT_EQ(tnr.blendControlStage().record().coeffs[2], 999);
        EXPECT_EQ(tnr.blendStage().record().max_recursive_similarity, 4);
    }
}

TEST(TnrPipeline, BadFrameSizesAndStridesAreRefusedWithoutTouchingTheOutput) {
    struct Case {
        int width, height, stride;
        const char* reason;
    };
    const Case cases[] = {
        {0, 16, 0, "invalid frame size"},
        {-16, 16, 16, "invalid frame size"},
        {16, -2, 16, "invalid frame size"},
        {15, 16, 15, "even width and height"},
        {16, 9, 16, "even width and height"},
        {65536, 65536, 65536, "too large"}, // 2^32 pixels: a 32-bit product wraps to 0
        {40000, 40000, 40000, "too large"},
        {20000, 2, 20000, "cannot hold"},
        {16, 16, 15, "stride 15 is smaller"},
        {16, 16, -16, "stride -16 is smaller"},
    };
    TNR tnr;
    Frame in(64 * 64 * 3 / 2, 7);
    Frame out(in.size(), 0x5a);
    for (const Case& c : cases) {
        bool processed = true;
        const std::string log = captureStdout([&] {
            processed =
                tnr.run(c.width, c.height, c.stride, in.data(), out.data(), nullptr, nullptr, nullptr, nullptr, true);
        });
        EXPECT_FALSE(processed) << c.width << "x" << c.height;
        EXPECT_NE(log.find(c.reason), std::string::npos) << log;
        EXPECT_EQ(tnr.frameWidth(), 0) << "a refused frame allocates nothing";
    }
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](unsigned char b) { return b == 0x5a; }));
}

TEST(TnrPipeline, SmallFramesAndAnyRecordValuesRunToTheEnd) {
    std::mt19937 rng(14);
    zel5_bc_1_0_t bc{};
    bc.is_first_frame = INT_MIN;
    bc.do_update = INT_MAX;
    bc.coeffs[0] = INT_MAX;
    bc.coeffs[1] = INT_MIN;
    bc.coeffs[2] = -1;
    bc.tune_sensitivity = INT_MIN;
    zel5_blend_1_0_t blend{};
    blend.max_recursive_similarity = INT_MAX;
    zel5_ims_1_0_t ims{};
    for (int i = 0; i < 16; ++i) {
        ims.d_ml[i] = INT_MIN;
        ims.d_slopes[i] = INT_MAX;
        ims.d_top[i] = -1;
    }
    const std::pair<int, int> sizes[] = {{2, 2}, {2, 6}, {6, 2}, {18, 10}};
    for (const auto& [w, h] : sizes) {
        TNR tnr;
        for (int frame = 0; frame < 3; ++frame) {
            const Frame in = randomFrame(w, h, rng);
            Frame out(in.size(), 0);
            // Frame 0 with null records, later ones with values at the ends of their ranges.
            const bool records = frame > 0;
            EXPECT_TRUE(tnr.run(w, h, w, const_cast<unsigned char*>(in.data()), out.data(), nullptr,
                                records ? &ims : nullptr, records ? &bc : nullptr, records ? &blend : nullptr,
                                frame == 0));
            if (frame == 0) {
                EXPECT_EQ(out, in) << w << "x" << h;
            }
        }
    }
}

TEST(TnrPipeline, AFrameWithoutAReferenceOfItsSizeRestartsTheSequence) {
    std::mt19937 rng(15);
    const Frame a = noisy(sceneFrame(64, 48), 4, rng);
    const Frame c = noisy(sceneFrame(48, 64), 4, rng);
    const Frame d = noisy(sceneFrame(48, 64), 4, rng);
    TNR tnr;
    Sequence seq;
    seq.run(tnr, a, 64, 48);
    seq.run(tnr, a, 64, 48);

    // A new size without isFirst: primed as a first frame, and the next frame
    // restarts the recursion although its record says is_first_frame 0.
    Frame outC;
    const std::string log = captureStdout([&] { outC = seq.run(tnr, c, 48, 64); });
    EXPECT_EQ(outC, c);
    EXPECT_NE(log.find("the sequence restarts"), std::string::npos);
    ASSERT_EQ(seq.bc.is_first_frame, 0);
    const Frame outD = seq.run(tnr, d, 48, 64);
    EXPECT_EQ(tnr.blendControlStage().record().is_first_frame, 0) << "the caller's record is given back";

    Sequence fresh; // the same two frames as a sequence of their own
    EXPECT_EQ(fresh.run(tnr, c, 48, 64), c);
    EXPECT_EQ(fresh.run(tnr, d, 48, 64), outD);

    // A null frame at a new size allocates; the next frame still has no reference of that size.
    Frame unused(frameBytes(64, 64));
    captureStdout([&] { tnr.run(64, 64, 64, nullptr, unused.data(), nullptr, nullptr, nullptr, nullptr, true); });
    const Frame e = randomFrame(64, 64, rng);
    Frame outE(e.size(), 0);
    tnr.run(64, 64, 64, const_cast<unsigned char*>(e.data()), outE.data(), nullptr, nullptr, nullptr, nullptr, false);
    EXPECT_EQ(outE, e);
}

TEST(TnrPipeline, StaticSequencesStayOrGetCleaner) {
    const int w = 128;
    const int h = 96;
    const Frame clean = sceneFrame(w, h);
    {
        TNR tnr;
        Sequence seq;
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(seq.run(tnr, clean, w, h), clean) << "frame " << i;
        }
    }
    std::mt19937 rng(16);
    TNR tnr;
    Sequence seq;
    double first = 0.0;
    double last = 0.0;
    for (int i = 0; i < 8; ++i) {
        const Frame out = seq.run(tnr, noisy(clean, 6.0, rng), w, h);
        (i == 0 ? first : last) = psnr(out, clean);
    }
    EXPECT_GT(last, first + 3.0) << "PSNR of the first frame " << first << " dB, of the eighth " << last << " dB";
}

/// Null blend-control records after the sequence start: blend control starts its
/// recursion once, on the first blended frame, and then keeps it running, exactly
/// as with a record that carries is_first_frame 1 on that frame and 0 after it.
TEST(TnrPipeline, NullRecordsKeepTheRecursionRunning) {
    const int w = 128;
    const int h = 96;
    const Frame clean = sceneFrame(w, h);
    std::vector<Frame> inputs;
    std::mt19937 rng(21);
    for (int i = 0; i < 6; ++i) {
        inputs.push_back(noisy(clean, 6.0, rng));
    }
    std::vector<Frame> withRecords;
    {
        TNR tnr;
        Sequence seq;
        for (const Frame& in : inputs) {
            withRecords.push_back(seq.run(tnr, in, w, h));
        }
    }
    TNR tnr;
    zel5_bc_1_0_t bc = bcRecord(1);
    zel5_blend_1_0_t blend = blendRecord();
    for (size_t i = 0; i < inputs.size(); ++i) {
        Frame out(inputs[i].size(), 0);
        // The records go in once, with the first frame; later frames pass null.
        const bool first = i == 0;
        tnr.run(w, h, w, const_cast<unsigned char*>(inputs[i].data()), out.data(), nullptr, nullptr,
                first ? &bc : nullptr, first ? &blend : nullptr, first);
        EXPECT_EQ(out, withRecords[i]) << "frame " << i;
    }
}

/// The scene moved left by dx pixels (chroma by whole U,V pairs).
Frame movedScene(int w, int h, int dx) {
    const int wide = w + 64;
    const Frame scene = sceneFrame(wide, h);
    Frame f(frameBytes(w, h));
    for (int y = 0; y < h; ++y) {
        std::copy_n(&scene[static_cast<size_t>(y) * wide + dx], w, &f[static_cast<size_t>(y) * w]);
    }
    for (int j = 0; j < h / 2; ++j) {
        std::copy_n(&scene[static_cast<size_t>(wide) * h + static_cast<size_t>(j) * wide + (dx & ~1)], w,
                    &f[static_cast<size_t>(w) * h + static_cast<size_t>(j) * w]);
    }
    return f;
}

// Where the two pipelines part. The default pipeline downscales and blends NV12
// directly (one weight per U,V pair) where the legacy one splits planes and blends
// U and V separately with the same weight at the same place; it fuses the
// blend-control kernels; these compute the same functions, so alone they change
// nothing. What does change the output: (1) global protection, which the legacy
// pipeline lacks: the default one scales the confidence by the complement of the
// motion level from the frame's mean confidence, which damps the recursion when
// much of a frame moves; (2) adaptation: the default pipeline collects statistics
// and, as run_tnr_frame drives it, adapts its coefficients after every frame when
// do_update > 0, while the legacy one runs blend control without statistics and
// keeps the record's coefficients. With both off the outputs are identical. With
// either on, these sequences differ by at most 7 in a byte and by less than 0.1
// on average in any frame; the bounds leave a little room above that.
TEST(TnrPipeline, AgreesWithTheDefaultPipelineOnTheSameFramesAndRecords) {
    struct Case {
        const char* name;
        int32_t globalProtection;
        int32_t doUpdate;
        int moveStep; ///< pixels per frame
        int maxAbs;
        double meanAbs;
    };
    const Case cases[] = {
        {"no protection, no adaptation, static", 0, 0, 0, 0, 0.0},
        {"no protection, no adaptation, moving", 0, 0, 3, 0, 0.0},
        {"coefficient adaptation, static", 0, 1, 0, 8, 0.2},
        {"global protection, moving", 1, 0, 3, 8, 0.2},
    };
    const int w = 104;
    const int h = 72;
    for (const Case& c : cases) {
        std::mt19937 rng(17);
        TNR legacy;
        TNR2 fallback(nullptr, 7);
        Sequence a;
        Sequence b;
        for (Sequence* s : {&a, &b}) {
            s->bc.do_update = c.doUpdate;
            s->bc.global_protection = c.globalProtection;
            s->bc.global_protection_lut[0] = 64;
            s->bc.global_protection_lut[1] = 128;
            s->bc.global_protection_lut[2] = 192;
            s->bc.global_protection_slopes[0] = 512;
            s->bc.global_protection_slopes[1] = 512;
        }
        int maxAbs = 0;
        double meanAbs = 0.0;
        for (int i = 0; i < 8; ++i) {
            const Frame in = noisy(movedScene(w, h, i * c.moveStep), 5.0, rng);
            const Frame outA = a.run(legacy, in, w, h);
            const Frame outB = b.run(fallback, in, w, h);
            long sum = 0;
            for (size_t k = 0; k < in.size(); ++k) {
                const int d = std::abs(outA[k] - outB[k]);
                maxAbs = std::max(maxAbs, d);
                sum += d;
            }
            meanAbs = std::max(meanAbs, static_cast<double>(sum) / static_cast<double>(in.size()));
        }
        EXPECT_LE(maxAbs, c.maxAbs) << c.name;
        EXPECT_LE(meanAbs, c.meanAbs) << c.name;
    }
}

} // namespace
} // namespace zel5::test
