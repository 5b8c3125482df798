#include "kernels/KernelRegistry.h"

namespace zel5::kernels {

// Filled in as the device forms of this family land.
std::span<const KernelBinding> blendingKernels() { return {}; }

} // namespace zel5::kernels
