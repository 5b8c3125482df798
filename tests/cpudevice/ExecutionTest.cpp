// Execution on the CPU device: submission and kernel order, argument copies
// and positions, thread coverage under any worker count, thread-group spaces,
// events, and queues shared by several caller threads.

#include "tests/cpudevice/TestDevice.h"
#include "tests/common/DeviceRunner.h"

#include <thread>

namespace zel5::cpu::test {
namespace {

// One byte per pixel, so widths in pixels and in bytes are the same throughout these tests.
constexpr auto A8 = CM_SURFACE_FORMAT_A8;

// Returns a t_add kernel with its arguments and thread space set, ready to go into a task. A
// failed association is reported but does not stop the caller.
CmKernel* addKernel(TestDevice& d, CmSurface2D* src, CmSurface2D* dst, int32_t addend, CmThreadSpace* ts) {
    CmKernel* k = d.kernel("t_add");
    TestDevice::arg(k, 0, TestDevice::index(src));
    TestDevice::arg(k, 1, TestDevice::index(dst));
    TestDevice::arg(k, 2, addend);
    EXPECT_EQ(k->AssociateThreadSpace(ts), CM_SUCCESS);
    return k;
}

TEST(Execution, KernelsRunInTaskOrderAndTasksInSubmissionOrder) {
    TestDevice d(4);
    const unsigned w = 40, h = 10;
    CmSurface2D* src = d.surface(w, h, A8);
    CmSurface2D* mid = d.surface(w, h, A8);
    CmSurface2D* dst = d.surface(w, h, A8);
    const std::vector<uint8_t> in = pattern(w * h, 1);
    ASSERT_EQ(src->WriteSurface(in.data(), nullptr), CM_SUCCESS);
    // Each t_add thread covers 8 x 2 bytes, so 5 x 5 threads cover the 40 x 10 surface.
    CmThreadSpace* ts = d.space(w / 8, h / 2);

    // One task: the second kernel sees the first one's output.
    CmTask* both = d.task({addKernel(d, src, mid, 1, ts), addKernel(d, mid, dst, 2, ts)});
    // Passing CM_NO_EVENT in asks for no event. The variable keeps that value, which is why the
    // later Enqueue of the first of two tasks can use it again.
    CmEvent* ev = CM_NO_EVENT;
    ASSERT_EQ(d.queue->Enqueue(both, ev), CM_SUCCESS);
    EXPECT_EQ(ev, CM_NO_EVENT) << "no event object when none is asked for";
    // There is no event to wait on here, so the read itself must come after the task's writes. The
    // sum 3 is 1 from the first kernel and 2 from the second.
    std::vector<uint8_t> out = readAll(dst, w * h);
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], static_cast<uint8_t>(in[i] + 3)) << i;

    // Two tasks, the first submitted without waiting: the second sees its output.
    CmTask* first = d.task({addKernel(d, src, mid, 5, ts)});
    // mid still holds in + 1 from the part above, so running this task too early would give in + 2
    // instead of in + 6.
    CmTask* second = d.task({addKernel(d, mid, dst, 1, ts)});
    ASSERT_EQ(d.queue->Enqueue(first, ev), CM_SUCCESS);
    CmEvent* done = nullptr;
    ASSERT_EQ(d.queue->Enqueue(second, done), CM_SUCCESS);
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->WaitForTaskFinished(2000), CM_SUCCESS);
    out = readAll(dst, w * h);
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], static_cast<uint8_t>(in[i] + 6)) << i;
    EXPECT_EQ(d.queue->DestroyEvent(done), CM_SUCCESS);
}

TEST(Execution, SetKernelArgCopiesTheValue) {
    TestDevice d;
    CmSurface2D* src = d.surface(8, 2, A8);
    CmSurface2D* right = d.surface(8, 2, A8);
    CmSurface2D* wrong = d.surface(8, 2, A8);
    CmKernel* k = d.kernel("t_add");
    {
        // These values are changed and then go out of scope before the run. A kernel that kept
        // pointers to them would add 100, write to the wrong surface or read dead stack memory.
        int32_t addend = 9;
        // Copies of the index objects, so that overwriting dstIdx does not alter the index that
        // belongs to the surface.
        SurfaceIndex srcIdx(*TestDevice::index(src));
        SurfaceIndex dstIdx(*TestDevice::index(right));
        TestDevice::arg(k, 0, &srcIdx);
        TestDevice::arg(k, 1, &dstIdx);
        TestDevice::arg(k, 2, addend);
        // The temporaries change before the submission; the kernel must not see it.
        addend = 100;
        dstIdx = TestDevice::index(wrong)->get_data();
    }
    ASSERT_EQ(d.run(k, 1, 1), CM_SUCCESS);
    // src is never written, so this counts on new surfaces being zeroed: 0 + 9 in all 16 bytes of
    // the single thread's block.
    EXPECT_EQ(readAll(right, 16), std::vector<uint8_t>(16, 9));
    EXPECT_EQ(readAll(wrong, 16), std::vector<uint8_t>(16, 0));
}

