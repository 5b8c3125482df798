#pragma once

#include <cm_rt.h>

namespace zel5 {

/// Opens the device the runtime instance runs kernels on: the vendor runtime
/// (libigfxcmrt.so.7, loaded at run time) when the kernel container carries
/// checked native code and the runtime creates a device that loads it;
/// otherwise the CPU device, after one log line that says why.
/// \return CM_SUCCESS or the CPU device's creation status
int openDevice(CmDevice*& device);

/// Destroys a device of openDevice with the factory that made it; clears the handle.
int closeDevice(CmDevice*& device);

} // namespace zel5
