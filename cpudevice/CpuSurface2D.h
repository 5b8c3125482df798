/*
 * Presents a block of shared host storage through the runtime's 2-D surface interface. Plain reads
 * and writes copy the whole storage in one go, while the strided, initialising, property and state
 * calls just return the device's not-implemented result and leave their arguments untouched.
 */
#pragma once

#include "cpudevice/SurfaceStorage.h"

#include <cm_rt.h>

#include <cstdint>
#include <memory>

namespace zel5::cpu {

class CpuDevice;

/// A 2-D surface in device storage (zeroed at creation).
class CpuSurface2D final : public CmSurface2D {
public:
    CpuSurface2D(CpuDevice& device, uint32_t index, std::shared_ptr<SurfaceStorage> storage)
        : dev(device), mIndex(index), indexObject(index), mStorage(std::move(storage)) {}
    ~CpuSurface2D() = default;

    uint32_t index() const { return mIndex; }
    // Returns a reference to the member, so copy the pointer to keep the bytes beyond the
    // surface's lifetime.
    const std::shared_ptr<SurfaceStorage>& storage() const { return mStorage; }

    INT GetIndex(SurfaceIndex*& pIndex) override;
    // The default size is the largest 64-bit value, so omitting it always passes the size check;
    // pSysMem must then really hold pitch x rows bytes, e.g. 256 x 100 = 25600.
    INT ReadSurface(unsigned char* pSysMem, CmEvent* pEvent, UINT64 sysMemSize = 0xFFFFFFFFFFFFFFFFULL) override;
    INT WriteSurface(const unsigned char* pSysMem, CmEvent* pEvent, UINT64 sysMemSize = 0xFFFFFFFFFFFFFFFFULL) override;
    INT ReadSurfaceStride(unsigned char* pSysMem, CmEvent* pEvent, const UINT stride,
                          UINT64 sysMemSize = 0xFFFFFFFFFFFFFFFFULL) override;
    INT WriteSurfaceStride(const unsigned char* pSysMem, CmEvent* pEvent, const UINT stride,
                           UINT64 sysMemSize = 0xFFFFFFFFFFFFFFFFULL) override;
    INT InitSurface(const DWORD initValue, CmEvent* pEvent, unsigned int useGPU = 0) override;
    INT GetVaSurfaceID(VASurfaceID& iVASurface) override;
    INT ReadSurfaceHybridStrides(unsigned char* pSysMem, CmEvent* pEvent, const UINT iWidthStride,
                                 const UINT iHeightStride, UINT64 sysMemSize = 0xFFFFFFFFFFFFFFFFULL,
                                 UINT uiOption = 0) override;
    INT WriteSurfaceHybridStrides(const unsigned char* pSysMem, CmEvent* pEvent, const UINT iWidthStride,
                                  const UINT iHeightStride, UINT64 sysMemSize = 0xFFFFFFFFFFFFFFFFULL,
                                  UINT uiOption = 0) override;
    INT SelectMemoryObjectControlSetting(MEMORY_OBJECT_CONTROL option) override;
    INT SetProperty(CM_FRAME_TYPE frameType) override;
    INT SetSurfaceStateParam(SurfaceIndex* pSurfIndex, const CM_SURFACE2D_STATE_PARAM* pSSParam) override;

private:
    // Used by every runtime call, so the device must outlive the surface.
    CpuDevice& dev;
    uint32_t mIndex;
    SurfaceIndex indexObject;
    // Shared because the queue's keepAlive can hold storage for a running task.
    std::shared_ptr<SurfaceStorage> mStorage;
};

} // namespace zel5::cpu
