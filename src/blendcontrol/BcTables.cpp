#include "src/blendcontrol/BcTables.h"

#include "src/similarity/RoundShift.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

namespace zel5 {

uint16_t MOTION_LEVEL_LUT[MOTION_LEVEL_ENTRIES] = {};

namespace {

/// Guards MOTION_LEVEL_LUT: every pipeline instance may rebuild it from its own thread.
std::mutex& motionLevelLock() {
    static std::mutex lock;
    return lock;
}

/// A motion level from a single-precision segment value, truncated toward
/// zero and kept to 0 .. 256 (a steep or negative slope would otherwise leave
/// the 1/256 range and give the complement a negative or wrapped value).
uint16_t toMotionLevel(float v) {
    if (!(v > 0.0f))
        return 0;
    if (v >= 256.0f)
        return 256;
    return static_cast<uint16_t>(v);
}

} // namespace

/// \brief Builds the global-protection motion table from the record's breakpoints and slopes.
///
/// AC means up to P0 give 256; from P0 to P1 the level falls from 256 by s0/256
/// per step; from P1 to P2 it falls from 128 by s1/256 per step; above P2 it is 0.
/// The segments are evaluated in single precision in this order of operations
/// and tested in this order, so unordered breakpoints simply skip segments;
/// every entry is kept to 0 .. 256.
/// \param bc record holding global_protection_lut and global_protection_slopes
/// \param lut the 257 entries to fill
void buildMotionLevelLut(const zel5_bc_1_0_t& bc, std::span<uint16_t, MOTION_LEVEL_ENTRIES> lut) {
    const float p0 = static_cast<float>(bc.global_protection_lut[0]);
    const float p1 = static_cast<float>(bc.global_protection_lut[1]);
    const float p2 = static_cast<float>(bc.global_protection_lut[2]);
    const float s0 = static_cast<float>(bc.global_protection_slopes[0]);
    const float s1 = static_cast<float>(bc.global_protection_slopes[1]);
    for (int i = 0; i < MOTION_LEVEL_ENTRIES; ++i) {
        const float x = static_cast<float>(i);
        if (x <= p0) {
            lut[i] = 256;
        } else if (x <= p1) {
            const float fall = ((x - p0) * s0) / 256.0f;
            lut[i] = toMotionLevel(256.0f - fall);
        } else if (x <= p2) {
            const float rise = ((x - p1) * s1) / -256.0f;
            lut[i] = toMotionLevel(rise + 128.0f);
        } else {
            lut[i] = 0;
        }
    }
}

/// \brief Rebuilds the process-wide MOTION_LEVEL_LUT from the record, under the table's lock.
void publishMotionLevelLut(const zel5_bc_1_0_t& bc) {
    std::array<uint16_t, MOTION_LEVEL_ENTRIES> built{};
    buildMotionLevelLut(bc, built);
    const std::lock_guard<std::mutex> guard(motionLevelLock());
    std::copy(built.begin(), built.end(), MOTION_LEVEL_LUT);
}

/// \brief Maps a frame's AC mean through MOTION_LEVEL_LUT to "(1 - global protection motion level)".
/// \param acMean mean alignment confidence read back from the GPU (256 = 1.0)
/// \param previousComplement the complement in force, kept when the AC mean is out of range
/// \return the motion level and the new complement, or valid = false for an AC mean outside 0 .. 256
MotionLevelUpdate motionLevelFromAcMean(int acMean, int32_t previousComplement) {
    if (acMean < 0 || acMean >= MOTION_LEVEL_ENTRIES)
        return {false, 0, previousComplement};
    int level = 0;
    {
        const std::lock_guard<std::mutex> guard(motionLevelLock());
        level = MOTION_LEVEL_LUT[acMean];
    }
    return {true, level, 256 - level};
}

/// \brief The same lookup in a stage's own copy of the table.
/// \param lut the table built from the stage's record
MotionLevelUpdate motionLevelFromAcMean(int acMean, int32_t previousComplement,
                                        std::span<const uint16_t, MOTION_LEVEL_ENTRIES> lut) {
    if (acMean < 0 || acMean >= MOTION_LEVEL_ENTRIES)
        return {false, 0, previousComplement};
    const int level = lut[static_cast<size_t>(acMean)];
    return {true, level, 256 - level};
}

namespace {

/// A saturating count after k more samples: each sample sets c to
/// clamp(c, -1, BC_HIST_MAX - 1) + 1, so k >= 1 samples give
/// min(clamp(c, -1, BC_HIST_MAX - 1) + k, BC_HIST_MAX), whatever c was.
int32_t addSamples(int32_t c, uint32_t k) {
    if (k == 0)
        return c;
    const long long first = std::clamp(c, -1, BC_HIST_MAX - 1);
    return static_cast<int32_t>(std::min<long long>(first + k, BC_HIST_MAX));
}

/// True when some byte of w, read unsigned, is below BC_HIST_BINS (a bin number):
/// the borrow of byte - 63 reaches the byte's top bit only for bytes below 63
/// (bytes of 128 and more are masked out by ~w; the lowest such byte is always
/// found, which is all the test needs).
constexpr bool hasByteBelowBins(uint64_t w) {
    static_assert(BC_HIST_BINS <= 128, "the borrow test holds for bounds up to 128");
    constexpr uint64_t ONES = 0x0101010101010101ull;
    constexpr uint64_t TOPS = 0x8080808080808080ull;
    return ((w - ONES * BC_HIST_BINS) & ~w & TOPS) != 0;
}

} // namespace

/// \brief Counts rows of signed 8-bit bin numbers into a confidence histogram.
///
/// Bin numbers outside 0 .. 62 are skipped; counts saturate at 1048575.
/// The samples of all rows are counted into plain tallies first (four, so
/// that equal neighbours do not wait on each other's increment) and then
/// added with the saturation rule, which gives the same counts as adding
/// them one by one.
/// \param first first row
/// \param pitch bytes from one row to the next
/// \param width samples per row
/// \param height rows
/// \param hist histogram of the plane's aggregation level
/// \param histTotal when given (plane 0), counts every valid sample, saturating likewise
void foldBcBinRows(const int8_t* first, size_t pitch, size_t width, size_t height, BcHistogram& hist,
                   int32_t* histTotal) {
    // Indexed by the bin number as an unsigned byte: 0 .. 62 are the bins, the rest is skipped.
    std::array<uint32_t, 256> tally[4] = {};
    for (size_t y = 0; y < height; ++y) {
        const int8_t* p = first + y * pitch;
        const size_t n = width;
        size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            uint64_t w;
            std::memcpy(&w, p + i, 8);
            // Most of a bin plane is "no sample" (-1): eight bytes none of
            // which is below 63 as an unsigned byte count nothing.
            if (!hasByteBelowBins(w))
                continue;
            for (int k = 0; k < 8; ++k)
                ++tally[k & 3][(w >> (8 * k)) & 0xff];
        }
        for (; i < n; ++i)
            ++tally[0][static_cast<uint8_t>(p[i])];
    }
    uint32_t valid = 0;
    for (int b = 0; b < BC_HIST_BINS; ++b) {
        const uint32_t k = tally[0][b] + tally[1][b] + tally[2][b] + tally[3][b];
        hist[b] = addSamples(hist[b], k);
        valid += k;
    }
    if (histTotal != nullptr)
        *histTotal = addSamples(*histTotal, valid);
}

