/*
 * Hands out a user-memory buffer's index; the memory-control setting is refused but still counts
 * as a call.
 */
#include "cpudevice/CpuBufferUP.h"

#include "cpudevice/CpuDevice.h"
#include "cpudevice/SurfaceAccess.h"

namespace zel5::cpu {

INT CpuBufferUP::GetIndex(SurfaceIndex*& pIndex) { return handOutIndex(dev, indexObject, pIndex); }

INT CpuBufferUP::SelectMemoryObjectControlSetting(MEMORY_OBJECT_CONTROL) { return dev.notImplemented(); }

} // namespace zel5::cpu
