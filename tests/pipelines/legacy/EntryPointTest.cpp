// run_tnr_frame with OLD set in the environment: every frame goes through the
// legacy pipeline, under the entry point's first-frame rules.

#include "LegacyTestSupport.h"

#include "src/api/GlobalCounters.h"
#include "src/pipelines/legacy/TNR.h"
#include "src/pipelines/default/TNR2.h"
#include "zel5/zel5_tnr.h"

#include <gtest/gtest.h>

#include <random>

namespace zel5::test {
namespace {

TEST(LegacyEntryPoint, OldRoutesFramesThroughTheLegacyPipeline) {
    ASSERT_NE(std::getenv("OLD"), nullptr);
    std::mt19937 rng(21);
    const int w = 64;
    const int h = 32;
    const Frame clean = sceneFrame(w, h);
    zel5_bc_1_0_t bc = bcRecord(0);
    zel5_blend_1_0_t blend = blendRecord();
    TNR* legacy = TNR::getInstance();

    const Frame first = noisy(clean, 4, rng);
    Frame out(first.size(), 0);
    EXPECT_EQ(
        run_tnr_frame(w, h, w, const_cast<unsigned char*>(first.data()), out.data(), nullptr, nullptr, &bc, &blend), 0);
    EXPECT_EQ(out, first);
    EXPECT_EQ(legacy->frameWidth(), w);
    EXPECT_FALSE(TNR2::hasInstance());

    // The second frame is blended by the legacy stages and starts their recursion.
    const Frame second = noisy(clean, 4, rng);
    run_tnr_frame(w, h, w, const_cast<unsigned char*>(second.data()), out.data(), nullptr, nullptr, &bc, &blend);
    EXPECT_EQ(bc.is_first_frame, 1);
    EXPECT_EQ(legacy->blendStage().realizations(), 1);
    EXPECT_EQ(legacy->blendControlStage().firstFrameValue(), 1);
    EXPECT_EQ(frameCount, 2u);

    // A refused frame changes neither the counter nor the caller's output.
    Frame untouched(frameBytes(w, h), 0x5a);
    captureStdout([&] {
        run_tnr_frame(w - 1, h, w, const_cast<unsigned char*>(second.data()), untouched.data(), nullptr, nullptr, &bc,
                      &blend);
    });
    EXPECT_EQ(frameCount, 2u);
    EXPECT_TRUE(std::all_of(untouched.begin(), untouched.end(), [](unsigned char b) { return b == 0x5a; }));
    EXPECT_FALSE(TNR2::hasInstance());
}

} // namespace
} // namespace zel5::test
