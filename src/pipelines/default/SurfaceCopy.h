#pragma once

#include "zel5/zel5_export.h"

#include <cm_rt.h>

#include <string>

namespace zel5 {

/// Copies one NV12 user-memory surface into two others with one kernel,
/// asynchronously: `realize` submits, `join` collects the completion.
///
/// Every object owns its runtime task and its queued flag. The first live
/// object uses the task "SurfaceCopy_TASK"; objects made while it lives get a
/// task of their own ("SurfaceCopy_TASK" + a number), so that one pipeline's
/// submission never runs another pipeline's kernel with the other's surfaces.
class ZEL5_EXPORT SurfaceCopy {
public:
    /// Threads of the copy kernel for a frame: one per 128 columns and 8 luma rows.
    struct ThreadSpaceSize {
        unsigned width;
        unsigned height;
    };
    static ThreadSpaceSize threadSpaceFor(int width, int height);

    SurfaceCopy();
    ~SurfaceCopy();
    SurfaceCopy(const SurfaceCopy&) = delete;
    SurfaceCopy& operator=(const SurfaceCopy&) = delete;

    void setParams(int width, int height);
    void realize(CmSurface2DUP* src, CmSurface2DUP* dst1, CmSurface2DUP* dst2, bool wait);
    void join();

    /// Name of the runtime task this object submits.
    const std::string& taskName() const { return name; }
    /// Thread space of the last setParams (0 x 0 before the first).
    ThreadSpaceSize threadSpaceSize() const { return spaceSize; }
    /// Whether the copy kernel has been added to this object's task.
    bool kernelQueued() const { return isKernelQueued; }

private:
    CmEvent* event = nullptr;
    CmTask* task = nullptr;
    CmKernel* kernel = nullptr;
    CmThreadSpace* threadSpace = nullptr;
    bool isKernelQueued = false;
    int slot = 0;
    std::string name;
    ThreadSpaceSize spaceSize{0, 0};
};

} // namespace zel5
