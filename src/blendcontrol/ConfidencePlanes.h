#pragma once

// Planes both blend-control stages keep on the similarity grid: the normalised
// map with its three aggregation and clamped levels, the statistics bin planes
// and their fold into the confidence histograms, and the blend weight table.

#include "src/blendcontrol/BcTables.h"
#include "src/buffers/Buffer.h"

#include <cm_rt.h>

#include <cstdint>
#include <span>

namespace zel5 {

void allocateLevelPlanes(int w, int h, bool host, Buffer<unsigned short>& normIMS, Buffer<unsigned short> (&aggIMS)[3],
                         SurfaceIndex (&aggIMSIdx)[3], Buffer<unsigned short> (&clampedIMS)[3],
                         SurfaceIndex (&clampedIMSIdx)[3]);
void allocateBinPlanes(int w, int h, Buffer<signed char> (&binPlanes)[3], SurfaceIndex (&binPlaneIdx)[3]);
void foldBinPlanes(const Buffer<signed char> (&binPlanes)[3], std::span<BcHistogram, 3> histograms,
                   int32_t& histTotal, int realizeCount, bool traced);
Buffer<unsigned short> makeWeightLut();

} // namespace zel5
