#pragma once

// Factory of the CPU device: an in-process implementation of the CM runtime
// interfaces (CmDevice and the objects it creates) that runs every kernel's
// thread space on a pool of worker threads.

#include <cm_rt.h>

namespace zel5::cpu {

struct DeviceOptions {
    /// Worker threads; 0 takes ZEL5_DEVICE_THREADS from the environment, else all cores.
    unsigned workers = 0;
};

/// Creates a CPU device. \return CM_SUCCESS or a negative CM status.
int createCpuDevice(CmDevice*& device, const DeviceOptions& options = {});

/// Destroys a device made by createCpuDevice and everything it still owns; clears the handle.
int destroyCpuDevice(CmDevice*& device);

} // namespace zel5::cpu
