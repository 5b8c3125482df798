#pragma once

namespace zel5 {

/// Side of the similarity grid for a frame side: 2 x ceil(side / 8), a quarter
/// of the frame rounded up to an even number of pixels.
constexpr int similarityGridSide(int side) { return 2 * ((side >> 3) + ((side & 7) != 0 ? 1 : 0)); }

} // namespace zel5
