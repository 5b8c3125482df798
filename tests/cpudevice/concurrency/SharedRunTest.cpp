// Launches of one task that run together in one run of the worker pool:
// which do (those that touch disjoint memory, or only read what they share,
// each in the run after the last one holding a launch it depends on), and that
// their results are those of the launches run one after the other.
// Also built under ThreadSanitizer, where two launches of one run touching
// the same memory would show as a race. The devices here run launch by launch
// (band flow off): what is looked at is the runs they make.

#include "tests/cpudevice/TestDevice.h"

#include <string>
#include <vector>

namespace zel5::cpu::test {
namespace {

constexpr auto A8 = CM_SURFACE_FORMAT_A8;
constexpr auto NV12 = CM_SURFACE_FORMAT_NV12;
constexpr unsigned W = 256, H = 64; // t_add covers it with W / 8 x H / 2 threads

CmKernel* add(TestDevice& d, const char* name, SurfaceIndex* src, SurfaceIndex* dst, int32_t addend,
              CmThreadSpace* ts) {
    CmKernel* k = d.kernel(name);
    TestDevice::arg(k, 0, src);
    TestDevice::arg(k, 1, dst);
    TestDevice::arg(k, 2, addend);
    EXPECT_EQ(k->AssociateThreadSpace(ts), CM_SUCCESS);
    return k;
}

/// Enqueues the kernels as one task (a sync after each) and returns the pool runs it took.
uint64_t runTask(TestDevice& d, const std::vector<CmKernel*>& kernels) {
    const uint64_t before = poolRuns(d.dev);
    CmEvent* ev = CM_NO_EVENT;
    EXPECT_EQ(d.queue->Enqueue(d.task(kernels), ev), CM_SUCCESS);
    return poolRuns(d.dev) - before;
}

/// One t_add of a case: dst = src + addend, over surfaces named by number (0 is the source).
struct Add {
    int src;
    int dst;
    int addend;
};

struct Case {
    const char* what;
    std::vector<Add> adds;
    uint64_t runs; ///< pool runs the task takes
};

TEST(SharedRun, IndependentLaunchesShareARunAndDependentOnesWaitTheirTurn) {
    const Case cases[] = {
        {"two reads of one source", {{0, 1, 1}, {0, 2, 2}}, 1},
        {"read after write", {{0, 1, 1}, {1, 2, 2}}, 2},
        {"write after read", {{0, 1, 1}, {2, 0, 5}}, 2},
        {"write after write", {{0, 1, 1}, {2, 1, 2}}, 2},
        {"a dependent launch starts a new run", {{0, 1, 1}, {0, 2, 2}, {1, 3, 3}, {0, 4, 4}}, 2},
        {"a launch joins the run after the last it depends on", {{0, 1, 1}, {1, 2, 2}, {0, 3, 3}, {3, 4, 4}}, 2},
        {"nor moves past a launch reading what it writes", {{0, 1, 1}, {1, 2, 2}, {3, 1, 3}}, 3},
        {"at most eight in one run",
         {{0, 1, 1}, {0, 2, 2}, {0, 3, 3}, {0, 4, 4}, {0, 5, 5}, {0, 6, 6}, {0, 7, 7}, {0, 8, 8}, {0, 9, 9}},
         2},
    };
    for (unsigned workers : {1u, 3u, 16u})
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << ", " << workers << " workers");
            TestDevice d(workers, false);
            std::vector<std::vector<uint8_t>> want(10);
            std::vector<CmSurface2D*> surfaces(10);
            for (size_t i = 0; i < surfaces.size(); ++i) {
                surfaces[i] = d.surface(W, H, A8);
                want[i] = pattern(W * H, static_cast<uint32_t>(i + 1));
                ASSERT_EQ(surfaces[i]->WriteSurface(want[i].data(), nullptr), CM_SUCCESS);
            }
            CmThreadSpace* ts = d.space(W / 8, H / 2);
            std::vector<CmKernel*> kernels;
            for (const Add& a : c.adds) {
                kernels.push_back(add(d, "t_add", TestDevice::index(surfaces[a.src]),
                                      TestDevice::index(surfaces[a.dst]), a.addend, ts));
                for (size_t b = 0; b < want[a.dst].size(); ++b) // the launches one after the other
                    want[a.dst][b] = static_cast<uint8_t>(want[a.src][b] + a.addend);
            }
            EXPECT_EQ(runTask(d, kernels), c.runs);
            for (size_t i = 0; i < surfaces.size(); ++i)
                ASSERT_EQ(readAll(surfaces[i], W * H), want[i]) << "surface " << i;
        }
}