/// \brief Counts one row (or packed plane) of signed 8-bit bin numbers into a confidence histogram.
/// \param bins bin numbers written by the statistics kernel
/// \param hist histogram of the plane's aggregation level
/// \param histTotal when given (plane 0), counts every valid sample, saturating likewise
void foldBcBins(std::span<const int8_t> bins, BcHistogram& hist, int32_t* histTotal) {
    foldBcBinRows(bins.data(), bins.size(), bins.size(), 1, hist, histTotal);
}

/// \brief The bin at which the histogram's running sum first exceeds about 1/256 of the samples.
/// \param hist histogram of one aggregation level
/// \param histTotal number of valid samples (plane 0)
/// \return that bin, or 62 when the sum never exceeds the threshold before the last bin
int bcThresholdBin(const BcHistogram& hist, int32_t histTotal) {
    const long long threshold = bc_roundshift(histTotal, 8);
    long long running = 0;
    for (int j = 0; j < BC_HIST_BINS; ++j) {
        running += hist[j];
        if (running > threshold)
            return j;
    }
    return BC_HIST_BINS - 1;
}

/// \brief Moves a coefficient halfway towards BC_INV_LUT[bin]: (coeff + BC_INV_LUT[bin] + 1) >> 1.
///
/// Formed in 64 bits so that no coefficient value can overflow.
/// \param coeff current coefficient
/// \param bin threshold bin (clamped to 0 .. 62)
/// \return the new coefficient
int32_t bcAdaptCoeff(int32_t coeff, int bin) {
    const int32_t target = BC_INV_LUT[std::clamp(bin, 0, BC_HIST_BINS - 1)];
    return static_cast<int32_t>(apu_roundshift(static_cast<long long>(coeff) + target, 1));
}

/// \brief Adapts the three stage coefficients from their levels' histograms.
///
/// Nothing changes unless doUpdate > 0 and some sample was counted.
/// \param coeffs coefficients of levels 0, 1, 2, updated in place
/// \param hists the three levels' histograms
/// \param histTotal number of valid samples of plane 0
/// \param doUpdate the record's do_update
/// \return true when the coefficients were adapted
bool bcUpdateCoeffs(std::span<int32_t, 3> coeffs, std::span<const BcHistogram, 3> hists, int32_t histTotal,
                    int32_t doUpdate) {
    if (doUpdate <= 0 || histTotal <= 0)
        return false;
    for (int c = 0; c < 3; ++c)
        coeffs[c] = bcAdaptCoeff(coeffs[c], bcThresholdBin(hists[c], histTotal));
    return true;
}

} // namespace zel5
