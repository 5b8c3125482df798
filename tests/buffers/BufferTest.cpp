// Typed image buffers on the CPU device: layout, host copies, fills, dumps, shared storage.

#include "src/buffers/BufYUV420.h"
#include "src/buffers/Buffer.h"
#include "ForwardingDevice.h"
#include "cpudevice/CpuDevice.h"
#include "src/runtime/CmInstance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <malloc.h>
#include <unistd.h>

namespace zel5 {
namespace {

// Runs fn with stdout captured and returns what it printed. GoogleTest allows one stdout capture
// at a time, so fn must not call this function again. An exception leaving fn would skip the call
// that ends the capture, so a test that expects a throw handles it inside fn.
std::string captureStdout(const std::function<void()>& fn) {
    testing::internal::CaptureStdout();
    fn();
    return testing::internal::GetCapturedStdout();
}

// Counts matches that do not overlap, since the search resumes behind the last hit. The needle
// must not be empty: the step would be 0 and the loop would not end.
int countOf(const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) {
        ++n;
    }
    return n;
}

// Binary mode keeps the bytes exactly as written, which the dump comparisons rely on. A file that
// cannot be opened reads as an empty string, so a missing dump shows up as a failed comparison.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// A dump name of this test process, so that parallel runs do not meet in /tmp.
std::string dumpName(const char* base) { return std::string("zel5rt_") + base + "_" + std::to_string(getpid()); }

/// The CPU device behind a double that can answer the layout query itself and
/// checks, when a user surface is destroyed, that its host memory is still there.
class WatchingDevice : public test::ForwardingDevice {
public:
    using ForwardingDevice::ForwardingDevice;

    // With fakeLayout set, the answer comes from the fields and the call does not reach the inner
    // device. A fault planned with failNextCall therefore needs fakeLayout off to hit the layout
    // query.
    INT GetSurface2DInfo(UINT width, UINT height, CM_SURFACE_FORMAT format, UINT& pitch, UINT& physicalSize) override {
        if (!fakeLayout) {
            return inner->GetSurface2DInfo(width, height, format, pitch, physicalSize);
        }
        pitch = fakePitch;
        physicalSize = fakePhysicalSize;
        return CM_SUCCESS;
    }
    // The check runs before the call is forwarded, while the surface still exists. If the host
    // memory had been freed first, the read would fault or find bytes other than 0xa5.
    INT DestroySurface2DUP(CmSurface2DUP*& surface) override {
        if (surface == watched) {
            // Reads the aliased memory: it must not have been released yet.
            const auto* bytes = static_cast<const unsigned char*>(watchedMemory);
            hostIntactAtDestroy = std::all_of(bytes, bytes + watchedBytes, [](unsigned char b) { return b == 0xa5; });
            watchedDestroyed = true;
        }
        return inner->DestroySurface2DUP(surface);
    }

    bool fakeLayout = false;
    UINT fakePitch = 0;
    UINT fakePhysicalSize = 0;
    CmSurface2DUP* watched = nullptr;
    const void* watchedMemory = nullptr;
    size_t watchedBytes = 0;
    bool watchedDestroyed = false;
    // Starts false, so it becomes true only if the watched surface is destroyed while every
    // watched byte still holds 0xa5.
    bool hostIntactAtDestroy = false;
};

// Gives each test a new CPU device, a WatchingDevice around it and a runtime instance made on that
// wrapper. Buffers local to a test body are gone before TearDown runs, so their surfaces are
// released while the runtime and the device still exist.
class BufferTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(cpu::createCpuDevice(cpuDevice), CM_SUCCESS);
        device = std::make_unique<WatchingDevice>(cpuDevice);
        // The runtime gets the wrapper, not the CPU device, so that its layout queries and surface
        // releases pass through the overrides above.
        captureStdout([&] { rt = CmInstance::getInstance(device.get()); });
        ASSERT_TRUE(rt->isUsable());
    }
    void TearDown() override {
        // The runtime goes first because it was created on the wrapper, which forwards to the CPU
        // device. The wrapper itself is a fixture member and outlives both.
        captureStdout([] { CmInstance::destroyInstance(); });
        cpu::destroyCpuDevice(cpuDevice);
    }

    /// The runtime answers the next layout queries with this pitch and size.
    void fakeLayout(UINT pitch, UINT physicalSize) {
        // Nothing switches this off again within a test. A later call only replaces the two
        // values, as the loop in ReportedLayouts does.
        device->fakeLayout = true;
        device->fakePitch = pitch;
        device->fakePhysicalSize = physicalSize;
    }
    /// Makes the device's next call, the layout query of a 2-D alloc, fail.
    void failNextCall() { cpu::setFaultPlan(cpuDevice, {cpu::callCount(cpuDevice) + 1, CM_FAILURE}); }

    CmDevice* cpuDevice = nullptr;
    std::unique_ptr<WatchingDevice> device;
    CmInstance* rt = nullptr;
};

