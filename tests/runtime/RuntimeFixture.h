#pragma once

// Helpers of the runtime-instance tests: a CPU device with a test kernel bound
// to a container name, and a task that holds that kernel with its arguments set.

#include "cpudevice/CpuDevice.h"
#include "src/runtime/CmInstance.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace zel5::test {

/// Container name the test kernel is bound to (three surface arguments).
inline constexpr const char* TEST_KERNEL = "SurfaceCopy_NV12";

/// Runs of the test kernel's thread (0, 0) since process start.
inline std::atomic<int> testKernelRuns{0};

/// Takes long enough that its measured time is several µs.
inline void slowKernel(const kernels::KernelArgs&, int tx, int ty) {
    if (tx == 0 && ty == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        testKernelRuns.fetch_add(1);
    }
}

inline const kernels::KernelBinding TEST_BINDINGS[] = {{TEST_KERNEL, slowKernel}};

/// A CPU device of the caller's that runs slowKernel under TEST_KERNEL.
inline CmDevice* makeTestDevice() {
    CmDevice* device = nullptr;
    cpu::DeviceOptions options;
    options.workers = 1;
    options.extraKernels = TEST_BINDINGS;
    EXPECT_EQ(cpu::createCpuDevice(device, options), CM_SUCCESS);
    return device;
}

/// Kernel TEST_KERNEL with its surface arguments and a 1 x 1 thread space, ready to queue.
struct TestKernel {
    CmInstance* rt = nullptr;
    CmKernel* kernel = nullptr;
    CmThreadSpace* space = nullptr;
    CmSurface2D* surfaces[3] = {};

    explicit TestKernel(CmInstance* instance) : rt(instance) {
        kernel = rt->createKernel(TEST_KERNEL);
        EXPECT_NE(kernel, nullptr);
        EXPECT_EQ(rt->createThreadSpace(1, 1, space), CM_SUCCESS);
        KernelArgList args;
        SurfaceIndex* index[3] = {};
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(rt->createSurface2D(16, 16, VA_CM_FMT_NV12, surfaces[i]), CM_SUCCESS);
            surfaces[i]->GetIndex(index[i]);
            args.emplace_back(sizeof(SurfaceIndex), index[i]);
        }
        EXPECT_EQ(rt->updateKernelArg(kernel, args, space), CM_SUCCESS);
    }
    ~TestKernel() {
        for (auto*& surface : surfaces) {
            rt->destroySurface(surface);
        }
        rt->destroyThreadSpace(space);
        rt->destroyKernel(kernel);
    }
    TestKernel(const TestKernel&) = delete;
    TestKernel& operator=(const TestKernel&) = delete;
};

/// Standard output of fn.
template <class Fn> std::string captureStdout(Fn&& fn) {
    testing::internal::CaptureStdout();
    fn();
    return testing::internal::GetCapturedStdout();
}

/// Occurrences of needle in text.
inline int countOf(const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) {
        ++n;
    }
    return n;
}

} // namespace zel5::test
