#pragma once

// Plain per-pixel references of the blending kernels: whole planes, edge
// replication on reads and dropped writes as the execution model defines
// them, blocks laid out over the thread space the caller gives.

#include "kernels/RefPlane.h"

#include <cstdint>
#include <span>

namespace zel5::kernels {

void channelAverageColRef(int enable, const RefPlane<uint16_t>& src, RefPlane<uint16_t>& dst, uint32_t n8, int k,
                          int nRem, int threadsH);
void channelAverageRowRef(int enable, const RefPlane<uint16_t>& src, RefPlane<uint16_t>& dst, uint32_t n8, int nRem);
void upscaleRS2xRef(const RefPlane<uint8_t>& in, RefPlane<uint8_t>& out, int threadsW, int threadsH);
void calcBlendWeightsRef(const RefPlane<uint8_t>& upRecSim, std::span<const uint16_t> table,
                         RefPlane<uint16_t>& weights, int maxRecSim, int threadsW, int threadsH);
void blendChannelYRef(const RefPlane<uint8_t>& cur, RefPlane<uint8_t>& ref, const RefPlane<uint16_t>& weights,
                      RefPlane<uint8_t>& out, int threadsW, int threadsH);
void blendNV12UVRef(const RefPlane<uint8_t>& curUV, RefPlane<uint8_t>& refUV, const RefPlane<uint16_t>& weights,
                    RefPlane<uint8_t>& outUV, int threadsW, int threadsH);
void blendChannelUVRef(const RefPlane<uint8_t>& cur, const RefPlane<uint8_t>& ref, const RefPlane<uint16_t>& weights,
                       RefPlane<uint8_t>& out, int threadsW, int threadsH);

} // namespace zel5::kernels
