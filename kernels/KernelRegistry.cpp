#include "kernels/KernelRegistry.h"

#include "kernels/simd/KernelTier.h"

namespace zel5::kernels {

KernelFn findDeviceKernel(std::string_view name) {
    // The active instruction-set tier's form first; kernels without one run their plain form.
    if (KernelFn fn = findTierKernel(name))
        return fn;
    for (auto family : {similarityKernels, blendControlKernels, blendingKernels, utilityKernels})
        for (const KernelBinding& b : family())
            if (name == b.name)
                return b.fn;
    return nullptr;
}

} // namespace zel5::kernels
