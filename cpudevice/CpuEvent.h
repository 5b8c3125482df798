#pragma once

#include <cm_rt.h>

#include <cstdint>

namespace zel5::cpu {

class CpuDevice;

/// The event of a submission. The CPU device runs a task to completion inside
/// Enqueue, so every event it hands out is already finished.
class CpuEvent final : public CmEvent {
public:
    CpuEvent(CpuDevice& device, uint64_t executionNs) : dev(device), ns(executionNs) {}
    ~CpuEvent() = default;

    /// Makes a released event the event of a new submission.
    void restart(uint64_t executionNs) { ns = executionNs; }

    INT GetStatus(CM_STATUS& status) override;
    INT GetExecutionTime(UINT64& time) override;
    INT WaitForTaskFinished(DWORD timeOutMs = CM_MAX_TIMEOUT_MS) override;
    INT GetSurfaceDetails(UINT kernIndex, UINT surfBTI, CM_SURFACE_DETAILS& outDetails) override;
    INT GetProfilingInfo(CM_EVENT_PROFILING_INFO infoType, size_t paramSize, PVOID pInputValue, PVOID pValue) override;
    INT GetExecutionTickTime(UINT64& ticks) override;

private:
    CpuDevice& dev;
    uint64_t ns;
};

} // namespace zel5::cpu