TEST(Execution, ArgumentsArriveByPositionAsTheContainerListsThem) {
    TestDevice d;
    CmBuffer* out = d.buffer(sizeof(ArgsSeen));
    // The three surfaces differ in width, height and format, so a swapped array entry shows in the
    // results.
    CmSurface2D* s0 = d.surface(6, 4, CM_SURFACE_FORMAT_NV12);
    CmSurface2D* s1 = d.surface(7, 3, CM_SURFACE_FORMAT_R16_UINT);
    CmSurface2D* s2 = d.surface(9, 2, CM_SURFACE_FORMAT_R32F);
    CmSurface2D* viewed = d.surface(16, 4, A8);
    const std::vector<uint8_t> bytes(64, 0x42);
    ASSERT_EQ(viewed->WriteSurface(bytes.data(), nullptr), CM_SUCCESS);
    SurfaceIndex* view = nullptr;
    ASSERT_EQ(d.dev->CreateSamplerSurface2D(viewed, view), CM_SUCCESS);
    // The two filters differ, and so do the three address modes, so mixed-up fields cannot go
    // unnoticed.
    const CM_SAMPLER_STATE state{CM_TEXTURE_FILTER_TYPE_LINEAR, CM_TEXTURE_FILTER_TYPE_POINT, CM_TEXTURE_ADDRESS_CLAMP,
                                 CM_TEXTURE_ADDRESS_MIRROR, CM_TEXTURE_ADDRESS_WRAP};
    CmSampler* sampler = nullptr;
    ASSERT_EQ(d.dev->CreateSampler(state, sampler), CM_SUCCESS);
    SamplerIndex* samplerIdx = nullptr;
    ASSERT_EQ(sampler->GetIndex(samplerIdx), CM_SUCCESS);

    CmKernel* k = d.kernel("t_args");
    TestDevice::arg(k, 0, TestDevice::index(out));
    TestDevice::arg(k, 1, int32_t{-7});
    TestDevice::arg(k, 2, uint32_t{0xDEADBEEF});
    TestDevice::arg(k, 3, 0.25f);
    int32_t arr[16];
    // Runs from -50 to 175 without repeats, so both a lost sign and a shifted element show.
    for (int i = 0; i < 16; ++i)
        arr[i] = i * i - 50;
    TestDevice::arg(k, 4, arr);
    EXPECT_EQ(k->SetKernelArg(5, sizeof(SamplerIndex), samplerIdx), CM_SUCCESS);
    // The array argument is three index objects in a row, set by one call with their total size.
    const SurfaceIndex three[3] = {*TestDevice::index(s0), *TestDevice::index(s1), *TestDevice::index(s2)};
    EXPECT_EQ(k->SetKernelArg(6, sizeof three, three), CM_SUCCESS);
    TestDevice::arg(k, 7, view);
    ASSERT_EQ(d.run(k, 1, 1), CM_SUCCESS);

    ArgsSeen seen{};
    ASSERT_EQ(out->ReadSurface(reinterpret_cast<unsigned char*>(&seen), nullptr, sizeof seen), CM_SUCCESS);
    EXPECT_EQ(seen.count, 8);
    EXPECT_EQ(seen.i, -7);
    EXPECT_EQ(seen.u, 0xDEADBEEFu);
    EXPECT_EQ(seen.f, 0.25f);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(seen.arr[i], arr[i]) << i;
    // In field order: linear 2, point 1, clamp 3, mirror 2, wrap 1.
    const int32_t wantSampler[5] = {2, 1, 3, 2, 1};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(seen.sampler[i], wantSampler[i]) << i;
    const int32_t wantThree[3][3] = {
        {6, 4, CM_SURFACE_FORMAT_NV12}, {7, 3, CM_SURFACE_FORMAT_R16_UINT}, {9, 2, CM_SURFACE_FORMAT_R32F}};
    for (int s = 0; s < 3; ++s)
        for (int f = 0; f < 3; ++f)
            EXPECT_EQ(seen.three[s][f], wantThree[s][f]) << s << "," << f;
    EXPECT_EQ(seen.viewWidth, 16);
    EXPECT_EQ(seen.viewHeight, 4);
    EXPECT_EQ(seen.viewFormat, A8);
    EXPECT_EQ(seen.viewFirstByte, 0x42) << "a sampler surface views its surface's storage";
}

