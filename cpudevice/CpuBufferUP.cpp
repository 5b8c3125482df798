#include "cpudevice/CpuBufferUP.h"

#include "cpudevice/CpuDevice.h"

namespace zel5::cpu {

/// \brief The buffer's index object, owned by the buffer (valid until it is destroyed).
INT CpuBufferUP::GetIndex(SurfaceIndex*& pIndex) {
    if (int fault = dev.enterCall())
        return fault;
    pIndex = &indexObject;
    return CM_SUCCESS;
}

INT CpuBufferUP::SelectMemoryObjectControlSetting(MEMORY_OBJECT_CONTROL) { return dev.notImplemented(); }

} // namespace zel5::cpu