TEST_F(BufferTest, EmptyBuffer) {
    Buffer<float> b;
    EXPECT_EQ(b.width(), 0);
    EXPECT_EQ(b.height(), 0);
    EXPECT_EQ(b.stride(0), 0);
    EXPECT_EQ(b.size(), 0u);
    // An empty buffer reports 0 here, not width - 1, which would be -1. The 1000-wide buffer in
    // the next test reports 999.
    EXPECT_EQ(b.right(), 0);
    EXPECT_EQ(b.bottom(), 0);
    EXPECT_EQ(b.data(), nullptr);
    EXPECT_EQ(b.surface_idx(), nullptr);
    b.fill(1.0f); // no host memory: nothing happens
    b.clear();
    b.copy_from_ptr(nullptr);
}

TEST_F(BufferTest, OneRowIsLinear) {
    for (bool useHost : {false, true}) {
        SCOPED_TRACE(useHost ? "host" : "gpu only");
        Buffer<float> b(1000, 1, useHost, VA_CM_FMT_UNKNOWN);
        EXPECT_EQ(b.stride(7), 0);
        // 1000 floats take 4000 bytes, rounded up to one page of 4096.
        EXPECT_EQ(b.size(), 4096u);
        EXPECT_EQ(b.format(), VA_CM_FMT_UNKNOWN); // one-row buffers keep their format untouched
        EXPECT_EQ(b.right(), 999);
        EXPECT_EQ(b.bottom(), 0);
        EXPECT_EQ(b.dimensions(), 2);
        EXPECT_EQ(b.surface(), nullptr);
        EXPECT_NE(b.surface_idx(), nullptr);
        ASSERT_TRUE(b.storage());
        EXPECT_EQ(b.storage()->surface2D, nullptr);
        EXPECT_EQ(b.storage()->surface2DUP, nullptr);
        if (useHost) {
            // With host memory the storage holds a user-memory buffer over it; without, a plain
            // buffer. Exactly one of the two is set.
            EXPECT_NE(b.storage()->bufferUP, nullptr);
            EXPECT_EQ(b.storage()->buffer, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(b.data()) % 4096, 0u);
            EXPECT_EQ(b.row(0), b.data());
            // The stride of a one-row buffer is 0, so every row index leads to the same address.
            EXPECT_EQ(b.row(5), b.data());
            EXPECT_EQ(b(3), b.data() + 3);
            const auto* bytes = reinterpret_cast<const unsigned char*>(b.data());
            EXPECT_EQ(std::count(bytes, bytes + b.size(), 0), 4096); // new host memory is zeroed
        } else {
            EXPECT_NE(b.storage()->buffer, nullptr);
            EXPECT_EQ(b.data(), nullptr);
        }
    }
}

TEST_F(BufferTest, LayoutFromTheRuntime) {
    // The CPU device itself: NV12 640 x 480 has pitch 640 and 460800 bytes.
    Buffer<unsigned char> frame(640, 480, true, VA_CM_FMT_NV12);
    EXPECT_EQ(frame.stride(0), 640);
    // 640 x 480 x 3 / 2 is 460800 bytes, or 112.5 pages; rounded up, 113 pages of 4096 are 462848.
    EXPECT_EQ(frame.size(), 462848u);
    EXPECT_EQ(frame.format(), VA_CM_FMT_NV12);
    EXPECT_NE(frame.surface(), nullptr);
    EXPECT_EQ(frame(3, 2), frame.data() + 2 * 640 + 3);

    // Format 0 takes the element type's default; without host memory a plain 2-D surface.
    EXPECT_EQ((Buffer<signed char>(10, 4, false, VA_CM_FMT_UNKNOWN).format()), VA_CM_FMT_A8);
    EXPECT_EQ((Buffer<unsigned char>(10, 4, false, VA_CM_FMT_UNKNOWN).format()), VA_CM_FMT_A8);
    EXPECT_EQ((Buffer<short>(10, 4, false, VA_CM_FMT_UNKNOWN).format()), VA_CM_FMT_R16U);
    EXPECT_EQ((Buffer<int>(10, 4, false, VA_CM_FMT_UNKNOWN).format()), VA_CM_FMT_R32F);
    EXPECT_EQ((Buffer<unsigned int>(10, 4, false, VA_CM_FMT_UNKNOWN).format()), VA_CM_FMT_R32F);
    Buffer<float> plain(10, 4, false, VA_CM_FMT_UNKNOWN);
    EXPECT_EQ(plain.format(), VA_CM_FMT_R32F);
    EXPECT_NE(plain.storage()->surface2D, nullptr);
    EXPECT_NE(plain.surface_idx(), nullptr);
    // surface() returns only a user-memory surface. A plain 2-D surface is reached through
    // storage() or surface_idx().
    EXPECT_EQ(plain.surface(), nullptr);
    EXPECT_EQ(plain.data(), nullptr);
}

