#include "kernels/KernelRegistry.h"

#include "kernels/simd/KernelTier.h"

namespace zel5::kernels {

DeviceForm findDeviceForm(std::string_view name) {
    // The active instruction-set tier's form first; kernels without one run their plain form.
    if (const KernelBinding* b = findTierBinding(name))
        return {b->fn, b->row};
    for (auto family : {similarityKernels, blendControlKernels, blendingKernels, utilityKernels, noiseKernels, motionKernels,
                        spatialKernels})
        for (const KernelBinding& b : family())
            if (name == b.name)
                return {b.fn, b.row};
    return {};
}

KernelFn findDeviceKernel(std::string_view name) { return findDeviceForm(name).fn; }

} // namespace zel5::kernels
