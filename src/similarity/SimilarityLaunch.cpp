#include "src/similarity/SimilarityLaunch.h"

#include "src/diagnostics/Logger.h"
#include "src/runtime/CmInstance.h"
#include "src/similarity/LlhFit.h"
#include "src/stagekit/KernelArgEntries.h"

#include <algorithm>
#include <array>
#include <span>

namespace zel5 {

namespace {

/// Histogram counts the statistics log shows.
constexpr size_t HIST_LOG_COUNT = 8;

} // namespace

/// \brief Arguments of ims_boxfilter: half the 3 x 3 sum of the downscaled luma y into the box plane.
void setBoxFilterArgs(CmKernel*& kernel, CmThreadSpace*& space, const Buffer<unsigned char>& y,
                      const SimilarityPlanes& planes) {
    const int32_t w = y.width();
    const int32_t h = y.height();
    const KernelArgList args{surfaceArg(y), surfaceArg(planes.box), intArg(w), intArg(h)};
    CmInstance::getInstance()->updateKernelArg(kernel, args, space);
}

/// \brief Arguments of ims_patchvariance: 3 x 3 absolute deviation of y from its box mean into the var plane.
void setPatchVarianceArgs(CmKernel*& kernel, CmThreadSpace*& space, const Buffer<unsigned char>& y,
                          const SimilarityPlanes& planes) {
    const int32_t w = y.width();
    const int32_t h = y.height();
    const KernelArgList args{surfaceArg(y), surfaceArg(planes.box), surfaceArg(planes.var), intArg(w), intArg(h)};
    CmInstance::getInstance()->updateKernelArg(kernel, args, space);
}

/// \brief Arguments of ims_imagediff: colour difference of the current and reference planes into the diff plane.
void setImageDiffArgs(CmKernel*& kernel, CmThreadSpace*& space, const Buffer<unsigned char>& curY,
                      const Buffer<unsigned char>& curU, const Buffer<unsigned char>& curV,
                      const Buffer<unsigned char>& refY, const Buffer<unsigned char>& refU,
                      const Buffer<unsigned char>& refV, const SimilarityPlanes& planes) {
    const KernelArgList args{surfaceArg(curY), surfaceArg(curU), surfaceArg(curV),       surfaceArg(refY),
                             surfaceArg(refU), surfaceArg(refV), surfaceArg(planes.diff)};
    CmInstance::getInstance()->updateKernelArg(kernel, args, space);
}

/// \brief Arguments of ims_loglikelihood: the similarity map from box, deviation and
/// difference with the per-class tables and the unit's bin geometry.
/// \param stats non-zero makes the kernel write the histogram-index map
void setLogLikelihoodArgs(CmKernel*& kernel, CmThreadSpace*& space, const SimilarityPlanes& planes,
                          const Buffer<unsigned short>& out, const int32_t (&dMl)[16], const int32_t (&dSlopes)[16],
                          const int32_t (&dTop)[16], const CAdaptiveParameterUnit& apu, int32_t stats) {
    // The kernel reads 16 entries of each table: a unit of fewer classes is padded with 0.
    std::array<int32_t, 16> binbias{};
    std::array<int32_t, 16> binstepExp{};
    const std::span<const int> bias = apu.getAllBinbias();
    const std::span<const int> step = apu.getAllBinstepExp();
    std::copy_n(bias.begin(), std::min(bias.size(), binbias.size()), binbias.begin());
    std::copy_n(step.begin(), std::min(step.size(), binstepExp.size()), binstepExp.begin());
    // Brightness-class offset and shift of the kernel, derived from its scale (94 and 6).
    const LlhKernelConstants constants = llhKernelConstants();
    const int32_t countBits = apu.getParams().count_bits;
    const int32_t binsExp = apu.getParams().bins_exp;
    const KernelArgList args{surfaceArg(planes.box),
                             surfaceArg(planes.var),
                             surfaceArg(planes.diff),
                             surfaceArg(out),
                             surfaceArg(planes.histIdx),
                             tableArg(dMl),
                             tableArg(dSlopes),
                             tableArg(dTop),
                             tableArg(binbias.data()),
                             tableArg(binstepExp.data()),
                             intArg(constants.offset),
                             intArg(constants.shift),
                             intArg(countBits),
                             intArg(binsExp),
                             intArg(stats)};
    CmInstance::getInstance()->updateKernelArg(kernel, args, space);
}

/// \brief Writes the default per-class d_ml, d_slopes and d_top into a record.
void applyImsDefaults(zel5_ims_1_0_t& params) {
    std::copy(IMS_DEFAULT_D_ML.begin(), IMS_DEFAULT_D_ML.end(), params.d_ml);
    std::copy(IMS_DEFAULT_D_SLOPES.begin(), IMS_DEFAULT_D_SLOPES.end(), params.d_slopes);
    std::copy(IMS_DEFAULT_D_TOP.begin(), IMS_DEFAULT_D_TOP.end(), params.d_top);
}

/// \brief Seeds the working per-class parameters from the record.
void copyImsWorking(const zel5_ims_1_0_t& params, int32_t (&dMl)[16], int32_t (&dSlopes)[16], int32_t (&dTop)[16],
                    int32_t (&outOfBounds)[16]) {
    std::copy(std::begin(params.d_ml), std::end(params.d_ml), dMl);
    std::copy(std::begin(params.d_slopes), std::end(params.d_slopes), dSlopes);
    std::copy(std::begin(params.d_top), std::end(params.d_top), dTop);
    std::copy(std::begin(params.outofbounds), std::end(params.outofbounds), outOfBounds);
}

/// \brief Folds every row of a host-visible histogram-index map into the unit
/// (a map without host memory adds nothing).
void foldHistogramIndexPlane(CAdaptiveParameterUnit& apu, const Buffer<short>& histIdx) {
    if (histIdx.data() == nullptr) {
        return;
    }
    const auto rowLength = static_cast<size_t>(histIdx.width());
    for (int y = 0; y < histIdx.height(); ++y) {
        foldHistogramIndices(apu, std::span<const int16_t>(histIdx.row(y), rowLength));
    }
}

/// \brief With traced set, logs the header line and dumps the unit's first histogram counts.
/// \param n realization number of the dump names
void logApuHistogram(bool traced, const std::string& n, CAdaptiveParameterUnit& apu) {
    Logger* log = Logger::getLogger();
    log->LogMsg(traced ? 1 : 0, "-------APU->hist_memory-" + n);
    const std::span<int> counts = apu.histMemory();
    log->LogArray(traced ? 1 : 0, counts.data(), static_cast<int>(std::min(HIST_LOG_COUNT, counts.size())),
                  n + "_IMS_APU_hist", false);
}

/// \brief Dumps the record and the similarity stage's input and output planes
/// under the names of realization n.
void dumpSimilarityFrame(const std::string& n, zel5_ims_1_0_t& params, const Buffer<unsigned char>& inY,
                         const Buffer<unsigned char>& inU, const Buffer<unsigned char>& inV,
                         const Buffer<unsigned char>& refY, const Buffer<unsigned char>& refU,
                         const Buffer<unsigned char>& refV, const Buffer<unsigned short>& out) {
    const bool text = traceOn(TRACE_TXT);
    Logger::getLogger()->LogArray(1, reinterpret_cast<char*>(&params), static_cast<int>(sizeof(params)),
                                  n + "_IMS_palParam", false);
    inY.dump(text, n + "_IMS_inY");
    inU.dump(text, n + "_IMS_inU");
    inV.dump(text, n + "_IMS_inV");
    refY.dump(text, n + "_IMS_refY");
    refU.dump(text, n + "_IMS_refU");
    refV.dump(text, n + "_IMS_refV");
    out.dump(text, n + "_IMS_outIMS");
}

} // namespace zel5
