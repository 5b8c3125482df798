#pragma once

// Plain per-pixel references of the utility kernels: whole planes, edge
// replication on reads and dropped writes as the execution model defines
// them, blocks laid out over the thread space the caller gives.

#include "kernels/ExecModel.h"
#include "kernels/RefPlane.h"
#include "kernels/utility/Resize.h"

#include <cstdint>

namespace zel5::kernels {

void convertInputRef(const RefNV12& frame, RefPlane<uint8_t>& y, RefPlane<uint8_t>& u, RefPlane<uint8_t>& v,
                     int threadsW, int threadsH);
void convertOutputRef(const RefPlane<uint8_t>& y, const RefPlane<uint8_t>& u, const RefPlane<uint8_t>& v,
                      RefNV12& frame, int threadsW, int threadsH);
void downscaleY4xRef(const RefPlane<uint8_t>& in, RefPlane<uint8_t>& out, int threadsW, int threadsH);
void downscaleUV4xRef(const RefPlane<uint8_t>& in, RefPlane<uint8_t>& out, int threadsW, int threadsH);
void surfaceCopyNV12Ref(const RefNV12& src, RefNV12& dst1, RefNV12& dst2, int threadsW, int threadsH);

/// Destination of resize: its main plane as bytes (1 byte per pixel in modes
/// 1 and 3, 4 in the others) and, for NV12, its interleaved chroma plane.
struct ResizeTarget {
    RefPlane<uint8_t> plane;
    RefPlane<uint8_t> chroma;
};
/// The sampler reads src (a view of the source surface, as the device gives it).
void resizeRef(const SurfaceView& src, ResizeTarget& dst, const ResizeParams& p, int threadsW, int threadsH);

/// A plane view over a reference plane's storage (for building sampler sources).
Plane planeView(const RefPlane<uint8_t>& p);

} // namespace zel5::kernels
