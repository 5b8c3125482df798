/*
 * Lets a test observe what a pipeline stage asks of the runtime while the kernels still compute
 * real results. stageDevice looks up the real kernels, registers the spy forms with the CPU
 * device, wraps that device for counting and hands it to CmInstance; from there a stage's calls
 * pass through StageDevice and RecordingQueue, and its kernels through spyKernel. The device, the
 * queue and the spies are shared by the whole process. StageTest clears only the kernel records
 * before each test, so object counts and submissions have to be compared with a value taken
 * earlier in the same test.
 */
#pragma once

// The runtime the stage tests run on: the CPU device with watched kernels (each
// records its launches, the extent of its thread space and the arguments of its
// last launch, then runs the real device form), behind a forwarding device that
// counts live surfaces, sampler views, thread spaces and samplers, and a queue
// that records whether each submission asked for an event (waited).

#include "tests/buffers/ForwardingDevice.h"
#include "src/buffers/Buffer.h"
#include "cpudevice/CpuDevice.h"
#include "kernels/KernelRegistry.h"
#include "kernels/RefPlane.h"
#include "src/runtime/CmInstance.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

namespace zel5::test {

// The values index spies, SPY_NAMES and SPY_BINDINGS, so a new kernel needs an entry at the same
// position in each table, ahead of SPY_COUNT.
enum SpyId {
    SPY_DOWNSCALE_Y,
    SPY_DOWNSCALE_UV,
    SPY_BOXFILTER,
    SPY_PATCHVARIANCE,
    SPY_IMAGEDIFF,
    SPY_LOGLIKELIHOOD,
    SPY_CONVERT_INPUT,
    SPY_CONVERT_OUTPUT,
    SPY_RESIZE,
    SPY_COUNT
};

// Looked up in the kernel registry by stageDevice; a name that is not found there leaves real null
// and stops every StageTest in SetUp.
inline constexpr const char* SPY_NAMES[SPY_COUNT] = {"downscaleY_4x",     "downscaleUV_4x", "ims_boxfilter",
                                                     "ims_patchvariance", "ims_imagediff",  "ims_loglikelihood",
                                                     "convert_input",     "convert_output", "resize"};

/// What one watched kernel has done since the last clear.
struct KernelSpy {
    std::atomic<int> launches{0}; ///< launches (counted at thread 0, 0)
    std::atomic<int> maxX{-1};    ///< largest thread column seen
    // Both maxima start at -1 so that a kernel that never ran reports an extent of 0 x 0.
    std::atomic<int> maxY{-1};
    kernels::KernelArgs last; ///< arguments of the last launch
    // Set once by stageDevice and left alone by clear, since every launch forwards to it.
    kernels::KernelFn real = nullptr;

    // Leaves last as it was, so its contents mean something for the current test only once
    // launches is above zero.
    void clear() {
        launches = 0;
        maxX = -1;
        maxY = -1;
    }
    // Columns count from 0, so a largest column of 79 means a width of 80. After several launches
    // this is the widest of them, not the latest.
    int spaceWidth() const { return maxX + 1; }
    int spaceHeight() const { return maxY + 1; }
};

inline KernelSpy spies[SPY_COUNT];

// Raises a to v unless it is already that large, without losing updates from other threads. A
// failed exchange reloads seen: with v = 5 and seen = 3, if another thread stores 7 first, seen
// becomes 7 and the loop ends.
inline void raiseTo(std::atomic<int>& a, int v) {
    int seen = a.load();
    while (v > seen && !a.compare_exchange_weak(seen, v)) {
    }
}

// The index is a template parameter because a kernel receives just its arguments and thread
// position; each instance thereby knows its own spy.
template <int N> void spyKernel(const kernels::KernelArgs& args, int tx, int ty) {
    KernelSpy& spy = spies[N];
    // Thread 0, 0 occurs once per launch, so the launch is counted once and a single thread writes
    // last.
    if (tx == 0 && ty == 0) {
        spy.last = args;
        spy.launches.fetch_add(1);
    }
    raiseTo(spy.maxX, tx);
    raiseTo(spy.maxY, ty);
    // Runs for every thread, so the output is that of the real kernel.
    spy.real(args, tx, ty);
}

// Entry i must pair name i with spyKernel<i>; a mismatch would run another kernel's real function
// under that name.
inline const kernels::KernelBinding SPY_BINDINGS[SPY_COUNT] = {
    {SPY_NAMES[0], spyKernel<0>}, {SPY_NAMES[1], spyKernel<1>}, {SPY_NAMES[2], spyKernel<2>},
    {SPY_NAMES[3], spyKernel<3>}, {SPY_NAMES[4], spyKernel<4>}, {SPY_NAMES[5], spyKernel<5>},
    {SPY_NAMES[6], spyKernel<6>}, {SPY_NAMES[7], spyKernel<7>}, {SPY_NAMES[8], spyKernel<8>}};

/// Queue that passes everything on and records task submissions.
class RecordingQueue final : public CmQueue {
public:
    // Keeps the pointer without taking ownership; the class has no destructor that would release
    // the inner queue.
    explicit RecordingQueue(CmQueue* inner) : inner(inner) {}

