#include "src/similarity/CAdaptiveParameterUnit.h"

#include "src/similarity/RoundShift.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>

namespace zel5 {

namespace {

/// floor(log2(x)) for x >= 1: the exact integer form of the double-precision
/// logarithm, which agrees with it for every positive 32-bit value.
int floorLog2(uint32_t x) { return std::bit_width(x) - 1; }

int clampToInt(long long v, long long lo, long long hi) { return static_cast<int>(std::clamp(v, lo, hi)); }

} // namespace

/// \brief Builds a unit of numElements elements (one histogram copy) and installs params.
/// \param numElements number of elements E; a negative count gives an empty unit
/// \param params configuration; a broken one ends the process with exit status 1
CAdaptiveParameterUnit::CAdaptiveParameterUnit(int numElements, const APUparams& params)
    : num_elements(std::max(numElements, 0)) {
    setParams(params);
    value.assign(num_elements, 0);
    binstep_exp.assign(num_elements, 0);
    binbias.assign(num_elements, 0);
    hist_fragmented = num_threads > 1;
}

/// \brief Installs a configuration: verifies it (ending the process when broken) and rebuilds the reciprocal table.
///
/// A different bins_exp resizes the histogram storage and empties it, so that
/// the counts always match the bin count in force.
void CAdaptiveParameterUnit::setParams(const APUparams& p) {
    params = p;
    params.VerifyConstraints();
    initInvLUT();
    const size_t histSize = static_cast<size_t>(num_threads) * num_elements * numBins();
    if (hist_memory.size() != histSize)
        hist_memory.assign(histSize, 0);
}

/// \brief Builds the reciprocal table: entry n - 1 = round(2^inv_precision / n), in single precision.
void CAdaptiveParameterUnit::initInvLUT() {
    const int size = 1 << params.inv_lut_exp;
    const float one = static_cast<float>(1 << params.inv_precision);
    inv_lut.assign(size, 0);
    for (int i = 0; i < size; ++i)
        inv_lut[i] = static_cast<int>(one / static_cast<float>(i + 1) + 0.5f);
}

/// \brief Largest count a bin can hold, 2^count_bits - 1.
int CAdaptiveParameterUnit::maxCount() const { return static_cast<int>((1LL << params.count_bits) - 1); }

/// \brief Sets value[e], clamped to 0 .. 2^value_bits - 1.
void CAdaptiveParameterUnit::setValue(int e, int v) {
    if (!validElement(e))
        return;
    value[e] = std::clamp(v, 0, (1 << params.value_bits) - 1);
}

/// \brief Sets the values of elements 0, 1, ... from v, as far as both reach.
void CAdaptiveParameterUnit::setValues(std::span<const int> v) {
    setValues(v, 0, static_cast<int>(std::min<size_t>(v.size(), INT_MAX)));
}

/// \brief Sets elements first, first + 1, ... from v[0], v[1], ...
/// \param v source values
/// \param first first element to set
/// \param count number of values; stops earlier at the last element or the end of v
void CAdaptiveParameterUnit::setValues(std::span<const int> v, int first, int count) {
    if (first < 0)
        return;
    for (int k = 0; k < count && static_cast<size_t>(k) < v.size(); ++k) {
        const long long e = static_cast<long long>(first) + k;
        if (e >= num_elements)
            break;
        setValue(static_cast<int>(e), v[k]);
    }
}

/// \brief Copies the E values into out (as many as out holds).
void CAdaptiveParameterUnit::getAllValues(std::span<int> out) const {
    std::copy_n(value.begin(), std::min(out.size(), value.size()), out.begin());
}

/// \brief Reference to value[e]; for an element that does not exist, a zeroed scratch slot.
int& CAdaptiveParameterUnit::operator[](int e) {
    if (!validElement(e)) {
        outOfRangeSlot = 0;
        return outOfRangeSlot;
    }
    return value[e];
}

/// \brief log2 of the bin width of element e's histogram; -1 for an unknown element.
int CAdaptiveParameterUnit::getBinstepExp(int e) const { return validElement(e) ? binstep_exp[e] : -1; }

/// \brief Sample value at the centre of bin 0 of element e's histogram; -1 for an unknown element.
int CAdaptiveParameterUnit::getBinbias(int e) const { return validElement(e) ? binbias[e] : -1; }

/// \brief Empties every copy, loads copy 0 from src when given, and re-derives the bin geometry.
/// \param src E x B counts for copy 0 (a shorter span loads what it holds); empty for none
void CAdaptiveParameterUnit::initHistograms(std::span<const int> src) {
    std::fill(hist_memory.begin(), hist_memory.end(), 0);
    const size_t copySize = static_cast<size_t>(num_elements) * numBins();
    std::copy_n(src.begin(), std::min(src.size(), copySize), hist_memory.begin());
    calcBinLocationParams();
    hist_fragmented = num_threads > 1;
}

/// \brief Derives each element's bin width and bin-0 centre from its value.
///
/// L = floor(log2(value)) (0 for values up to 1); the histogram spans about
/// 2^(L + 2 + binstep_offset) samples, capped by sample_bits, and bin 0 is
/// centred at half the value's power of two.
void CAdaptiveParameterUnit::calcBinLocationParams() {
    for (int e = 0; e < num_elements; ++e) {
        const int v = value[e];
        const int l = v >= 2 ? floorLog2(static_cast<uint32_t>(v)) : 0;
        binstep_exp[e] = std::max(std::min(l + 2 + params.binstep_offset, params.sample_bits) - params.bins_exp, 0);
        binbias[e] = l > 0 ? 1 << (l - 1) : 0;
    }
}

/// \brief Adds weight (may be negative) to the bin of sample in copy 0; counts stay in 0 .. 2^count_bits - 1.
/// \return the bin, or -1 for an unknown element
int CAdaptiveParameterUnit::updateHistogram(int e, int sample, int weight) {
    if (!validElement(e))
        return -1;
    const int s = std::clamp(sample, 0, (1 << params.sample_bits) - 1);
    const int bin = std::clamp(apu_roundshift(s - binbias[e], binstep_exp[e]), 0, numBins() - 1);
    int& count = hist(0)[sub2ind(e, bin)];
    count = clampToInt(static_cast<long long>(count) + weight, 0, maxCount());
    return bin;
}

/// \brief Folds copies 1 .. T - 1 into copy 0 (zeroing them) and saturates copy 0.
void CAdaptiveParameterUnit::defragMultithreadHistogram() {
    const size_t copySize = static_cast<size_t>(num_elements) * numBins();
    for (size_t i = 0; i < copySize; ++i) {
        long long sum = hist_memory[i];
        for (int t = 1; t < num_threads; ++t) {
            sum += hist(t)[i];
            hist(t)[i] = 0;
        }
        hist_memory[i] = clampToInt(sum, 0, maxCount());
    }
    hist_fragmented = false;
}

/// \brief Sub-bin estimate of the peak of element e's histogram.
///
/// The peak bin's centre is shifted by the centroid (r - l) / (l + c + r) of
/// the peak and its two neighbours after removing their common floor; the
/// three counts are first scaled down so that their sum indexes the
/// reciprocal table.
/// \param e element
/// \param peakCount receives the peak bin's count (0 when there is no estimate)
/// \return the estimate in sample units, or -1 for an empty histogram or an unknown element
int CAdaptiveParameterUnit::generalizedMaxLikelihood(int e, int& peakCount) {
    peakCount = 0;
    if (!validElement(e))
        return -1;
    if (hist_fragmented)
        defragMultithreadHistogram();
    const int bins = numBins();
    const int* h = hist(0) + sub2ind(e, 0);
    int peak = -1;
    for (int b = 0; b <= bins - 2; ++b) {
        if (h[b] > peakCount) {
            peakCount = h[b];
            peak = b;
        }
    }
    // The top bin also collects everything above the range, so it only counts
    // when the slope leads into it or nothing else has samples.
    if (!params.skip_top_bin || peak == bins - 2 || peakCount == 0) {
        if (h[bins - 1] > peakCount) {
            peakCount = h[bins - 1];
            peak = bins - 1;
        }
    }
    if (peakCount == 0)
        return -1;

    const int step = binstep_exp[e];
    const int base = peak * (1 << step) + binbias[e];
    int l = h[std::max(peak - 1, 0)];
    int c = h[peak];
    int r = h[std::min(peak + 1, bins - 1)];
    const int m = std::min({l, c, r});
    c -= m;
    if (c == 0)
        return base;
    l -= m;
    r -= m;
    const int k = floorLog2(static_cast<uint32_t>(c)) - params.inv_lut_exp + 2;
    if (k > 0) {
        l = apu_roundshift(l, k);
        c = apu_roundshift(c, k);
        r = apu_roundshift(r, k);
    }
    // l and r never exceed c and one of them is 0, so the sum stays within the table.
    const int index = std::clamp(l + c + r - 1, 0, static_cast<int>(inv_lut.size()) - 1);
    const long long offset =
        apu_roundshift(static_cast<long long>(r - l) * inv_lut[index], params.inv_precision - step);
    return clampToInt(base + offset, 0, INT_MAX);
}

/// \brief Moves value[e] towards its histogram estimate by step / 2^step_precision.
///
/// The step grows with the peak's count (gain per count) and is capped at
/// limit / 2^limit_precision; with fast_adapt, an estimate at or beyond the
/// centres of the first and last bins (or an incoming fast flag) lifts the
/// cap to a full step.
/// \param e element
/// \param gain step per count of the peak bin
/// \param limit cap of the step, in 1 / 2^limit_precision
/// \param fast in: the last estimate was out of range; out: this one is (false without an estimate)
/// \return the step used (0 without an estimate)
int CAdaptiveParameterUnit::updateValue(int e, int gain, int limit, bool& fast) {
    if (!validElement(e)) {
        fast = false;
        return 0;
    }
    if (hist_fragmented)
        defragMultithreadHistogram();
    int peakCount = 0;
    const int est = generalizedMaxLikelihood(e, peakCount);
    if (est < 0) {
        fast = false;
        return 0;
    }
    if (params.fast_adapt) {
        const long long lo = binbias[e];
        const long long hi = binbias[e] + (1LL << (binstep_exp[e] + params.bins_exp)) - (1LL << binstep_exp[e]);
        const bool out = est <= lo || est >= hi;
        if (out || fast)
            limit = 1 << params.limit_precision;
        fast = out;
    }
    // Formed in 64 bits so that a large gain or limit cannot overflow; the step
    // is an int like every other fixed-point quantity here.
    const long long limitTerm =
        static_cast<long long>(limit) * (1LL << (params.step_precision - params.limit_precision));
    const long long wanted = std::min(static_cast<long long>(gain) * peakCount, limitTerm);
    const int step = clampToInt(wanted, INT_MIN, INT_MAX);
    const long long distance = static_cast<long long>(est) - value[e];
    const long long moved = apu_roundshift(static_cast<long long>(step) * distance, params.step_precision);
    value[e] = clampToInt(value[e] + moved, 0, (1 << params.value_bits) - 1);
    return step;
}

/// \brief updateValue with a fast flag that starts false and is dropped.
int CAdaptiveParameterUnit::updateValue(int e, int gain, int limit) {
    bool fast = false;
    return updateValue(e, gain, limit, fast);
}

/// \brief updateValue for every element in order, each with its own copy of fast.
void CAdaptiveParameterUnit::updateValues(int gain, int limit, bool fast) {
    for (int e = 0; e < num_elements; ++e) {
        bool elementFast = fast;
        updateValue(e, gain, limit, elementFast);
    }
}

/// \brief Copies the B counts of element e (copy 0) into out; zeros for an unknown element.
void CAdaptiveParameterUnit::retrieveHistogram(int e, std::span<int> out) {
    const size_t n = std::min(out.size(), static_cast<size_t>(numBins()));
    if (!validElement(e)) {
        std::fill_n(out.begin(), n, 0);
        return;
    }
    if (hist_fragmented)
        defragMultithreadHistogram();
    std::copy_n(hist(0) + sub2ind(e, 0), n, out.begin());
}

/// \brief Copies the E x B counts of copy 0 into out (as many as out holds).
void CAdaptiveParameterUnit::retrieveAllHistograms(std::span<int> out) {
    if (hist_fragmented)
        defragMultithreadHistogram();
    const size_t copySize = static_cast<size_t>(num_elements) * numBins();
    std::copy_n(hist_memory.begin(), std::min(out.size(), copySize), out.begin());
}

/// \brief Appends a text description of element e (geometry, counts, total and estimate) to out.
/// \return the sum of the element's counts (saturated to the int range), or -1 for an unknown element
int CAdaptiveParameterUnit::elementInfoToString(int e, std::string& out) {
    if (!validElement(e))
        return -1;
    if (hist_fragmented)
        defragMultithreadHistogram();
    const int* h = hist(0) + sub2ind(e, 0);
    out += "ELEMENT " + std::to_string(e) + ":   value=" + std::to_string(value[e]) +
           "  binstep_exp=" + std::to_string(binstep_exp[e]) + "  binbias=" + std::to_string(binbias[e]) +
           "\nhistogram:";
    long long total = 0;
    for (int b = 0; b < numBins(); ++b) {
        out += " " + std::to_string(h[b]);
        total += h[b];
    }
    int peakCount = 0;
    const int ml = generalizedMaxLikelihood(e, peakCount);
    out += "  [total " + std::to_string(total) + ", ML=" + std::to_string(ml) + "]";
    return clampToInt(total, INT_MIN, INT_MAX);
}

/// \brief Formats every element in turn; the text has no consumer and is dropped.
void CAdaptiveParameterUnit::innerStateToLOG() {
    if (hist_fragmented)
        defragMultithreadHistogram();
    std::string scratch;
    for (int e = 0; e < num_elements; ++e) {
        scratch.clear();
        elementInfoToString(e, scratch);
    }
}

/// \brief Index of element e, bin b in a histogram copy; the bin is clamped to 0 .. B - 1, the element is not.
int CAdaptiveParameterUnit::sub2ind(int e, int b) const { return e * numBins() + std::clamp(b, 0, numBins() - 1); }

} // namespace zel5
