#include "src/diagnostics/RoundedMicros.h"

#include <cmath>

namespace zel5 {

/// \brief Converts a duration to µs as a double and rounds it (std::round: halves away from zero).
/// \param elapsed a non-negative duration
/// \return whole microseconds
uint64_t roundedMicros(std::chrono::nanoseconds elapsed) {
    const double us = static_cast<double>(elapsed.count()) / 1000.0;
    return static_cast<uint64_t>(std::round(us));
}

} // namespace zel5
