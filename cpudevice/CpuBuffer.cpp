#include "cpudevice/CpuBuffer.h"

#include "cpudevice/CpuDevice.h"

#include <cstring>

namespace zel5::cpu {

/// \brief The buffer's index object, owned by the buffer (valid until it is destroyed).
INT CpuBuffer::GetIndex(SurfaceIndex*& pIndex) {
    if (int fault = dev.enterCall())
        return fault;
    pIndex = &indexObject;
    return CM_SUCCESS;
}

/// \brief Copies the buffer's bytes to pSysMem.
/// \return CM_NULL_POINTER for null memory, CM_INVALID_ARG_SIZE when sysMemSize is short
INT CpuBuffer::ReadSurface(unsigned char* pSysMem, CmEvent*, UINT64 sysMemSize) {
    if (int fault = dev.enterCall())
        return fault;
    if (!pSysMem)
        return CM_NULL_POINTER;
    if (sysMemSize < mStorage->layout().size)
        return CM_INVALID_ARG_SIZE;
    std::memcpy(pSysMem, mStorage->data(), mStorage->layout().size);
    return CM_SUCCESS;
}

/// \brief Copies the buffer's size in bytes from pSysMem.
/// \return CM_NULL_POINTER for null memory, CM_INVALID_ARG_SIZE when sysMemSize is short
INT CpuBuffer::WriteSurface(const unsigned char* pSysMem, CmEvent*, UINT64 sysMemSize) {
    if (int fault = dev.enterCall())
        return fault;
    if (!pSysMem)
        return CM_NULL_POINTER;
    if (sysMemSize < mStorage->layout().size)
        return CM_INVALID_ARG_SIZE;
    std::memcpy(mStorage->data(), pSysMem, mStorage->layout().size);
    return CM_SUCCESS;
}

INT CpuBuffer::InitSurface(const DWORD, CmEvent*) { return dev.notImplemented(); }
INT CpuBuffer::SelectMemoryObjectControlSetting(MEMORY_OBJECT_CONTROL) { return dev.notImplemented(); }
INT CpuBuffer::SetSurfaceStateParam(SurfaceIndex*, const CM_BUFFER_STATE_PARAM*) { return dev.notImplemented(); }

} // namespace zel5::cpu
