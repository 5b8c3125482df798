#pragma once

// Plain references of the spatial kernels: whole planes, edge replication on
// reads and dropped writes as the execution model defines them, blocks laid
// out over the thread space the caller gives.

#include "kernels/RefPlane.h"

#include <cstdint>
#include <span>

namespace zel5::kernels::spatial {

/// Strength of every grid cell of the thread space's 16 x 8 blocks, for luma
/// and chroma, from the recursive similarity rs and the downscaled luma y4
/// through the three tables (entries past the end of a short table read 0);
/// 0 where rs is at least cap.
void spatialStrengthRef(const RefPlane<uint8_t>& rs, const RefPlane<uint8_t>& y4, std::span<const uint16_t> tables,
                        RefPlane<uint8_t>& sY, RefPlane<uint8_t>& sC, int32_t minY, int32_t minC, int32_t cap,
                        int threadsW, int threadsH);

/// The sliding 4 x 4 DCT filter of one plane's tiles: src is the luma plane
/// (chroma false) or the interleaved U,V plane, filtered as two planes of
/// samples (chroma true); grid the strength on the similarity grid. Every tile
/// of the thread space whose strength window (grid cells 4 tx - 1 .. 4 tx + 5
/// by 4 ty - 1 .. 4 ty + 5) holds a non-zero cell is written; the others are not.
void dct4ShrinkRef(const RefPlane<uint8_t>& src, const RefPlane<uint8_t>& grid, RefPlane<uint8_t>& dst, int32_t k,
                   bool chroma, int threadsW, int threadsH);

} // namespace zel5::kernels::spatial
