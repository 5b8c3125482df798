// Object lifetimes on the CPU device: indices never reused, sampler views
// outliving their surface, programs and devices released with what they hold,
// damaged containers refused, and the fault plan.

#include "tests/cpudevice/TestDevice.h"
#include "kernels/container/Container.h"

#include <random>
#include <set>

namespace zel5::cpu::test {
namespace {

constexpr auto A8 = CM_SURFACE_FORMAT_A8;

// The set lives across all rounds, so an index is compared with those of objects already
// destroyed, not only with live ones. Fifty rounds of three objects must give 150 different
// values; a device that recycled freed indices would fail in the second round.
TEST(Lifetime, SurfaceIndicesAreNeverReused) {
    TestDevice d;
    std::set<unsigned> seen;
    for (int i = 0; i < 50; ++i) {
        CmSurface2D* s = d.surface(8, 8, A8);
        CmBuffer* b = d.buffer(64);
        SurfaceIndex* view = nullptr;
        ASSERT_EQ(d.dev->CreateSamplerSurface2D(s, view), CM_SUCCESS);
        // All three indices are read while their owners are alive, and surfaces, buffers and
        // sampler views share the one set, so a clash between kinds of object counts too.
        for (SurfaceIndex* idx : {TestDevice::index(s), TestDevice::index(b), view})
            EXPECT_TRUE(seen.insert(idx->get_data()).second) << "index " << idx->get_data() << " given twice";
        ASSERT_EQ(d.dev->DestroySamplerSurface(view), CM_SUCCESS);
        EXPECT_EQ(view, nullptr);
        ASSERT_EQ(d.dev->DestroySurface(s), CM_SUCCESS);
        EXPECT_EQ(s, nullptr);
        ASSERT_EQ(d.dev->DestroySurface(b), CM_SUCCESS);
    }
}

TEST(Lifetime, SamplerSurfaceIndexOutlivesItsSurfaceAsStale) {
    TestDevice d;
    CmSurface2D* s = d.surface(8, 8, A8);
    SurfaceIndex* view = nullptr;
    ASSERT_EQ(d.dev->CreateSamplerSurface2D(s, view), CM_SUCCESS);
    ASSERT_EQ(d.dev->DestroySurface(s), CM_SUCCESS);
    // The index object is still readable, but no kernel may take it...
    CmKernel* k = d.kernel("t_add");
    // The view was created while the surface was alive, so the refusal must come from a check made
    // when the argument is set. EnqueueStaleSamplerSurface in the status table covers the opposite
    // order, where the surface goes after the argument was accepted.
    EXPECT_EQ(k->SetKernelArg(0, sizeof(SurfaceIndex), view), CM_INVALID_ARG_VALUE);
    // ...and it is released on request as usual.
    EXPECT_EQ(d.dev->DestroySamplerSurface(view), CM_SUCCESS);
    EXPECT_EQ(view, nullptr);
}

TEST(Lifetime, KernelsOutliveTheirProgramAndDeviceReleasesWhatIsLeft) {
    CmDevice* dev = nullptr;
    // The device is created directly because the test destroys it itself and checks the status of
    // doing so.
    ASSERT_EQ(createCpuDevice(dev, testOptions(2)), CM_SUCCESS);
    const std::vector<uint8_t>& c = testContainer();
    CmProgram* program = nullptr;
    ASSERT_EQ(dev->LoadProgram(const_cast<uint8_t*>(c.data()), static_cast<UINT>(c.size()), program), CM_SUCCESS);
    CmKernel* k = nullptr;
    ASSERT_EQ(dev->CreateKernel(program, "t_add", k), CM_SUCCESS);
    // The program goes before the kernel has arguments or has run, so every later use of k shows
    // that the kernel does not depend on the program handle.
    ASSERT_EQ(dev->DestroyProgram(program), CM_SUCCESS);
    EXPECT_EQ(program, nullptr);
    CmSurface2D* s = nullptr;
    ASSERT_EQ(dev->CreateSurface2D(8, 2, A8, s), CM_SUCCESS);
    SurfaceIndex* idx = nullptr;
    ASSERT_EQ(s->GetIndex(idx), CM_SUCCESS);
    const int32_t one = 1;
    ASSERT_EQ(k->SetKernelArg(0, 16, idx), CM_SUCCESS);
    ASSERT_EQ(k->SetKernelArg(1, 16, idx), CM_SUCCESS);
    ASSERT_EQ(k->SetKernelArg(2, 4, &one), CM_SUCCESS);
    CmThreadSpace* ts = nullptr;
    ASSERT_EQ(dev->CreateThreadSpace(1, 1, ts), CM_SUCCESS);
    ASSERT_EQ(k->AssociateThreadSpace(ts), CM_SUCCESS);
    CmTask* t = nullptr;
    ASSERT_EQ(dev->CreateTask(t), CM_SUCCESS);
    ASSERT_EQ(t->AddKernel(k), CM_SUCCESS);
    CmQueue* q = nullptr;
    ASSERT_EQ(dev->CreateQueue(q), CM_SUCCESS);
    CmQueue* again = nullptr;
    ASSERT_EQ(dev->CreateQueue(again), CM_SUCCESS);
    EXPECT_EQ(q, again) << "one queue per device";
    CmEvent* ev = nullptr;
    // Nothing waits for this event, so the device is destroyed without the test having seen the
    // task finish.
    ASSERT_EQ(q->Enqueue(t, ev), CM_SUCCESS);
    // Surface, kernel, task, space and event are left for the device to release
    // (the sanitizer build reports anything it would leak).
    EXPECT_EQ(destroyCpuDevice(dev), CM_SUCCESS);
    EXPECT_EQ(dev, nullptr);
    int notADevice = 0;
    // The address of a plain int stands in for a device that was not created here; the call has to
    // reject it as a value.
    CmDevice* foreign = reinterpret_cast<CmDevice*>(&notADevice);
    EXPECT_EQ(destroyCpuDevice(foreign), CM_INVALID_ARG_VALUE);
}

TEST(Lifetime, DamagedContainersAreRefusedWithoutHarm) {
    TestDevice d;
    const std::vector<uint8_t>& good = testContainer();
    // Taking the vector by value gives each attempt its own bytes, so damage cannot reach the
    // shared container. Only two statuses are acceptable, and the caller gets the status back to
    // demand a particular one.
    auto load = [&d](std::vector<uint8_t> bytes) {
        CmProgram* p = nullptr;
        const int status = d.dev->LoadProgram(bytes.data(), static_cast<UINT>(bytes.size()), p);
        EXPECT_TRUE(status == CM_SUCCESS || status == CM_INVALID_COMMON_ISA) << status;
        if (status == CM_SUCCESS) {
            // Whatever survived the damage creates kernels or refuses them cleanly.
            for (const kernels::KernelSpec& k : testKernelTable()) {
                CmKernel* kernel = nullptr;
                if (d.dev->CreateKernel(p, k.name, kernel) == CM_SUCCESS)
                    d.dev->DestroyKernel(kernel);
            }
            d.dev->DestroyProgram(p);
        }
        return status;
    };
    // Every truncation (copied, so that a read past the end is a sanitizer error).
    for (size_t n = 1; n < good.size(); ++n)
        EXPECT_EQ(load(std::vector<uint8_t>(good.begin(), good.begin() + n)), CM_INVALID_COMMON_ISA) << n;
    // Random byte damage.
    std::mt19937 rng(99);
    for (int round = 0; round < 2000; ++round) {
        std::vector<uint8_t> bytes = good;
        // The number of hits cycles from one to four: round 0 makes one, round 3 makes four, round
        // 4 makes one again.
        for (int hits = 1 + round % 4; hits > 0; --hits)
            bytes[rng() % bytes.size()] = static_cast<uint8_t>(rng());
        // The status is not compared with one value, because a hit may rewrite a byte with what it
        // already held or land where loading does not notice. The checks inside load are the test
        // here.
        load(std::move(bytes));
    }
}

/// A scenario through every kind of object: stops at the first failing call and returns its status.
int scenario(CmDevice* dev, CmProgram* program) {
    CmSurface2D* s = nullptr;
    CmKernel* k = nullptr;
    CmThreadSpace* ts = nullptr;
    CmTask* t = nullptr;
    CmQueue* q = nullptr;
    CmEvent* ev = nullptr;
    SurfaceIndex* idx = nullptr;
    const int32_t one = 1;
    int status = CM_SUCCESS;
    // Keeps the first failure and turns it into false, which cuts the chain of && below short.
    // Later calls are then not even evaluated, so they neither touch null handles nor raise the
    // call count.
    auto step = [&status](int s) {
        if (status == CM_SUCCESS)
            status = s;
        return status == CM_SUCCESS;
    };
    // Nineteen steps, each using what earlier ones produced, with the destroys at the end in an
    // order that releases users before what they use. After a failure the remaining objects are
    // left to the device.
    step(dev->CreateSurface2D(16, 4, A8, s)) && step(s->GetIndex(idx)) &&
        step(dev->CreateKernel(program, "t_add", k)) && step(k->SetKernelArg(0, 16, idx)) &&
        step(k->SetKernelArg(1, 16, idx)) && step(k->SetKernelArg(2, 4, &one)) &&
        step(dev->CreateThreadSpace(2, 2, ts)) && step(k->AssociateThreadSpace(ts)) && step(dev->CreateTask(t)) &&
        step(t->AddKernel(k)) && step(t->AddSync()) && step(dev->CreateQueue(q)) && step(q->Enqueue(t, ev)) &&
        step(ev->WaitForTaskFinished()) && step(q->DestroyEvent(ev)) && step(dev->DestroyTask(t)) &&
        step(dev->DestroyThreadSpace(ts)) && step(dev->DestroyKernel(k)) && step(dev->DestroySurface(s));
    return status;
}

TEST(Lifetime, FaultPlanFailsExactlyTheChosenCall) {
    uint64_t calls = 0;
    {
        TestDevice d;
        const uint64_t before = callCount(d.dev);
        ASSERT_EQ(scenario(d.dev, d.program), CM_SUCCESS);
        // Subtracting the count taken before leaves out the calls made while setting up
        // TestDevice.
        calls = callCount(d.dev) - before;
    }
    // One call for each step of the scenario is the least that must be counted; a lower count
    // would let the loop below skip some of them.
    ASSERT_GE(calls, 19u);
    for (uint64_t k = 1; k <= calls; ++k) {
        TestDevice d;
        const uint64_t before = callCount(d.dev);
        // The plan takes an absolute call number, hence before + k. With before at 5 and k at 3,
        // the eighth call on the device fails.
        setFaultPlan(d.dev, {before + k, CM_TASK_MEDIA_RESET});
        EXPECT_EQ(scenario(d.dev, d.program), CM_TASK_MEDIA_RESET) << "call " << k;
        // The failed call is itself counted, so the total ends exactly on its number.
        EXPECT_EQ(callCount(d.dev), before + k) << "the scenario stops at the failed call";
    }
}

TEST(Lifetime, FaultedCallsDoNoWork) {
    TestDevice d;
    setFaultPlan(d.dev, {callCount(d.dev) + 1, CM_OUT_OF_HOST_MEMORY});
    CmSurface2D* s = nullptr;
    EXPECT_EQ(d.dev->CreateSurface2D(8, 8, A8, s), CM_OUT_OF_HOST_MEMORY);
    EXPECT_EQ(s, nullptr);
    s = d.surface(8, 8, A8);
    // The number is worked out again after the surface exists, because creating it has moved the
    // count on.
    setFaultPlan(d.dev, {callCount(d.dev) + 1, CM_FAILURE});
    EXPECT_EQ(d.dev->DestroySurface(s), CM_FAILURE);
    ASSERT_NE(s, nullptr) << "a failed destroy keeps the handle";
    EXPECT_NE(TestDevice::index(s), nullptr) << "and the surface";
    EXPECT_EQ(d.dev->DestroySurface(s), CM_SUCCESS) << "the plan fails one call only";
}

} // namespace
} // namespace zel5::cpu::test