/// Runs t_stamp over w x h (or over groups) and checks that every thread ran exactly once at its place.
void expectEveryThreadOnce(unsigned workers, unsigned w, unsigned h, bool grouped, const char* name = "t_stamp") {
    // The callers loop over sizes and worker counts, so a failure has to name its combination.
    SCOPED_TRACE(testing::Message() << name << ", " << workers << " workers, " << w << " x " << h
                                    << (grouped ? " in groups" : ""));
    TestDevice d(workers);
    // One 32-bit element per thread, so the surface has the dimensions of the thread space.
    CmSurface2D* s = d.surface(w, h, CM_SURFACE_FORMAT_R32_UINT);
    CmKernel* k = d.kernel(name);
    TestDevice::arg(k, 0, TestDevice::index(s));
    CmEvent* ev = nullptr;
    if (grouped) {
        // 4 x 5 threads per group; the group grid covers w x h exactly.
        CmThreadGroupSpace* g = nullptr;
        // A 12 x 10 space becomes 3 x 2 groups. w must be a multiple of 4 and h of 5, since the
        // divisions would otherwise drop threads and leave their elements at zero.
        ASSERT_EQ(d.dev->CreateThreadGroupSpace(4, 5, w / 4, h / 5, g), CM_SUCCESS);
        ASSERT_EQ(d.queue->EnqueueWithGroup(d.task({k}), ev, g), CM_SUCCESS);
    } else {
        CmThreadSpace* ts = d.space(w, h);
        ASSERT_EQ(d.queue->Enqueue(d.task({k}), ev, ts), CM_SUCCESS) << "thread space given at submission";
    }
    std::vector<uint32_t> got(static_cast<size_t>(w) * h);
    ASSERT_EQ(s->ReadSurface(reinterpret_cast<unsigned char*>(got.data()), nullptr, got.size() * 4), CM_SUCCESS);
    // A skipped thread leaves 0, one that ran twice leaves double the value, and one that ran with
    // the wrong coordinates leaves another position's number.
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x)
            ASSERT_EQ(got[y * w + x], 1 + (y << 16 | x)) << "thread (" << x << ", " << y << ")";
}

TEST(Execution, EveryThreadRunsOnceAtItsPlaceWithAnyWorkerCount) {
    // Includes a single thread, one column, one row and spaces with fewer threads than the 16
    // workers.
    const std::pair<unsigned, unsigned> sizes[] = {{1, 1}, {1, 37}, {37, 1}, {7, 5}, {64, 64}, {129, 33}, {1000, 3}};
    for (unsigned workers : {1u, 3u, 16u})
        for (auto [w, h] : sizes)
            expectEveryThreadOnce(workers, w, h, false);
}

TEST(Execution, RowSchedulesRunEveryThreadOnceInPiecesOfRows) {
    // Short spaces split rows between chunks; tall ones are handed out as bands of whole rows.
    const std::pair<unsigned, unsigned> sizes[] = {{1, 1}, {37, 1}, {7, 5}, {129, 33}, {5, 200}, {1000, 70}, {3, 1031}};
    for (unsigned workers : {1u, 3u, 16u})
        for (auto [w, h] : sizes) {
            // The counter runs on for the whole process, so only the difference belongs to this
            // run.
            const int before = rowPieces();
            expectEveryThreadOnce(workers, w, h, false, "t_stamp_rows");
            // A piece never spans two thread rows, so h rows need at least h pieces; rows split
            // between workers need more.
            EXPECT_GE(rowPieces() - before, static_cast<int>(h)) << "every thread row in one piece at least";
        }
}

