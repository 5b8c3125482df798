#pragma once

#include <cm_rt.h>

#include <cstdint>
#include <vector>

namespace zel5::cpu {

class CpuDevice;

/// An ordered list of kernels with synchronisation points. The device runs a
/// task's kernels one after the other, each to completion, so a sync point
/// only records where the caller asked for one.
class CpuTask final : public CmTask {
public:
    struct Entry {
        const CmKernel* kernel;
        uint64_t kernelId; ///< tells a destroyed kernel from a new one at the same address
        bool syncAfter;
    };
    /// Kernels one task may hold.
    static constexpr size_t MAX_KERNELS = 256;

    explicit CpuTask(CpuDevice& device) : dev(device) {}
    ~CpuTask() = default;

    const std::vector<Entry>& entries() const { return list; }
    const CM_TASK_CONFIG& config() const { return cfg; }

    INT AddKernel(CmKernel* pKernel) override;
    INT Reset(void) override;
    INT AddSync(void) override;
    INT SetPowerOption(PCM_POWER_OPTION pCmPowerOption) override;
    INT AddConditionalEnd(SurfaceIndex* pSurface, UINT offset, CM_CONDITIONAL_END_PARAM* pCondParam) override;
    INT SetProperty(const CM_TASK_CONFIG& taskConfig) override;
    INT AddKernelWithConfig(CmKernel* pKernel, const CM_EXECUTION_CONFIG* config) override;
    INT GetProperty(CM_TASK_CONFIG& taskConfig) override;
    INT AddSyncEx(const CM_KERNEL_SYNC_CONFIG* config) override;

private:
    CpuDevice& dev;
    std::vector<Entry> list;
    CM_TASK_CONFIG cfg{};
};

} // namespace zel5::cpu
