#pragma once

// Plain per-pixel references of the noise kernels: whole planes, edge
// replication on reads and dropped writes as the execution model defines
// them, blocks laid out over the thread space the caller gives.

#include "kernels/RefPlane.h"

#include <cstdint>

namespace zel5::kernels {

/// The grid planes of one frame: luma and planar chroma at half its size.
struct RefGrid {
    RefPlane<uint8_t> y, u, v;
};

/// noise_blockstats: per 4 x 4 block of grid luma (and the 2 x 2 chroma
/// samples under it) the luma sum and the squared differences against the
/// previous frame (luma, chroma) and the frame before (luma), four words per
/// block in stats; the current planes are copied to keep.
void noiseBlockStatsRef(const RefGrid& cur, const RefGrid& prev, const RefPlane<uint8_t>& prev2Y,
                        RefPlane<uint32_t>& stats, RefGrid& keep, int threadsW, int threadsH);

/// noise_laplacian: per 16 x 16 block of luma on block rows rowStart,
/// rowStart + rowStep, ... (thread row ty measures block row rowStart + ty rowStep)
/// the sum of |3 x 3 Laplacian| over the inner 14 x 14 pixels and the sum of
/// the 256 pixels, two words per block in row ty of out.
void noiseLaplacianRef(const RefPlane<uint8_t>& luma, RefPlane<uint32_t>& out, int rowStart, int rowStep, int threadsW,
                       int threadsH);

} // namespace zel5::kernels
