#pragma once

// Per-pixel arithmetic of the similarity kernels, shared by the references
// and the device forms. Every helper is exact integer arithmetic; where a
// value is stored into a 16-bit plane it keeps its low 16 bits.

#include <algorithm>
#include <cstdint>

namespace zel5::kernels::similarity {

/// Taps of the 4x downscale filter, horizontal and vertical (sum 32).
inline constexpr int DOWNSCALE_TAPS[8] = {1, 3, 5, 7, 7, 5, 3, 1};

/// Horizontal downscale step: the 8-tap sum over eight samples s[0..7], in units of 1/8 (+4 rounds),
/// held to 10 bits (8-bit input never reaches the bound: 32 x 255 / 8 = 1020).
constexpr int downscaleHorizontal(const uint8_t* s) {
    const int sum = s[0] + 3 * s[1] + 5 * s[2] + 7 * s[3] + 7 * s[4] + 5 * s[5] + 3 * s[6] + s[7];
    return std::min((sum + 4) >> 3, 1023);
}

/// Vertical step of the luma downscale: taps summed in pairs, each pair rounded to 1/4,
/// then the total in 1/32 rounded to 8 bits.
constexpr uint8_t downscaleLumaVertical(int h0, int h1, int h2, int h3, int h4, int h5, int h6, int h7) {
    const int t0 = (h0 + 3 * h1 + 2) >> 2;
    const int t1 = (5 * h2 + 7 * h3 + 2) >> 2;
    const int t2 = (7 * h4 + 5 * h5 + 2) >> 2;
    const int t3 = (3 * h6 + h7 + 2) >> 2;
    return static_cast<uint8_t>(std::clamp((t0 + t1 + t2 + t3 + 16) >> 5, 0, 255));
}

/// Vertical step of the chroma downscale: every tap rounded to 1/4 on its own.
constexpr uint8_t downscaleChromaVertical(int h0, int h1, int h2, int h3, int h4, int h5, int h6, int h7) {
    const int t = ((h0 + 2) >> 2) + ((3 * h1 + 2) >> 2) + ((5 * h2 + 2) >> 2) + ((7 * h3 + 2) >> 2) +
                  ((7 * h4 + 2) >> 2) + ((5 * h5 + 2) >> 2) + ((3 * h6 + 2) >> 2) + ((h7 + 2) >> 2);
    return static_cast<uint8_t>(std::clamp((t + 16) >> 5, 0, 255));
}

/// v reduced to a signed 8-bit value: a difference of 200 becomes -56.
constexpr int wrap8(int v) { return static_cast<int8_t>(static_cast<uint8_t>(v)); }

/// Box value from the 3 x 3 sum of 8-bit luma: half the sum, rounded, at most 2047 (0..1148 in practice).
constexpr int16_t boxValue(int sum9) { return static_cast<int16_t>(std::min((sum9 + 1) >> 1, 2047)); }

/// Eight times the local mean estimated from a box value: 57/32 x 4.5 is about 8.
constexpr int patchMean(int16_t box) { return (57 * box + 16) >> 5; }

/// One term of the patch deviation: |8 Y - m|, from eightY = 8 Y.
constexpr int patchDeviationTerm(int eightY, int mean) {
    const int d = eightY - mean;
    return d < 0 ? -d : d;
}

/// Deviation stored into the 16-bit plane (low 16 bits; 0..18360 for box values a box filter produces).
constexpr int16_t patchDeviationValue(int sum) { return static_cast<int16_t>(static_cast<uint16_t>(sum)); }

/// Colour difference from the signed 8-bit differences of Y, U and V: the chroma differences
/// are turned into red, green and blue offsets (weights in 1/16, +8 rounds), and the weighted
/// absolute RGB-like differences halved (rounded), at most 2047.
constexpr int16_t imageDiffValue(int dY, int dU, int dV) {
    const int a = (22 * dV + 8) >> 4;
    const int b = (-6 * dU - 11 * dV + 8) >> 4;
    const int c = (28 * dU + 8) >> 4;
    const int ra = dY + a < 0 ? -(dY + a) : dY + a;
    const int rb = dY + b < 0 ? -(dY + b) : dY + b;
    const int rc = dY + c < 0 ? -(dY + c) : dY + c;
    return static_cast<int16_t>(std::min((19 * ra + 38 * rb + 7 * rc + 1) >> 1, 2047));
}

/// Brightness class 0..15 of a box value: t = b - offset wrapped to signed 16 bits (so a box
/// below the offset is dark, class 0), then a rounding right shift (shift > 0) or a left shift
/// (shift <= 0), clamped. Shifts past 17 to the right or 16 to the left give the same clamped
/// class as any larger one, so they are held there to keep the arithmetic in 32 bits.
constexpr int brightnessClass(int16_t b, int32_t offset, int32_t shift) {
    int t = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(b) - static_cast<uint32_t>(offset)));
    if (shift > 0) {
        const int s = std::min(shift, 17);
        t = (t + (1 << (s - 1))) >> s;
    } else {
        const int s = shift < -16 ? 16 : -shift;
        t = static_cast<int>(static_cast<uint32_t>(t) << s); // t x 2^s, within 32 bits for |t| <= 2^15
    }
    return std::clamp(t, 0, 15);
}

