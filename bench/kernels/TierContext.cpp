// Names the instruction-set tier the device forms of this run use (set
// ZEL5_KERNEL_TIER to benchmark another one, "plain" for the portable forms).

#include "kernels/simd/KernelTier.h"

#include <benchmark/benchmark.h>

namespace {

const bool TIER_NOTED = [] {
    benchmark::AddCustomContext("kernel_tier", zel5::kernels::activeTier());
    return true;
}();

} // namespace
