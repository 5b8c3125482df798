// Runtime instance with the trace mask "kernel": every submission waits and its
// GPU time is recorded per named task and in the process total.

#include "RuntimeFixture.h"

#include "src/api/GlobalCounters.h"
#include "src/diagnostics/Logger.h"

#include <gtest/gtest.h>

namespace zel5 {
namespace {

using test::captureStdout;

TEST(KernelTraceTest, SubmissionWaitsAndRecordsTheTime) {
    ASSERT_TRUE(traceOn(TRACE_KERNEL)) << "run with TNR_TRACE=kernel";
    CmDevice* device = test::makeTestDevice();
    CmInstance* rt = CmInstance::getInstance(device);
    {
        test::TestKernel k(rt);
        CmTask* task = nullptr;
        captureStdout([&] { rt->createTask("RtTimed_TASK", task); });
        ASSERT_EQ(rt->queueKernel(k.kernel, task), CM_SUCCESS);

        // Even without wait: enqueue, wait, execution time, release of the event.
        const uint64_t before = totalKernelUs;
        const uint64_t calls = cpu::callCount(device);
        rt->queueTask(false, task);
        EXPECT_EQ(cpu::callCount(device) - calls, 4u);
        const uint64_t named = totalKernelUs - before;
        // The test kernel sleeps 3 ms.
        EXPECT_GE(named, 2000u);

        // The default task adds to the total but is not listed under a name.
        CmTask* byDefault = nullptr;
        ASSERT_EQ(rt->queueKernel(k.kernel, byDefault), CM_SUCCESS);
        EXPECT_EQ(byDefault, rt->getDefaultTask());
        rt->queueTask(true, byDefault);
        EXPECT_GE(totalKernelUs - before - named, 2000u);

        // waitForTaskFinish records like queueTask.
        CmEvent* event = nullptr;
        ASSERT_EQ(rt->queueTask(event, task), CM_SUCCESS);
        const uint64_t beforeWait = totalKernelUs;
        rt->waitForTaskFinish(event, task);
        EXPECT_EQ(event, nullptr);
        EXPECT_GE(totalKernelUs - beforeWait, 2000u);
    }
    const std::string report = captureStdout([] { Logger::getLogger()->PrintPerf(); });
    EXPECT_NE(report.find("Kernel_RtTimed_TASK"), std::string::npos) << report;
    EXPECT_EQ(report.find("Kernel_Defalut"), std::string::npos) << report;
    EXPECT_EQ(report.find("Kernel_unknown"), std::string::npos) << report;

    CmInstance::destroyInstance();
    cpu::destroyCpuDevice(device);
}

} // namespace
} // namespace zel5