    int submissions = 0;
    bool lastAskedForEvent = false; ///< CmInstance asks for an event exactly when it is going to wait

    INT Enqueue(CmTask* pTask, CmEvent*& pEvent, const CmThreadSpace* pTS) override {
        ++submissions;
        // Read before forwarding, because pEvent is passed by reference and the inner queue may
        // store an event in it.
        lastAskedForEvent = pEvent != CM_NO_EVENT;
        return inner->Enqueue(pTask, pEvent, pTS);
    }
    INT DestroyEvent(CmEvent*& pEvent) override { return inner->DestroyEvent(pEvent); }
    INT EnqueueWithGroup(CmTask* pTask, CmEvent*& pEvent, const CmThreadGroupSpace* pTGS) override {
        ++submissions;
        lastAskedForEvent = pEvent != CM_NO_EVENT;
        return inner->EnqueueWithGroup(pTask, pEvent, pTGS);
    }
    // Copies and surface fills are passed on uncounted, so submissions reflects tasks alone and a
    // test can expect exactly one more per run.
    INT EnqueueCopyCPUToGPU(CmSurface2D* s, const unsigned char* m, CmEvent*& e) override {
        return inner->EnqueueCopyCPUToGPU(s, m, e);
    }
    INT EnqueueCopyGPUToCPU(CmSurface2D* s, unsigned char* m, CmEvent*& e) override {
        return inner->EnqueueCopyGPUToCPU(s, m, e);
    }
    INT EnqueueInitSurface2D(CmSurface2D* s, const DWORD v, CmEvent*& e) override {
        return inner->EnqueueInitSurface2D(s, v, e);
    }
    INT EnqueueCopyGPUToGPU(CmSurface2D* o, CmSurface2D* i, UINT option, CmEvent*& e) override {
        return inner->EnqueueCopyGPUToGPU(o, i, option, e);
    }
    INT EnqueueCopyCPUToCPU(unsigned char* d, unsigned char* s, UINT size, UINT option, CmEvent*& e) override {
        return inner->EnqueueCopyCPUToCPU(d, s, size, option, e);
    }
    INT EnqueueCopyCPUToGPUFullStride(CmSurface2D* s, const unsigned char* m, const UINT ws, const UINT hs,
                                      const UINT option, CmEvent*& e) override {
        return inner->EnqueueCopyCPUToGPUFullStride(s, m, ws, hs, option, e);
    }
    INT EnqueueCopyGPUToCPUFullStride(CmSurface2D* s, unsigned char* m, const UINT ws, const UINT hs, const UINT option,
                                      CmEvent*& e) override {
        return inner->EnqueueCopyGPUToCPUFullStride(s, m, ws, hs, option, e);
    }
    INT EnqueueCopyCPUToGPUFullStrideDup(CmSurface2D* s, const unsigned char* m, const UINT ws, const UINT hs,
                                         const UINT option, CmEvent*& e) override {
        return inner->EnqueueCopyCPUToGPUFullStrideDup(s, m, ws, hs, option, e);
    }
    INT EnqueueCopyGPUToCPUFullStrideDup(CmSurface2D* s, unsigned char* m, const UINT ws, const UINT hs,
                                         const UINT option, CmEvent*& e) override {
        return inner->EnqueueCopyGPUToCPUFullStrideDup(s, m, ws, hs, option, e);
    }
    // This and the two Fast forms add to submissions but leave lastAskedForEvent at the value of
    // the latest Enqueue or EnqueueWithGroup.
    INT EnqueueWithHints(CmTask* t, CmEvent*& e, UINT hints) override {
        ++submissions;
        return inner->EnqueueWithHints(t, e, hints);
    }
    INT EnqueueVebox(CmVebox* v, CmEvent*& e) override { return inner->EnqueueVebox(v, e); }
    INT EnqueueFast(CmTask* t, CmEvent*& e, const CmThreadSpace* ts) override {
        ++submissions;
        return inner->EnqueueFast(t, e, ts);
    }
    INT DestroyEventFast(CmEvent*& e) override { return inner->DestroyEventFast(e); }
    INT EnqueueWithGroupFast(CmTask* t, CmEvent*& e, const CmThreadGroupSpace* g) override {
        ++submissions;
        return inner->EnqueueWithGroupFast(t, e, g);
    }
    int32_t EnqueueReadBuffer(CmBuffer* b, size_t o, const unsigned char* m, uint64_t s, CmEvent* w, CmEvent*& e,
                              unsigned option) override {
        return inner->EnqueueReadBuffer(b, o, m, s, w, e, option);
    }
    int32_t EnqueueWriteBuffer(CmBuffer* b, size_t o, const unsigned char* m, uint64_t s, CmEvent* w, CmEvent*& e,
                               unsigned option) override {
        return inner->EnqueueWriteBuffer(b, o, m, s, w, e, option);
    }
    INT SetResidentGroupAndParallelThreadNum(uint32_t g, uint32_t n) override {
        return inner->SetResidentGroupAndParallelThreadNum(g, n);
    }

private:
    CmQueue* inner;
};

/// Live counts of the objects the stages own; a count goes up on a successful creation, down on a destruction.
struct LiveCounts {
    int surfaces2D = 0;
    int samplerSurfaces = 0;
    int threadSpaces = 0;
    int samplers = 0;
    // The two creation totals only rise. They reveal a replacement that live counts hide: one
    // surface destroyed and one created leaves surfaces2D equal but raises surfaces2DCreated by
    // one.
    int samplerSurfacesCreated = 0;
    int surfaces2DCreated = 0;

