#pragma once

// Memory layout of a 2-D surface or linear buffer on the CPU device: the
// supported formats, their element sizes and replication units, and the pitch
// and size the device reports and allocates.

#include <cstddef>
#include <cstdint>

namespace zel5::cpu {

/// Largest 2-D surface side in pixels (the runtime's 2-D limit).
constexpr uint32_t MAX_SURFACE_SIDE = 16384;
/// Largest linear buffer in bytes (1 GiB: plane widths are plain ints in the execution model).
constexpr uint32_t MAX_BUFFER_SIZE = 1u << 30;

struct SurfaceLayout {
    uint32_t width = 0;         ///< pixels
    uint32_t height = 0;        ///< luma rows
    uint32_t format = 0;        ///< _VA_CM_FORMAT code; 0 for a linear buffer
    uint32_t bytesPerPixel = 1; ///< of the main plane
    int unit = 1;               ///< edge-replication unit of the main plane in bytes
    bool nv12 = false;          ///< a half-height interleaved chroma plane lies below the luma rows
    uint32_t pitch = 0;         ///< bytes from one row to the next: the packed row length
    uint32_t rows = 0;          ///< rows of storage (NV12: height + height / 2)
    size_t size = 0;            ///< pitch x rows
};

int surfaceLayout(uint32_t width, uint32_t height, uint32_t format, SurfaceLayout& out);
int bufferLayout(uint32_t size, SurfaceLayout& out);

} // namespace zel5::cpu
