#pragma once

// The kernel build of zel5-cisa: every kernel described in the vector
// language is emitted as byte code and assembly text, read back, finalised to
// native code with GenX_IR (when the build found it), its finaliser dump
// compared with the emitted text, its native code disassembled with iga64,
// and its byte code run through the interpreter against its device form.

#include "kernels/container/Container.h"

#include <string>
#include <vector>

namespace zel5::container {

struct KernelBuildOptions {
    std::string workDir; ///< scratch folder for the finaliser's files and the emitted texts
    std::string genxIr;  ///< GenX_IR executable; empty: no native code
    std::string iga64;   ///< iga64 executable for the disassembly check
    bool verbose = false;
};

struct KernelBuildResult {
    std::vector<uint8_t> container;
    /// Every kernel is described, has native code whose finaliser dump and
    /// disassembly were checked, and agrees with its device form when interpreted.
    bool finalized = false;
    std::vector<std::string> undescribed; ///< kernels built as a bare return
};

/// \return false (with the reason on standard error) when any step or check fails
bool buildKernels(const KernelBuildOptions& options, KernelBuildResult& out);

/// Runs the named kernels of a container through the interpreter and their device
/// forms on random planes; \return the number that fail (reasons on standard error)
int interpreterCheck(std::span<const uint8_t> container, const std::vector<std::string>& names);

} // namespace zel5::container