TEST_F(BufferTest, ReportedLayouts) {
    struct Case {
        const char* what;
        UINT pitch, physicalSize;
        int width, height;
        int stride;
        uint64_t size;
    };
    // In the first case 100 elements of 2 bytes are 200, so the stride becomes 256, and three rows
    // of that (768 bytes) fit in one page. In the last, 9 rows of 512 need 4608 bytes, more than
    // the reported 100, so the size is two pages.
    const Case cases[] = {
        {"pitch 0: rows of 64-byte multiples", 0, 0, 100, 3, 256, 4096},
        {"NV12-like size rounded to pages", 640, 460800, 640, 480, 640, 462848},
        {"size too small for the rows", 512, 100, 200, 9, 512, 8192},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fakeLayout(c.pitch, c.physicalSize);
        Buffer<unsigned short> b(c.width, c.height, true, VA_CM_FMT_UNKNOWN);
        EXPECT_EQ(b.stride(0), c.stride);
        EXPECT_EQ(b.size(), c.size);
        EXPECT_EQ(b.format(), 57);
    }
}

TEST_F(BufferTest, FailedLayoutQueryFallsBackAndIsLoggedTwice) {
    // The fault is tied to the number of the next device call. The empty buffer declared below
    // makes none, so the fault hits the layout query, and the surface creation after it succeeds.
    failNextCall();
    Buffer<unsigned short> b;
    const std::string out = captureStdout([&] { b = Buffer<unsigned short>(100, 3, true, VA_CM_FMT_UNKNOWN); });
    // The result equals that of a reported pitch of 0: 200 bytes per row become 256, and 768 bytes
    // in all become one page.
    EXPECT_EQ(b.stride(0), 256);
    EXPECT_EQ(b.size(), 4096u);
    EXPECT_NE(b.surface(), nullptr); // construction goes on
    // The same error is logged at two levels, once by the runtime wrapper and once by the buffer
    // that called it, hence the two source paths checked below.
    EXPECT_EQ(countOf(out, "CM-ERROR: code -1, CM_FAILURE "), 2) << out;
    EXPECT_NE(out.find("src/runtime/CmInstance.cpp"), std::string::npos) << out;
    EXPECT_NE(out.find("src/buffers/Buffer.cpp"), std::string::npos) << out;
}

TEST_F(BufferTest, CopyTakesTheCommonRectangle) {
    Buffer<int> square(4, 4, true, VA_CM_FMT_UNKNOWN);
    Buffer<int> tall(3, 5, true, VA_CM_FMT_UNKNOWN);
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 3; ++x) {
            *tall(x, y) = 100 + 10 * y + x;
        }
    }
    square.fill(-1);
    // The common part is 3 x 4: column 3 of square keeps its -1, and row 4 of tall is not read.
    square.copy(tall);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            EXPECT_EQ(*square(x, y), x < 3 ? 100 + 10 * y + x : -1) << x << "," << y;
        }
    }

    square.fill(7);
    tall.copy(square);
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 3; ++x) {
            // The fill value 7 lands in each byte, so an int reads 0x07070707. Row 4 lies outside
            // the 4 x 4 source and keeps 140, 141 and 142.
            EXPECT_EQ(*tall(x, y), y < 4 ? 0x07070707 : 100 + 10 * y + x) << x << "," << y;
        }
    }

    // Either side without host memory: nothing moves.
    Buffer<int> gpuOnly(4, 4, false, VA_CM_FMT_UNKNOWN);
    square.copy(gpuOnly);
    EXPECT_EQ(*square(0, 0), 0x07070707);
    gpuOnly.copy(square);
}

