#pragma once

#include <chrono>
#include <cstdint>

namespace zel5 {

/// Elapsed time in whole microseconds, rounded to nearest with halves away from zero.
uint64_t roundedMicros(std::chrono::nanoseconds elapsed);

} // namespace zel5
