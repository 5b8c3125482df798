// Surfaces on the CPU device: reported layout, zeroed storage, reads and
// writes, user memory worked in place, edge replication per format, dropped
// writes, GPU-to-GPU copies, and copies of host memory.

#include "tests/cpudevice/TestDevice.h"
#include "tests/common/DeviceRunner.h"

#include <algorithm>
#include <random>

namespace zel5::cpu::test {
namespace {

using zel5::test::DeviceRunner;
using zel5::test::I32;
using zel5::test::RunArg;
using zel5::test::Surf;

constexpr auto NV12 = CM_SURFACE_FORMAT_NV12;
constexpr auto A8 = CM_SURFACE_FORMAT_A8;

// Inside the unnamed namespace this hides the function of the same name and signature in
// TestDevice.h, so the tests below get bytes from 1 to 251. Adding 3 to such a byte gives at most
// 254 and does not wrap.
std::vector<uint8_t> pattern(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (uint8_t& b : v)
        b = static_cast<uint8_t>(rng() % 251 + 1); // no zeros: a zeroed byte stands out
    return v;
}

struct FormatCase {
    const char* name;
    CM_SURFACE_FORMAT format;
    unsigned bytesPerPixel;
};

// Bytes per pixel is 1 for NV12 because its luma row holds one byte per pixel; the interleaved
// chroma row has the same byte width, and the layout test adds the extra rows separately.
const FormatCase FORMATS[] = {
    {"NV12", NV12, 1},
    {"A8", A8, 1},
    {"L8", VA_CM_FMT_L8, 1},
    {"R8U", CM_SURFACE_FORMAT_R8_UINT, 1},
    {"R16U", CM_SURFACE_FORMAT_R16_UINT, 2},
    {"R16S", CM_SURFACE_FORMAT_R16_SINT, 2},
    {"R32F", CM_SURFACE_FORMAT_R32F, 4},
    {"R32U", CM_SURFACE_FORMAT_R32_UINT, 4},
    {"R32S", CM_SURFACE_FORMAT_R32_SINT, 4},
    {"A8R8G8B8", CM_SURFACE_FORMAT_A8R8G8B8, 4},
    {"X8R8G8B8", CM_SURFACE_FORMAT_X8R8G8B8, 4},
    {"A8B8G8R8", CM_SURFACE_FORMAT_A8B8G8R8, 4},
};

TEST(Surface, LayoutIsPackedRowsAndNv12ChromaBelowLuma) {
    TestDevice d;
    for (const FormatCase& f : FORMATS) {
        // The odd width 13 makes padding visible: R16U must report a pitch of 26 and R32F one of
        // 52, neither rounded up to an alignment. NV12 gets an even size, so its chroma halves
        // come out whole.
        const unsigned w = f.format == NV12 ? 14 : 13, h = 6;
        UINT pitch = 0, size = 0;
        ASSERT_EQ(d.dev->GetSurface2DInfo(w, h, f.format, pitch, size), CM_SUCCESS) << f.name;
        EXPECT_EQ(pitch, w * f.bytesPerPixel) << f.name;
        // NV12 adds half the height again for chroma: 14 x 6 gives 9 rows of 14 bytes, 126 in all.
        // R16U at 13 x 6 gives 26 * 6 = 156.
        EXPECT_EQ(size, pitch * (f.format == NV12 ? h + h / 2 : h)) << f.name;
    }
    UINT pitch = 0, size = 0;
    ASSERT_EQ(d.dev->GetSurface2DInfo(640, 480, NV12, pitch, size), CM_SUCCESS);
    EXPECT_EQ(pitch, 640u);
    EXPECT_EQ(size, 460800u);
    // 16384 pixels of 4 bytes make a pitch of 65536, and 16384 such rows make 2^30 bytes, which
    // still fits the unsigned size.
    ASSERT_EQ(d.dev->GetSurface2DInfo(16384, 16384, CM_SURFACE_FORMAT_R32F, pitch, size), CM_SUCCESS);
    EXPECT_EQ(size, 1u << 30) << "the largest surface";
}

TEST(Surface, StorageStartsZeroedAndReadsBackWhatWasWritten) {
    TestDevice d;
    CmSurface2D* s = d.surface(6, 4, NV12);
    CmBuffer* b = d.buffer(100);
    // A 6 x 4 NV12 frame is 24 luma and 12 chroma bytes. The 0xFF filling makes a byte that the
    // read leaves alone differ from the expected zero.
    std::vector<uint8_t> got(36, 0xFF);
    ASSERT_EQ(s->ReadSurface(got.data(), nullptr, got.size()), CM_SUCCESS);
    EXPECT_EQ(got, std::vector<uint8_t>(36, 0)) << "NV12 luma and chroma start zeroed";
    std::vector<uint8_t> gotB(100, 0xFF);
    ASSERT_EQ(b->ReadSurface(gotB.data(), nullptr, gotB.size()), CM_SUCCESS);
    EXPECT_EQ(gotB, std::vector<uint8_t>(100, 0));

    const std::vector<uint8_t> in = pattern(36, 3), inB = pattern(100, 4);
    ASSERT_EQ(s->WriteSurface(in.data(), nullptr, in.size()), CM_SUCCESS);
    ASSERT_EQ(b->WriteSurface(inB.data(), nullptr), CM_SUCCESS);
    // The vectors still hold the zeros of the first reads, and the patterns contain no zero, so a
    // byte lost by either the write or the read cannot compare equal.
    ASSERT_EQ(s->ReadSurface(got.data(), nullptr), CM_SUCCESS);
    ASSERT_EQ(b->ReadSurface(gotB.data(), nullptr), CM_SUCCESS);
    EXPECT_EQ(got, in);
    EXPECT_EQ(gotB, inB);
}

/// t_add (+3) from src to dst with a (tw x th) thread space.
void runAdd(TestDevice& d, SurfaceIndex* src, SurfaceIndex* dst, unsigned tw, unsigned th) {
    CmKernel* k = d.kernel("t_add");
    TestDevice::arg(k, 0, src);
    TestDevice::arg(k, 1, dst);
    // The addend must have the type int32_t, since the helper passes sizeof of the value as the
    // argument size.
    TestDevice::arg(k, 2, int32_t{3});
    // A failed assertion here leaves only this function, and the caller goes on; its byte
    // comparison then has to catch the missing result.
    ASSERT_EQ(d.run(k, tw, th), CM_SUCCESS);
}

TEST(Surface, UserMemoryIsWorkedInPlace) {
    TestDevice d(2);
    const unsigned w = 32, h = 4;
    PageMemory srcMem(w * h), dstMem(w * h);
    CmSurface2DUP* src = nullptr;
    CmSurface2DUP* dst = nullptr;
    ASSERT_EQ(d.dev->CreateSurface2DUP(w, h, A8, srcMem.data(), src), CM_SUCCESS);
    ASSERT_EQ(d.dev->CreateSurface2DUP(w, h, A8, dstMem.data(), dst), CM_SUCCESS);
    // The second round reuses both surfaces with new input, so a device that had taken a copy of
    // the source when the surface was created would give the first round's bytes again.
    for (int round = 0; round < 2; ++round) {
        // Host writes before the submission are seen; kernel writes are in host memory after it.
        const std::vector<uint8_t> in = pattern(w * h, 10 + round);
        std::copy(in.begin(), in.end(), srcMem.data());
        // Each t_add thread handles a block 8 bytes wide and 2 rows high, so 4 x 2 threads cover
        // the 32 x 4 surface.
        runAdd(d, TestDevice::index(src), TestDevice::index(dst), w / 8, h / 2);
        for (size_t i = 0; i < in.size(); ++i)
            ASSERT_EQ(dstMem.data()[i], static_cast<uint8_t>(in[i] + 3)) << "round " << round << " byte " << i;
    }

    PageMemory bufIn(64), bufOut(64);
    CmBufferUP* bi = nullptr;
    CmBufferUP* bo = nullptr;
    ASSERT_EQ(d.dev->CreateBufferUP(64, bufIn.data(), bi), CM_SUCCESS);
    ASSERT_EQ(d.dev->CreateBufferUP(64, bufOut.data(), bo), CM_SUCCESS);
    const std::vector<uint8_t> in = pattern(64, 20);
    std::copy(in.begin(), in.end(), bufIn.data());
    // The same kernel runs on linear buffers: 8 threads of 8 bytes in a single row cover the 64
    // bytes.
    runAdd(d, TestDevice::index(bi), TestDevice::index(bo), 8, 1);
    for (size_t i = 0; i < in.size(); ++i)
        ASSERT_EQ(bufOut.data()[i], static_cast<uint8_t>(in[i] + 3)) << "buffer byte " << i;
}

TEST(Surface, UserMemoryOverAPackedNv12FrameSeesItsPlanes) {
    TestDevice d;
    const unsigned w = 22, h = 6; // width not a multiple of any alignment
    // 22 x 6 gives 132 luma bytes followed directly by 66 chroma bytes, 198 in all. PageMemory
    // rounds the block up to a whole page, but the frame stays packed at its start.
    const std::vector<uint8_t> frame = pattern(w * h * 3 / 2, 30);
    PageMemory mem(frame.size());
    std::copy(frame.begin(), frame.end(), mem.data());
    CmSurface2DUP* s = nullptr;
    ASSERT_EQ(d.dev->CreateSurface2DUP(w, h, NV12, mem.data(), s), CM_SUCCESS);
    for (int plane : {0, 1}) {
        const size_t n = plane == 0 ? w * h : w * h / 2;
        CmBuffer* out = d.buffer(static_cast<unsigned>(n));
        CmKernel* k = d.kernel("t_probe");
        TestDevice::arg(k, 0, TestDevice::index(s));
        TestDevice::arg(k, 1, TestDevice::index(out));
        TestDevice::arg(k, 2, int32_t{plane});
        // With both margins zero the probe reads nothing outside the plane, so its output is
        // exactly the plane's own bytes.
        TestDevice::arg(k, 3, int32_t{0});
        TestDevice::arg(k, 4, int32_t{0});
        ASSERT_EQ(d.run(k, 1, 1), CM_SUCCESS);
        std::vector<uint8_t> got(n);
        ASSERT_EQ(out->ReadSurface(got.data(), nullptr), CM_SUCCESS);
        // Chroma must begin at byte 132, right after the last luma row; any padding assumed
        // between rows or planes would shift what the kernel reads.
        const auto first = frame.begin() + (plane == 0 ? 0 : w * h);
        EXPECT_EQ(got, std::vector<uint8_t>(first, first + n)) << "plane " << plane;
    }
}

/// The byte a read at byte column xb of a row returns: inside, itself; outside,
/// the same byte of the nearest edge element of unit bytes.
int replicatedColumn(int xb, int widthBytes, int unit) {
    // C++ remainders take the sign of the dividend, hence the added unit and second remainder.
    // With unit 4, column -3 gives 1 and column -4 gives 0, both bytes of the first element.
    if (xb < 0)
        return ((xb % unit) + unit) % unit;
    // Keeps the position within the element: for 20 bytes and unit 4, column 22 maps to 16 + 2 =
    // 18. This needs a row width that is a multiple of the unit, as it is in each case below.
    if (xb >= widthBytes)
        return widthBytes - unit + (xb - widthBytes) % unit;
    return xb;
}

// Each case has t_probe read its plane with a margin on all four sides into a buffer, then checks
// every byte against a model that clamps rows and repeats the edge element in columns.
TEST(Surface, ReadsReplicateTheEdgeElementOfEachFormat) {
    struct Case {
        const char* name;
        CM_SURFACE_FORMAT format; // 0: a linear buffer
        int plane;                // 0 main, 1 NV12 chroma
        int unit;
    };
    const Case cases[] = {
        {"A8", A8, 0, 1},
        {"L8", VA_CM_FMT_L8, 0, 1},
        {"R8U", CM_SURFACE_FORMAT_R8_UINT, 0, 1},
        {"R16U", CM_SURFACE_FORMAT_R16_UINT, 0, 2},
        {"R16S", CM_SURFACE_FORMAT_R16_SINT, 0, 2},
        {"R32F", CM_SURFACE_FORMAT_R32F, 0, 4},
        {"R32S", CM_SURFACE_FORMAT_R32_SINT, 0, 4},
        {"A8R8G8B8", CM_SURFACE_FORMAT_A8R8G8B8, 0, 4},
        {"NV12 luma", NV12, 0, 1},
        {"NV12 UV pairs", NV12, 1, 2},
        {"buffer", static_cast<CM_SURFACE_FORMAT>(0), 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceRunner runner(testOptions(1), testContainer());
        const int w = c.format == NV12 ? 6 : 5, h = c.format == NV12 ? 4 : 3;
        int widthBytes = 0, rows = 0, src = -1;
        std::vector<uint8_t> data;
        if (c.format == 0) {
            widthBytes = 7;
            rows = 1;
            data = pattern(7, 40);
            src = runner.addBuffer(data);
        } else {
            // The chroma row is as many bytes wide as the luma row, so 6 pixels give 6 bytes, or 3
            // UV pairs. The unit of 2 matters only for replication there, not for the row width.
            const int bpp = c.plane == 1 ? 1 : c.unit;
            widthBytes = w * bpp;
            rows = c.plane == 1 ? h / 2 : h;
            const size_t total = static_cast<size_t>(w) * bpp * (c.format == NV12 ? h * 3 / 2 : h);
            data = pattern(total, 41);
            src = runner.addSurface(w, h, c.format, data);
            // Must come after addSurface, which needs the full 36-byte frame. Dropping the 24 luma
            // bytes makes index 0 the first chroma byte, so the comparison below needs no plane
            // offset.
            if (c.plane == 1)
                data.erase(data.begin(), data.begin() + w * h); // the chroma rows
        }
        const int mx = 2 * c.unit + 1, my = 2; // margins cut through outside elements
        // R32F has rows of 20 bytes and a margin of 9, which is two whole elements and one byte of
        // a third. The output is then 38 bytes by 7 rows.
        const int outW = widthBytes + 2 * mx, outH = rows + 2 * my;
        const int out = runner.addBuffer(std::vector<uint8_t>(static_cast<size_t>(outW) * outH));
        ASSERT_EQ(runner.status(), CM_SUCCESS);
        const RunArg args[] = {Surf{src}, Surf{out}, I32{c.plane}, I32{mx}, I32{my}};
        ASSERT_EQ(runner.run("t_probe", args, 1, 1), CM_SUCCESS);
        const std::vector<uint8_t> got = runner.read(out);
        for (int r = 0; r < outH; ++r)
            for (int col = 0; col < outW; ++col) {
                // Rows above or below the plane repeat its first or last row. The buffer case has
                // a single row, so all five output rows are expected to match it.
                const int sy = std::clamp(r - my, 0, rows - 1);
                const int sx = replicatedColumn(col - mx, widthBytes, c.unit);
                ASSERT_EQ(got[r * outW + col], data[sy * widthBytes + sx]) << "row " << r - my << " byte " << col - mx;
            }
    }
}

// The expected image is built on the host by clipping the written rectangle to the plane, then
// compared with the whole memory block, so a stray byte in the other plane or past the surface is
// caught as well.
TEST(Surface, WritesOutsideThePlaneAreDropped) {
    struct Case {
        const char* name;
        CM_SURFACE_FORMAT format;
        int plane;
        int x, y, w, h; // bytes, rows
    };
    const Case cases[] = {
        {"luma past right and bottom", NV12, 0, 6, 4, 8, 5},
        {"luma before left and top", NV12, 0, -3, -2, 5, 4},
        {"luma wholly below", NV12, 0, 0, 6, 4, 2},
        {"chroma past right and bottom", NV12, 1, 8, 2, 6, 3},
        {"chroma before left and top", NV12, 1, -4, -1, 6, 2},
        {"32-bit past right", CM_SURFACE_FORMAT_R32F, 0, 8, 3, 8, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestDevice d;
        const unsigned w = c.format == NV12 ? 10 : 3, h = c.format == NV12 ? 6 : 4;
        UINT pitch = 0, size = 0;
        ASSERT_EQ(d.dev->GetSurface2DInfo(w, h, c.format, pitch, size), CM_SUCCESS);
        PageMemory mem(size + 64, 0x99); // 0x99 guards what lies past the surface
        // For R32F this equals the full size, so the 0x22 fill below covers nothing. For NV12 it
        // is 60, the offset of the chroma plane, and the two fill values tell the planes apart.
        const unsigned lumaBytes = pitch * h;
        std::fill(mem.data(), mem.data() + lumaBytes, 0x11);
        std::fill(mem.data() + lumaBytes, mem.data() + size, 0x22);
        std::vector<uint8_t> want(mem.data(), mem.data() + mem.size());
        const int planeW = static_cast<int>(c.format == NV12 ? w : pitch);
        const int planeH = static_cast<int>(c.plane == 1 ? h / 2 : h);
        const size_t base = c.plane == 1 ? lumaBytes : 0;
        // The luma case at (6, 4) sized 8 x 5 keeps columns 6 to 9 of rows 4 and 5. The one at
        // (-3, -2) sized 5 x 4 keeps columns 0 and 1 of rows 0 and 1. The one starting at row 6
        // keeps nothing.
        for (int r = std::max(0, c.y); r < std::min(planeH, c.y + c.h); ++r)
            for (int col = std::max(0, c.x); col < std::min(planeW, c.x + c.w); ++col)
                want[base + static_cast<size_t>(r) * pitch + col] = 0xAB;

        CmSurface2DUP* s = nullptr;
        ASSERT_EQ(d.dev->CreateSurface2DUP(w, h, c.format, mem.data(), s), CM_SUCCESS);
        CmKernel* k = d.kernel("t_write");
        TestDevice::arg(k, 0, TestDevice::index(s));
        // The order matters: these become kernel arguments 1 to 5, after the surface at 0.
        const int32_t ints[5] = {c.plane, c.x, c.y, c.w, c.h};
        for (unsigned i = 0; i < 5; ++i)
            TestDevice::arg(k, i + 1, ints[i]);
        ASSERT_EQ(d.run(k, 1, 1), CM_SUCCESS);
        for (size_t i = 0; i < want.size(); ++i)
            ASSERT_EQ(mem.data()[i], want[i]) << "byte " << i << " of " << size << " (row " << i / pitch << ")";
    }
}

TEST(Surface, GpuToGpuCopyCopiesBothNv12Planes) {
    TestDevice d;
    const unsigned w = 34, h = 6;
    CmSurface2D* src = d.surface(w, h, NV12);
    const std::vector<uint8_t> in = pattern(w * h * 3 / 2, 50);
    ASSERT_EQ(src->WriteSurface(in.data(), nullptr), CM_SUCCESS);
    for (UINT option : {CM_FASTCOPY_OPTION_NONBLOCKING, CM_FASTCOPY_OPTION_BLOCKING}) {
        // A new destination for each option starts zeroed, so the second copy cannot pass on bytes
        // left by the first.
        CmSurface2D* dst = d.surface(w, h, NV12);
        CmEvent* ev = nullptr;
        ASSERT_EQ(d.queue->EnqueueCopyGPUToGPU(dst, src, option, ev), CM_SUCCESS);
        ASSERT_NE(ev, nullptr);
        // Starts as queued so that finished can only come from GetStatus. It is expected right
        // after the call returns, for the nonblocking option too.
        CM_STATUS st = CM_STATUS_QUEUED;
        EXPECT_EQ(ev->GetStatus(st), CM_SUCCESS);
        EXPECT_EQ(st, CM_STATUS_FINISHED);
        EXPECT_EQ(d.queue->DestroyEvent(ev), CM_SUCCESS);
        std::vector<uint8_t> got(in.size());
        ASSERT_EQ(dst->ReadSurface(got.data(), nullptr), CM_SUCCESS);
        EXPECT_EQ(got, in) << "option " << option;
    }
    // Passing CM_NO_EVENT asks for no event, and the value must still be there after the call.
    CmEvent* none = CM_NO_EVENT;
    EXPECT_EQ(d.queue->EnqueueCopyGPUToGPU(src, src, 0, none), CM_SUCCESS) << "a copy onto itself changes nothing";
    EXPECT_EQ(none, CM_NO_EVENT);
}

TEST(Surface, HostCopyCopiesExactlyItsBytesAtEveryWorkerCount) {
    // Sizes around the piece the workers share (16 KiB) and the eight pieces a worker takes at least.
    const size_t sizes[] = {1, 63, 16383, 16384, 16385, 8 * 16384 + 1, 1920 * 1080 * 3 / 2 + 7};
    for (unsigned workers : {1u, 3u, 8u}) {
        TestDevice d(workers);
        for (size_t size : sizes) {
            const std::vector<uint8_t> src = pattern(size, static_cast<uint32_t>(size));
            // The pattern has no zeros, so a copied byte that lands on a guard changes it. Copying
            // to offset 1 also gives the destination an odd address.
            std::vector<uint8_t> dst(size + 2, 0); // a zero guard byte on either side
            CmEvent* ev = nullptr;
            ASSERT_EQ(d.queue->EnqueueCopyCPUToCPU(dst.data() + 1, const_cast<uint8_t*>(src.data()),
                                                   static_cast<UINT>(size), CM_FASTCOPY_OPTION_BLOCKING, ev),
                      CM_SUCCESS);
            ASSERT_NE(ev, nullptr);
            EXPECT_EQ(d.queue->DestroyEvent(ev), CM_SUCCESS);
            EXPECT_EQ(dst.front(), 0);
            EXPECT_EQ(dst.back(), 0);
            EXPECT_TRUE(std::equal(src.begin(), src.end(), dst.begin() + 1))
                << size << " bytes, " << workers << " workers";
        }
    }
    TestDevice d;
    std::vector<uint8_t> same = pattern(100, 3);
    const std::vector<uint8_t> before = same;
    CmEvent* none = CM_NO_EVENT;
    // Source and destination are the same pointer here, so the call must succeed and leave all 100
    // bytes as they were.
    EXPECT_EQ(d.queue->EnqueueCopyCPUToCPU(same.data(), same.data(), 100, CM_FASTCOPY_OPTION_NONBLOCKING, none),
              CM_SUCCESS)
        << "a copy onto itself changes nothing";
    EXPECT_EQ(none, CM_NO_EVENT);
    EXPECT_EQ(same, before);
    // The ranges differ but the size is 0, so this must succeed without moving a byte. The
    // comparison that follows would show any change.
    EXPECT_EQ(d.queue->EnqueueCopyCPUToCPU(same.data(), same.data() + 50, 0, CM_FASTCOPY_OPTION_BLOCKING, none),
              CM_SUCCESS)
        << "nothing to copy";
    EXPECT_EQ(same, before);
}

} // namespace
} // namespace zel5::cpu::test
