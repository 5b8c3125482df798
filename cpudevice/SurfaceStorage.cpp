#include "cpudevice/SurfaceStorage.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include <sys/mman.h>

namespace zel5::cpu {

void SurfaceStorage::FreeBytes::operator()(uint8_t* p) const { std::free(p); }

SurfaceStorage::SurfaceStorage(const SurfaceLayout& layout, uint8_t* data, OwnedBytes owned)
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
/// Storage of a huge page or more starts on a huge-page boundary, is rounded
/// up to whole huge pages and asks for transparent huge pages: a kernel pass
/// over a large frame otherwise walks thousands of small pages, and many
/// systems grant huge pages only on request. Smaller storage is cache-line aligned.
/// \return the storage, or null when the allocation fails
std::shared_ptr<SurfaceStorage> SurfaceStorage::allocate(const SurfaceLayout& layout) {
    constexpr size_t HUGE_PAGE = size_t(2) << 20;
    const size_t bytes = std::max<size_t>(layout.size, 1);
    const bool large = bytes >= HUGE_PAGE;
    const size_t rounded = large ? (bytes + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE : bytes;
    void* p = nullptr;
    if (posix_memalign(&p, large ? HUGE_PAGE : 64, rounded) != 0)
        return nullptr;
    OwnedBytes owned(static_cast<uint8_t*>(p));
#ifdef MADV_HUGEPAGE
    if (large)
        madvise(p, rounded, MADV_HUGEPAGE); // a hint: without huge pages the storage works the same
#endif
    std::memset(p, 0, bytes);
    try {
        uint8_t* data = owned.get();
        return std::make_shared<SurfaceStorage>(layout, data, std::move(owned));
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
