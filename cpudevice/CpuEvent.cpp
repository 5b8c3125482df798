#include "cpudevice/CpuEvent.h"

#include "cpudevice/CpuDevice.h"

namespace zel5::cpu {

/// \brief Always CM_STATUS_FINISHED: the task ran inside Enqueue.
INT CpuEvent::GetStatus(CM_STATUS& status) {
    if (int fault = dev.enterCall())
        return fault;
    status = CM_STATUS_FINISHED;
    return CM_SUCCESS;
}

/// \brief Wall time of the task's kernels in nanoseconds.
INT CpuEvent::GetExecutionTime(UINT64& time) {
    if (int fault = dev.enterCall())
        return fault;
    time = ns;
    return CM_SUCCESS;
}

/// \brief Returns at once: the task finished before its event existed, well within any time-out.
INT CpuEvent::WaitForTaskFinished(DWORD timeOutMs) {
    if (int fault = dev.enterCall())
        return fault;
    return CM_SUCCESS;
}

INT CpuEvent::GetSurfaceDetails(UINT, UINT, CM_SURFACE_DETAILS&) { return dev.notImplemented(); }
INT CpuEvent::GetProfilingInfo(CM_EVENT_PROFILING_INFO, size_t, PVOID, PVOID) { return dev.notImplemented(); }
INT CpuEvent::GetExecutionTickTime(UINT64&) { return dev.notImplemented(); }

} // namespace zel5::cpu
