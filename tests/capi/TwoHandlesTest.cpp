// Two handles on two threads give what each gives when run alone.
#include "CApiSupport.h"

#include <gtest/gtest.h>

#include <thread>

namespace zel5::capi::test {
namespace {

// Inputs of one run: two settings, the frame size and the seed of its first noisy frame. Frame f
// uses seed + f, so the runs below draw on seeds 1 to 8 and 100 to 107.
struct Sequence {
    const char* preset;
    const char* sensitivity;
    int width, height;
    unsigned seed;
};

// Makes a handle of its own, so two calls share none, and returns 16 frames: for each of eight
// inputs the full-size result, then the half-size one (81 x 47 gives 40 x 23).
std::vector<Frame> denoise(const Sequence& run) {
    Handle d = makeHandle();
    EXPECT_EQ(zel5_denoiser_set(d.get(), "preset", run.preset), ZEL5_OK);
    EXPECT_EQ(zel5_denoiser_set(d.get(), "bc.tune_sensitivity", run.sensitivity), ZEL5_OK);
    std::vector<Frame> out;
    for (unsigned f = 0; f < 8; ++f) {
        Frame in = noisyFrame(run.width, run.height, run.seed + f);
        Frame result(run.width, run.height);
        Frame scaled(run.width / 2, run.height / 2);
        zel5_frame i = in.view();
        zel5_frame o = result.view();
        zel5_frame s = scaled.view();
        EXPECT_EQ(zel5_denoiser_process_scaled(d.get(), &i, &o, &s), ZEL5_OK);
        out.push_back(std::move(result));
        out.push_back(std::move(scaled));
    }
    return out;
}

TEST(CApiConcurrency, TwoHandlesOnTwoThreadsEqualTheirSequentialRuns) {
    const Sequence runs[2] = {{"recommended", "29", 96, 64, 1}, {"stage-defaults", "80", 81, 47, 100}};
    // The reference runs finish before either thread starts.
    const std::vector<Frame> alone[2] = {denoise(runs[0]), denoise(runs[1])};
    std::vector<Frame> together[2];
    // Each thread writes its own element of together, which is read after both joins.
    std::thread a([&] { together[0] = denoise(runs[0]); });
    std::thread b([&] { together[1] = denoise(runs[1]); });
    a.join();
    b.join();
    for (int r = 0; r < 2; ++r) {
        // Stops the test on a mismatch, since the loop indexes both vectors by one size.
        ASSERT_EQ(together[r].size(), alone[r].size());
        for (size_t f = 0; f < alone[r].size(); ++f)
            EXPECT_TRUE(together[r][f] == alone[r][f]) << "run " << r << ", output " << f;
    }
}

} // namespace
} // namespace zel5::capi::test
