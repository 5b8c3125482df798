// Runtime instance with the trace mask empty: lifecycle, named tasks, submission paths.

#include "RuntimeFixture.h"

#include "src/api/GlobalCounters.h"
#include "src/diagnostics/Logger.h"
#include "cpudevice/CpuDevice.h"
#include "src/runtime/CmInstance.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <unistd.h>

namespace zel5 {
namespace {

using test::captureStdout;
using test::countOf;

// The instance is shared by the whole process, so one left behind by a test would hand its device,
// tasks and queue to the next test. The tests count on starting without an instance.
class CmInstanceTest : public testing::Test {
protected:
    // gtest runs this even when an ASSERT has ended the test body early. Several tests have
    // already destroyed the instance by then, so the call must also work when there is none.
    void TearDown() override { CmInstance::destroyInstance(); }
};

// The first getInstance call does the whole construction, so its messages can be captured only
// around that call. The absence of CM-ERROR in the output shows that no step failed on the way.
TEST_F(CmInstanceTest, ConstructionOpensDeviceProgramDefaultTaskAndQueue) {
    CmInstance* rt = nullptr;
    const std::string out = captureStdout([&] { rt = CmInstance::getInstance(); });
    ASSERT_NE(rt, nullptr);
    EXPECT_TRUE(rt->isUsable());
    EXPECT_TRUE(rt->ownsTheDevice());
    EXPECT_NE(rt->getQueue(), nullptr);
    ASSERT_NE(rt->getDefaultTask(), nullptr);
    EXPECT_NE(out.find("CM LoadProgram nojitter is enabled for target GEN11LP\n"), std::string::npos) << out;
    EXPECT_NE(out.find("creating task for Defalut\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Disable CM turbo mode by clear task->SetProperty()\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("CM-ERROR"), std::string::npos) << out;
    // The default task is registered like a named one, under a key that has to match letter by
    // letter, spelling included.
    EXPECT_EQ(rt->findTaskByName("Defalut"), rt->getDefaultTask());
    // Later calls without a device keep the instance.
    EXPECT_EQ(CmInstance::getInstance(), rt);
    // Passing the instance's own device counts as no change. Only a different device makes
    // getInstance build a new instance, see DifferentDeviceReplacesTheInstance.
    EXPECT_EQ(CmInstance::getInstance(rt->getDevice()), rt);
}

// createTask finds or creates by name: the first call makes and registers the task, a later call
// with the same name resets that task and returns the same pointer. Two callers that use one name
// therefore share one task, and the second empties what the first has queued.
TEST_F(CmInstanceTest, SameNameGivesTheSameTaskAndResetsIt) {
    CmInstance* rt = CmInstance::getInstance();
    CmTask* first = nullptr;
    CmTask* second = nullptr;
    const std::string created = captureStdout([&] { rt->createTask("RtStage_TASK", first); });
    ASSERT_NE(first, nullptr);
    EXPECT_NE(created.find("creating task for RtStage_TASK\n"), std::string::npos) << created;

    // The reset on reuse empties the task: a kernel queued before is gone, so an
    // enqueue of the emptied task runs nothing.
    test::TestKernel k(rt);
    // The kernel is queued but not submitted, so the reset below has something to drop.
    ASSERT_EQ(rt->queueKernel(k.kernel, first), CM_SUCCESS);
    const std::string reused = captureStdout([&] { rt->createTask("RtStage_TASK", second); });
    EXPECT_EQ(second, first);
    EXPECT_NE(reused.find("task for RtStage_TASK has been created\n"), std::string::npos) << reused;
    EXPECT_NE(reused.find("Disable CM turbo mode by clear task->SetProperty()\n"), std::string::npos) << reused;
    const int runs = test::testKernelRuns.load();
    captureStdout([&] { rt->queueTask(true, second); });
    EXPECT_EQ(test::testKernelRuns.load(), runs);

    // The registry can be read both ways, from name to task and from task to name, and the reset
    // on reuse must disturb neither.
    EXPECT_EQ(rt->findTaskByName("RtStage_TASK"), first);
    EXPECT_EQ(rt->findNameByTask(first), "RtStage_TASK");
}

TEST_F(CmInstanceTest, UnknownTasksAndNames) {
    CmInstance* rt = CmInstance::getInstance();
    // A non-null start value shows that the null result is written by the lookup and was not
    // simply left over. The pointer is never dereferenced.
    CmTask* found = reinterpret_cast<CmTask*>(1);
    const std::string out = captureStdout([&] { found = rt->findTaskByName("NoSuchTask"); });
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(out, "Task NoSuchTask does not exist\n");
    // With a log callback the line goes there, and standard output stays clean.
    std::string logged;
    // The callback has no capture, so it can serve as a plain function pointer, and the target
    // string travels through the user pointer. The line arrives without the newline that standard
    // output gets.
    Logger::setCallback([](void* user, int, const char* line) { *static_cast<std::string*>(user) += line; }, &logged);
    const std::string quiet = captureStdout([&] { found = rt->findTaskByName("NoSuchTask"); });
    // The callback holds the address of a local string, so it has to be removed before that string
    // goes out of scope, and before later tests that read messages from standard output.
    Logger::setCallback(nullptr, nullptr);
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(quiet, "");
    EXPECT_EQ(logged, "Task NoSuchTask does not exist");

    CmTask* anonymous = nullptr;
    // A task made directly on the device bypasses createTask and so never enters the registry. The
    // reverse lookup answers "unknown" for it, as it does for a null task, instead of failing.
    ASSERT_EQ(rt->getDevice()->CreateTask(anonymous), CM_SUCCESS);
    EXPECT_EQ(rt->findNameByTask(anonymous), "unknown");
    CmTask* none = nullptr;
    EXPECT_EQ(rt->findNameByTask(none), "unknown");
}

// Unlike tasks, kernels are not shared by name: two calls with one name give two kernels, and the
// caller destroys each. The instance keeps the name of each kernel for kernelName.
TEST_F(CmInstanceTest, KernelsAreCreatedAfreshAndRemembered) {
    CmInstance* rt = CmInstance::getInstance();
    CmKernel* a = rt->createKernel("SurfaceCopy_NV12");
    CmKernel* b = rt->createKernel("SurfaceCopy_NV12");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(rt->kernelName(a), "SurfaceCopy_NV12");

    CmKernel* missing = nullptr;
    // An unknown kernel name is not fatal: the caller gets null and the device's error code is
    // logged.
    const std::string out = captureStdout([&] { missing = rt->createKernel("NoSuchKernel"); });
    EXPECT_EQ(missing, nullptr);
    EXPECT_NE(out.find("CM-ERROR: code "), std::string::npos) << out;

    // destroyKernel takes the pointer by reference and clears it, so the caller is not left with a
    // dangling kernel.
    EXPECT_EQ(rt->destroyKernel(a), CM_SUCCESS);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(rt->destroyKernel(b), CM_SUCCESS);
}

// The second instance may be allocated at the address of the first, so comparing pointers would
// prove nothing. The test looks at the registry and at the device's call counter instead.
TEST_F(CmInstanceTest, NewInstanceAfterDestroy) {
    CmInstance* first = CmInstance::getInstance();
    CmTask* task = nullptr;
    first->createTask("RtOld_TASK", task);
    // From here on both first and task dangle. Only the name of the old task is used below.
    CmInstance::destroyInstance();

    CmInstance* second = CmInstance::getInstance();
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(second->isUsable());
    EXPECT_TRUE(second->ownsTheDevice());
    EXPECT_NE(second->getQueue(), nullptr);
    EXPECT_NE(second->getDefaultTask(), nullptr);
    // A fresh registry: only the default task is known.
    captureStdout([&] { EXPECT_EQ(second->findTaskByName("RtOld_TASK"), nullptr); });
    EXPECT_EQ(second->findTaskByName("Defalut"), second->getDefaultTask());
    // And a fresh device: it counts its own calls from the start.
    EXPECT_LT(cpu::callCount(second->getDevice()), 20u);
}

// Ownership follows the origin of the device: one that getInstance opens itself belongs to the
// instance, one passed in stays with the caller. Destroying the instance must then leave that
// device and the program loaded on it usable.
TEST_F(CmInstanceTest, CallerDeviceIsLeftAlone) {
    CmDevice* device = test::makeTestDevice();
    ASSERT_NE(device, nullptr);
    CmInstance* rt = CmInstance::getInstance(device);
    EXPECT_EQ(rt->getDevice(), device);
    EXPECT_FALSE(rt->ownsTheDevice());
    // The program pointer is fetched now because rt is gone after destroyInstance, and the caller
    // still has to release the program.
    CmProgram* program = rt->getProgram();
    ASSERT_NE(program, nullptr);

    const std::string out = captureStdout([] { CmInstance::destroyInstance(); });
    EXPECT_NE(out.find("Ignore CmInstance self destruction\n"), std::string::npos) << out;

    // Device and program are still alive and ours to release.
    CmTask* task = nullptr;
    EXPECT_EQ(device->CreateTask(task), CM_SUCCESS);
    // The program belongs to the device, so it is released first.
    EXPECT_EQ(device->DestroyProgram(program), CM_SUCCESS);
    EXPECT_EQ(cpu::destroyCpuDevice(device), CM_SUCCESS);
}

TEST_F(CmInstanceTest, DifferentDeviceReplacesTheInstance) {
    CmInstance* own = CmInstance::getInstance();
    EXPECT_TRUE(own->ownsTheDevice());
    CmDevice* device = test::makeTestDevice();
    // This call destroys the first instance, so own must not be used after it.
    CmInstance* rt = CmInstance::getInstance(device);
    EXPECT_EQ(rt->getDevice(), device);
    EXPECT_FALSE(rt->ownsTheDevice());
    // The instance still refers to the caller's device, so it has to go before the device does.
    // TearDown would be too late.
    CmInstance::destroyInstance();
    EXPECT_EQ(cpu::destroyCpuDevice(device), CM_SUCCESS);
}

// A failed program load leaves an instance that exists but is incomplete: it has a device, but no
// default task and no queue. The test follows it from the failed construction through the refused
// calls to the retry that completes it.
TEST_F(CmInstanceTest, WithoutProgramKernelWorkIsRefusedQuietlyUntilTheRetryLoadsIt) {
    CmDevice* device = test::makeTestDevice();
    // The plan names the number of the call that fails and the status it returns. With the current
    // count plus one, the very next device call fails, which is the first one that construction
    // makes.
    cpu::setFaultPlan(device, {cpu::callCount(device) + 1, CM_INVALID_COMMON_ISA}); // LoadProgram
    // An interval of a day makes sure that no retry falls due while the refusals are being
    // checked, however slowly the test runs.
    CmInstance::setRetryInterval(std::chrono::hours(24), std::chrono::hours(24));
    CmInstance* rt = nullptr;
    std::string out = captureStdout([&] { rt = CmInstance::getInstance(device); });
    EXPECT_NE(out.find("CM-ERROR: code -16, CM_INVALID_COMMON_ISA "), std::string::npos) << out;
    EXPECT_NE(out.find("CmInstance: the kernel program could not be loaded"), std::string::npos) << out;
    EXPECT_FALSE(rt->isUsable());
    EXPECT_EQ(rt->getDefaultTask(), nullptr);
    EXPECT_EQ(rt->getQueue(), nullptr);

    // Before the retry is due: kernel, task and submission work is refused
    // without reaching the device and without a line per call; surfaces need
    // only the device.
    const uint64_t calls = cpu::callCount(device);
    out = captureStdout([&] {
        EXPECT_FALSE(rt->ready());
        EXPECT_EQ(rt->createKernel(test::TEST_KERNEL), nullptr);
        CmTask* task = nullptr;
        rt->createTask("RtStage_TASK", task);
        EXPECT_EQ(task, nullptr);
        rt->queueTask(true, task);
        CmEvent* event = nullptr;
        // The overload that hands out an event reports the refusal through its status, while the
        // blocking one above returns nothing and just drops the work.
        EXPECT_EQ(rt->queueTask(event, task), CM_NULL_POINTER);
    });
    EXPECT_EQ(cpu::callCount(device), calls); // nothing reached the device
    EXPECT_EQ(out, "");
    CmSurface2D* surface = nullptr;
    EXPECT_EQ(rt->createSurface2D(16, 16, VA_CM_FMT_A8, surface), CM_SUCCESS);
    EXPECT_EQ(rt->destroySurface(surface), CM_SUCCESS);

    // Once due, the next call loads the program and makes the default task and the queue.
    CmInstance::setRetryInterval(std::chrono::milliseconds(0), std::chrono::milliseconds(0));
    // The interval was shortened after the failure, yet the retry is due at once, so the new
    // setting also applies to a wait that is already running. The fault plan covered one call
    // only, so this load succeeds.
    out = captureStdout([&] { EXPECT_NE(rt->createKernel(test::TEST_KERNEL), nullptr); });
    EXPECT_TRUE(rt->isUsable());
    EXPECT_NE(rt->getQueue(), nullptr);
    EXPECT_EQ(rt->findTaskByName("Defalut"), rt->getDefaultTask());
    // The construction counts as the first attempt and this retry as the second.
    EXPECT_NE(out.find("the runtime is complete after 2 attempts"), std::string::npos) << out;
    // The intervals are static and outlive the instance, so they are put back for the tests that
    // follow.
    CmInstance::setRetryInterval(std::chrono::seconds(1), std::chrono::seconds(60));

    captureStdout([] { CmInstance::destroyInstance(); });
    EXPECT_EQ(cpu::destroyCpuDevice(device), CM_SUCCESS);
}

// Starting from 300 ms, the waits are 300, then 600, then 1000 ms, because doubling 600 gives 1200
// and the longest interval caps it.
TEST_F(CmInstanceTest, FailedAttemptsWaitLongerEachTimeUpToTheLongestInterval) {
    CmDevice* device = test::makeTestDevice();
    CmInstance::setRetryInterval(std::chrono::milliseconds(300), std::chrono::milliseconds(1000));
    // The program fails to load at construction and at the next two attempts:
    // each failure doubles the wait, up to the longest.
    std::string out;
    CmInstance* rt = nullptr;
    // Each pause is the wait announced by the previous failure, plus 10 ms so that the next
    // attempt is surely due. The first round has no earlier failure to wait for.
    for (const int waitMs : {0, 300, 600}) {
        std::this_thread::sleep_for(std::chrono::milliseconds(waitMs + 10));
        // A plan names a single call by its number, so it has to be set anew for each attempt,
        // from the count reached by then.
        cpu::setFaultPlan(device, {cpu::callCount(device) + 1, CM_INVALID_COMMON_ISA});
        out += captureStdout([&] {
            if (rt == nullptr) {
                rt = CmInstance::getInstance(device);
            } else {
                // ready() makes the attempt itself when one is due, so calling it is enough to
                // trigger the load that fails here.
                EXPECT_FALSE(rt->ready());
            }
        });
    }
    EXPECT_EQ(countOf(out, "CmInstance: the kernel program could not be loaded"), 3) << out;
    for (const char* wait : {"next attempt in 300 ms", "next attempt in 600 ms", "next attempt in 1000 ms"}) {
        EXPECT_NE(out.find(wait), std::string::npos) << out;
    }
    const uint64_t calls = cpu::callCount(device);
    captureStdout([&] { EXPECT_FALSE(rt->ready()); });
    EXPECT_EQ(cpu::callCount(device), calls); // not due yet: nothing is tried
    CmInstance::setRetryInterval(std::chrono::seconds(1), std::chrono::seconds(60));
    captureStdout([] { CmInstance::destroyInstance(); });
    EXPECT_EQ(cpu::destroyCpuDevice(device), CM_SUCCESS);
}

// Eight threads race for the first getInstance call. Construction has to be serialised so that one
// thread builds the instance and the others receive that same pointer.
TEST_F(CmInstanceTest, ConcurrentFirstUseMakesOneInstance) {
    std::vector<CmInstance*> seen(8, nullptr);
    std::vector<std::thread> threads;
    captureStdout([&] {
        for (auto& slot : seen) {
            // Each thread writes its own slot of a vector that is never resized, so the results
            // need no lock. The joins below make them visible to the checks.
            threads.emplace_back([&slot] { slot = CmInstance::getInstance(); });
        }
        for (auto& t : threads) {
            t.join();
        }
    });
    for (CmInstance* rt : seen) {
        EXPECT_EQ(rt, seen[0]);
    }
}

// The cost of a submission is measured in device calls: 1 without waiting, 3 with waiting. The
// trace mask "kernel" would add a query of the execution time, which makes 4 calls in
// KernelTraceTest.
TEST_F(CmInstanceTest, SubmissionWithoutKernelBitCreatesNoTimingWork) {
    CmDevice* device = test::makeTestDevice();
    CmInstance* rt = CmInstance::getInstance(device);
    // Held by pointer so that it can be released before the instance. Its destructor calls through
    // rt, which must still exist then.
    auto k = std::make_unique<test::TestKernel>(rt);
    CmTask* task = nullptr;
    rt->createTask("RtTimed_TASK", task);
    ASSERT_EQ(rt->queueKernel(k->kernel, task), CM_SUCCESS);
    // The total belongs to the process and may already hold time from elsewhere, so only its
    // change is compared.
    const uint64_t before = totalKernelUs;

    // Fast path: one enqueue with the no-event value and nothing else.
    const int runs = test::testKernelRuns.load();
    uint64_t calls = cpu::callCount(device);
    rt->queueTask(false, task);
    EXPECT_EQ(cpu::callCount(device) - calls, 1u);
    EXPECT_EQ(test::testKernelRuns.load(), runs + 1);

    // Waiting: enqueue, wait, release of the event; no execution time asked for.
    calls = cpu::callCount(device);
    rt->queueTask(true, task);
    EXPECT_EQ(cpu::callCount(device) - calls, 3u);
    EXPECT_EQ(test::testKernelRuns.load(), runs + 2);
    EXPECT_EQ(totalKernelUs, before);

    // A non-blocking submission hands its event to waitForTaskFinish, which releases it.
    CmEvent* event = nullptr;
    EXPECT_EQ(rt->queueTask(event, task), CM_SUCCESS);
    ASSERT_NE(event, nullptr);
    rt->waitForTaskFinish(event, task);
    EXPECT_EQ(event, nullptr);
    calls = cpu::callCount(device);
    // The first wait has set the event to null, and a null event means there is nothing to wait
    // for. A repeated call therefore costs no device call.
    rt->waitForTaskFinish(event, task); // nothing pending: returns at once
    EXPECT_EQ(cpu::callCount(device), calls);
    EXPECT_EQ(totalKernelUs, before);

    // The order matters: the kernel and its surfaces need the instance, and the instance needs the
    // device. TearDown then finds no instance and does not touch the destroyed device.
    k.reset();
    CmInstance::destroyInstance();
    cpu::destroyCpuDevice(device);
}

// The three ways to execute a kernel are each checked by the run counter: by pointer with a thread
// space, by name with the dimensions, and by pointer with a thread group space. The expected count
// grows from runs + 2 to runs + 3 and runs + 4.
TEST_F(CmInstanceTest, ExecuteKernelRunsAloneInTheDefaultTask) {
    CmDevice* device = test::makeTestDevice();
    CmInstance* rt = CmInstance::getInstance(device);
    auto k = std::make_unique<test::TestKernel>(rt);
    KernelArgList args;
    SurfaceIndex* index[3] = {};
    for (int i = 0; i < 3; ++i) {
        k->surfaces[i]->GetIndex(index[i]);
        // The list stores the size and the pointer to the index, and the index belongs to its
        // surface, so k has to stay alive while args is in use.
        args.emplace_back(sizeof(SurfaceIndex), index[i]);
    }
    const int runs = test::testKernelRuns.load();
    std::string out = captureStdout([&] {
        // Both calls queue into the default task. Without a reset in between, the second would
        // submit the kernel twice and the count would reach runs + 3 instead of runs + 2.
        rt->executeKernel(k->kernel, args, k->space, true);
        rt->executeKernel(k->kernel, args, k->space, true); // the reset keeps it from running twice
    });
    EXPECT_EQ(test::testKernelRuns.load(), runs + 2);
    EXPECT_EQ(out.find("CM-ERROR"), std::string::npos) << out;

    out = captureStdout([&] { rt->executeKernel(test::TEST_KERNEL, args, 1, 1, true); });
    EXPECT_EQ(test::testKernelRuns.load(), runs + 3);
    EXPECT_EQ(out.find("CM-ERROR"), std::string::npos) << out;

    CmThreadGroupSpace* groups = nullptr;
    ASSERT_EQ(rt->createThreadGroupSpace(1, 1, 1, 1, groups), CM_SUCCESS);
    out = captureStdout([&] { EXPECT_EQ(rt->executeKernelWithGroup(k->kernel, args, groups), CM_SUCCESS); });
    EXPECT_EQ(test::testKernelRuns.load(), runs + 4);
    EXPECT_EQ(out.find("CM-ERROR"), std::string::npos) << out;
    EXPECT_EQ(rt->destroyThreadGroupSpace(groups), CM_SUCCESS);

    k.reset();
    CmInstance::destroyInstance();
    cpu::destroyCpuDevice(device);
}

// A wrapper passes the device's status back unchanged and also logs it. Callers may therefore
// ignore the status without the failure going unnoticed.
TEST_F(CmInstanceTest, FailuresAreLoggedAndPassedBack) {
    CmInstance* rt = CmInstance::getInstance();
    CmThreadSpace* space = nullptr;
    int status = 0;
    const std::string out = captureStdout([&] { status = rt->createThreadSpace(0, 0, space); });
    EXPECT_LT(status, 0);
    EXPECT_EQ(space, nullptr);
    // The expected text is built from the returned status, so the logged code and the returned one
    // must agree, and the failure may be logged only once.
    EXPECT_EQ(countOf(out, "CM-ERROR: code " + std::to_string(status) + ", "), 1) << out;

    // A null kernel is refused with a logged status instead of being dereferenced.
    CmKernel* kernel = nullptr;
    const std::string refused = captureStdout([&] { status = rt->updateKernelArg(kernel, {}, space); });
    EXPECT_EQ(status, CM_NULL_POINTER);
    EXPECT_NE(refused.find("CM-ERROR: code -90, CM_NULL_POINTER"), std::string::npos) << refused;
}

TEST_F(CmInstanceTest, BilinearSamplerAndSamplerSurfaces) {
    CmInstance* rt = CmInstance::getInstance();
    CmSampler* sampler = nullptr;
    SamplerIndex* index = nullptr;
    EXPECT_EQ(rt->createBilinearSampler(sampler, index), CM_SUCCESS);
    EXPECT_NE(sampler, nullptr);
    EXPECT_NE(index, nullptr);
    EXPECT_EQ(rt->destroyBilinearSampler(sampler), CM_SUCCESS);

    CmSurface2D* surface = nullptr;
    ASSERT_EQ(rt->createSurface2D(32, 16, VA_CM_FMT_A8, surface), CM_SUCCESS);
    SurfaceIndex* samplerSurface = nullptr;
    EXPECT_EQ(rt->createSampler2DSurfaceIdx(surface, samplerSurface), CM_SUCCESS);
    EXPECT_NE(samplerSurface, nullptr);
    // The sampler index refers to the surface, so it is released before the surface itself.
    EXPECT_EQ(rt->destroySampler2DSurface(samplerSurface), CM_SUCCESS);
    EXPECT_EQ(rt->destroySurface(surface), CM_SUCCESS);
}

// A failed sampler creation takes a different path from the other failures: a fixed message on
// standard error and no CM-ERROR line on standard output. The status is still returned.
TEST_F(CmInstanceTest, SamplerFailureGoesToStandardErrorOnly) {
    CmInstance* rt = CmInstance::getInstance();
    cpu::setFaultPlan(rt->getDevice(), {cpu::callCount(rt->getDevice()) + 1, CM_EXCEED_SAMPLER_AMOUNT});
    CmSampler* sampler = nullptr;
    SamplerIndex* index = nullptr;
    int status = 0;
    // The two streams are captured separately, with standard error around standard output, so that
    // each text can be checked on its own.
    testing::internal::CaptureStderr();
    const std::string out = captureStdout([&] { status = rt->createBilinearSampler(sampler, index); });
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, CM_EXCEED_SAMPLER_AMOUNT);
    EXPECT_EQ(err, "Error: CM CreateSampler fail \n");
    EXPECT_EQ(out.find("CM-ERROR"), std::string::npos) << out;
}

// The blocking copy returns true on failure and false on success, the reverse of what a reader may
// expect. The non-blocking one returns an event that the caller has to wait for and release.
TEST_F(CmInstanceTest, GpuToGpuCopies) {
    CmInstance* rt = CmInstance::getInstance();
    CmSurface2D* src = nullptr;
    CmSurface2D* dst = nullptr;
    ASSERT_EQ(rt->createSurface2D(64, 8, VA_CM_FMT_A8, src), CM_SUCCESS);
    ASSERT_EQ(rt->createSurface2D(64, 8, VA_CM_FMT_A8, dst), CM_SUCCESS);
    std::vector<unsigned char> bytes(64 * 8);
    for (size_t i = 0; i < bytes.size(); ++i) {
        // The factor 7 is odd, so the values modulo 256 do not repeat within 256 bytes and a
        // shifted copy shows up.
        bytes[i] = static_cast<unsigned char>(i * 7);
    }
    ASSERT_EQ(src->WriteSurface(bytes.data(), nullptr), CM_SUCCESS);

    EXPECT_FALSE(rt->blockCopyCmSurface(src, dst));
    std::vector<unsigned char> back(bytes.size());
    ASSERT_EQ(dst->ReadSurface(back.data(), nullptr), CM_SUCCESS);
    EXPECT_EQ(back, bytes);

    // Both surfaces hold the same bytes by now, so only the event and its completion are checked
    // here.
    CmEvent* event = rt->nonblockCopyCmSurface(dst, src);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->WaitForTaskFinished(2000), CM_SUCCESS);
    // The event comes from the instance's queue and has to be handed back to that queue.
    EXPECT_EQ(rt->getQueue()->DestroyEvent(event), CM_SUCCESS);

    captureStdout([&] { EXPECT_TRUE(rt->blockCopyCmSurface(src, nullptr)); });
    rt->destroySurface(src);
    rt->destroySurface(dst);
}

// copyHostMemory has to deliver the bytes whichever path it takes. It uses the queue at first, and
// after one refusal it copies on the host without asking the device again.
TEST_F(CmInstanceTest, HostCopiesGoThroughTheQueueUntilItRefusesOne) {
    CmInstance* rt = CmInstance::getInstance();
    CmDevice* dev = rt->getDevice();
    std::vector<unsigned char> src(300000);
    for (size_t i = 0; i < src.size(); ++i) {
        // The multiplied part alone repeats every 256 bytes. The shifted part adds one per 512
        // bytes, so byte 0 is 0 and byte 512 is 1, and a misplaced block is noticed.
        src[i] = static_cast<unsigned char>(i * 13 + (i >> 9));
    }
    // Each copy into a fresh buffer: the bytes arrive; the device calls it made, and what it logged.
    auto copy = [&](const char* what) {
        std::vector<unsigned char> dst(src.size(), 0);
        const uint64_t calls = cpu::callCount(dev);
        const std::string out = captureStdout([&] { rt->copyHostMemory(dst.data(), src.data(), src.size()); });
        EXPECT_EQ(dst, src) << what;
        return std::make_pair(cpu::callCount(dev) - calls, out);
    };
    EXPECT_EQ(copy("through the queue").first, 2u) << "the copy and the release of its event";
    EXPECT_EQ(copy("through the queue again").first, 2u);

    // The next device call is the copy itself. It fails, no event exists to be released, and so
    // the refused copy costs 1 call instead of 2, while the bytes still arrive.
    cpu::setFaultPlan(dev, {cpu::callCount(dev) + 1, CM_NOT_IMPLEMENTED});
    auto [calls, out] = copy("where the queue refuses");
    EXPECT_EQ(calls, 1u);
    EXPECT_EQ(countOf(out, "CM-ERROR"), 1) << out;
    // The refusal is remembered: no device call and no further log line, so a queue without this
    // feature does not cost an error per copy.
    std::tie(calls, out) = copy("made here from then on");
    EXPECT_EQ(calls, 0u);
    EXPECT_EQ(out, "");
}

TEST_F(CmInstanceTest, LoadFileReadsBytesAndEndsTheProcessWhenMissing) {
    CmInstance* rt = CmInstance::getInstance();
    // Named per process: another build tree's run may use the same temporary directory.
    const std::string path = testing::TempDir() + "zel5_rt_loadfile_" + std::to_string(::getpid()) + ".bin";
    // The explicit length keeps the zero byte and what follows it. Without it the string would end
    // after "a" and the test would miss a loader that stops at a zero.
    const std::string content("a\0b\nc", 5);
    {
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(content.data(), 1, content.size(), f);
        std::fclose(f);
    }
    EXPECT_EQ(rt->loadFile(path), content);
    std::remove(path.c_str());
    // The device's worker threads are running: re-execute instead of a bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A missing file ends the process, so the call runs in a child. The child runs this test again
    // from its start and writes a file of its own, as its process number differs. The pattern is
    // matched against the child's standard error.
    EXPECT_EXIT(rt->loadFile("/nonexistent/zel5.isa"), testing::ExitedWithCode(1),
                "Error: cannot open /nonexistent/zel5.isa\\.");
}

} // namespace
} // namespace zel5
