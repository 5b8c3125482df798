// Costs of the CPU device itself: one submission of a one-thread kernel
// (the fixed cost every task pays) and a full-HD plane of 4 x 4 blocks with
// 1 to 16 workers (how the pool scales).

#include "tests/common/TestKernels.h"

#include <benchmark/benchmark.h>
#include <cm_rt.h>

#include <vector>

namespace zel5::cpu::test {
namespace {

// Builds the whole chain from device to task once, outside the timed loops, so that an iteration
// costs one Enqueue of a task that is already set up. Both benchmarks share this fixture and
// differ in worker count, kernel, plane size and thread space; a failed Enqueue marks the run as
// an error.
struct Bench {
    CmDevice* dev = nullptr;
    CmProgram* program = nullptr;
    CmQueue* queue = nullptr;
    CmKernel* kernel = nullptr;
    CmTask* task = nullptr;
    CmThreadSpace* space = nullptr;
    CmSurface2D* src = nullptr;
    CmSurface2D* dst = nullptr;

    Bench(unsigned workers, const char* name, unsigned w, unsigned h, unsigned tw, unsigned th) {
        createCpuDevice(dev, testOptions(workers));
        const std::vector<uint8_t>& c = testContainer();
        dev->LoadProgram(const_cast<uint8_t*>(c.data()), static_cast<UINT>(c.size()), program);
        dev->CreateQueue(queue);
        dev->CreateSurface2D(w, h, CM_SURFACE_FORMAT_A8, src);
        dev->CreateSurface2D(w, h, CM_SURFACE_FORMAT_A8, dst);
        dev->CreateKernel(program, name, kernel);
        SurfaceIndex* si = nullptr;
        SurfaceIndex* di = nullptr;
        src->GetIndex(si);
        dst->GetIndex(di);
        kernel->SetKernelArg(0, sizeof(SurfaceIndex), si);
        kernel->SetKernelArg(1, sizeof(SurfaceIndex), di);
        const int32_t addend = 1;
        kernel->SetKernelArg(2, 4, &addend); // t_add only; t_smear has two arguments
        dev->CreateThreadSpace(tw, th, space);
        kernel->AssociateThreadSpace(space);
        dev->CreateTask(task);
        task->AddKernel(kernel);
        task->AddSync();
    }
    // Only the device is destroyed; the other pointers were obtained through it and must not be
    // used afterwards.
    ~Bench() { destroyCpuDevice(dev); }
    bool submit() {
        // CM_NO_EVENT asks for no event object, so repeated submissions leave none to destroy.
        CmEvent* ev = CM_NO_EVENT;
        return queue->Enqueue(task, ev) == CM_SUCCESS;
    }
};

void BM_SubmitOneThread(benchmark::State& state) {
    Bench b(4, "t_add", 8, 2, 1, 1);
    for (auto _ : state)
        if (!b.submit())
            state.SkipWithError("Enqueue failed");
}
BENCHMARK(BM_SubmitOneThread);

void BM_FullHdBlocks(benchmark::State& state) {
    const unsigned w = 1920, h = 1080;
    // One thread per 4 x 4 block: 480 x 270, or 129600 threads a submission.
    Bench b(static_cast<unsigned>(state.range(0)), "t_smear", w, h, w / 4, h / 4);
    for (auto _ : state)
        if (!b.submit())
            state.SkipWithError("Enqueue failed");
    // Counts the plane once, at one byte per A8 pixel: 2073600 bytes an iteration.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * w * h);
}
// Wall time is needed because the calling thread's CPU time would miss work done by the pool's
// workers.
BENCHMARK(BM_FullHdBlocks)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(16)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace zel5::cpu::test

BENCHMARK_MAIN();
