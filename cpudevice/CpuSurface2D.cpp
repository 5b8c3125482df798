#include "cpudevice/CpuSurface2D.h"

#include "cpudevice/CpuDevice.h"
#include "cpudevice/SurfaceAccess.h"

namespace zel5::cpu {

INT CpuSurface2D::GetIndex(SurfaceIndex*& pIndex) { return handOutIndex(dev, indexObject, pIndex); }

/// \brief Copies the whole storage (pitch x rows bytes, NV12 chroma included) to pSysMem.
/// Work queued before has completed already, so the event is not needed.
/// \return CM_NULL_POINTER for null memory, CM_INVALID_ARG_SIZE when sysMemSize is short
INT CpuSurface2D::ReadSurface(unsigned char* pSysMem, CmEvent*, UINT64 sysMemSize) {
    return copyStorageOut(dev, *mStorage, pSysMem, sysMemSize);
}

/// \brief Copies pitch x rows bytes from pSysMem into the storage.
/// \return CM_NULL_POINTER for null memory, CM_INVALID_ARG_SIZE when sysMemSize is short
INT CpuSurface2D::WriteSurface(const unsigned char* pSysMem, CmEvent*, UINT64 sysMemSize) {
    return copyStorageIn(dev, *mStorage, pSysMem, sysMemSize);
}

INT CpuSurface2D::ReadSurfaceStride(unsigned char*, CmEvent*, const UINT, UINT64) { return dev.notImplemented(); }
INT CpuSurface2D::WriteSurfaceStride(const unsigned char*, CmEvent*, const UINT, UINT64) {
    return dev.notImplemented();
}
INT CpuSurface2D::InitSurface(const DWORD, CmEvent*, unsigned int) { return dev.notImplemented(); }
INT CpuSurface2D::GetVaSurfaceID(VASurfaceID&) { return dev.notImplemented(); }
INT CpuSurface2D::ReadSurfaceHybridStrides(unsigned char*, CmEvent*, const UINT, const UINT, UINT64, UINT) {
    return dev.notImplemented();
}
INT CpuSurface2D::WriteSurfaceHybridStrides(const unsigned char*, CmEvent*, const UINT, const UINT, UINT64, UINT) {
    return dev.notImplemented();
}
INT CpuSurface2D::SelectMemoryObjectControlSetting(MEMORY_OBJECT_CONTROL) { return dev.notImplemented(); }
INT CpuSurface2D::SetProperty(CM_FRAME_TYPE) { return dev.notImplemented(); }
INT CpuSurface2D::SetSurfaceStateParam(SurfaceIndex*, const CM_SURFACE2D_STATE_PARAM*) { return dev.notImplemented(); }

} // namespace zel5::cpu
