// The sticky 0xffff rule of run_tnr_frame lasts for the rest of the process,
// so it has a test program of its own.

#include "ApiTestSupport.h"

#include <gtest/gtest.h>

namespace zel5::test {
namespace {

TEST(ManualFirstFrame, OnceSeenTheCallerAloneDrivesIsFirstFrame) {
    constexpr int W = 64, H = 48;
    const Nv12Frame clean = makeScene(W, H);
    Records rec;
    Nv12Frame out(W, H);
    auto run = [&](const Nv12Frame& f, int32_t marker) {
        Nv12Frame in = f;
        rec.bc.is_first_frame = marker;
        EXPECT_EQ(run_tnr_frame(W, H, W, in.data(), out.data(), nullptr, nullptr, &rec.bc, &rec.blend), 0);
    };

    const Nv12Frame f0 = addNoise(clean, 6, 1);
    run(f0, 0xffff);
    EXPECT_EQ(out, f0) << "the first frame of the process still primes the pipeline";
    EXPECT_EQ(rec.bc.is_first_frame, 0xffff);

    // The second frame: nothing is written into the record any more.
    run(addNoise(clean, 6, 2), 0);
    EXPECT_EQ(rec.bc.is_first_frame, 0);
    EXPECT_EQ(frameCount, 2u);

    // is_first_frame 1 no longer restarts the sequence: the frame is blended.
    const Nv12Frame f2 = addNoise(clean, 6, 3);
    run(f2, 1);
    EXPECT_EQ(frameCount, 3u);
    EXPECT_NE(out, f2);
    EXPECT_EQ(rec.bc.is_first_frame, 1);

    // A size change still restarts it: nothing of another size can be blended in.
    const Nv12Frame other = addNoise(makeScene(32, 32), 6, 4);
    Nv12Frame in = other;
    Nv12Frame otherOut(32, 32);
    rec.bc.is_first_frame = 0;
    run_tnr_frame(32, 32, 32, in.data(), otherOut.data(), nullptr, nullptr, &rec.bc, &rec.blend);
    EXPECT_EQ(otherOut, other);
    EXPECT_EQ(frameCount, 1u);
    run_tnr_frame(32, 32, 32, in.data(), otherOut.data(), nullptr, nullptr, &rec.bc, &rec.blend);
    EXPECT_EQ(rec.bc.is_first_frame, 0) << "no write-back in manual mode";
}

} // namespace
} // namespace zel5::test
