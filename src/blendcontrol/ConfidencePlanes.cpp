#include "src/blendcontrol/ConfidencePlanes.h"

#include "src/diagnostics/Logger.h"
#include "src/stagekit/KernelArgEntries.h"

#include <string>

namespace zel5 {

/// \brief Allocates every plane at w x h: the normalised map and the three
/// aggregation and clamped levels (level 0 of the aggregation is the normalised
/// map itself), the intermediates, and the bin planes, which the host always
/// reads; records the index numbers of the levels and bin planes.
/// \param host give the other planes host memory (for the dumps)
void ConfidencePlanes::allocate(int w, int h, bool host) {
    normIMS = Buffer<unsigned short>(w, h, host);
    for (int i = 0; i < 3; ++i) {
        aggIMS[i] = i == 0 ? normIMS : Buffer<unsigned short>(w, h, host);
        aggIMSIdx[i] = indexNumber(aggIMS[i]);
        clampedIMS[i] = Buffer<unsigned short>(w, h, host);
        clampedIMSIdx[i] = indexNumber(clampedIMS[i]);
    }
    boxedIMS = Buffer<unsigned short>(w, h, host);
    minConf = Buffer<unsigned short>(w, h, host);
    auxIMS = Buffer<unsigned short>(w, h, host);
    auxIMSBoxed = Buffer<unsigned short>(w, h, host);
    for (int i = 0; i < 3; ++i) {
        binPlanes[i] = Buffer<signed char>(w, h, true);
        // -1 is "no sample": until a statistics kernel writes the planes a fold
        // counts nothing (a zeroed plane would count every pixel in bin 0).
        binPlanes[i].fill(-1);
        binPlaneIdx[i] = indexNumber(binPlanes[i]);
    }
}

/// \brief Counts the three bin planes into the histograms (plane 0 also into
/// histTotal) and, with traced set, logs and dumps each histogram.
/// \param realizeCount realization number of the dump names
void ConfidencePlanes::foldBins(std::span<BcHistogram, 3> histograms, int32_t& histTotal, int realizeCount,
                                bool traced) const {
    Logger* logger = Logger::getLogger();
    for (int p = 0; p < 3; ++p) {
        const Buffer<signed char>& plane = binPlanes[p];
        if (plane.data() != nullptr) {
            // All rows in one fold: the tallies are set up and applied once per plane.
            const size_t pitch = plane.height() > 1 ? static_cast<size_t>(plane.row(1) - plane.row(0)) : 0;
            foldBcBinRows(plane.row(0), pitch, static_cast<size_t>(plane.width()), static_cast<size_t>(plane.height()),
                          histograms[p], p == 0 ? &histTotal : nullptr);
        }
        if (traced) { // the texts are built only when they are logged
            logger->LogMsg(1, "-------After m_IMSsmth_histograms=" + std::to_string(p));
            logger->LogArray(1, histograms[p].data(), BC_HIST_BINS,
                             std::to_string(realizeCount) + "_BC_IMSsmth_histogram", false);
        }
    }
}

/// \brief A host-visible one-row plane holding BLEND_WEIGHT_LUT, as the weight kernel reads it.
Buffer<unsigned short> makeWeightLut() {
    Buffer<unsigned short> lut(static_cast<int>(BLEND_WEIGHT_LUT.size()), 1, true);
    lut.copy_from_ptr(BLEND_WEIGHT_LUT.data());
    return lut;
}

} // namespace zel5
