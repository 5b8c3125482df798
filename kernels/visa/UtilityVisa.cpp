// Utility kernels in the vector language.

#include "kernels/visa/DescriptionHelpers.h"
#include "kernels/visa/KernelLibrary.h"

namespace zel5::visa {

namespace {

/// hello_world: the container's test kernel; it only returns.
void helloWorld(KernelBuilder&) {}

constexpr Description DESCRIPTIONS[] = {
    {"hello_world", helloWorld},
};

} // namespace

std::span<const Description> utilityDescriptions() { return DESCRIPTIONS; }

} // namespace zel5::visa
