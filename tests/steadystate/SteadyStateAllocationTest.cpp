// Once a frame size has run its first two frames (the first primes the
// pipeline, the second sets up the stages' tasks), later frames of that size
// make no heap allocation, in the host-memory and the surface calling styles,
// with one device thread and with several, and again after a size change.

#include "tests/common/AllocationCounter.h"
#include "tests/api/SyntheticFrames.h"
#include "zel5/zel5_tnr.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace zel5::test {
namespace {

constexpr int SETUP_FRAMES = 2;
constexpr int STEADY_FRAMES = 4;

zel5_bc_1_0_t steadyBc() {
    zel5_bc_1_0_t bc{};
    bc.enable = 1;
    bc.do_update = 1; // the adaptive updates run on the frame path too
    bc.coeffs[0] = 770;
    bc.coeffs[1] = 451;
    bc.coeffs[2] = 374;
    bc.tune_sensitivity = 67;
    return bc;
}

/// Allocations made by the steady frames of one size in the host-memory style.
uint64_t hostStyleSteadyAllocations(int w, int h) {
    const Nv12Frame clean = makeScene(w, h);
    const std::vector<Nv12Frame> inputs{addNoise(clean, 6, 1), addNoise(clean, 6, 2)};
    Nv12Frame out(w, h);
    zel5_bc_1_0_t bc = steadyBc();
    zel5_blend_1_0_t blend{};
    blend.max_recursive_similarity = 10;
    uint64_t before = 0;
    for (int k = 0; k < SETUP_FRAMES + STEADY_FRAMES; ++k) {
        if (k == SETUP_FRAMES)
            before = bench::allocationCount();
        bc.is_first_frame = 0;
        // No assertion inside the counted frames: a failure report allocates.
        run_tnr_frame(w, h, w, const_cast<uint8_t*>(inputs[k % 2].data()), out.data(), nullptr, nullptr, &bc, &blend);
    }
    return bench::allocationCount() - before;
}

/// Allocations made by the steady frames of one size in the surface style.
uint64_t surfaceStyleSteadyAllocations(int w, int h) {
    const Nv12Frame clean = makeScene(w, h);
    const size_t bytes = clean.bytes();
    std::vector<PageMemory> in;
    CmSurface2DUP* inSurface[2] = {};
    for (int k = 0; k < 2; ++k) {
        in.emplace_back(bytes);
        in[k].load(addNoise(clean, 6, 10 + k));
        EXPECT_EQ(createCmSurface2DUP(w, h, VA_CM_FMT_NV12, in[k].data(), inSurface[k]), 0);
    }
    PageMemory outMem(bytes);
    CmSurface2DUP* outSurface = nullptr;
    EXPECT_EQ(createCmSurface2DUP(w, h, VA_CM_FMT_NV12, outMem.data(), outSurface), 0);
    zel5_bc_1_0_t bc = steadyBc();
    zel5_blend_1_0_t blend{};
    blend.max_recursive_similarity = 10;
    uint64_t before = 0;
    for (int k = 0; k < SETUP_FRAMES + STEADY_FRAMES; ++k) {
        if (k == SETUP_FRAMES)
            before = bench::allocationCount();
        bc.is_first_frame = 0;
        run_zel5us_frame(w, h, w, inSurface[k % 2], outSurface, nullptr, nullptr, &bc, &blend, true, 0);
    }
    const uint64_t steady = bench::allocationCount() - before;
    for (CmSurface2DUP*& s : inSurface)
        destroyCMSurface2DUP(s);
    destroyCMSurface2DUP(outSurface);
    return steady;
}

class SteadyStateAllocation : public ::testing::TestWithParam<const char*> {
protected:
    // The device reads its thread count when the runtime starts; the instance
    // goes at the end of each test so that the next one starts it again.
    void SetUp() override { setenv("ZEL5_DEVICE_THREADS", GetParam(), 1); }
    void TearDown() override {
        destroy_tnr_inst();
        unsetenv("ZEL5_DEVICE_THREADS");
    }
};

TEST_P(SteadyStateAllocation, HostStyleAfterTheSetUpFramesAndAfterASizeChange) {
    EXPECT_EQ(hostStyleSteadyAllocations(640, 360), 0u);
    EXPECT_EQ(hostStyleSteadyAllocations(1282, 722), 0u) << "after the size change";
}

TEST_P(SteadyStateAllocation, SurfaceStyleAfterTheSetUpFramesAndAfterASizeChange) {
    EXPECT_EQ(surfaceStyleSteadyAllocations(640, 360), 0u);
    EXPECT_EQ(surfaceStyleSteadyAllocations(1282, 722), 0u) << "after the size change";
}

INSTANTIATE_TEST_SUITE_P(DeviceThreads, SteadyStateAllocation, ::testing::Values("1", "4"),
                         [](const auto& info) { return std::string("threads") + info.param; });

} // namespace
} // namespace zel5::test