TEST(Execution, GroupSpaceMapsGroupThreadsOntoTheGlobalSpace) {
    for (unsigned workers : {1u, 8u}) {
        // These are 3 x 2 groups, a single group, and 100 x 10 groups.
        expectEveryThreadOnce(workers, 12, 10, true);
        expectEveryThreadOnce(workers, 4, 5, true);
        expectEveryThreadOnce(workers, 400, 50, true);
    }
}

TEST(Execution, ResultDoesNotDependOnWorkerCount) {
    // Neither side is a multiple of 4. The 76 x 25 threads cover 304 x 100 bytes, so the last
    // column and row of blocks reach past the edges.
    const int w = 301, h = 97;
    const std::vector<uint8_t> in = pattern(static_cast<size_t>(w) * h, 7);
    std::vector<uint8_t> first;
    for (unsigned workers : {1u, 2u, 16u}) {
        zel5::test::DeviceRunner runner(testOptions(workers), testContainer());
        ASSERT_EQ(runner.status(), CM_SUCCESS);
        const int src = runner.addSurface(w, h, A8, in);
        const int dst = runner.addSurface(w, h, A8, {});
        const zel5::test::RunArg args[] = {zel5::test::Surf{src}, zel5::test::Surf{dst}};
        ASSERT_EQ(runner.run("t_smear", args, (w + 3) / 4, (h + 3) / 4), CM_SUCCESS);
        const std::vector<uint8_t> out = runner.read(dst);
        // The run with one worker comes first and serves as the reference for the others.
        if (first.empty())
            first = out;
        else
            EXPECT_EQ(out, first) << workers << " workers";
    }
}

TEST(Execution, EventIsFinishedWithItsExecutionTime) {
    TestDevice d(2);
    CmSurface2D* s = d.surface(256, 256, CM_SURFACE_FORMAT_R32_UINT);
    CmKernel* k = d.kernel("t_stamp");
    TestDevice::arg(k, 0, TestDevice::index(s));
    CmThreadSpace* ts = d.space(256, 256);
    ASSERT_EQ(k->AssociateThreadSpace(ts), CM_SUCCESS);
    CmEvent* ev = nullptr;
    ASSERT_EQ(d.queue->Enqueue(d.task({k}), ev), CM_SUCCESS);
    ASSERT_NE(ev, nullptr);
    // Starts with a different status, so the check below cannot pass on a value GetStatus left
    // untouched.
    CM_STATUS st = CM_STATUS_QUEUED;
    EXPECT_EQ(ev->GetStatus(st), CM_SUCCESS);
    // Nothing waits between Enqueue and this query, so the test requires a finished status at the
    // first look.
    EXPECT_EQ(st, CM_STATUS_FINISHED);
    EXPECT_EQ(ev->WaitForTaskFinished(0), CM_SUCCESS) << "already complete, so even a zero time-out is met";
    UINT64 ns = 0;
    EXPECT_EQ(ev->GetExecutionTime(ns), CM_SUCCESS);
    EXPECT_GT(ns, 0u);
    // DestroyEvent releases the event and clears the caller's handle.
    CmEvent* copy = ev;
    EXPECT_EQ(d.queue->DestroyEvent(ev), CM_SUCCESS);
    EXPECT_EQ(ev, nullptr);
    // copy still holds the old address, and a second destroy through it must be refused.
    EXPECT_EQ(d.queue->DestroyEvent(copy), CM_INVALID_ARG_VALUE);
}

// t_noop is in the container, so the kernel can be created, but no function is bound to it;
// running it still has to succeed.
TEST(Execution, KernelWithoutArgumentsOrDeviceFormRunsAsNothing) {
    TestDevice d;
    EXPECT_EQ(d.run(d.kernel("t_noop"), 3, 3), CM_SUCCESS);
}

