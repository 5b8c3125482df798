#pragma once

// The kernels described in the vector language, in container order.

#include "visa/VisaBuilder.h"
#include "visa/VisaIr.h"

#include <span>
#include <string_view>
#include <vector>

namespace zel5::visa {

/// A kernel description: fills the builder of its interface-table entry.
using DescribeFn = void (*)(KernelBuilder& k);

struct Description {
    const char* name;
    DescribeFn describe;
};

/// Descriptions of each family (defined beside each other in kernels/visa/).
std::span<const Description> similarityDescriptions();
std::span<const Description> blendControlDescriptions();
std::span<const Description> blendingDescriptions();
std::span<const Description> utilityDescriptions();
std::span<const Description> noiseDescriptions();
std::span<const Description> motionDescriptions();
std::span<const Description> spatialDescriptions();

/// The description of a kernel name, or null.
DescribeFn findDescription(std::string_view name);

/// The kernel at interface-table index, built from its description; a kernel
/// without description is built as an immediate return.
Kernel buildKernel(size_t index);

/// True when the interface-table kernel at index has a description.
bool hasDescription(size_t index);

} // namespace zel5::visa
