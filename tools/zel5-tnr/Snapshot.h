#pragma once

#include "Frame.h"
#include "RgbImage.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zel5::cli {

/// The filter's internal maps of one frame, on the similarity grid (a
/// quarter of the frame size in each direction).
struct SnapshotMaps {
    int width = 0;
    int height = 0;
    std::vector<uint16_t> confidence; ///< alignment confidence, 256 = full agreement
    std::vector<uint8_t> recursive;   ///< recursive similarity, 8 per frame averaged
    int maxRecursive = 10;            ///< the blend record's max_recursive_similarity
    std::string unavailable;          ///< why the maps are missing, when they are
};

/// One picture of a frame: input, output, alignment confidence and
/// recursive similarity side by side, with labels and colour scales.
class Snapshot {
public:
    /// Composes the picture; caption goes above the panels.
    static RgbImage compose(const Frame& input, const Frame& output, const SnapshotMaps& maps, int frameIndex,
                            const std::string& caption);
    /// An NV12 frame scaled down by an integer factor (box average) as RGB.
    static RgbImage frameToRgb(const Frame& frame, int factor);
};

} // namespace zel5::cli
