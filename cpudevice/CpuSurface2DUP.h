/*
 * Presents storage as a CmSurface2DUP with its own index object. It declares no read or write
 * calls, as the caller reaches the same memory directly.
 */
#pragma once

#include "cpudevice/SurfaceStorage.h"

#include <cm_rt.h>

#include <cstdint>
#include <memory>

namespace zel5::cpu {

class CpuDevice;

/// A 2-D surface over the caller's page-aligned memory: kernels work in place on it.
class CpuSurface2DUP final : public CmSurface2DUP {
public:
    CpuSurface2DUP(CpuDevice& device, uint32_t index, std::shared_ptr<SurfaceStorage> storage)
        : dev(device), mIndex(index), indexObject(index), mStorage(std::move(storage)) {}
    ~CpuSurface2DUP() = default;

    uint32_t index() const { return mIndex; }
    const std::shared_ptr<SurfaceStorage>& storage() const { return mStorage; }

    INT GetIndex(SurfaceIndex*& pIndex) override;
    INT SelectMemoryObjectControlSetting(MEMORY_OBJECT_CONTROL option) override;
    INT SetProperty(CM_FRAME_TYPE frameType) override;

private:
    CpuDevice& dev;
    uint32_t mIndex;
    SurfaceIndex indexObject;
    // Shared ownership: a copy taken through storage() keeps the SurfaceStorage object alive after
    // this surface is destroyed.
    std::shared_ptr<SurfaceStorage> mStorage;
};

} // namespace zel5::cpu
