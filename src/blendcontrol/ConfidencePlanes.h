#pragma once

// The planes both blend-control stages keep on the similarity grid.

#include "src/blendcontrol/BcTables.h"
#include "src/buffers/Buffer.h"

#include <cm_rt.h>

#include <cstdint>
#include <span>

namespace zel5 {

/// The normalised similarity map with its three aggregation and clamped
/// levels, the filter intermediates, and the statistics bin planes that fold
/// into the confidence histograms. Index arrays hold the surface index
/// numbers of the levels for the kernels that take them as one argument.
struct ConfidencePlanes {
    Buffer<unsigned short> normIMS;
    Buffer<unsigned short> aggIMS[3]; ///< level 0 is normIMS itself
    SurfaceIndex aggIMSIdx[3]{};
    Buffer<unsigned short> clampedIMS[3];
    SurfaceIndex clampedIMSIdx[3]{};
    Buffer<unsigned short> boxedIMS;
    Buffer<unsigned short> minConf;
    Buffer<unsigned short> auxIMS;
    Buffer<unsigned short> auxIMSBoxed;
    Buffer<signed char> binPlanes[3];
    SurfaceIndex binPlaneIdx[3]{};

    void allocate(int w, int h, bool host);
    void foldBins(std::span<BcHistogram, 3> histograms, int32_t& histTotal, int realizeCount, bool traced) const;
};

/// A host-visible one-row plane holding BLEND_WEIGHT_LUT, as the weight kernel reads it.
Buffer<unsigned short> makeWeightLut();

} // namespace zel5
