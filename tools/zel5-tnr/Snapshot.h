#pragma once

#include "Frame.h"
#include "RgbImage.h"

#include "integration/FilterMaps.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zel5::cli {

/// One picture of a frame: input, output, alignment confidence and
/// recursive similarity side by side, with labels and colour scales.
class Snapshot {
public:
    /// Composes the picture; caption goes above the panels. The map panels say
    /// why they are missing (unavailable) when the maps are empty.
    static RgbImage compose(const Frame& input, const Frame& output, const integration::FilterMaps& maps,
                            const std::string& unavailable, int frameIndex, const std::string& caption);
    /// An NV12 frame scaled down by an integer factor (box average) as RGB.
    static RgbImage frameToRgb(const Frame& frame, int factor);
};

} // namespace zel5::cli