TEST(SharedRun, SurfacesOverTheSameMemoryCountAsTheSameMemory) {
    for (unsigned workers : {1u, 16u}) {
        TestDevice d(workers, false);
        CmSurface2D* src = d.surface(W, H, A8);
        CmSurface2D* dst = d.surface(W, H, A8);
        const std::vector<uint8_t> in = pattern(W * H, 7);
        ASSERT_EQ(src->WriteSurface(in.data(), nullptr), CM_SUCCESS);
        // Two user-memory surfaces over one block of memory.
        PageMemory shared(W * H);
        CmSurface2DUP* first = nullptr;
        CmSurface2DUP* second = nullptr;
        ASSERT_EQ(d.dev->CreateSurface2DUP(W, H, A8, shared.data(), first), CM_SUCCESS);
        ASSERT_EQ(d.dev->CreateSurface2DUP(W, H, A8, shared.data(), second), CM_SUCCESS);
        CmThreadSpace* ts = d.space(W / 8, H / 2);
        EXPECT_EQ(runTask(d, {add(d, "t_add", TestDevice::index(src), TestDevice::index(first), 1, ts),
                              add(d, "t_add", TestDevice::index(second), TestDevice::index(dst), 2, ts)}),
                  2u);
        const std::vector<uint8_t> out = readAll(dst, W * H);
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ(out[i], static_cast<uint8_t>(in[i] + 3)) << i;
    }
}

TEST(SharedRun, LaunchesOnTheTwoPlanesOfOneFrameShareARun) {
    const size_t lumaBytes = W * H, frameBytes = W * H * 3 / 2;
    for (unsigned workers : {1u, 16u}) {
        SCOPED_TRACE(testing::Message() << workers << " workers");
        TestDevice d(workers, false);
        CmSurface2D* src = d.surface(W, H, NV12);
        CmSurface2D* mid = d.surface(W, H, NV12);
        CmSurface2D* dst = d.surface(W, H, NV12);
        const std::vector<uint8_t> in = pattern(frameBytes, 3);
        std::vector<uint8_t> midIn = pattern(frameBytes, 4);
        const std::vector<uint8_t> dstIn = pattern(frameBytes, 5);
        ASSERT_EQ(src->WriteSurface(in.data(), nullptr), CM_SUCCESS);
        ASSERT_EQ(mid->WriteSurface(midIn.data(), nullptr), CM_SUCCESS);
        ASSERT_EQ(dst->WriteSurface(dstIn.data(), nullptr), CM_SUCCESS);
        CmThreadSpace* luma = d.space(W / 8, H / 2);
        CmThreadSpace* chroma = d.space(W / 8, H / 4);
        SurfaceIndex* s = TestDevice::index(src);
        SurfaceIndex* m = TestDevice::index(mid);
        SurfaceIndex* o = TestDevice::index(dst);

        // Luma and chroma of mid written in one run; the two launches reading them
        // wait for it and share the next run.
        EXPECT_EQ(runTask(d, {add(d, "t_add", s, m, 1, luma), add(d, "t_add_uv", s, m, 2, chroma),
                              add(d, "t_add", m, o, 3, luma), add(d, "t_add_uv", m, o, 4, chroma)}),
                  2u);
        std::vector<uint8_t> out = readAll(dst, frameBytes);
        for (size_t i = 0; i < frameBytes; ++i)
            ASSERT_EQ(out[i], static_cast<uint8_t>(in[i] + (i < lumaBytes ? 4 : 6))) << i;

        // A chroma launch reading what a luma launch beside it does not write shares its run.
        ASSERT_EQ(dst->WriteSurface(dstIn.data(), nullptr), CM_SUCCESS);
        ASSERT_EQ(mid->WriteSurface(midIn.data(), nullptr), CM_SUCCESS);
        EXPECT_EQ(runTask(d, {add(d, "t_add", s, m, 1, luma), add(d, "t_add_uv", m, o, 2, chroma)}), 1u);
        out = readAll(dst, frameBytes);
        for (size_t i = lumaBytes; i < frameBytes; ++i)
            ASSERT_EQ(out[i], static_cast<uint8_t>(midIn[i] + 2)) << i;
        for (size_t i = 0; i < lumaBytes; ++i)
            ASSERT_EQ(out[i], dstIn[i]) << i;
    }
}

