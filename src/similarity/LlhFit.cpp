#include "src/similarity/LlhFit.h"

#include "src/similarity/RoundShift.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <vector>

namespace zel5 {

namespace {

/// The log-likelihood constants are derived from this scale.
constexpr int LLH_SCALE = 2295;

/// Fixed-point base-2 logarithm with 32 steps per octave: x = mantissa * 2^exponent,
/// mantissa in 32 .. 64. floor(log2(x)) is taken exactly from the bit width.
struct FixedLog {
    int exponent;
    int mantissa;
};

FixedLog fixedLog(int x) {
    const int ex = static_cast<int>(std::bit_width(static_cast<uint32_t>(x))) - 1 - 5;
    return {ex, ims_roundshift(x, ex)};
}

} // namespace

/// \brief The offset and shift the log-likelihood kernel receives, derived from the scale 2295.
///
/// r = 2295 / 2 rounded; the shift e = floor(log2((r - 7) / 16)) and the
/// offset m = round((r - 15 * 2^e) / 2), giving 94 and 6.
/// \return offset (m) and shift (e)
LlhKernelConstants llhKernelConstants() {
    const int r = apu_roundshift(LLH_SCALE, 1);
    const int e = static_cast<int>(std::floor(std::log2(static_cast<double>((r - 7) / 16))));
    const int m = static_cast<int>(std::floor((r - 15 * (1 << e)) * 0.5 + 0.5));
    return {m, e};
}

/// \brief Counts the kernel's histogram indices into copy 0 of the unit.
///
/// Entry i stands for element i / B, bin i mod B; entries outside 0 .. E x B - 1
/// (the kernel's "no sample" marks) are skipped, and a count saturates at
/// 2^count_bits - 1. Increments commute, so a plane may be folded row by row.
/// \param apu the unit whose histograms receive the counts
/// \param entries signed 16-bit indices (one row or a packed plane)
void foldHistogramIndices(CAdaptiveParameterUnit& apu, std::span<const int16_t> entries) {
    std::span<int> hist = apu.histMemory();
    const int last =
        static_cast<int>(std::min<size_t>(static_cast<size_t>(apu.numElements()) * apu.numBins(), hist.size())) - 1;
    const int maxCount = apu.maxCount();
    for (const int16_t i : entries) {
        if (i < 0 || i > last)
            continue;
        hist[i] = std::clamp(hist[i], -1, maxCount - 1) + 1;
    }
}

/// \brief Refits the slope and top of one class from the tail of its histogram.
///
/// The histogram (collected with the unit's current bin geometry) is turned
/// into tail sums; over the five bins starting at the bin of the new location
/// dMl, a straight line is fitted to their logarithms (32 steps per octave,
/// relative to the total). Its slope, in 1/16384 octave per sample unit, and
/// its value extended back to sample 0 are the new slope and top, and the
/// class's parameters move towards them by step / 2^step_precision, the
/// fraction that moved dMl. The fit is abandoned when the window passes the
/// last bin or a tail sum in it is zero.
/// \param apu unit holding the class histograms and geometry
/// \param cls class (element) number
/// \param step step the value update of this class used
/// \param dMl the class's new location parameter
/// \param dSlopes slope parameter, updated in place
/// \param dTop top parameter, updated in place
/// \param clampTop true keeps the fitted top at 0 or above
/// \return true when the class was refitted
bool llhFitClass(CAdaptiveParameterUnit& apu, int cls, int step, int dMl, int& dSlopes, int& dTop, bool clampTop) {
    const int s = apu.getBinstepExp(cls);
    const int b = apu.getBinbias(cls);
    const int bins = apu.numBins();
    if (s < 0)
        return false;
    const long long k0Wide = std::max((static_cast<long long>(dMl) - b) >> s, 0LL);
    if (k0Wide + LLH_FIT_POINTS > bins)
        return false;
    const int k0 = static_cast<int>(k0Wide);

    std::vector<int> counts(bins);
    apu.retrieveHistogram(cls, counts);
    // Tail sums: tail[j] is the number of samples in bins j .. B - 1, tail[0] the total.
    std::vector<int> tail(bins);
    long long running = 0;
    for (int j = bins - 1; j >= 0; --j) {
        running += counts[j];
        tail[j] = static_cast<int>(std::min<long long>(running, INT_MAX));
    }

    if (tail[k0] <= 0)
        return false;
    const FixedLog total = fixedLog(tail[0]);
    int a = 0;
    int slopeSum = 0;
    for (int n = 0; n < LLH_FIT_POINTS; ++n) {
        const int x = tail[k0 + n];
        if (x <= 0)
            return false;
        const FixedLog lx = fixedLog(x);
        // About 32 * log2(tail / total).
        const int d = 32 * (lx.exponent - total.exponent) + (lx.mantissa - total.mantissa);
        a += d * LLH_FIT_WEIGHTS[0][n];
        slopeSum += d * LLH_FIT_WEIGHTS[1][n];
    }

    // The weights carry 64 (2^6), a bin is 2^s samples and the log 32 (2^5)
    // steps per octave: shifting by s + 5 + 6 - 14 leaves 1/16384 octave.
    const int slope = std::max(-ims_roundshift(slopeSum, s - 3), 0);
    const long long x0 = static_cast<long long>(k0) * (1LL << s) + b; // centre of bin k0
    long long top = ims_roundshift(a, 6) + apu_roundshift(static_cast<long long>(slope) * x0, 9);
    if (clampTop)
        top = std::max(top, 0LL);
    top = std::clamp<long long>(top, INT_MIN, INT_MAX);

    const int precision = apu.getParams().step_precision;
    dSlopes = ims_alphablend(slope, dSlopes, step, precision);
    dTop = ims_alphablend(static_cast<int>(top), dTop, step, precision);
    return true;
}

/// \brief One adaptation of every class: value update towards the histogram peak, then the tail fit.
///
/// For class i: the unit's value moves (fast mode while outofbounds[i] is set),
/// outofbounds[i] records whether this estimate lay outside the histogram,
/// dMl[i] takes the new value, and the tail fit refines dSlopes[i] and dTop[i].
/// Classes beyond the shortest array or the unit's element count are left alone.
/// \param apu unit with this frame's histograms
/// \param gain step per count of the peak bin
/// \param limit cap of one step
/// \param dMl location parameters, updated
/// \param dSlopes slope parameters, updated
/// \param dTop top parameters, updated
/// \param outofbounds per-class 0/1 flags, read and updated
/// \param clampTop true keeps the fitted tops at 0 or above
void updateApuLlh(CAdaptiveParameterUnit& apu, int gain, int limit, std::span<int32_t> dMl, std::span<int32_t> dSlopes,
                  std::span<int32_t> dTop, std::span<int32_t> outofbounds, bool clampTop) {
    const size_t classes =
        std::min({dMl.size(), dSlopes.size(), dTop.size(), outofbounds.size(), static_cast<size_t>(apu.numElements())});
    for (size_t c = 0; c < classes; ++c) {
        const int i = static_cast<int>(c);
        bool fast = outofbounds[c] != 0;
        const int step = apu.updateValue(i, gain, limit, fast);
        outofbounds[c] = fast ? 1 : 0;
        dMl[c] = apu[i];
        llhFitClass(apu, i, step, dMl[c], dSlopes[c], dTop[c], clampTop);
    }
}

} // namespace zel5