/// Similarity value of one pixel from its class parameters and difference d:
/// L = min(max(-q, 0) mod 65536, 4095) with q = (256 top + 16 - (slope d + 1) / 2) / 32 (floors),
/// stored with bit 0 replaced by the flag d <= d_ml. Acc is the width the products are formed
/// in: 64 bits hold them for any tables; 32 bits suffice while |slope| <= 32767 and
/// |top| < 2^22 (similarityFitsIn32).
template <class Acc = int64_t>
constexpr uint16_t similarityValue(int32_t dMl, int32_t dSlope, int32_t dTop, uint16_t d) {
    const Acc p = (static_cast<Acc>(dSlope) * d + 1) >> 1;
    const Acc q = (static_cast<Acc>(dTop) * 256 + 16 - p) >> 5;
    const Acc l = std::min<Acc>((q < 0 ? -q : 0) & 0xffff, 4095);
    return static_cast<uint16_t>((l & ~Acc{1}) + (dMl >= static_cast<int32_t>(d) ? 1 : 0));
}

/// True when similarityValue<int32_t> is exact for a class's slope and top.
constexpr bool similarityFitsIn32(int32_t dSlope, int32_t dTop) {
    return dSlope >= -32767 && dSlope <= 32767 && dTop > -(1 << 22) && dTop < (1 << 22);
}

/// A pixel takes part in the histogram when its brightness is inside the fitted range and its
/// difference is non-zero, below the deviation and above an eighth of it (all as unsigned 16 bits).
constexpr bool histSampleValid(int16_t b, uint16_t v, uint16_t d) {
    const auto ub = static_cast<uint16_t>(b);
    return ub > 3 && ub < 1145 && d != 0 && d < v && d > (v >> 3);
}

/// Histogram index of a valid pixel: class cls, bin of d with the class's bin geometry
/// (bin 0 centred at binbias, 2^binstepExp samples wide, nearest bin, ties up; a negative
/// exponent multiplies as the host's rounding shift does), clamped to the 2^binsExp bins.
/// The index is stored into the 16-bit plane as its low 16 bits. Exponents beyond the
/// bounds used here give the same clamped bin as the bounds; binsExp is held to 0..30.
constexpr int16_t histIndex(int cls, uint16_t d, int32_t binbias, int32_t binstepExp, int32_t binsExp) {
    const int64_t x = static_cast<int64_t>(d) - binbias; // |x| < 2^32
    int64_t r;
    if (binstepExp > 0) {
        const int e = std::min(binstepExp, 40);
        r = (x + (int64_t{1} << (e - 1))) >> e;
    } else {
        const int e = binstepExp < -30 ? 30 : -binstepExp;
        r = x * (int64_t{1} << e);
    }
    const int be = std::clamp(binsExp, 0, 30);
    const int64_t bins = int64_t{1} << be;
    const int64_t index = cls * bins + std::clamp<int64_t>(r, 0, bins - 1);
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(index) & 0xffff));
}

/// True when histIndex for a class's geometry can run in 32-bit lanes: with |binbias| <= 2^16
/// and -13 <= binstepExp <= 24 the rounded or multiplied difference stays below 2^30 in
/// magnitude, and the clamped bin plus cls x bins keeps its low 16 bits when formed mod 2^32.
constexpr bool histIndexFitsIn32(int32_t binbias, int32_t binstepExp) {
    return binbias >= -65536 && binbias <= 65536 && binstepExp >= -13 && binstepExp <= 24;
}

} // namespace zel5::kernels::similarity
