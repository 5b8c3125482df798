#include "cpudevice/CpuBuffer.h"

#include "cpudevice/CpuDevice.h"
#include "cpudevice/SurfaceAccess.h"

namespace zel5::cpu {

INT CpuBuffer::GetIndex(SurfaceIndex*& pIndex) { return handOutIndex(dev, indexObject, pIndex); }

/// \brief Copies the buffer's bytes to pSysMem.
/// \return CM_NULL_POINTER for null memory, CM_INVALID_ARG_SIZE when sysMemSize is short
INT CpuBuffer::ReadSurface(unsigned char* pSysMem, CmEvent*, UINT64 sysMemSize) {
    return copyStorageOut(dev, *mStorage, pSysMem, sysMemSize);
}

/// \brief Copies the buffer's size in bytes from pSysMem.
/// \return CM_NULL_POINTER for null memory, CM_INVALID_ARG_SIZE when sysMemSize is short
INT CpuBuffer::WriteSurface(const unsigned char* pSysMem, CmEvent*, UINT64 sysMemSize) {
    return copyStorageIn(dev, *mStorage, pSysMem, sysMemSize);
}

INT CpuBuffer::InitSurface(const DWORD, CmEvent*) { return dev.notImplemented(); }
INT CpuBuffer::SelectMemoryObjectControlSetting(MEMORY_OBJECT_CONTROL) { return dev.notImplemented(); }
INT CpuBuffer::SetSurfaceStateParam(SurfaceIndex*, const CM_BUFFER_STATE_PARAM*) { return dev.notImplemented(); }

} // namespace zel5::cpu
