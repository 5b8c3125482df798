#pragma once

// What the buffer and surface objects of the device answer alike: their index
// object and whole-storage copies to and from caller memory.

#include "cpudevice/SurfaceStorage.h"

#include <cm_rt.h>

namespace zel5::cpu {

class CpuDevice;

INT handOutIndex(CpuDevice& device, SurfaceIndex& indexObject, SurfaceIndex*& pIndex);
INT copyStorageOut(CpuDevice& device, const SurfaceStorage& storage, unsigned char* pSysMem, UINT64 sysMemSize);
INT copyStorageIn(CpuDevice& device, SurfaceStorage& storage, const unsigned char* pSysMem, UINT64 sysMemSize);

} // namespace zel5::cpu