TEST(Execution, TaskPropertyIsStoredAndResetEmptiesTheTask) {
    TestDevice d;
    CmSurface2D* s = d.surface(8, 2, A8);
    // The surface is both source and destination, so if the task still ran after its reset the
    // zero bytes would become 1.
    CmTask* t = d.task({addKernel(d, s, s, 1, d.space(1, 1))});
    CM_TASK_CONFIG cfg{};
    cfg.turboBoostFlag = true;
    // A second field with a value of its own shows that more than the flag is stored.
    cfg.reserved0 = 77;
    ASSERT_EQ(t->SetProperty(cfg), CM_SUCCESS);
    CM_TASK_CONFIG back{};
    ASSERT_EQ(t->GetProperty(back), CM_SUCCESS);
    EXPECT_TRUE(back.turboBoostFlag);
    EXPECT_EQ(back.reserved0, 77u);
    // Only the kernels need to be gone: submitting the emptied task is still expected to succeed.
    ASSERT_EQ(t->Reset(), CM_SUCCESS);
    CmEvent* ev = CM_NO_EVENT;
    ASSERT_EQ(d.queue->Enqueue(t, ev), CM_SUCCESS);
    EXPECT_EQ(readAll(s, 16), std::vector<uint8_t>(16, 0)) << "the reset task ran nothing";
}

TEST(Execution, CallerThreadsShareTheQueueAndTheDevice) {
    TestDevice d(4);
    constexpr int ROUNDS = 40;
    // Each caller thread creates its own surfaces, kernel, task and thread space; the device, the
    // program and the queue are shared. Failures are reported with ADD_FAILURE and EXPECT, and the
    // lambda returns only when creation fails.
    auto worker = [&d](int seed) {
        for (int r = 0; r < ROUNDS; ++r) {
            // The remainder applies to the whole product, so widths go from 16 to 72 in steps of 8
            // and heights from 2 to 31. Seed 1 in round 0 gives 24 x 5, and with an odd height the
            // last thread row reaches one row past the bottom.
            const unsigned w = 16 + 8 * (seed + r) % 64, h = 2 + (seed * 3 + r) % 30;
            CmSurface2D* src = nullptr;
            CmSurface2D* dst = nullptr;
            CmThreadSpace* ts = nullptr;
            CmKernel* k = nullptr;
            CmTask* t = nullptr;
            // Each call returns zero on success, so the chain stops at the first failure.
            if (d.dev->CreateSurface2D(w, h, A8, src) || d.dev->CreateSurface2D(w, h, A8, dst) ||
                d.dev->CreateThreadSpace((w + 7) / 8, (h + 1) / 2, ts) || d.dev->CreateKernel(d.program, "t_add", k) ||
                d.dev->CreateTask(t)) {
                ADD_FAILURE() << "creation failed";
                return;
            }
            // Rounds stay below 1000, so no two threads ever share a pattern seed, and data from
            // another thread's surface would show as wrong bytes.
            const std::vector<uint8_t> in = pattern(w * h, seed * 1000 + r);
            SurfaceIndex* si = nullptr;
            SurfaceIndex* di = nullptr;
            src->GetIndex(si);
            dst->GetIndex(di);
            const int32_t addend = seed + r;
            CmEvent* ev = nullptr;
            // Runs left to right and stops at the first error, so the order of the calls matters.
            // The event is destroyed without a wait, so the read below has to deliver the finished
            // result by itself.
            const bool ok = !src->WriteSurface(in.data(), nullptr) && !k->SetKernelArg(0, 16, si) &&
                            !k->SetKernelArg(1, 16, di) && !k->SetKernelArg(2, 4, &addend) &&
                            !k->AssociateThreadSpace(ts) && !t->AddKernel(k) && !d.queue->Enqueue(t, ev) &&
                            !d.queue->DestroyEvent(ev);
            EXPECT_TRUE(ok);
            std::vector<uint8_t> out(w * h);
            EXPECT_EQ(dst->ReadSurface(out.data(), nullptr), CM_SUCCESS);
            // Stops at the first wrong byte, so a bad round gives one report and not hundreds.
            for (size_t i = 0; i < out.size(); ++i)
                if (out[i] != static_cast<uint8_t>(in[i] + addend)) {
                    ADD_FAILURE() << "thread " << seed << " round " << r << " byte " << i;
                    break;
                }
            // Everything is released in each round, so creation and destruction in one thread
            // overlap with the submissions of the others.
            d.dev->DestroyTask(t);
            d.dev->DestroyKernel(k);
            d.dev->DestroyThreadSpace(ts);
            d.dev->DestroySurface(src);
            d.dev->DestroySurface(dst);
        }
    };
    std::thread a(worker, 1), b(worker, 2), c(worker, 3);
    // The lambda refers to d, so all three threads must have ended before the device goes out of
    // scope.
    a.join();
    b.join();
    c.join();
}

} // namespace
} // namespace zel5::cpu::test
