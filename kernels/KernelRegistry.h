#pragma once

#include "kernels/ExecModel.h"

#include <span>
#include <string_view>

namespace zel5::kernels {

/// A device form bound to its container name.
struct KernelBinding {
    const char* name;
    KernelFn fn;
};

/// Device forms of each kernel family (one list per family, defined beside the kernels).
std::span<const KernelBinding> similarityKernels();
std::span<const KernelBinding> blendControlKernels();
std::span<const KernelBinding> blendingKernels();
std::span<const KernelBinding> utilityKernels();

/// The device form the CPU device runs for a kernel name, or null when none exists.
KernelFn findDeviceKernel(std::string_view name);

} // namespace zel5::kernels
