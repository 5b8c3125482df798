#pragma once

#include <cstdint>
#include <vector>

namespace zel5::integration {

/// One map of the filter, rows packed.
template <typename T> struct MapPlane {
    int width = 0;
    int height = 0;
    std::vector<T> values;
};

/// The filter's internal maps of the last blended frame, on the similarity
/// grid (a quarter of the frame in each direction, rounded up to even).
struct FilterMaps {
    MapPlane<uint16_t> similarity; ///< log-likelihood similarity, 0 .. 4095 with bit 0 a flag
    MapPlane<uint16_t> confidence; ///< alignment confidence, 256 = full agreement
    MapPlane<uint8_t> recursive;   ///< recursive similarity, 8 per frame averaged
    int maxRecursive = 10;         ///< the blend record's max_recursive_similarity
    /// Strength of the spatial stage (1/8 levels of expected residual noise it
    /// filtered), luma and chroma; empty when the stage did not run.
    MapPlane<uint8_t> spatialLuma;
    MapPlane<uint8_t> spatialChroma;
};

} // namespace zel5::integration
