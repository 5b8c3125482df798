#include "cpudevice/CmProgram.h"

/// \brief The kernel record named name (case-sensitive). \return the record, or null
const zel5::container::KernelInfo* CmProgram::findKernel(const char* name) const {
    for (const zel5::container::KernelInfo& k : mInfo.kernels)
        if (k.name == name)
            return &k;
    return nullptr;
}

/// \brief Prepares (or returns the prepared) byte code of kernel; the caller holds the device's table lock.
std::shared_ptr<const zel5::cpu::interp::VisaProgram>
CmProgram::visaProgram(const zel5::container::KernelInfo& kernel) const {
    if (auto it = mPrepared.find(kernel.name); it != mPrepared.end())
        return it->second;
    if (mBytes.empty() || uint64_t{kernel.objectOffset} + kernel.objectSize > mBytes.size())
        return nullptr;
    std::shared_ptr<const zel5::cpu::interp::VisaProgram> p = zel5::cpu::interp::VisaProgram::load(
        std::span<const uint8_t>(mBytes).subspan(kernel.objectOffset, kernel.objectSize));
    if (p)
        mPrepared.emplace(kernel.name, p);
    return p;
}