    /// The same objects alive (creation totals aside).
    bool sameLive(const LiveCounts& o) const {
        return surfaces2D == o.surfaces2D && samplerSurfaces == o.samplerSurfaces && threadSpaces == o.threadSpaces &&
               samplers == o.samplers;
    }
};

class StageDevice final : public ForwardingDevice {
public:
    using ForwardingDevice::ForwardingDevice;

    RecordingQueue* queue = nullptr;
    LiveCounts live;

    // The first success wraps the real queue, and later ones hand out the same recorder, so all
    // submissions land in one counter. On failure the caller gets null along with the inner
    // status.
    INT CreateQueue(CmQueue*& pQueue) override {
        CmQueue* real = nullptr;
        const INT status = inner->CreateQueue(real);
        if (status == CM_SUCCESS && queue == nullptr)
            queue = new RecordingQueue(real);
        pQueue = status == CM_SUCCESS ? queue : nullptr;
        return status;
    }
    // As in the other create and destroy overrides, the count moves only after the inner device
    // reports success, so a refused call changes nothing.
    INT CreateSurface2D(UINT w, UINT h, CM_SURFACE_FORMAT f, CmSurface2D*& s) override {
        const INT status = inner->CreateSurface2D(w, h, f, s);
        if (status == CM_SUCCESS) {
            ++live.surfaces2D;
            ++live.surfaces2DCreated;
        }
        return status;
    }
    INT DestroySurface(CmSurface2D*& s) override {
        const INT status = inner->DestroySurface(s);
        if (status == CM_SUCCESS)
            --live.surfaces2D;
        return status;
    }
    // Views are counted apart from surfaces, which lets a test see whether a cached view was
    // dropped along with its surface or made anew.
    INT CreateSamplerSurface2D(CmSurface2D* s, SurfaceIndex*& index) override {
        const INT status = inner->CreateSamplerSurface2D(s, index);
        if (status == CM_SUCCESS) {
            ++live.samplerSurfaces;
            ++live.samplerSurfacesCreated;
        }
        return status;
    }
    INT DestroySamplerSurface(SurfaceIndex*& index) override {
        const INT status = inner->DestroySamplerSurface(index);
        if (status == CM_SUCCESS)
            --live.samplerSurfaces;
        return status;
    }
    INT CreateThreadSpace(UINT w, UINT h, CmThreadSpace*& ts) override {
        const INT status = inner->CreateThreadSpace(w, h, ts);
        if (status == CM_SUCCESS)
            ++live.threadSpaces;
        return status;
    }
    INT DestroyThreadSpace(CmThreadSpace*& ts) override {
        const INT status = inner->DestroyThreadSpace(ts);
        if (status == CM_SUCCESS)
            --live.threadSpaces;
        return status;
    }
    INT CreateSampler(const CM_SAMPLER_STATE& state, CmSampler*& sampler) override {
        const INT status = inner->CreateSampler(state, sampler);
        if (status == CM_SUCCESS)
            ++live.samplers;
        return status;
    }
    INT DestroySampler(CmSampler*& sampler) override {
        const INT status = inner->DestroySampler(sampler);
        if (status == CM_SUCCESS)
            --live.samplers;
        return status;
    }
};

/// The process's stage device, installed as the runtime instance's device on first use.
inline StageDevice& stageDevice() {
    // The static initialiser runs once per process, and the device is not deleted, so it stays
    // valid for every test and for objects released late.
    static StageDevice* device = [] {
        // The real functions must be in place before any launch, because spyKernel calls them
        // without a check.
        for (int i = 0; i < SPY_COUNT; ++i)
            spies[i].real = kernels::findDeviceKernel(SPY_NAMES[i]);
        CmDevice* cpu = nullptr;
        cpu::DeviceOptions options;
        options.extraKernels = SPY_BINDINGS;
        EXPECT_EQ(cpu::createCpuDevice(cpu, options), CM_SUCCESS);
        return new StageDevice(cpu);
    }();
    CmInstance::getInstance(device);
    return *device;
}

/// Fixture: the stage device in place and the kernel records cleared.
class StageTest : public testing::Test {
protected:
    void SetUp() override {
        dev = &stageDevice();
        // A failed assertion in SetUp keeps the test body from running, so no kernel is launched
        // through a null real.
        for (KernelSpy& spy : spies) {
            ASSERT_NE(spy.real, nullptr);
            spy.clear();
        }
        rt = CmInstance::getInstance();
        ASSERT_TRUE(rt->isUsable());
    }
    // Needs the queue to exist already, as dev->queue stays null until CreateQueue has succeeded.
    int submissions() const { return dev->queue->submissions; }

    StageDevice* dev = nullptr;
    CmInstance* rt = nullptr;
};

/// A host-memory buffer holding a reference plane.
template <class T> Buffer<T> bufferOf(const kernels::RefPlane<T>& p) {
    Buffer<T> b(p.width, p.height, true);
    for (int y = 0; y < p.height; ++y)
        std::memcpy(b.row(y), &p.px[static_cast<size_t>(y) * p.width], sizeof(T) * p.width);
    return b;
}

/// The contents of a host-memory buffer.
template <class T> kernels::RefPlane<T> planeOf(const Buffer<T>& b) {
    kernels::RefPlane<T> p(b.width(), b.height());
    for (int y = 0; y < b.height(); ++y)
        std::memcpy(&p.px[static_cast<size_t>(y) * p.width], b.row(y), sizeof(T) * p.width);
    return p;
}

/// Standard output of fn.
inline std::string captureStdout(const std::function<void()>& fn) {
    testing::internal::CaptureStdout();
    fn();
    return testing::internal::GetCapturedStdout();
}

/// Occurrences of needle in text.
inline int countOf(const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
        ++n;
    return n;
}

} // namespace zel5::test
