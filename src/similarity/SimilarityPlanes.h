#pragma once

#include "src/buffers/Buffer.h"

namespace zel5 {

/// The 16-bit planes of the similarity kernels on the downscaled grid: box
/// filter, patch deviation, image difference and the histogram-index map the
/// log-likelihood kernel writes for the adaptive unit.
struct SimilarityPlanes {
    Buffer<short> box;
    Buffer<short> var;
    Buffer<short> diff;
    Buffer<short> histIdx;

    /// Allocates the four w4 x h4 planes. The intermediate planes are read on the
    /// host only for the dumps; the index map always, because the adaptation folds it.
    void allocate(int w4, int h4, bool hostForDumps) {
        box = Buffer<short>(w4, h4, hostForDumps);
        var = Buffer<short>(w4, h4, hostForDumps);
        diff = Buffer<short>(w4, h4, hostForDumps);
        histIdx = Buffer<short>(w4, h4, true);
    }
};

} // namespace zel5
