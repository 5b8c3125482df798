#pragma once

// Per-pixel arithmetic of the blend-control kernels, shared by the references
// and the device forms, and the output block of each kernel's thread.
//
// Confidences use 256 for 1.0. Every plane is 16-bit unsigned except the
// recursive similarity (8-bit unsigned) and the statistics bins (8-bit signed).
// Scalars come from the host unchecked, so every helper is defined for any
// int32 argument: where a coefficient is clamped before use, the clamp is
// chosen so that the result equals the exact (unbounded) formula for every
// 16-bit input, and only the arithmetic gets narrower (32-bit lanes).

#include <algorithm>
#include <cstdint>

namespace zel5::kernels::blendcontrol {

/// 1.0 in the confidence scale.
inline constexpr uint32_t CONF_ONE = 256;

/// Output pixels handled by one thread.
struct BlockSize {
    int w;
    int h;
};

inline constexpr BlockSize NORMALIZE_BLOCK{16, 8};
inline constexpr BlockSize MULTCLAMP_BLOCK{16, 8};
inline constexpr BlockSize REMOVEHOLES_BLOCK{16, 8};
inline constexpr BlockSize RECSIM_BLOCK{16, 8};
inline constexpr BlockSize BOX3_BLOCK{8, 6};
inline constexpr BlockSize BOX5_BLOCK{8, 4};
inline constexpr BlockSize BOX9_BLOCK{8, 8};
inline constexpr BlockSize MIN7_BLOCK{8, 2};
inline constexpr BlockSize MAX3_BLOCK{8, 6};
inline constexpr BlockSize STAT_BLOCK{8, 8};

/// Thread space (in threads) that covers a width x height plane with blocks of b.
struct ThreadGrid {
    int w;
    int h;
};
constexpr ThreadGrid gridFor(BlockSize b, int width, int height) {
    return {(width + b.w - 1) / b.w, (height + b.h - 1) / b.h};
}

// ---- normalisation -------------------------------------------------------

/// Sensitivity as the normalisation uses it. A sensitivity <= 0 gives 1.0 for
/// every similarity, and from 65536 up every even similarity >= 2 already
/// reaches 0, so clamping to 0..65536 changes no result and keeps L x s in 32 bits.
constexpr uint32_t normalizeSensitivity(int32_t sensitivity) {
    return static_cast<uint32_t>(std::clamp<int32_t>(sensitivity, 0, 65536));
}

/// Normalised confidence of a similarity s: its even part L (bit 0 is the flag)
/// times sensitivity / 512, rounded, taken from 1.0 and clamped to 0..256.
/// \param sens a value of normalizeSensitivity
constexpr uint16_t normalizeSimilarity(uint32_t s, uint32_t sens) {
    const uint32_t l = s & 0xFFFEu;
    const uint32_t drop = (l * sens + 256) >> 9;
    return static_cast<uint16_t>(drop >= CONF_ONE ? 0 : CONF_ONE - drop);
}

/// The flag carried in bit 0 of a similarity.
constexpr uint16_t similarityFlag(uint32_t s) { return static_cast<uint16_t>(s & 1u); }

// ---- multiply-and-clamp --------------------------------------------------

/// Coefficient as the multiply-and-clamp uses it. The exact product is taken on
/// non-negative values, so a negative coefficient gives 0 (the rounding +128
/// never lifts a negative product above 0) and from 65536 up every value >= 1
/// already saturates at 256; clamping to 0..65536 changes no result and keeps
/// c x v in 32 bits.
constexpr uint32_t multClampCoeff(int32_t coeff) { return static_cast<uint32_t>(std::clamp<int32_t>(coeff, 0, 65536)); }

/// mc(v, c) = min((c v + 128) >> 8, 256): v scaled by c / 256, held to 1.0.
/// \param coeff a value of multClampCoeff
constexpr uint16_t multClamp(uint32_t v, uint32_t coeff) {
    return static_cast<uint16_t>(std::min((coeff * v + 128) >> 8, CONF_ONE));
}

// ---- box filters ---------------------------------------------------------

/// The rounded shift rs(v, b) on a 16-bit value, kept modulo 65536, as
/// ((v + add) >> right) << left. Right shifts past 17 give 0 for every 16-bit
/// value (v + 2^(b-1) < 2^b) and left shifts from 16 leave no bit inside 16
/// bits, so the clamp of b to -16..17 is exact and everything fits 32 bits.
struct RoundShift {
    uint32_t add;
    int right;
    int left;
};
constexpr RoundShift roundShiftFor(int32_t shift) {
    const int b = std::clamp<int32_t>(shift, -16, 17);
    if (b > 0)
        return {1u << (b - 1), b, 0};
    return {0, 0, -b};
}

/// Upper bound 2^a - 1 of a box or minimum output with bits a. From 16 bits up
/// nothing is cut; a count below 0 acts as 0 (bound 0), since outputs are unsigned.
constexpr uint32_t bitsLimit(int32_t bits) { return (1u << std::clamp<int32_t>(bits, 0, 16)) - 1; }

/// Box output from the plain neighbourhood sum: sum mod 65536, rounded shift
/// mod 65536, held to the bits limit.
constexpr uint16_t boxOutput(uint32_t sum, RoundShift rs, uint32_t limit) {
    const uint32_t v = (((sum & 0xFFFFu) + rs.add) >> rs.right) << rs.left;
    return static_cast<uint16_t>(std::min(v & 0xFFFFu, limit));
}

// ---- hole removal --------------------------------------------------------

/// A 5 x 5 box above 23 x 256 means the neighbourhood is almost entirely at full confidence.
inline constexpr uint32_t HOLE_BOX_THRESHOLD = 5888;
/// The 5 x 5 mean as box x 164 / 4096 (164 / 4096 ~ 1 / 25).
inline constexpr uint32_t HOLE_MEAN_FACTOR = 164;
inline constexpr int HOLE_MEAN_SHIFT = 12;

/// Hole removal and the product of the three confidence levels. A pixel below
/// full confidence in an almost fully confident neighbourhood takes the 5 x 5
/// mean (164 / 4096 ~ 1 / 25, +2048 rounds); the result is f m1 m2 in the
/// 256 = 1.0 scale, each product rounded, at most 65535.
///
/// In 32 bits: f m1 fits for 16-bit inputs and its scaled value p stays below
/// 2^24. With m2 <= 256, p m2 fits as well; with m2 > 256 every p >= 65536
/// already drives the result to 65535, so p is held there first, which keeps
/// p m2 in 32 bits without changing any result.
constexpr uint16_t removeHole(uint32_t box, uint32_t m0, uint32_t m1, uint32_t m2) {
    const uint32_t mean = (HOLE_MEAN_FACTOR * box + (1u << (HOLE_MEAN_SHIFT - 1))) >> HOLE_MEAN_SHIFT;
    const uint32_t f = (box > HOLE_BOX_THRESHOLD && m0 < CONF_ONE) ? mean : m0;
    uint32_t p = (f * m1 + 128) >> 8;
    if (m2 > CONF_ONE)
        p = std::min(p, 65536u);
    return static_cast<uint16_t>(std::min((p * m2 + 128) >> 8, 65535u));
}

// ---- recursive similarity ------------------------------------------------

/// Recursive similarity count given before the first frame (one frame agreed, in steps of 8).
inline constexpr uint32_t FIRST_FRAME_REC_SIM = 8;

/// The motion confidence c = (complement M + 128) >> 8, modulo 2^32. Only its
/// low 16 bits reach the recursive similarity (the product c r is taken in 16
/// bits), and those depend only on the low 24 bits of complement M, so the
/// wrapping 32-bit product gives the same result as the exact one.
constexpr uint32_t scaleMotion(int32_t complement, uint32_t m) {
    return (static_cast<uint32_t>(complement) * m + 128) >> 8;
}

/// Updated recursive similarity: c r in 16 bits, scaled by 1 / 256 (+128 rounds),
/// plus one step of 8, held to 8 bits (the lower bound 0 is never reached).
/// \param c the motion confidence, any value whose low 16 bits are c mod 65536
/// \param r the incoming recursive similarity (FIRST_FRAME_REC_SIM on a first frame)
constexpr uint8_t recursiveSimilarity(uint32_t c, uint32_t r) {
    const uint32_t p = (c * r) & 0xFFFFu;
    return static_cast<uint8_t>(std::min(((p + 128) >> 8) + 8, 255u));
}

// ---- statistics ----------------------------------------------------------

/// Bin value of a pixel that does not count.
inline constexpr int8_t NO_BIN = -1;
/// Highest histogram bin.
inline constexpr uint32_t MAX_BIN = 62;

/// A pixel counts when it is flagged or its 3 x 3 neighbourhood nearly all is
/// (boxed flag above 6), and the neighbourhood holds at least three flags.
constexpr bool statValid(uint32_t flag, uint32_t boxedFlag) { return (flag != 0 || boxedFlag > 6) && boxedFlag > 2; }

/// Histogram bin of an aggregated confidence: (agg - 32) / 4 rounded, 0..62.
constexpr int8_t statBin(uint32_t agg) {
    const uint32_t above = agg > 32 ? agg - 32 : 0;
    return static_cast<int8_t>(std::min((above + 2) >> 2, MAX_BIN));
}

} // namespace zel5::kernels::blendcontrol
