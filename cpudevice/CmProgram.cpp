#include "cpudevice/CmProgram.h"

/// \brief The kernel record named name (case-sensitive). \return the record, or null
const zel5::container::KernelInfo* CmProgram::findKernel(const char* name) const {
    for (const zel5::container::KernelInfo& k : mInfo.kernels)
        if (k.name == name)
            return &k;
    return nullptr;
}
