#include "src/pipelines/default/SurfaceCopy.h"

#include "src/diagnostics/Timer.h"
#include "src/runtime/CmInstance.h"
#include "src/runtime/CmStatus.h"

#include <mutex>
#include <set>

namespace zel5 {

namespace {

constexpr const char* TASK_NAME = "SurfaceCopy_TASK";
constexpr const char* KERNEL_NAME = "SurfaceCopy_NV12";

/// Columns and luma rows one thread of the copy kernel covers.
constexpr int BLOCK_WIDTH = 128;
constexpr int BLOCK_HEIGHT = 8;

/// Task slots of the live copiers: slot 0 is "SurfaceCopy_TASK", slot n > 0 "SurfaceCopy_TASK<n>".
std::mutex slotLock;
std::set<int> slotsInUse;

int takeSlot() {
    std::lock_guard<std::mutex> lock(slotLock);
    int slot = 0;
    while (slotsInUse.count(slot) != 0) {
        ++slot;
    }
    slotsInUse.insert(slot);
    return slot;
}

void releaseSlot(int slot) {
    std::lock_guard<std::mutex> lock(slotLock);
    slotsInUse.erase(slot);
}

} // namespace

/// \brief Thread space that covers a width x height NV12 frame with 128 x 8 luma blocks.
/// \return (width + 127) / 128 by (height + 7) / 8 threads
SurfaceCopy::ThreadSpaceSize SurfaceCopy::threadSpaceFor(int width, int height) {
    return {static_cast<unsigned>((width + BLOCK_WIDTH - 1) / BLOCK_WIDTH),
            static_cast<unsigned>((height + BLOCK_HEIGHT - 1) / BLOCK_HEIGHT)};
}

/// \brief Creates the copy kernel and this object's task (the runtime keeps tasks by name).
SurfaceCopy::SurfaceCopy() : slot(takeSlot()) {
    name = slot == 0 ? std::string(TASK_NAME) : std::string(TASK_NAME) + std::to_string(slot);
    CmInstance* runtime = CmInstance::getInstance();
    kernel = runtime->createKernel(KERNEL_NAME);
    runtime->createTask(name, task);
    isKernelQueued = false;
}

/// \brief Collects a pending copy, releases thread space and kernel, and empties the task.
SurfaceCopy::~SurfaceCopy() {
    join();
    CmInstance* runtime = CmInstance::getInstance();
    if (threadSpace != nullptr) {
        runtime->destroyThreadSpace(threadSpace);
        threadSpace = nullptr;
    }
    if (kernel != nullptr) {
        runtime->destroyKernel(kernel);
        kernel = nullptr;
    }
    isKernelQueued = false;
    if (task != nullptr) {
        runtime->resetTask(task);
    }
    releaseSlot(slot);
}

/// \brief Replaces the thread space by one that covers a width x height frame.
void SurfaceCopy::setParams(int width, int height) {
    CmInstance* runtime = CmInstance::getInstance();
    if (threadSpace != nullptr) {
        runtime->destroyThreadSpace(threadSpace);
        threadSpace = nullptr;
    }
    spaceSize = threadSpaceFor(width, height);
    runtime->createThreadSpace(spaceSize.width, spaceSize.height, threadSpace);
}

/// \brief Submits the copy of src into dst1 and dst2 without waiting; `join` collects it.
///
/// Nothing happens when a surface is missing. The kernel enters the task on
/// the first submission only; later ones refresh its three surface indices.
/// A copy still pending from an earlier call is collected first, since only
/// one submission's event is kept.
/// \param wait ignored: completion is always collected by join
void SurfaceCopy::realize(CmSurface2DUP* src, CmSurface2DUP* dst1, CmSurface2DUP* dst2, bool wait) {
    Timer timer("CopySurf");
    if (src == nullptr || dst1 == nullptr || dst2 == nullptr) {
        return;
    }
    join();
    CmInstance* runtime = CmInstance::getInstance();
    const uint64_t failuresBefore = cmFailureCount();
    // What failed to be made before is made now: a copy never stays broken.
    if (kernel == nullptr) {
        kernel = runtime->createKernel(KERNEL_NAME);
    }
    if (task == nullptr) {
        runtime->createTask(name, task);
    }
    if (threadSpace == nullptr) {
        runtime->createThreadSpace(spaceSize.width, spaceSize.height, threadSpace);
    }
    SurfaceIndex* srcIndex = nullptr;
    SurfaceIndex* dst1Index = nullptr;
    SurfaceIndex* dst2Index = nullptr;
    CM_CHK(src->GetIndex(srcIndex));
    CM_CHK(dst1->GetIndex(dst1Index));
    CM_CHK(dst2->GetIndex(dst2Index));
    const KernelArgList args{
        {sizeof(SurfaceIndex), srcIndex},
        {sizeof(SurfaceIndex), dst1Index},
        {sizeof(SurfaceIndex), dst2Index},
    };
    runtime->updateKernelArg(kernel, args, threadSpace);
    if (!isKernelQueued) {
        isKernelQueued = runtime->queueKernel(kernel, task) == CM_SUCCESS;
    }
    if (cmFailureCount() != failuresBefore) {
        // A copy with a failed set-up is not submitted (it would write a part of
        // its destinations, or another frame's); the task is emptied so that the
        // next copy builds it again.
        if (task != nullptr) {
            runtime->resetTask(task);
        }
        isKernelQueued = false;
        return;
    }
    runtime->queueTask(event, task);
}

/// \brief Waits (at most 2000 ms) for the last submission and releases its event; returns at once without one.
void SurfaceCopy::join() {
    if (event == nullptr) {
        return;
    }
    CmInstance::getInstance()->waitForTaskFinish(event, task);
    event = nullptr;
}

} // namespace zel5
