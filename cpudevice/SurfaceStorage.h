#pragma once

#include "cpudevice/SurfaceLayout.h"
#include "kernels/ExecModel.h"

#include <cstdint>
#include <memory>

namespace zel5::cpu {

/// The bytes behind a surface or buffer: allocated by the device (zeroed) or
/// the caller's memory. Shared between the surface object and any task that is
/// running on it, so that destroying a surface during a run cannot free the
/// bytes under the kernels.
class SurfaceStorage {
public:
    /// Allocates zeroed storage for layout; null when memory is short.
    static std::shared_ptr<SurfaceStorage> allocate(const SurfaceLayout& layout);
    /// Storage over caller memory of at least layout.size bytes.
    static std::shared_ptr<SurfaceStorage> wrap(const SurfaceLayout& layout, void* memory);

    const SurfaceLayout& layout() const { return mLayout; }
    uint8_t* data() const { return mData; }
    /// What a kernel sees of this storage.
    const kernels::SurfaceView& view() const { return mView; }

    struct FreeBytes {
        void operator()(uint8_t* p) const;
    };
    using OwnedBytes = std::unique_ptr<uint8_t, FreeBytes>;

    SurfaceStorage(const SurfaceLayout& layout, uint8_t* data, OwnedBytes owned);

private:
    SurfaceLayout mLayout;
    uint8_t* mData;
    OwnedBytes mOwned;
    kernels::SurfaceView mView;
};

} // namespace zel5::cpu
