#include "cpudevice/SurfaceAccess.h"

#include "cpudevice/CpuDevice.h"

#include <cstring>

namespace zel5::cpu {

/// \brief Points pIndex at the object's index object, which the object owns (valid until it is destroyed).
INT handOutIndex(CpuDevice& device, SurfaceIndex& indexObject, SurfaceIndex*& pIndex) {
    if (int fault = device.enterCall())
        return fault;
    pIndex = &indexObject;
    return CM_SUCCESS;
}

namespace {

/// Status of a whole-storage copy with caller memory before it is made: a fault
/// of the call, CM_NULL_POINTER for null memory, CM_INVALID_ARG_SIZE when sysMemSize is short.
INT copyStatus(CpuDevice& device, const SurfaceStorage& storage, const void* pSysMem, UINT64 sysMemSize) {
    if (int fault = device.enterCall())
        return fault;
    if (!pSysMem)
        return CM_NULL_POINTER;
    if (sysMemSize < storage.layout().size)
        return CM_INVALID_ARG_SIZE;
    return CM_SUCCESS;
}

} // namespace

/// \brief Copies the whole storage (layout size, NV12 chroma included) to pSysMem.
/// Work queued before has completed already, so no event is needed.
/// \return CM_NULL_POINTER for null memory, CM_INVALID_ARG_SIZE when sysMemSize is short
INT copyStorageOut(CpuDevice& device, const SurfaceStorage& storage, unsigned char* pSysMem, UINT64 sysMemSize) {
    const INT status = copyStatus(device, storage, pSysMem, sysMemSize);
    if (status == CM_SUCCESS)
        std::memcpy(pSysMem, storage.data(), storage.layout().size);
    return status;
}

/// \brief Copies the storage's size in bytes from pSysMem into it.
/// \return CM_NULL_POINTER for null memory, CM_INVALID_ARG_SIZE when sysMemSize is short
INT copyStorageIn(CpuDevice& device, SurfaceStorage& storage, const unsigned char* pSysMem, UINT64 sysMemSize) {
    const INT status = copyStatus(device, storage, pSysMem, sysMemSize);
    if (status == CM_SUCCESS)
        std::memcpy(storage.data(), pSysMem, storage.layout().size);
    return status;
}

} // namespace zel5::cpu