TEST_F(BufferTest, PackedArraysRoundTripThroughPaddedRows) {
    fakeLayout(0, 0);
    Buffer<unsigned short> b(5, 3, true, VA_CM_FMT_UNKNOWN);
    // Five elements take 10 bytes and the row takes 64, so a copy that ignored the stride would
    // put rows 1 and 2 in the wrong place.
    ASSERT_EQ(b.stride(0), 64);
    std::vector<unsigned short> packed(15);
    for (size_t i = 0; i < packed.size(); ++i) {
        packed[i] = static_cast<unsigned short>(1000 + i);
    }
    b.copy_from_ptr(packed.data());
    // Element (2, 1) is index 1 * 5 + 2 = 7 of the packed array.
    EXPECT_EQ(*b(2, 1), 1007);
    EXPECT_EQ(*b(5, 0), 0); // padding untouched
    EXPECT_EQ(*b, 1000);

    // One element longer than the image: the sixteenth is a guard that shows a write past the end.
    std::vector<unsigned short> back(16, 0xabcd);
    b.copy_to_ptr(back.data());
    EXPECT_TRUE(std::equal(packed.begin(), packed.end(), back.begin()));
    EXPECT_EQ(back[15], 0xabcd); // nothing past width x height

    // A null pointer makes both copies do nothing, and the contents stay as they were.
    b.copy_from_ptr(nullptr);
    b.copy_to_ptr(nullptr);
    EXPECT_EQ(*b(2, 1), 1007);
}

TEST_F(BufferTest, FillIsAByteFill) {
    Buffer<int> i(8, 2, true, VA_CM_FMT_UNKNOWN);
    i.fill(-1);
    EXPECT_EQ(*i(7, 1), -1);
    // Only the low byte of the value is used, and that of 256 is 0.
    i.fill(256);
    EXPECT_EQ(*i(7, 1), 0);
    i.fill(0x12345678);
    EXPECT_EQ(*i(3, 0), 0x78787878);

    Buffer<unsigned short> u(8, 2, true, VA_CM_FMT_UNKNOWN);
    u.fill(0x1234);
    EXPECT_EQ(*u(5, 1), 0x3434);

    Buffer<float> f(4, 1, true, VA_CM_FMT_UNKNOWN);
    f.fill(2.9f); // truncated to 2: every byte 0x02
    uint32_t word = 0;
    std::memcpy(&word, f(3), 4);
    EXPECT_EQ(word, 0x02020202u);

    i.clear();
    const auto* bytes = reinterpret_cast<const unsigned char*>(i.data());
    // The count runs over size(), so clear must also zero the row padding and the rest of the last
    // page.
    EXPECT_EQ(std::count(bytes, bytes + i.size(), 0), static_cast<long>(i.size()));
}

TEST_F(BufferTest, BinaryAndTextDumps) {
    fakeLayout(0, 0); // padded rows: the dump drops the stride
    Buffer<unsigned short> b(3, 2, true, VA_CM_FMT_UNKNOWN);
    ASSERT_EQ(b.stride(0), 64);
    const unsigned short values[6] = {1, 2, 3, 4, 5, 6};
    b.copy_from_ptr(values);

    const std::string name = dumpName("x");
    const std::string bin = "/tmp/" + name + "_3x2_2byte.bin";
    const std::string txt = "/tmp/" + name + "_3x2_2byte.txt";
    std::string out = captureStdout([&] { b.dump(false, name); });
    EXPECT_EQ(out, "Write " + bin + "\n");
    // The explicit length of 12 is needed because the text contains zero bytes. The expected order
    // is little-endian, low byte first.
    EXPECT_EQ(readFile(bin), std::string("\1\0\2\0\3\0\4\0\5\0\6\0", 12));

    out = captureStdout([&] { b.dump(true, name); });
    EXPECT_EQ(out, "Write " + txt + "\n");
    // Each value is followed by two spaces, the last one in a row too.
    EXPECT_EQ(readFile(txt), "#0:   1  2  3  \n#1:   4  5  6  \n");
    std::remove(bin.c_str());
    std::remove(txt.c_str());

    // Signed 8-bit values as numbers, floats with six decimals.
    Buffer<signed char> c(2, 1, true, VA_CM_FMT_UNKNOWN);
    *c(0) = -3;
    *c(1) = 127;
    Buffer<float> f(2, 1, true, VA_CM_FMT_UNKNOWN);
    *f(0) = 0.25f;
    *f(1) = -1.5f;
    Buffer<unsigned char> u(1, 1, true, VA_CM_FMT_UNKNOWN);
    *u(0) = 200;
    const std::string cName = dumpName("c");
    const std::string fName = dumpName("f");
    const std::string uName = dumpName("u");
    captureStdout([&] {
        c.writeText(cName);
        f.writeText(fName);
        u.writeText(uName);
    });
    EXPECT_EQ(readFile("/tmp/" + cName + "_2x1_1byte.txt"), "#0:   -3  127  \n");
    EXPECT_EQ(readFile("/tmp/" + fName + "_2x1_4byte.txt"), "#0:   0.250000  -1.500000  \n");
    EXPECT_EQ(readFile("/tmp/" + uName + "_1x1_1byte.txt"), "#0:   200  \n");
    std::remove(("/tmp/" + cName + "_2x1_1byte.txt").c_str());
    std::remove(("/tmp/" + fName + "_2x1_4byte.txt").c_str());
    std::remove(("/tmp/" + uName + "_1x1_1byte.txt").c_str());
}

