/*
 * Prepares the similarity kernels' arguments and carries their statistics back to the host. Data
 * runs through the shared planes: the deviation kernel reads the box plane, the log-likelihood
 * kernel reads box, deviation and difference, and its index map is what the host fold consumes.
 */
#pragma once

// What both similarity stages share: the arguments of the four similarity
// kernels, the record defaults and working copies, the host fold of the
// histogram-index map and the stage dumps.

#include "src/buffers/Buffer.h"
#include "src/similarity/CAdaptiveParameterUnit.h"
#include "src/similarity/SimilarityPlanes.h"
#include "zel5/zel5_params.h"

#include <cm_rt.h>

#include <cstdint>
#include <string>

namespace zel5 {

// Width and height come from y, not from the planes, so both must share one grid.
void setBoxFilterArgs(CmKernel*& kernel, CmThreadSpace*& space, const Buffer<unsigned char>& y,
                      const SimilarityPlanes& planes);
void setPatchVarianceArgs(CmKernel*& kernel, CmThreadSpace*& space, const Buffer<unsigned char>& y,
                          const SimilarityPlanes& planes);
void setImageDiffArgs(CmKernel*& kernel, CmThreadSpace*& space, const Buffer<unsigned char>& curY,
                      const Buffer<unsigned char>& curU, const Buffer<unsigned char>& curV,
                      const Buffer<unsigned char>& refY, const Buffer<unsigned char>& refU,
                      const Buffer<unsigned char>& refV, const SimilarityPlanes& planes);
// Bin tables are cut or zero-padded to 16 entries: with 10 classes, entries 10 to 15 stay 0.
void setLogLikelihoodArgs(CmKernel*& kernel, CmThreadSpace*& space, const SimilarityPlanes& planes,
                          const Buffer<unsigned short>& out, const int32_t (&dMl)[16], const int32_t (&dSlopes)[16],
                          const int32_t (&dTop)[16], const CAdaptiveParameterUnit& apu, int32_t stats);

void applyImsDefaults(zel5_ims_1_0_t& params);
// The copy length follows the record's arrays, which therefore must not exceed 16 entries.
void copyImsWorking(const zel5_ims_1_0_t& params, int32_t (&dMl)[16], int32_t (&dSlopes)[16], int32_t (&dTop)[16],
                    int32_t (&outOfBounds)[16]);
// Call after the kernel has written the map with stats non-zero; each row contributes width()
// entries.
void foldHistogramIndexPlane(CAdaptiveParameterUnit& apu, const Buffer<short>& histIdx);
void logApuHistogram(bool traced, const std::string& n, CAdaptiveParameterUnit& apu);
// The trace flag reaches only the planes; the record is logged regardless.
void dumpSimilarityFrame(const std::string& n, zel5_ims_1_0_t& params, const Buffer<unsigned char>& inY,
                         const Buffer<unsigned char>& inU, const Buffer<unsigned char>& inV,
                         const Buffer<unsigned char>& refY, const Buffer<unsigned char>& refU,
                         const Buffer<unsigned char>& refV, const Buffer<unsigned short>& out);

} // namespace zel5
