#pragma once

// Shared pieces of the kernel bit-exactness harness: a reproducible seed, random
// planes, the awkward plane sizes every kernel is run on, and a comparison
// that reports the first differing element.

#include "kernels/RefPlane.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace zel5::test {

/// Seed of this run: ZEL5_KERNEL_SEED when set, else a fixed default; printed once.
inline uint32_t harnessSeed() {
    static const uint32_t seed = [] {
        const char* env = std::getenv("ZEL5_KERNEL_SEED");
        const uint32_t s = env ? static_cast<uint32_t>(std::strtoul(env, nullptr, 0)) : 0x5eed2026u;
        std::printf("kernel harness seed: 0x%08x (set ZEL5_KERNEL_SEED to reproduce)\n", s);
        return s;
    }();
    return seed;
}

/// Random generator re-seeded per kernel name, so one kernel's cases do not shift another's.
inline std::mt19937 rngFor(const std::string& kernelName) {
    std::seed_seq seq{harnessSeed(), static_cast<uint32_t>(std::hash<std::string>{}(kernelName))};
    return std::mt19937(seq);
}

/// Plane sizes (width, height) that stress block edges: 1-row and 1-column
/// planes, planes smaller than one block, sizes that are not block multiples.
inline std::vector<std::pair<int, int>> awkwardSizes() {
    return {{1, 1},  {1, 7},   {7, 1},   {2, 2},   {3, 5},  {8, 8},   {9, 17},   {15, 6},   {16, 16},
            {17, 9}, {31, 33}, {33, 31}, {46, 13}, {64, 2}, {65, 47}, {100, 37}, {127, 129}};
}

/// Planes wide enough that a row schedule's full-width vector path runs over
/// many blocks of a row, with odd widths so that its tail and the edge blocks
/// meet it too.
inline std::vector<std::pair<int, int>> wideSizes() { return {{257, 9}, {531, 21}, {1033, 18}, {1920, 5}}; }

/// Fills a plane with values uniform in [lo, hi].
template <class T, class Rng> void fillRandom(kernels::RefPlane<T>& p, Rng& rng, long lo, long hi) {
    std::uniform_int_distribution<long> d(lo, hi);
    for (T& v : p.px)
        v = static_cast<T>(d(rng));
}

/// Empty string when equal, else a description of the first difference.
template <class T> std::string firstDifference(const kernels::RefPlane<T>& want, const kernels::RefPlane<T>& got) {
    if (want.width != got.width || want.height != got.height)
        return "size differs";
    for (int y = 0; y < want.height; ++y)
        for (int x = 0; x < want.width; ++x)
            if (want(x, y) != got(x, y))
                return "at (" + std::to_string(x) + ", " + std::to_string(y) + "): want " +
                       std::to_string(static_cast<long long>(want(x, y))) + ", got " +
                       std::to_string(static_cast<long long>(got(x, y)));
    return {};
}

} // namespace zel5::test
