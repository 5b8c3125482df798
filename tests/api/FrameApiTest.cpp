// The exported frame entry points end to end on synthetic NV12 sequences:
// first-frame rules, denoising, both calling styles, the slot registry,
// refusal of bad input and restarts on size changes.

#include "ApiTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zel5::test {
namespace {

constexpr int W = 128;
constexpr int H = 96;

class FrameApi : public ::testing::Test {
protected:
    void SetUp() override { resetLibrary(); }
    void TearDown() override { resetLibrary(); }

    Nv12Frame clean = makeScene(W, H);
    Records rec;
};

TEST_F(FrameApi, FirstFrameRulesOnTheHostMemoryCounter) {
    const Nv12Frame f0 = addNoise(clean, 6, 1);
    const Nv12Frame f1 = addNoise(clean, 6, 2);
    Nv12Frame out(W, H);

    // First call: a first frame comes back unchanged and the record is left alone.
    Nv12Frame in = f0;
    rec.bc.is_first_frame = 0;
    run_tnr_frame(W, H, W, in.data(), out.data(), nullptr, nullptr, &rec.bc, &rec.blend);
    EXPECT_EQ(out, f0);
    EXPECT_EQ(rec.bc.is_first_frame, 0);
    EXPECT_EQ(frameCount, 1u);

    // Second call: blended, and blend control is told that its recursion starts.
    in = f1;
    run_tnr_frame(W, H, W, in.data(), out.data(), nullptr, nullptr, &rec.bc, &rec.blend);
    EXPECT_EQ(rec.bc.is_first_frame, 1);
    EXPECT_NE(out, f1);
    EXPECT_EQ(frameCount, 2u);

    // Third call (the caller cleared the marker): the record stays as it is.
    rec.bc.is_first_frame = 0;
    in = addNoise(clean, 6, 3);
    run_tnr_frame(W, H, W, in.data(), out.data(), nullptr, nullptr, &rec.bc, &rec.blend);
    EXPECT_EQ(rec.bc.is_first_frame, 0);
    EXPECT_EQ(frameCount, 3u);

    // is_first_frame 1 in mid-sequence restarts it: the frame comes back unchanged.
    const Nv12Frame f3 = addNoise(clean, 6, 4);
    in = f3;
    rec.bc.is_first_frame = 1;
    run_tnr_frame(W, H, W, in.data(), out.data(), nullptr, nullptr, &rec.bc, &rec.blend);
    EXPECT_EQ(out, f3);
    EXPECT_EQ(frameCount, 1u);
}

TEST_F(FrameApi, NullRecordsStillRunFrames) {
    const Nv12Frame f0 = addNoise(clean, 6, 1);
    const Nv12Frame f1 = addNoise(clean, 6, 2);
    Nv12Frame in = f0;
    Nv12Frame out(W, H);
    run_tnr_frame(W, H, W, in.data(), out.data(), nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(out, f0);
    in = f1;
    run_tnr_frame(W, H, W, in.data(), out.data(), nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(frameCount, 2u);
    EXPECT_GT(lumaPsnr(out, clean), lumaPsnr(f1, clean) + 1.0) << "the stages' defaults blend as well";
}

/// Null records every frame behave like records holding the stages' defaults
/// passed every frame: the recursion starts once per sequence and then runs
/// (a stale is_first_frame in the stage's copy must not restart it each frame).
TEST_F(FrameApi, NullRecordsEveryFrameMatchTheDefaultsPassedEveryFrame) {
    zel5_bc_1_0_t bc{};
    bc.is_first_frame = 0;
    bc.coeffs[0] = 770;
    bc.coeffs[1] = 451;
    bc.coeffs[2] = 374;
    bc.tune_sensitivity = 67;
    zel5_blend_1_0_t blend{};
    blend.max_recursive_similarity = 10;
    std::vector<Nv12Frame> withRecords;
    for (int k = 0; k < 6; ++k) {
        Nv12Frame in = addNoise(clean, 6, 40 + k);
        Nv12Frame out(W, H);
        bc.is_first_frame = 0;
        run_tnr_frame(W, H, W, in.data(), out.data(), nullptr, nullptr, &bc, &blend);
        withRecords.push_back(out);
    }
    resetLibrary();
    double lastGain = 0;
    for (int k = 0; k < 6; ++k) {
        const Nv12Frame noisy = addNoise(clean, 6, 40 + k);
        Nv12Frame in = noisy;
        Nv12Frame out(W, H);
        run_tnr_frame(W, H, W, in.data(), out.data(), nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(out, withRecords[k]) << "frame " << k;
        lastGain = lumaPsnr(out, clean) - lumaPsnr(noisy, clean);
    }
    EXPECT_GT(lastGain, 4.0) << "the recursion keeps running with null records";
}

TEST_F(FrameApi, NoiselessStaticSequenceStaysExactlyUnchanged) {
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(runHost(clean, rec), clean) << "frame " << k;
    }
}

TEST_F(FrameApi, NoisyStaticSequenceGetsCloserToTheCleanFrames) {
    // Measured: the gain grows from about 2.7 dB on the second frame to about
    // 7.4 dB on the eighth (a running average over the frames so far).
    std::vector<double> gain;
    for (int k = 0; k < 8; ++k) {
        const Nv12Frame noisy = addNoise(clean, 6, 10 + k);
        const Nv12Frame out = runHost(noisy, rec);
        gain.push_back(lumaPsnr(out, clean) - lumaPsnr(noisy, clean));
    }
    EXPECT_DOUBLE_EQ(gain[0], 0.0);
    EXPECT_GT(gain[1], 1.5);
    EXPECT_GT(gain[7], 5.5);
    EXPECT_GT(gain[7], gain[1] + 2.5);
}

TEST_F(FrameApi, MovingObjectLeavesNoTrail) {
    // A bright square moves right by its own size every frame over a noisy
    // background; the area it has just left must show the background.
    constexpr int side = 16;
    constexpr int top = 40;
    constexpr double sigma = 6;
    for (int k = 0; k < 7; ++k) {
        Nv12Frame scene = clean;
        paintSquare(scene, 8 + side * k, top, side, 230);
        const Nv12Frame noisy = addNoise(scene, sigma, 100 + k);
        const Nv12Frame out = runHost(noisy, rec);
        if (k == 0)
            continue;
        const int left = 8 + side * (k - 1);
        // The noise alone gives a mean absolute error of about 0.8 sigma; a trail
        // of the square (some 130 levels brighter) would give tens.
        EXPECT_LT(meanAbsLuma(out, clean, left, top, side, side), 1.1 * sigma) << "frame " << k;
        EXPECT_LT(meanAbsLuma(out, scene, left + side, top, side, side), 1.1 * sigma) << "frame " << k;
    }
}

TEST_F(FrameApi, HostMemoryAndSurfaceStylesGiveIdenticalOutput) {
    // Both pipelines run interleaved, so they also show that two live
    // pipelines keep their stages' tasks apart.
    SlotFrames slot(W, H);
    Records surfaceRec;
    for (int k = 0; k < 6; ++k) {
        const Nv12Frame noisy = addNoise(clean, 7, 200 + k);
        const Nv12Frame host = runHost(noisy, rec);
        const Nv12Frame surface = slot.run(noisy, surfaceRec, 0);
        ASSERT_EQ(host, surface) << "frame " << k;
    }
}

TEST_F(FrameApi, LivePipelinesKeepIndependentState) {
    // Three sequences: one per slot and one through the host-memory pipeline,
    // interleaved frame by frame. Each must come out as when it runs alone.
    constexpr int frames = 5;
    const Nv12Frame cleanB = makeScene(96, 64);
    const Nv12Frame cleanC = makeScene(64, 48);
    std::vector<Nv12Frame> seqA, seqB, seqC, expectA, expectB, expectC;
    for (int k = 0; k < frames; ++k) {
        seqA.push_back(addNoise(clean, 6, 300 + k));
        seqB.push_back(addNoise(cleanB, 9, 400 + k));
        seqC.push_back(addNoise(cleanC, 4, 500 + k));
    }
    for (auto [seq, expect] : {std::pair{&seqA, &expectA}, std::pair{&seqB, &expectB}, std::pair{&seqC, &expectC}}) {
        Records alone;
        for (const auto& f : *seq)
            expect->push_back(runHost(f, alone));
        resetLibrary();
    }

    SlotFrames slot0(W, H);
    SlotFrames slot1(96, 64);
    Records rec0, rec1, recC;
    for (int k = 0; k < frames; ++k) {
        EXPECT_EQ(slot0.run(seqA[k], rec0, 0), expectA[k]) << "slot 0, frame " << k;
        EXPECT_EQ(runHost(seqC[k], recC), expectC[k]) << "host memory, frame " << k;
        EXPECT_EQ(slot1.run(seqB[k], rec1, 1), expectB[k]) << "slot 1, frame " << k;
    }
    EXPECT_EQ(frameSequence[0], uint64_t(frames));
    EXPECT_EQ(frameSequence[1], uint64_t(frames));
    EXPECT_EQ(frameCount, uint64_t(frames));
    EXPECT_NE(getTnrInstance(0), getTnrInstance(1));

    // A restart of slot 0 now that the others have copied first frames too:
    // its copy must take its own input.
    slot0.in.load(seqA[2]);
    rec0.bc.is_first_frame = 1;
    run_zel5us_frame(W, H, W, slot0.in.surface, slot0.out.surface, nullptr, nullptr, &rec0.bc, &rec0.blend, true, 0);
    EXPECT_EQ(slot0.out.frame(), seqA[2]);
}

TEST_F(FrameApi, InvalidSlotIndexIsRejected) {
    SurfaceFrame in(W, H), out(W, H);
    const uint64_t before[2] = {frameSequence[0], frameSequence[1]};
    for (int index : {-1, 2}) {
        EXPECT_EQ(run_zel5us_frame(W, H, W, in.surface, out.surface, nullptr, nullptr, nullptr, nullptr, false, index),
                  -1);
        EXPECT_EQ(zel5usParamUpdate(1, true, index), -1);
        EXPECT_EQ(getTnrInstance(index), nullptr);
    }
    EXPECT_EQ(frameSequence[0], before[0]);
    EXPECT_EQ(frameSequence[1], before[1]);
    EXPECT_EQ(zel5usParamUpdate(1, true, 1), 0);
}

TEST_F(FrameApi, FramesRunAgainAfterDestroy) {
    std::vector<Nv12Frame> seq;
    for (int k = 0; k < 4; ++k)
        seq.push_back(addNoise(clean, 6, 500 + k));
    std::vector<Nv12Frame> first;
    for (const auto& f : seq)
        first.push_back(runHost(f, rec));
    EXPECT_EQ(destroy_tnr_inst(), 0);
    EXPECT_EQ(destroy_tnr_inst(), -1) << "nothing left to destroy";

    // No is_first_frame and a counter still at 4: the new pipeline starts a
    // sequence anyway and then behaves like the first one.
    EXPECT_EQ(frameCount, 4u);
    Records again;
    for (size_t k = 0; k < seq.size(); ++k)
        EXPECT_EQ(runHost(seq[k], again), first[k]) << "frame " << k;

    // The slots come back too, with sequences of their own.
    SlotFrames slot(W, H);
    Records slotRec;
    EXPECT_EQ(slot.run(seq[0], slotRec, 1), seq[0]);
    EXPECT_EQ(slot.run(seq[1], slotRec, 1), first[1]);
}

TEST_F(FrameApi, HostMemoryFramesThatCannotBeProcessedAreRefused) {
    // Each refused call returns 0, leaves the output and the counter alone.
    struct Case {
        const char* what;
        int width, height, stride;
        bool nullIn, nullOut;
    };
    const Case cases[] = {
        {"null input", W, H, W, true, false},
        {"null output", W, H, W, false, true},
        {"zero width", 0, H, W, false, false},
        {"negative height", W, -2, W, false, false},
        {"odd width", W - 1, H, W, false, false},
        {"odd height", W, H - 1, W, false, false},
        {"byte count past 32 bits", 60000, 60000, 60000, false, false},
        {"beyond the device's surface limit", 20000, 64, 20000, false, false},
        {"stride below the width", W, H, W - 2, false, false},
    };
    // The memory holds one W x H frame: the larger cases must be refused before
    // anything reads or writes it.
    std::vector<uint8_t> in(size_t(W) * H * 3 / 2, 77);
    std::vector<uint8_t> out(size_t(W) * H * 3 / 2, 0x5A);
    runHost(clean, rec);
    const uint64_t count = frameCount;
    for (const Case& c : cases) {
        EXPECT_EQ(run_tnr_frame(c.width, c.height, c.stride, c.nullIn ? nullptr : in.data(),
                                c.nullOut ? nullptr : out.data(), nullptr, nullptr, &rec.bc, &rec.blend),
                  0)
            << c.what;
        EXPECT_EQ(frameCount, count) << c.what;
        EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 0x5A)) << c.what;
    }
    // The sequence goes on where it was.
    const Nv12Frame noisy = addNoise(clean, 6, 7);
    EXPECT_NE(runHost(noisy, rec), noisy);
    EXPECT_EQ(frameCount, count + 1);
}

TEST_F(FrameApi, SurfaceFramesThatCannotBeProcessedAreRefused) {
    SlotFrames good(W, H);
    Records slotRec;
    good.run(clean, slotRec, 0);
    const uint64_t count = frameSequence[0];

    SurfaceFrame smaller(W / 2, H / 2);
    SurfaceFrame larger(W * 2, H);
    SurfaceFrame planar(W, H, VA_CM_FMT_A8);
    CmSurface2DUP* none = nullptr;
    // Never created: must be refused without being touched.
    CmSurface2DUP* unknown = reinterpret_cast<CmSurface2DUP*>(good.out.mem.data());
    struct Case {
        const char* what;
        CmSurface2DUP** in;
        CmSurface2DUP** out;
        int width, height;
    };
    const Case cases[] = {
        {"null input", &none, &good.out.surface, W, H},
        {"null output", &good.in.surface, &none, W, H},
        {"input smaller than the frame", &smaller.surface, &good.out.surface, W, H},
        {"output larger than the frame", &good.in.surface, &larger.surface, W, H},
        {"output not NV12", &good.in.surface, &planar.surface, W, H},
        {"surface not made by the library", &good.in.surface, &unknown, W, H},
        {"odd frame size", &good.in.surface, &good.out.surface, W - 1, H},
        {"zero frame size", &good.in.surface, &good.out.surface, 0, 0},
    };
    const std::vector<uint8_t> sentinel(size_t(W) * H * 3 / 2, 0x5A);
    for (const Case& c : cases) {
        std::memset(good.out.mem.data(), 0x5A, sentinel.size());
        EXPECT_EQ(run_zel5us_frame(c.width, c.height, W, *c.in, *c.out, nullptr, nullptr, &slotRec.bc, &slotRec.blend,
                                   true, 0),
                  0)
            << c.what;
        EXPECT_EQ(frameSequence[0], count) << c.what;
        EXPECT_EQ(good.out.frame().px, sentinel) << c.what;
    }
    // The sequence goes on: this is its second frame.
    const Nv12Frame noisy = addNoise(clean, 6, 8);
    EXPECT_NE(good.run(noisy, slotRec, 0), noisy);
    EXPECT_EQ(frameSequence[0], count + 1);
}

TEST_F(FrameApi, StrideLargerThanTheWidthIsHonoured) {
    constexpr int stride = W + 40;
    std::vector<Nv12Frame> seq;
    for (int k = 0; k < 3; ++k)
        seq.push_back(addNoise(clean, 6, 600 + k));
    std::vector<Nv12Frame> packed;
    for (const auto& f : seq)
        packed.push_back(runHost(f, rec));
    resetLibrary();

    const size_t rows = size_t(H) * 3 / 2;
    Records strided;
    for (size_t k = 0; k < seq.size(); ++k) {
        std::vector<uint8_t> in(stride * rows, 0xEE); // padding the pipeline must not read into the frame
        std::vector<uint8_t> out(stride * rows, 0x5A);
        for (size_t r = 0; r < rows; ++r)
            std::memcpy(in.data() + r * stride, seq[k].data() + r * W, W);
        strided.bc.is_first_frame = 0;
        run_tnr_frame(W, H, stride, in.data(), out.data(), nullptr, nullptr, &strided.bc, &strided.blend);
        for (size_t r = 0; r < rows; ++r) {
            ASSERT_EQ(std::memcmp(out.data() + r * stride, packed[k].data() + r * W, W), 0)
                << "frame " << k << ", row " << r;
            ASSERT_EQ(std::vector<uint8_t>(out.begin() + r * stride + W, out.begin() + (r + 1) * stride),
                      std::vector<uint8_t>(stride - W, 0x5A))
                << "padding of row " << r << " written";
        }
    }
}

TEST_F(FrameApi, SizeChangeRestartsTheHostMemorySequence) {
    runHost(addNoise(clean, 6, 1), rec);
    runHost(addNoise(clean, 6, 2), rec);
    EXPECT_EQ(frameCount, 2u);

    // A new size without is_first_frame: processed as a first frame.
    const Nv12Frame smallClean = makeScene(96, 64);
    const Nv12Frame s0 = addNoise(smallClean, 6, 3);
    EXPECT_EQ(runHost(s0, rec), s0);
    EXPECT_EQ(frameCount, 1u);

    // Its next frame is the sequence's second: the marker is written back.
    Nv12Frame in = addNoise(smallClean, 6, 4);
    Nv12Frame out(96, 64);
    rec.bc.is_first_frame = 0;
    run_tnr_frame(96, 64, 96, in.data(), out.data(), nullptr, nullptr, &rec.bc, &rec.blend);
    EXPECT_EQ(rec.bc.is_first_frame, 1);
    EXPECT_GT(lumaPsnr(out, smallClean), lumaPsnr(in, smallClean));
}

TEST_F(FrameApi, SizeChangeRestartsTheSlotSequence) {
    {
        SlotFrames big(W, H);
        big.run(addNoise(clean, 6, 1), rec, 1);
        big.run(addNoise(clean, 6, 2), rec, 1);
    }
    EXPECT_EQ(frameSequence[1], 2u);
    const Nv12Frame smallClean = makeScene(96, 64);
    SlotFrames small(96, 64);
    const Nv12Frame s0 = addNoise(smallClean, 6, 3);
    EXPECT_EQ(small.run(s0, rec, 1, false), s0);
    EXPECT_EQ(frameSequence[1], 1u);

    small.in.load(addNoise(smallClean, 6, 4));
    rec.bc.is_first_frame = 0;
    run_zel5us_frame(96, 64, 96, small.in.surface, small.out.surface, nullptr, nullptr, &rec.bc, &rec.blend, false, 1);
    EXPECT_EQ(rec.bc.is_first_frame, 1);
    EXPECT_EQ(frameSequence[1], 2u);
}

} // namespace
} // namespace zel5::test
