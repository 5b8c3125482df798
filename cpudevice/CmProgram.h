#pragma once

// The runtime header only declares this class; the CPU device defines it.

#include "cpudevice/interp/VisaInterpreter.h"
#include "kernels/container/Container.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

/// A loaded kernel container: what the device learnt by parsing and validating
/// it and, on an interpreting device, its bytes and the kernels prepared from them.
class CmProgram {
public:
    explicit CmProgram(zel5::container::ContainerInfo info, std::vector<uint8_t> bytes = {})
        : mInfo(std::move(info)), mBytes(std::move(bytes)) {}

    const zel5::container::ContainerInfo& info() const { return mInfo; }
    /// The first kernel of that name, or null.
    const zel5::container::KernelInfo* findKernel(const char* name) const;
    /// The byte code of a kernel of this program prepared for the interpreter
    /// (once, then shared); null when the program kept no bytes or the code does not load.
    std::shared_ptr<const zel5::cpu::interp::VisaProgram> visaProgram(const zel5::container::KernelInfo& kernel) const;

private:
    zel5::container::ContainerInfo mInfo;
    std::vector<uint8_t> mBytes;
    mutable std::map<std::string, std::shared_ptr<const zel5::cpu::interp::VisaProgram>> mPrepared;
};
