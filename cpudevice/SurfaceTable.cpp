#include "cpudevice/SurfaceTable.h"

#include <limits>
#include <new>

namespace zel5::cpu {

/// \brief Binds the next unused index to storage.
/// \return the index, or 0 when the indices are used up or memory is short
uint32_t SurfaceTable::add(SurfaceKind kind, std::shared_ptr<SurfaceStorage> storage, uint32_t parent) {
    if (nextIndex == std::numeric_limits<uint32_t>::max())
        return 0;
    try {
        const uint32_t index = nextIndex;
        entries.emplace(index, Entry{kind, std::move(storage), parent});
        ++nextIndex;
        return index;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

/// \brief Unbinds index; sampler surfaces viewing it become stale with it.
void SurfaceTable::remove(uint32_t index) {
    if (entries.erase(index) == 0)
        return;
    std::erase_if(entries, [index](const auto& e) { return e.second.parent == index; });
}

/// \brief The live entry of index. \return the entry, or null for an unknown or stale index
const SurfaceTable::Entry* SurfaceTable::find(uint32_t index) const {
    auto it = entries.find(index);
    return it == entries.end() ? nullptr : &it->second;
}

} // namespace zel5::cpu
