// Format conversion: thread spaces, NV12 -> planes -> NV12 byte for byte
// against the conversion references, and refusals.

#include "NV12Frame.h"
#include "StageDevice.h"
#include "src/pipelines/legacy/Convert.h"
#include "kernels/utility/UtilityRef.h"
#include "tests/kernels/common/KernelCheck.h"

#include <gtest/gtest.h>

#include <cstring>

namespace zel5::test {
namespace {

using kernels::RefPlane;

// The Y, U and V planes that hold a frame between the two directions of Convert: output of the
// split, input of the join. Chroma is half the luma size each way by integer division, so only
// even sizes lose nothing; 46 x 14 gives 23 x 7.
struct PlanarFrame {
    PlanarFrame(int w, int h) : y(w, h, true), u(w / 2, h / 2, true), v(w / 2, h / 2, true) {}
    Buffer<unsigned char> y, u, v;
};

using ConvertTest = StageTest;

TEST_F(ConvertTest, ThreadSpaceCoversTheFrame) {
    struct Case {
        int w, h, threadsW, threadsH;
    };
    // A thread covers 16 x 6 luma pixels, rounded up: 1920 / 16 = 120 and 1080 / 6 = 180, while
    // the two extra rows of 1082 need a 181st row of threads.
    for (const Case& c : {Case{1920, 1080, 120, 180}, Case{1920, 1082, 120, 181}}) {
        SCOPED_TRACE(c.h);
        Convert convert;
        convert.setParams(c.w, c.h);
        NV12Frame frame(c.w, c.h);
        PlanarFrame planes(c.w, c.h);
        EXPECT_EQ(convert.realize(frame.surface, planes.y, planes.u, planes.v, true), 0);
        EXPECT_EQ(convert.realize(planes.y, planes.u, planes.v, frame.surface, true), 0);
        for (SpyId k : {SPY_CONVERT_INPUT, SPY_CONVERT_OUTPUT}) {
            EXPECT_EQ(spies[k].spaceWidth(), c.threadsW);
            EXPECT_EQ(spies[k].spaceHeight(), c.threadsH);
            spies[k].clear();
        }
    }
}

TEST_F(ConvertTest, RoundTripIsByteExact) {
    // 46 x 14 leaves a partial block on both axes (3 x 3 threads), 18 x 12 only in width (2 x 2
    // threads), and 2 x 2 has a single sample per chroma plane.
    for (const auto& [w, h] : {std::pair{46, 14}, std::pair{18, 12}, std::pair{2, 2}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        Convert convert;
        convert.setParams(w, h);
        NV12Frame source(w, h);
        source.fillRandom(static_cast<uint32_t>(w * 1000 + h));
        PlanarFrame planes(w, h);
        EXPECT_EQ(convert.realize(source.surface, planes.y, planes.u, planes.v, true), 0);

        RefPlane<uint8_t> y(w, h), u(w / 2, h / 2), v(w / 2, h / 2);
        // The planes are checked before they are joined, because an error shared by both
        // directions, such as swapped U and V, would cancel out in the round trip.
        kernels::convertInputRef(source.ref(), y, u, v, (w + 15) / 16, (h + 5) / 6);
        EXPECT_EQ(firstDifference(y, planeOf(planes.y)), "");
        EXPECT_EQ(firstDifference(u, planeOf(planes.u)), "");
        EXPECT_EQ(firstDifference(v, planeOf(planes.v)), "");

        NV12Frame joined(w, h);
        EXPECT_EQ(convert.realize(planes.y, planes.u, planes.v, joined.surface, true), 0);
        EXPECT_EQ(std::memcmp(joined.memory, source.memory, source.bytes), 0);
        EXPECT_EQ(convert.getInCount(), 1u);
        EXPECT_EQ(convert.getOutCount(), 1u);
    }
}

TEST_F(ConvertTest, RefusesWithoutSurfaceOrSize) {
    NV12Frame frame(32, 12);
    PlanarFrame planes(32, 12);
    CmSurface2DUP* none = nullptr;
    struct Case {
        const char* name;
        int w, h;
        bool nullSurface;
    };
    for (const Case& c :
         {Case{"no setParams", 0, 0, false}, Case{"zero width", 0, 12, false}, Case{"null surface", 32, 12, true}}) {
        SCOPED_TRACE(c.name);
        Convert convert;
        // Zero height stands for a Convert that was given no size; the zero-width case has height
        // 12 and so does go through setParams.
        if (c.h != 0)
            convert.setParams(c.w, c.h);
        // The reference needs an lvalue on both branches, hence the named null pointer.
        CmSurface2DUP*& surface = c.nullSurface ? none : frame.surface;
        const int before = submissions();
        int in = 0, out = 0;
        const std::string log = captureStdout([&] {
            in = convert.realize(surface, planes.y, planes.u, planes.v, true);
            out = convert.realize(planes.y, planes.u, planes.v, surface, true);
        });
        EXPECT_NE(in, 0);
        EXPECT_NE(out, 0);
        EXPECT_EQ(submissions(), before);
        // Each direction logs its own refusal, hence two.
        EXPECT_EQ(countOf(log, "Convert: conversion skipped"), 2);
        EXPECT_EQ(convert.getInCount(), 0u);
    }
}

} // namespace
} // namespace zel5::test
