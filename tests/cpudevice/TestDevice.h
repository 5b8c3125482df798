#pragma once

// A CPU device with the test kernels loaded, and small helpers that call its
// runtime interfaces (expecting success) for test setup.

#include "tests/common/TestKernels.h"

#include <cm_rt.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace zel5::cpu::test {

/// n bytes of a pseudo-random pattern fixed by seed.
inline std::vector<uint8_t> pattern(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (uint8_t& b : v)
        b = static_cast<uint8_t>(rng());
    return v;
}

/// The first bytes of a surface as ReadSurface gives them (0xEE where it gives nothing).
inline std::vector<uint8_t> readAll(CmSurface2D* s, size_t bytes) {
    std::vector<uint8_t> out(bytes, 0xEE);
    EXPECT_EQ(s->ReadSurface(out.data(), nullptr, out.size()), CM_SUCCESS);
    return out;
}

/// Page-aligned memory for user-memory surfaces, filled with a guard value.
class PageMemory {
public:
    explicit PageMemory(size_t bytes, uint8_t fill = 0)
        : n((bytes + 4095) / 4096 * 4096), p(static_cast<uint8_t*>(std::aligned_alloc(4096, n))) {
        std::memset(p, fill, n);
    }
    ~PageMemory() { std::free(p); }
    PageMemory(const PageMemory&) = delete;
    PageMemory& operator=(const PageMemory&) = delete;
    uint8_t* data() const { return p; }
    size_t size() const { return n; }

private:
    size_t n;
    uint8_t* p;
};

struct TestDevice {
    CmDevice* dev = nullptr;
    CmProgram* program = nullptr;
    CmQueue* queue = nullptr;

    explicit TestDevice(unsigned workers = 1, bool bandFlow = true) {
        EXPECT_EQ(createCpuDevice(dev, testOptions(workers, bandFlow)), CM_SUCCESS);
        const std::vector<uint8_t>& c = testContainer();
        EXPECT_EQ(dev->LoadProgram(const_cast<uint8_t*>(c.data()), static_cast<UINT>(c.size()), program), CM_SUCCESS);
        EXPECT_EQ(dev->CreateQueue(queue), CM_SUCCESS);
    }
    ~TestDevice() { destroyCpuDevice(dev); }
    TestDevice(const TestDevice&) = delete;
    TestDevice& operator=(const TestDevice&) = delete;

    CmKernel* kernel(const char* name) {
        CmKernel* k = nullptr;
        EXPECT_EQ(dev->CreateKernel(program, name, k), CM_SUCCESS) << name;
        return k;
    }
    CmSurface2D* surface(unsigned w, unsigned h, CM_SURFACE_FORMAT f) {
        CmSurface2D* s = nullptr;
        EXPECT_EQ(dev->CreateSurface2D(w, h, f, s), CM_SUCCESS);
        return s;
    }
    CmBuffer* buffer(unsigned size) {
        CmBuffer* b = nullptr;
        EXPECT_EQ(dev->CreateBuffer(size, b), CM_SUCCESS);
        return b;
    }
    template <class S> static SurfaceIndex* index(S* s) {
        SurfaceIndex* i = nullptr;
        EXPECT_EQ(s->GetIndex(i), CM_SUCCESS);
        return i;
    }
    template <class T> static void arg(CmKernel* k, unsigned i, const T& v) {
        EXPECT_EQ(k->SetKernelArg(i, sizeof v, &v), CM_SUCCESS) << "argument " << i;
    }
    static void arg(CmKernel* k, unsigned i, SurfaceIndex* idx) {
        EXPECT_EQ(k->SetKernelArg(i, sizeof(SurfaceIndex), idx), CM_SUCCESS) << "argument " << i;
    }
    CmThreadSpace* space(unsigned w, unsigned h) {
        CmThreadSpace* ts = nullptr;
        EXPECT_EQ(dev->CreateThreadSpace(w, h, ts), CM_SUCCESS);
        return ts;
    }
    CmTask* task(const std::vector<CmKernel*>& kernels) {
        CmTask* t = nullptr;
        EXPECT_EQ(dev->CreateTask(t), CM_SUCCESS);
        for (CmKernel* k : kernels) {
            EXPECT_EQ(t->AddKernel(k), CM_SUCCESS);
            EXPECT_EQ(t->AddSync(), CM_SUCCESS);
        }
        return t;
    }
    /// Associates a w x h thread space with k and enqueues it alone. \return the Enqueue status
    int run(CmKernel* k, unsigned w, unsigned h) {
        CmThreadSpace* ts = space(w, h);
        EXPECT_EQ(k->AssociateThreadSpace(ts), CM_SUCCESS);
        CmTask* t = task({k});
        CmEvent* ev = CM_NO_EVENT;
        const int status = queue->Enqueue(t, ev);
        dev->DestroyTask(t);
        dev->DestroyThreadSpace(ts);
        return status;
    }
};

} // namespace zel5::cpu::test
