#include "cpudevice/CpuSampler.h"

#include "cpudevice/CpuDevice.h"

namespace zel5::cpu {

/// \brief The sampler's index object, owned by the sampler (valid until DestroySampler).
INT CpuSampler::GetIndex(SamplerIndex*& pIndex) {
    if (int fault = dev.enterCall())
        return fault;
    pIndex = &indexObject;
    return CM_SUCCESS;
}

} // namespace zel5::cpu
