/*
 * Matches interface-table names against the description families and lets the description found
 * fill a KernelBuilder, which yields the finished kernel for a table index.
 */
#include "kernels/KernelLibrary.h"

#include "kernels/KernelInterface.h"

namespace zel5::visa {

DescribeFn findDescription(std::string_view name) {
    // The first match wins, so families listed earlier take precedence.
    for (auto family : {similarityDescriptions, blendControlDescriptions, blendingDescriptions, utilityDescriptions,
                        noiseDescriptions, motionDescriptions, spatialDescriptions})
        for (const Description& d : family())
            if (name == d.name)
                return d.describe;
    return nullptr;
}

// index must lie within kernelTable().
bool hasDescription(size_t index) { return findDescription(kernels::kernelTable()[index].name) != nullptr; }

/// \brief Builds the kernel of interface-table entry index.
Kernel buildKernel(size_t index) {
    KernelBuilder k(index);
    if (DescribeFn describe = findDescription(kernels::kernelTable()[index].name))
        describe(k);
    return k.finish();
}

} // namespace zel5::visa
