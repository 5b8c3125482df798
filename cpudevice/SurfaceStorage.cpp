#include "cpudevice/SurfaceStorage.h"

#include <new>

namespace zel5::cpu {

SurfaceStorage::SurfaceStorage(const SurfaceLayout& layout, uint8_t* data, std::unique_ptr<uint8_t[]> owned)
    : mLayout(layout), mData(data), mOwned(std::move(owned)) {
    const int pitch = static_cast<int>(layout.pitch);
    mView.format = layout.format;
    mView.width = static_cast<int>(layout.width);
    mView.height = static_cast<int>(layout.height);
    mView.plane = {data, static_cast<int>(layout.width * layout.bytesPerPixel), static_cast<int>(layout.height), pitch,
                   layout.unit};
    if (layout.nv12) {
        // Interleaved U,V pairs below the luma rows: replicated per pair.
        mView.chroma = {data + static_cast<size_t>(pitch) * layout.height, static_cast<int>(layout.width),
                        static_cast<int>(layout.height / 2), pitch, 2};
    }
}

/// \brief Zeroed device storage for layout.
/// \return the storage, or null when the allocation fails
std::shared_ptr<SurfaceStorage> SurfaceStorage::allocate(const SurfaceLayout& layout) {
    try {
        std::unique_ptr<uint8_t[]> bytes(new uint8_t[layout.size]());
        uint8_t* data = bytes.get();
        return std::make_shared<SurfaceStorage>(layout, data, std::move(bytes));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

/// \brief Storage over caller memory (the caller keeps it alive and in place).
/// \return the storage, or null when the bookkeeping cannot be allocated
std::shared_ptr<SurfaceStorage> SurfaceStorage::wrap(const SurfaceLayout& layout, void* memory) {
    try {
        return std::make_shared<SurfaceStorage>(layout, static_cast<uint8_t*>(memory), nullptr);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

} // namespace zel5::cpu
