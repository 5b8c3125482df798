/*
 * Hands out the surface index through the same helper as CpuSurface2D and answers both settings
 * calls with the device's notImplemented().
 */
#include "cpudevice/CpuSurface2DUP.h"

#include "cpudevice/CpuDevice.h"
#include "cpudevice/SurfaceAccess.h"

namespace zel5::cpu {

INT CpuSurface2DUP::GetIndex(SurfaceIndex*& pIndex) { return handOutIndex(dev, indexObject, pIndex); }

INT CpuSurface2DUP::SelectMemoryObjectControlSetting(MEMORY_OBJECT_CONTROL) { return dev.notImplemented(); }
INT CpuSurface2DUP::SetProperty(CM_FRAME_TYPE) { return dev.notImplemented(); }

} // namespace zel5::cpu
