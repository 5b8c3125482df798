#pragma once

#include <cstdint>

namespace zel5::cli {

/// Colour of a value in 0 .. 1 on a dark-to-bright heat scale (black, purple,
/// red, orange, pale yellow), so that brightness alone reads as the value.
uint32_t heatColour(double t);

} // namespace zel5::cli
