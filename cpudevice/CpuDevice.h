#pragma once

// Factory of the CPU device: an in-process implementation of the CM runtime
// interfaces (CmDevice and the objects it creates) that runs every kernel's
// thread space on a pool of worker threads.

#include "kernels/KernelRegistry.h"

#include <cm_rt.h>

#include <cstdint>
#include <span>

namespace zel5::cpu {

struct DeviceOptions {
    /// Worker threads; 0 takes ZEL5_DEVICE_THREADS from the environment, else all cores.
    unsigned workers = 0;
    /// Device forms consulted before the kernel registry (tests bind kernels of their own).
    std::span<const kernels::KernelBinding> extraKernels = {};
};

/// Fault injection for robustness tests: the device counts every call of its
/// runtime interface methods; the call numbered failAtCall (1-based; 0 = never)
/// returns status instead of doing its work.
struct FaultPlan {
    uint64_t failAtCall = 0;
    int status = CM_FAILURE;
};
void setFaultPlan(CmDevice* device, const FaultPlan& plan);
/// Number of interface calls the device has counted so far.
uint64_t callCount(CmDevice* device);

/// Creates a CPU device. \return CM_SUCCESS or a negative CM status.
int createCpuDevice(CmDevice*& device, const DeviceOptions& options = {});

/// Destroys a device made by createCpuDevice and everything it still owns; clears the handle.
int destroyCpuDevice(CmDevice*& device);

} // namespace zel5::cpu
