/*
 * Ties a surface index and its storage together behind the runtime's buffer interface. Host reads
 * and writes copy through the storage, and the operations this device lacks still go through the
 * device, so they count as calls and can hit its fault plan.
 */
#pragma once

#include "cpudevice/SurfaceStorage.h"

#include <cm_rt.h>

#include <cstdint>
#include <memory>

namespace zel5::cpu {

class CpuDevice;

/// A linear buffer in device storage (zeroed at creation); kernels see one row of its bytes.
class CpuBuffer final : public CmBuffer {
public:
    // The index must be the one the device registered for this storage, because destroying the
    // buffer removes that index from the device's table.
    CpuBuffer(CpuDevice& device, uint32_t index, std::shared_ptr<SurfaceStorage> storage)
        : dev(device), mIndex(index), indexObject(index), mStorage(std::move(storage)) {}
    ~CpuBuffer() = default;

    uint32_t index() const { return mIndex; }
    const std::shared_ptr<SurfaceStorage>& storage() const { return mStorage; }

    INT GetIndex(SurfaceIndex*& pIndex) override;
    INT ReadSurface(unsigned char* pSysMem, CmEvent* pEvent, UINT64 sysMemSize = 0xFFFFFFFFFFFFFFFFULL) override;
    INT WriteSurface(const unsigned char* pSysMem, CmEvent* pEvent, UINT64 sysMemSize = 0xFFFFFFFFFFFFFFFFULL) override;
    INT InitSurface(const DWORD initValue, CmEvent* pEvent) override;
    INT SelectMemoryObjectControlSetting(MEMORY_OBJECT_CONTROL option) override;
    INT SetSurfaceStateParam(SurfaceIndex* pSurfIndex, const CM_BUFFER_STATE_PARAM* pSSParam) override;

private:
    // Held by reference, so the device must outlive the buffer.
    CpuDevice& dev;
    uint32_t mIndex;
    SurfaceIndex indexObject;
    std::shared_ptr<SurfaceStorage> mStorage;
};

} // namespace zel5::cpu
