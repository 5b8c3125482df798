#include "src/similarity/RoundShift.h"

#include <climits>
#include <cstdint>
#include <type_traits>

namespace {

/// Rounding shift over a signed integer type: (a + 2^(s-1)) >> s for s > 0,
/// a * 2^-s for s <= 0.
///
/// The right shift is written as (a >> s) + bit (s-1) of a, which is the same
/// value without forming a + 2^(s-1), so it cannot overflow near the type's
/// maximum. Counts of the type's width or more give the exact limit of the
/// formula, 0. The left shift wraps in two's complement like the hardware
/// shift (done on the unsigned type, so a negative a is well defined); counts
/// of the width or more shift every bit out and give 0.
template <typename T> T roundShift(T a, int s) {
    using U = std::make_unsigned_t<T>;
    constexpr int BITS = static_cast<int>(sizeof(T) * CHAR_BIT);
    if (s > 0) {
        if (s >= BITS)
            return 0;
        return static_cast<T>((a >> s) + ((a >> (s - 1)) & 1));
    }
    if (s <= -BITS)
        return 0;
    return static_cast<T>(static_cast<U>(a) << -s);
}

} // namespace

/// \brief Rounds a / 2^s to nearest, ties towards +infinity; s <= 0 multiplies by 2^-s.
/// \param a value
/// \param s shift count; positive shifts right with rounding, negative shifts left
/// \return the shifted value
int apu_roundshift(int a, int s) { return roundShift<int>(a, s); }

/// \brief 64-bit form of apu_roundshift(int, int).
long long apu_roundshift(long long a, int s) { return roundShift<long long>(a, s); }

// Both names are the int rounding shift itself (same address), not copies.
int ims_roundshift(int a, int s) __attribute__((alias("_Z14apu_roundshiftii")));
int bc_roundshift(int a, int s) __attribute__((alias("_Z14apu_roundshiftii")));

/// \brief Moves b towards a by the fraction alpha / 2^s: b + apu_roundshift(alpha * (a - b), s).
///
/// The product is formed in 64 bits and the result saturated to the int range,
/// so extreme operands cannot overflow; whenever the 32-bit product fits, the
/// result is the 32-bit one.
/// \return the blended value
int ims_alphablend(int a, int b, int alpha, int s) {
    // |alpha * (a - b)| < 2^63 for any int operands.
    const long long delta = apu_roundshift(static_cast<long long>(alpha) * (static_cast<long long>(a) - b), s);
    long long moved = 0;
    if (__builtin_add_overflow(delta, static_cast<long long>(b), &moved))
        return delta < 0 ? INT_MIN : INT_MAX;
    if (moved > INT_MAX)
        return INT_MAX;
    if (moved < INT_MIN)
        return INT_MIN;
    return static_cast<int>(moved);
}
