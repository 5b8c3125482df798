#pragma once

#include "cpudevice/SurfaceStorage.h"

#include <cstdint>
#include <memory>
#include <unordered_map>

namespace zel5::cpu {

/// What a surface index stands for.
enum class SurfaceKind : uint8_t { Surface2D, Surface2DUP, Buffer, BufferUP, SamplerSurface };

/// Surface indices of one device, each bound to its storage. Indices count up
/// from 1 and are never given out twice, so an index kept past its surface's
/// destruction is recognised as stale instead of reaching another surface.
/// Not locked: the device's table lock guards it.
class SurfaceTable {
public:
    struct Entry {
        SurfaceKind kind;
        std::shared_ptr<SurfaceStorage> storage;
        uint32_t parent = 0; ///< for a sampler surface: the index of the surface it views
    };

    /// Binds a new index to storage. \return the index, 0 when indices are exhausted
    uint32_t add(SurfaceKind kind, std::shared_ptr<SurfaceStorage> storage, uint32_t parent = 0);
    /// Unbinds index and every sampler surface that views it.
    void remove(uint32_t index);
    /// The live entry of index, or null.
    const Entry* find(uint32_t index) const;
    size_t size() const { return entries.size(); }

private:
    std::unordered_map<uint32_t, Entry> entries;
    uint32_t nextIndex = 1;
};

} // namespace zel5::cpu