TEST_F(BufferTest, DumpThatCannotOpenThrowsAndPrintsNothing) {
    Buffer<unsigned short> b(3, 2, true, VA_CM_FMT_UNKNOWN);
    const std::string missingDir = "zel5rt_no_such_dir_" + std::to_string(getpid()) + "/x";
    const std::string path = "/tmp/" + missingDir + "_3x2_2byte.bin";
    std::string out = captureStdout([&] {
        // The exception is caught inside the captured function so that the capture ends normally
        // and its output can be checked.
        try {
            b.writeBinary(missingDir);
            ADD_FAILURE() << "no exception";
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code(), std::error_code(ENOENT, std::system_category()));
            EXPECT_NE(std::string(e.what()).find("failed to open " + path), std::string::npos) << e.what();
        }
    });
    // The "Write" line appears only for a file that was opened, so a failed dump leaves no false
    // message.
    EXPECT_EQ(out, "");

    // A link planted at the dump's name is not followed.
    const std::string name = dumpName("link");
    const std::string target = testing::TempDir() + name + "_target";
    const std::string link = "/tmp/" + name + "_3x2_2byte.txt";
    { std::ofstream(target) << "keep"; }
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    out = captureStdout([&] { EXPECT_THROW(b.writeText(name), std::system_error); });
    EXPECT_EQ(out, "");
    // The target must keep its contents: opening it for writing through the link would already
    // have truncated it.
    EXPECT_EQ(readFile(target), "keep");
    std::remove(link.c_str());
    std::remove(target.c_str());
}

TEST_F(BufferTest, StorageIsSharedAndReleasedSurfaceFirst) {
    // Host memory large enough to be mapped on its own: reading it after release would fault.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    Buffer<unsigned char> keeper;
    CmSurface2DUP* surface = nullptr;
    {
        Buffer<unsigned char> original(1024, 512, true, VA_CM_FMT_UNKNOWN);
        original.fill(0xa5);
        keeper = original;
        surface = original.surface();
        ASSERT_NE(surface, nullptr);
        EXPECT_EQ(keeper.storage(), original.storage());
        // Assignment shares one storage object between the two buffers and does not copy pixels.
        EXPECT_EQ(keeper.storage().use_count(), 2);
        EXPECT_EQ(keeper.stride(0), original.stride(0));
        EXPECT_EQ(keeper.size(), original.size());
        device->watched = surface;
        device->watchedMemory = original.data();
        device->watchedBytes = original.size();
    }
    EXPECT_FALSE(device->watchedDestroyed); // the copy keeps the storage alive
    EXPECT_EQ(*keeper(1023, 511), 0xa5);

    keeper.init_dim(16, 2);
    // init_dim resets the size to 0 but keeps the old storage, so the surface stays alive until
    // alloc replaces it.
    EXPECT_EQ(keeper.size(), 0u);
    EXPECT_EQ(keeper.surface(), surface); // dimensions only
    keeper.alloc(false, VA_CM_FMT_UNKNOWN);
    EXPECT_TRUE(device->watchedDestroyed); // the last owner went with the new alloc
    EXPECT_TRUE(device->hostIntactAtDestroy);
    EXPECT_EQ(keeper.data(), nullptr);
}

TEST_F(BufferTest, YuvSetStartsWithThreeEmptyPlanes) {
    BufYUV420 yuv;
    EXPECT_EQ(yuv.y.size() + yuv.u.size() + yuv.v.size(), 0u);
    // Assigning one plane leaves the others empty, as each plane owns its storage separately.
    yuv.u = Buffer<unsigned char>(8, 2, true, VA_CM_FMT_UNKNOWN);
    EXPECT_NE(yuv.u.data(), nullptr);
    EXPECT_EQ(yuv.v.data(), nullptr);
}

} // namespace
} // namespace zel5
