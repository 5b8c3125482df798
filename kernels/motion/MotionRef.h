#pragma once

// Plain per-pixel references of the camera-motion kernels, over whole planes,
// written from the definitions in Motion.h.

#include "kernels/RefPlane.h"

#include <cstdint>

namespace zel5::kernels::motion {

/// Per-tile displacements: (dx, dy) in 1/64 luma pixel of tile (tx, ty) at
/// entries (2 tx, ty) and (2 tx + 1, ty).
using ShiftTable = RefPlane<int16_t>;

/// align_warp_nv12: out(p) = src(p + d) resampled with the 6-tap filter, d the
/// displacement of the 8 x 8 luma tile of p (chroma: of the 4 x 4 pair tile,
/// halved); an uncovered pixel (its sample outside width x height, the chroma's
/// outside half of each) takes fill(p). Pixels of the thread space's tiles only.
void warpNV12Ref(const RefNV12& src, const RefNV12& fill, const ShiftTable& table, RefNV12& out, int width, int height,
                 int threadsW, int threadsH);

/// align_warp_grid: out(X, Y) = src(X + ox, Y + oy), (ox, oy) the move in cells of
/// the 2 x 2-cell tile of (X, Y); 0 where the source lies outside width x height
/// (reads inside it and past src's edge replicate src's edge).
void warpGridRef(const RefPlane<uint8_t>& src, const ShiftTable& table, RefPlane<uint8_t>& out, int width, int height,
                 int threadsW, int threadsH);

} // namespace zel5::kernels::motion