TEST(SharedRun, LaunchesWithoutDeclaredRolesRunAloneAndNothingMovesPastThem) {
    TestDevice d(16, false);
    CmSurface2D* src = d.surface(W, H, A8);
    CmSurface2D* a = d.surface(W, H, A8);
    CmSurface2D* b = d.surface(W, H, A8);
    CmThreadSpace* ts = d.space(W / 4, H / 4);
    auto smear = [&](CmSurface2D* from, CmSurface2D* to) {
        CmKernel* k = d.kernel("t_smear");
        TestDevice::arg(k, 0, TestDevice::index(from));
        TestDevice::arg(k, 1, TestDevice::index(to));
        EXPECT_EQ(k->AssociateThreadSpace(ts), CM_SUCCESS);
        return k;
    };
    EXPECT_EQ(runTask(d, {smear(src, a), smear(src, b)}), 2u);
    CmThreadSpace* addSpace = d.space(W / 8, H / 2);
    EXPECT_EQ(runTask(d, {add(d, "t_add", TestDevice::index(src), TestDevice::index(a), 1, addSpace), smear(src, b),
                          add(d, "t_add", TestDevice::index(src), TestDevice::index(a), 2, addSpace)}),
              3u);
}

TEST(SharedRun, EveryThreadOfLaunchesSharingARunRunsOnce) {
    // Row schedules handed out in whole rows (tall spaces) and in pieces of rows (short ones), and launches of
    // different sizes in one run.
    const std::pair<unsigned, unsigned> sizes[][2] = {
        {{129, 33}, {7, 5}}, {{5, 200}, {1000, 3}}, {{1, 1}, {64, 64}}, {{37, 1}, {3, 1031}}};
    for (unsigned workers : {1u, 3u, 16u})
        for (const auto& pair : sizes) {
            TestDevice d(workers, false);
            CmSurface2D* s[2];
            CmKernel* k[2];
            for (int i = 0; i < 2; ++i) {
                const auto [w, h] = pair[i];
                s[i] = d.surface(w, h, CM_SURFACE_FORMAT_R32_UINT);
                k[i] = d.kernel("t_stamp_rows");
                TestDevice::arg(k[i], 0, TestDevice::index(s[i]));
                CmThreadSpace* ts = d.space(w, h);
                EXPECT_EQ(k[i]->AssociateThreadSpace(ts), CM_SUCCESS);
            }
            EXPECT_EQ(runTask(d, {k[0], k[1]}), 1u);
            for (int i = 0; i < 2; ++i) {
                const auto [w, h] = pair[i];
                SCOPED_TRACE(testing::Message() << workers << " workers, " << w << " x " << h);
                std::vector<uint32_t> got(static_cast<size_t>(w) * h);
                ASSERT_EQ(s[i]->ReadSurface(reinterpret_cast<unsigned char*>(got.data()), nullptr, got.size() * 4),
                          CM_SUCCESS);
                for (unsigned y = 0; y < h; ++y)
                    for (unsigned x = 0; x < w; ++x)
                        ASSERT_EQ(got[y * w + x], 1 + (y << 16 | x)) << "thread (" << x << ", " << y << ")";
            }
        }
}

} // namespace
} // namespace zel5::cpu::test
