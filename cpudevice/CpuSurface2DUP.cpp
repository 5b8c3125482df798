#include "cpudevice/CpuSurface2DUP.h"

#include "cpudevice/CpuDevice.h"

namespace zel5::cpu {

/// \brief The surface's index object, owned by the surface (valid until it is destroyed).
INT CpuSurface2DUP::GetIndex(SurfaceIndex*& pIndex) {
    if (int fault = dev.enterCall())
        return fault;
    pIndex = &indexObject;
    return CM_SUCCESS;
}

INT CpuSurface2DUP::SelectMemoryObjectControlSetting(MEMORY_OBJECT_CONTROL) { return dev.notImplemented(); }
INT CpuSurface2DUP::SetProperty(CM_FRAME_TYPE) { return dev.notImplemented(); }

} // namespace zel5::cpu
