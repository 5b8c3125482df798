#pragma once

// The kernel container (CISA 3.6): building it from the kernel interface table,
// and reading and validating one.

#include "kernels/KernelInterface.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zel5::container {

/// One input record of a kernel object (one kernel argument).
struct InputRecord {
    uint8_t kind = 0;    ///< 0 general variable, 1 sampler, 2 surface
    uint32_t id = 0;     ///< variable, sampler or surface id
    int16_t offset = 0;  ///< payload offset in bytes
    uint16_t size = 0;   ///< payload size in bytes
};

struct NativeBinary {
    uint8_t platform = 0;
    uint32_t offset = 0;
    uint32_t size = 0;
};

/// What a reader learns about one kernel.
struct KernelInfo {
    std::string name;
    uint32_t objectOffset = 0;
    uint32_t objectSize = 0;
    uint32_t inputOffset = 0;
    uint32_t codeSize = 0;
    uint32_t entry = 0;
    std::vector<InputRecord> inputs;
    std::vector<NativeBinary> binaries;
};

struct ContainerInfo {
    uint8_t major = 0;
    uint8_t minor = 0;
    std::vector<KernelInfo> kernels;
};

/// Builds the container for the kernel interface table.
std::vector<uint8_t> buildContainer();
/// Builds a container for another table (tests use their own kernels).
std::vector<uint8_t> buildContainer(std::span<const kernels::KernelSpec> table);

/// Parses and validates a container (the checks of the format: input section at
/// the table's input offset, entry + code size = object size, binaries inside
/// the container, every field inside the bytes). Never reads outside bytes.
/// \return true on success; on failure error holds the reason.
bool parseContainer(std::span<const uint8_t> bytes, ContainerInfo& out, std::string* error = nullptr);

} // namespace zel5::container
