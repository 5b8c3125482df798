#pragma once

// vISA 3.6 kernel objects: the byte-code writer, the reader that turns byte
// code back into a Kernel, and the assembly text printer.

#include "visa/VisaIr.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zel5::visa {

/// One kernel object as byte code.
struct KernelObject {
    std::vector<uint8_t> bytes;
    uint32_t inputPos = 0; ///< position of the input count inside the object
};

/// Writes a kernel object (string pool, declarations, inputs, attributes, instructions).
KernelObject encodeKernel(const Kernel& kernel);

/// Reads a kernel object. \return false with a reason on any malformed or unsupported field
bool decodeKernel(std::span<const uint8_t> object, Kernel& out, std::string* error = nullptr);

/// The kernel as vISA assembly text, in the layout the finaliser's own dump uses.
std::string kernelText(const Kernel& kernel);

/// Text of one instruction (without indentation or line end).
std::string instructionText(const Kernel& kernel, const Instr& instr);

/// Assembly text reduced to what must agree between two printings of one
/// kernel: comments, blank lines, spacing, the AsmName attribute and
/// label names (renumbered in order of appearance) are dropped or evened out.
std::string normalizeText(const std::string& text);

} // namespace zel5::visa
