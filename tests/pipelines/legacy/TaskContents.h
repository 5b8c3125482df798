#pragma once

// Reads back what the CPU device holds for a named task: its kernels in order
// with the thread space each is associated with.

#include "cpudevice/CpuDevice.h"
#include "cpudevice/CpuKernel.h"
#include "cpudevice/CpuTask.h"
#include "cpudevice/CpuThreadSpace.h"
#include "src/runtime/CmInstance.h"

#include <mutex>
#include <string>
#include <vector>

namespace zel5::test {

struct TaskEntry {
    std::string kernel;
    unsigned width = 0; ///< thread space, 0 x 0 when none
    unsigned height = 0;
    const CmThreadSpace* space = nullptr;
    uint64_t spaceId = 0; ///< tells a destroyed thread space from a new one at the same address

    bool operator==(const TaskEntry& o) const { return kernel == o.kernel && width == o.width && height == o.height; }
};

inline std::ostream& operator<<(std::ostream& os, const TaskEntry& e) {
    return os << e.kernel << " " << e.width << "x" << e.height;
}

inline cpu::CpuDevice& cpuDevice() { return *static_cast<cpu::CpuDevice*>(CmInstance::getInstance()->getDevice()); }

/// The kernels of the task registered under name, in task order.
inline std::vector<TaskEntry> taskContents(const std::string& name) {
    CmTask* task = CmInstance::getInstance()->findTaskByName(name);
    cpu::CpuDevice& dev = cpuDevice();
    std::lock_guard<std::mutex> lock(dev.tableLock());
    std::vector<TaskEntry> out;
    const cpu::CpuTask* t = dev.findTask(task);
    if (t == nullptr) {
        return out;
    }
    for (const cpu::CpuTask::Entry& entry : t->entries()) {
        TaskEntry e;
        const cpu::CpuKernel* k = dev.findKernel(entry.kernel);
        if (k != nullptr) {
            e.kernel = k->name();
            e.space = k->threadSpace();
            if (const cpu::CpuThreadSpace* ts = dev.findThreadSpace(e.space)) {
                e.width = ts->width();
                e.height = ts->height();
                e.spaceId = ts->id();
            }
        }
        out.push_back(e);
    }
    return out;
}

/// Whether the device still holds the thread space of a task entry.
inline bool threadSpaceAlive(const TaskEntry& e) {
    cpu::CpuDevice& dev = cpuDevice();
    std::lock_guard<std::mutex> lock(dev.tableLock());
    const cpu::CpuThreadSpace* ts = dev.findThreadSpace(e.space);
    return ts != nullptr && ts->id() == e.spaceId;
}

} // namespace zel5::test
