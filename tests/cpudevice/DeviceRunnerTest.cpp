// The shared device runner passes every argument kind by position and reads
// back surfaces, user-memory surfaces and buffers in their packed layout; and
// the worker count of a device follows options, then the environment.

#include "cpudevice/CoreBudget.h"
#include "tests/common/TestKernels.h"
#include "tests/common/DeviceRunner.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <thread>

namespace zel5::cpu::test {
namespace {

using namespace zel5::test;

TEST(DeviceRunner, PassesEveryArgumentKindAndReadsBackPackedPlanes) {
    DeviceRunner r(testOptions(2), testContainer());
    // 6 x 4 in NV12 is 24 luma bytes and then 12 chroma bytes, 36 in all.
    std::vector<uint8_t> frame(6 * 4 * 3 / 2);
    // Counting from 1 makes the first byte differ from zeroed storage, which the viewFirstByte
    // check below relies on.
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<uint8_t>(i + 1);
    const int nv12 = r.addSurfaceUP(6, 4, CM_SURFACE_FORMAT_NV12, frame);
    // A packed row here is 7 x 2 = 14 bytes; any padding the surface keeps after it must not
    // appear in what read() returns.
    const int r16 = r.addSurface(7, 3, CM_SURFACE_FORMAT_R16_UINT, {});
    const int r32 = r.addSurfaceUP(9, 2, CM_SURFACE_FORMAT_R32F, {});
    const int view = r.addSamplerSurface(nv12);
    const int sampler = r.addSampler();
    const int out = r.addBuffer(std::vector<uint8_t>(sizeof(ArgsSeen)));
    ASSERT_EQ(r.status(), CM_SUCCESS);
    EXPECT_EQ(r.read(nv12), frame) << "user-memory surface read back packed";
    EXPECT_EQ(r.read(r16), std::vector<uint8_t>(7 * 3 * 2, 0));

    I32x16 arr{};
    for (int i = 0; i < 16; ++i)
        arr.v[i] = 100 - i;
    const RunArg args[] = {
        Surf{out}, I32{-3}, U32{7u}, F32{1.5f}, arr, SamplerArg{sampler}, Surf3{nv12, r16, r32}, SamplerSurf{view}};
    ASSERT_EQ(r.run("t_args", args, 1, 1), CM_SUCCESS);
    ArgsSeen seen{};
    const std::vector<uint8_t> bytes = r.read(out);
    ASSERT_EQ(bytes.size(), sizeof seen);
    std::memcpy(&seen, bytes.data(), sizeof seen);
    EXPECT_EQ(seen.i, -3);
    EXPECT_EQ(seen.u, 7u);
    EXPECT_EQ(seen.f, 1.5f);
    EXPECT_EQ(seen.arr[15], 85);
    // Linear for both filters, then clamp for the three address directions.
    const int32_t bilinearClamp[5] = {2, 2, 3, 3, 3};
    EXPECT_EQ(std::memcmp(seen.sampler, bilinearClamp, sizeof bilinearClamp), 0);
    // Entry 1 is r16, 7 pixels wide, and entry 2 is r32, so these two checks also fix the order
    // inside the array.
    EXPECT_EQ(seen.three[1][0], 7);
    EXPECT_EQ(seen.three[2][2], CM_SURFACE_FORMAT_R32F);
    EXPECT_EQ(seen.viewFirstByte, 1);

    // The handle is valid but belongs to a buffer, so the kind has to be checked and not just the
    // number.
    const RunArg wrongKind[] = {SamplerArg{out}};
    EXPECT_NE(r.run("t_stamp", wrongKind, 1, 1), CM_SUCCESS) << "a buffer handle is no sampler";
    // NV12 has chroma at half size, so an odd width is refused. The failed run above does not
    // count in status(), which covers construction and the add calls.
    EXPECT_EQ(r.addSurface(5, 5, CM_SURFACE_FORMAT_NV12, {}), -1);
    EXPECT_EQ(r.status(), CM_INVALID_WIDTH) << "the first failure is kept";
}

TEST(DeviceRunner, WorkerCountComesFromOptionsThenEnvironment) {
    const char* saved = std::getenv("ZEL5_DEVICE_THREADS");
    // Copied because the setenv calls below may invalidate the pointer from getenv.
    const std::string keep = saved ? saved : "";
    const unsigned cores = availableCores();
    DeviceOptions none;
    DeviceOptions five;
    five.workers = 5;
    setenv("ZEL5_DEVICE_THREADS", "3", 1);
    EXPECT_EQ(resolveWorkers(none), 3u);
    EXPECT_EQ(resolveWorkers(five), 5u) << "options win";
    // Zero, text, trailing characters, an empty string and a number that is too large are all
    // ignored rather than clamped; the fallback itself is capped at 256.
    for (const char* bad : {"0", "abc", "3x", "", "100000"}) {
        setenv("ZEL5_DEVICE_THREADS", bad, 1);
        EXPECT_EQ(resolveWorkers(none), std::min(cores, 256u)) << "'" << bad << "' falls back to the available cores";
    }
    if (saved)
        setenv("ZEL5_DEVICE_THREADS", keep.c_str(), 1);
    else
        unsetenv("ZEL5_DEVICE_THREADS");
}

} // namespace
} // namespace zel5::cpu::test
