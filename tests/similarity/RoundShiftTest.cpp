#include "src/similarity/RoundShift.h"

#include <gtest/gtest.h>

#include <cstdint>

#include <climits>

namespace {

struct ShiftCase {
    int a;
    int s;
    int expected;
};

TEST(RoundShift, RoundsToNearestWithTiesUpAndShiftsLeftForNonPositiveCounts) {
    const ShiftCase cases[] = {
        {5, 1, 3},
        {-3, 1, -1},
        {-507, 7, -4},
        {7, 0, 7},
        {3, -2, 12},
        {-5, 1, -2},
        {-3, -2, -12},
        {1148 * 2 - 1, 1, 1148},
        // No overflow from adding the rounding half near the maximum.
        {INT_MAX, 1, 1 << 30},
        {INT_MAX, 31, 1},
        {INT_MIN, 1, -(1 << 30)},
        {INT_MIN, 31, -1},
        // Counts of 32 and more: the exact value of (a + 2^(s-1)) / 2^s, which is 0.
        {INT_MAX, 32, 0},
        {INT_MIN, 40, 0},
        {-1, INT_MAX, 0},
        // Left shifts wrap in two's complement; 32 or more shift everything out.
        {1, -31, INT_MIN},
        {-1, -31, INT_MIN},
        {3, -31, INT_MIN},
        {1, -32, 0},
        {-7, INT_MIN, 0},
    };
    for (const ShiftCase& c : cases) {
        EXPECT_EQ(apu_roundshift(c.a, c.s), c.expected) << c.a << " by " << c.s;
        EXPECT_EQ(ims_roundshift(c.a, c.s), c.expected) << c.a << " by " << c.s;
        EXPECT_EQ(bc_roundshift(c.a, c.s), c.expected) << c.a << " by " << c.s;
    }
}

TEST(RoundShift, StageNamesAreTheSameFunction) {
    // The addresses are read back through volatile objects: a compiler may take
    // two differently named functions to differ and fold the comparison.
    using Fn = int (*)(int, int);
    volatile Fn apu = &apu_roundshift;
    volatile Fn ims = &ims_roundshift;
    volatile Fn bc = &bc_roundshift;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(ims), reinterpret_cast<uintptr_t>(apu));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(bc), reinterpret_cast<uintptr_t>(apu));
}

TEST(RoundShift, WideFormHasTheSameRuleWithoutOverflow) {
    const struct {
        long long a;
        int s;
        long long expected;
    } cases[] = {
        {5, 1, 3},
        {-507, 7, -4},
        {3, -2, 12},
        {1280LL * 19, 15, 1},
        {6400LL * -28, 15, -5},
        {LLONG_MAX, 1, 1LL << 62},
        {LLONG_MIN, 63, -1},
        {LLONG_MAX, 64, 0},
        {1, -63, LLONG_MIN},
        {-1, -64, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(apu_roundshift(c.a, c.s), c.expected) << c.a << " by " << c.s;
}

TEST(RoundShift, AlphaBlendMovesTowardsTargetAndSaturates) {
    const struct {
        int a, b, alpha, s, expected;
    } cases[] = {
        {100, 0, 16384, 15, 50},
        {0, 100, 32768, 15, 0},
        {2112, 1000, 16384, 15, 1556},
        {-7, 3, 1, 1, -2}, // 3 + round(-10 / 2) with the tie towards +inf
        {7, 7, INT_MAX, 0, 7},
        {INT_MAX, INT_MIN, 1, 0, INT_MAX},
        {INT_MAX, INT_MIN, 2, 0, INT_MAX}, // the 32-bit product would overflow
        {INT_MIN, INT_MAX, INT_MAX, 0, INT_MIN},
        {INT_MIN, INT_MAX, INT_MIN, 0, INT_MAX},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ims_alphablend(c.a, c.b, c.alpha, c.s), c.expected) << c.a << ", " << c.b << ", " << c.alpha;
}

} // namespace
