#include "cpudevice/CpuTask.h"

#include "cpudevice/CpuDevice.h"
#include "cpudevice/CpuKernel.h"

#include <mutex>
#include <new>

namespace zel5::cpu {

/// \brief Appends a kernel; it runs with the arguments it has at Enqueue.
/// \return CM_NULL_POINTER for null, CM_INVALID_ARG_VALUE for a kernel this
///         device does not know, CM_EXCEED_MAX_KERNEL_PER_ENQUEUE past MAX_KERNELS
INT CpuTask::AddKernel(CmKernel* pKernel) {
    if (int fault = dev.enterCall())
        return fault;
    if (!pKernel)
        return CM_NULL_POINTER;
    std::lock_guard<std::mutex> g(dev.tableLock());
    const CpuKernel* k = dev.findKernel(pKernel);
    if (!k)
        return CM_INVALID_ARG_VALUE;
    if (list.size() >= MAX_KERNELS)
        return CM_EXCEED_MAX_KERNEL_PER_ENQUEUE;
    try {
        list.push_back({pKernel, k->id(), false});
    } catch (const std::bad_alloc&) {
        return CM_OUT_OF_HOST_MEMORY;
    }
    return CM_SUCCESS;
}

/// \brief Removes every kernel and sync point; the property stays.
INT CpuTask::Reset(void) {
    if (int fault = dev.enterCall())
        return fault;
    std::lock_guard<std::mutex> g(dev.tableLock());
    list.clear(); // keeps the capacity: no allocation when the task is filled again
    return CM_SUCCESS;
}

/// \brief Marks a synchronisation point after the last kernel added (none before the first).
INT CpuTask::AddSync(void) {
    if (int fault = dev.enterCall())
        return fault;
    std::lock_guard<std::mutex> g(dev.tableLock());
    if (!list.empty())
        list.back().syncAfter = true;
    return CM_SUCCESS;
}

/// \brief Stores the task configuration (turbo and fused-EU flags have no effect here).
INT CpuTask::SetProperty(const CM_TASK_CONFIG& taskConfig) {
    if (int fault = dev.enterCall())
        return fault;
    std::lock_guard<std::mutex> g(dev.tableLock());
    cfg = taskConfig;
    return CM_SUCCESS;
}

/// \brief The configuration last set (all zero until then).
INT CpuTask::GetProperty(CM_TASK_CONFIG& taskConfig) {
    if (int fault = dev.enterCall())
        return fault;
    std::lock_guard<std::mutex> g(dev.tableLock());
    taskConfig = cfg;
    return CM_SUCCESS;
}

INT CpuTask::SetPowerOption(PCM_POWER_OPTION) { return dev.notImplemented(); }
INT CpuTask::AddConditionalEnd(SurfaceIndex*, UINT, CM_CONDITIONAL_END_PARAM*) { return dev.notImplemented(); }
INT CpuTask::AddKernelWithConfig(CmKernel*, const CM_EXECUTION_CONFIG*) { return dev.notImplemented(); }
INT CpuTask::AddSyncEx(const CM_KERNEL_SYNC_CONFIG*) { return dev.notImplemented(); }

} // namespace zel5::cpu
