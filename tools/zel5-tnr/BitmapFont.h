#pragma once

#include "RgbImage.h"

#include <string>

namespace zel5::cli {

/// A 5 x 7 pixel font (capitals, digits and a little punctuation; small
/// letters are drawn as capitals) for labels in the snapshot pictures.
class BitmapFont {
public:
    static constexpr int GLYPH_W = 5;
    static constexpr int GLYPH_H = 7;
    static constexpr int ADVANCE = 6; ///< glyph width plus one column of space

    /// Draws text with its top-left corner at (x, y), each font pixel scale x scale.
    static void draw(RgbImage& image, int x, int y, const std::string& text, uint32_t rgb, int scale);
    /// Width in picture pixels of text drawn at scale.
    static int width(const std::string& text, int scale) { return int(text.size()) * ADVANCE * scale; }
};

} // namespace zel5::cli
