#pragma once

// The runtime header only declares this class; the CPU device defines it.

#include "kernels/container/Container.h"

/// A loaded kernel container: what the device learnt by parsing and validating it.
class CmProgram {
public:
    explicit CmProgram(zel5::container::ContainerInfo info) : mInfo(std::move(info)) {}

    const zel5::container::ContainerInfo& info() const { return mInfo; }
    /// The first kernel of that name, or null.
    const zel5::container::KernelInfo* findKernel(const char* name) const;

private:
    zel5::container::ContainerInfo mInfo;
};
