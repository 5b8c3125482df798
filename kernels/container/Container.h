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
    uint8_t kind = 0;   ///< 0 general variable, 1 sampler, 2 surface
    uint32_t id = 0;    ///< variable, sampler or surface id
    int16_t offset = 0; ///< payload offset in bytes
    uint16_t size = 0;  ///< payload size in bytes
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

/// One kernel of a container to assemble: its name, its kernel object (vISA
/// byte code) with the position of the input count inside it, and its native
/// binary (empty when the kernel has none).
struct KernelPart {
    std::string name;
    std::vector<uint8_t> object;
    uint32_t inputPos = 0;
    std::vector<uint8_t> native;
};

/// Assembles a container in part order: each kernel object followed by its
/// native binary (one record of platform GEN11LP each, of size 0 when a
/// kernel has no native code).
/// \return the container bytes; empty when a name is empty, longer than 255
///         bytes or repeated, or the container would pass 4 GiB
std::vector<uint8_t> assembleContainer(std::span<const KernelPart> parts);

/// A container for a kernel interface table whose kernels only return (the
/// layout of the interface without code; tests use their own tables).
std::vector<uint8_t> buildContainer(std::span<const kernels::KernelSpec> table);
/// The same for the library's kernel interface table.
std::vector<uint8_t> buildContainer();

/// Parses and validates a container (the checks of the format: input section at
/// the table's input offset, entry + code size = object size, binaries inside
/// the container, every field inside the bytes). Never reads outside bytes.
/// \return true on success; on failure error holds the reason.
bool parseContainer(std::span<const uint8_t> bytes, ContainerInfo& out, std::string* error = nullptr);

} // namespace zel5::container
