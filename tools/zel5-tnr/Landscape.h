#pragma once

#include "RgbImage.h"

#include <cstdint>

namespace zel5::cli {

/// Procedural pictures for test content: no file needs to ship with the
/// program, and every run with the same seed gives the same picture.
class Landscape {
public:
    /// A natural-looking scene of width x height: sky with clouds, hazy
    /// mountains, a forested ridge, a meadow with flowers and stones, trees,
    /// a cabin and a fence: smooth areas, fine texture and sharp edges.
    static RgbImage render(int width, int height, uint32_t seed);
    /// A colourful textured pattern for moving objects (stripes and spots over fine grain).
    static RgbImage objectTexture(int width, int height, uint32_t seed);
};

} // namespace zel5::cli
