// What the slot entry points decide for the pipeline behind them: the
// enforced update on a sequence's second frame and the caller's updates.

#include "PipelineTestSupport.h"
#include "src/pipelines/default/TNR2.h"
#include "zel5/zel5_tnr.h"

#include <gtest/gtest.h>

namespace zel5::test {
namespace {

constexpr int W = 64;
constexpr int H = 48;

TEST(SlotEntryPoints, SecondFrameIsEnforcedAndLaterOnesWaitForTheCaller) {
    SurfaceFrameSet frames(W, H);
    zel5_bc_1_0_t bc{};
    bc.tune_sensitivity = 67;
    // The marker is stored again before each call because the entry point writes into the caller's
    // bc, so a value left by the last frame would otherwise leak into the next.
    auto run = [&](uint64_t seed, int32_t marker) {
        frames.in.load(addNoise(makeScene(W, H), 6, seed));
        bc.is_first_frame = marker;
        return run_zel5us_frame(W, H, W, frames.in.surface, frames.out.surface, nullptr, nullptr, &bc, nullptr, false,
                                1);
    };
    ASSERT_EQ(run(1, 1), 0);
    TNR2* slot = getTnrInstance(1);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(frameSequence[1], 1u);

    // The caller passes 0 here, so the 1 read back from bc can only come from the entry point's
    // enforced update.
    run(2, 0);
    EXPECT_EQ(bc.is_first_frame, 1);
    EXPECT_FALSE(slot->statisticsPending()) << "the second frame's statistics are folded in at once";

    run(3, 0);
    EXPECT_EQ(bc.is_first_frame, 0);
    EXPECT_TRUE(slot->statisticsPending()) << "later frames leave them to the caller";
    EXPECT_EQ(zel5usParamUpdate(-1, false, 1), 0);
    EXPECT_TRUE(slot->statisticsPending()) << "same key, counter 0: nothing happens";
    EXPECT_EQ(zel5usParamUpdate(42, false, 1), 0);
    EXPECT_FALSE(slot->statisticsPending()) << "a new key arms updates";
    // The count is read after the call that folded the pending statistics, so 2 is what remains
    // once the new key's first update is done.
    EXPECT_EQ(slot->adaptiveUpdatesLeft(), 2u);
}

} // namespace
} // namespace zel5::test
