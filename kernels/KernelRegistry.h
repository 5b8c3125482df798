#pragma once

#include "kernels/ExecModel.h"
#include "kernels/KernelInterface.h"

#include <span>
#include <string_view>

namespace zel5::kernels {

/// A device form bound to its container name, with its row schedule where it has one.
struct KernelBinding {
    const char* name;
    KernelFn fn;
    KernelRowFn row = nullptr;
    /// The argument roles fn keeps to (what it reads and writes), or null when
    /// none are declared. The library's own forms keep to kernelTable().
    const KernelSpec* roles = nullptr;
};

/// What the device runs for a kernel: its block form, and the row schedule of
/// that same form when it has one (null otherwise).
struct DeviceForm {
    KernelFn fn = nullptr;
    KernelRowFn row = nullptr;
};

/// Device forms of each kernel family (one list per family, defined beside the kernels).
std::span<const KernelBinding> similarityKernels();
std::span<const KernelBinding> blendControlKernels();
std::span<const KernelBinding> blendingKernels();
std::span<const KernelBinding> utilityKernels();
std::span<const KernelBinding> noiseKernels();
std::span<const KernelBinding> motionKernels();
std::span<const KernelBinding> spatialKernels();

/// The device form the CPU device runs for a kernel name, or null when none exists.
KernelFn findDeviceKernel(std::string_view name);
/// As findDeviceKernel, with the form's row schedule.
DeviceForm findDeviceForm(std::string_view name);

} // namespace zel5::kernels
