#pragma once

#include "src/similarity/APUparams.h"
#include "zel5/zel5_export.h"

#include <span>
#include <string>
#include <vector>

namespace zel5 {

/// Keeps one histogram per element of a parameter vector and moves each
/// element's value towards the sub-bin peak of its histogram.
///
/// Element numbers come from data (class indices), so every operation refuses
/// an element outside 0 .. E - 1 instead of touching memory out of range: setters
/// do nothing, getters and estimates return -1, readers fill zeros.
class ZEL5_EXPORT CAdaptiveParameterUnit {
public:
    CAdaptiveParameterUnit(int numElements, const APUparams& params);

    void setParams(const APUparams& params);
    const APUparams& getParams() const { return params; }
    void initInvLUT();

    void setValue(int e, int v);
    void setValues(std::span<const int> v);
    void setValues(std::span<const int> v, int first, int count);
    void getAllValues(std::span<int> out) const;
    int& operator[](int e);
    int getBinstepExp(int e) const;
    int getBinbias(int e) const;
    /// Per-element bin geometry, as handed to the log-likelihood kernel.
    std::span<const int> getAllBinstepExp() const { return binstep_exp; }
    std::span<const int> getAllBinbias() const { return binbias; }
    std::span<const int> getInvLut() const { return inv_lut; }

    void initHistograms(std::span<const int> src = {});
    void calcBinLocationParams();
    int updateHistogram(int e, int sample, int weight);
    void defragMultithreadHistogram();
    int generalizedMaxLikelihood(int e, int& peakCount);
    int updateValue(int e, int gain, int limit, bool& fast);
    int updateValue(int e, int gain, int limit);
    void updateValues(int gain, int limit, bool fast);
    void retrieveHistogram(int e, std::span<int> out);
    void retrieveAllHistograms(std::span<int> out);
    int elementInfoToString(int e, std::string& out);
    void innerStateToLOG();
    int sub2ind(int e, int b) const;

    /// All counts, every copy (copy t at t * E * B); for folding GPU statistics in.
    std::span<int> histMemory() { return hist_memory; }
    int numElements() const { return num_elements; }
    int numBins() const { return 1 << params.bins_exp; }
    int maxCount() const;

private:
    bool validElement(int e) const { return e >= 0 && e < num_elements; }
    int* hist(int t) { return hist_memory.data() + static_cast<size_t>(t) * num_elements * numBins(); }

    APUparams params{};
    std::vector<int> inv_lut;
    int num_elements = 0;
    std::vector<int> value;
    std::vector<int> binstep_exp;
    std::vector<int> binbias;
    std::vector<int> hist_memory;
    int num_threads = 1;
    bool hist_fragmented = false;
    int outOfRangeSlot = 0; ///< what operator[] hands out for an element that does not exist
};

} // namespace zel5
