#include "kernels/KernelRegistry.h"

namespace zel5::kernels {

KernelFn findDeviceKernel(std::string_view name) {
    for (auto family : {similarityKernels, blendControlKernels, blendingKernels, utilityKernels})
        for (const KernelBinding& b : family())
            if (name == b.name)
                return b.fn;
    return nullptr;
}

} // namespace zel5::kernels
