#include "Snapshot.h"

#include "BitmapFont.h"
#include "ColorSpace.h"
#include "HeatMap.h"

#include <algorithm>
#include <cstdio>

namespace zel5::cli {

namespace {

constexpr uint32_t BACKGROUND = 0x202020;
constexpr uint32_t TEXT = 0xF0F0F0;
constexpr uint32_t DIM_TEXT = 0xB0B0B0;

// A grid map scaled to the panel size (nearest sample), through a colour function.
template <typename T, typename ColourFn>
RgbImage mapToRgb(const std::vector<T>& map, int mapW, int mapH, int w, int h, ColourFn colour) {
    RgbImage out(w, h);
    for (int y = 0; y < h; ++y) {
        const int my = std::min(mapH - 1, int(int64_t(y) * mapH / h));
        for (int x = 0; x < w; ++x) {
            const int mx = std::min(mapW - 1, int(int64_t(x) * mapW / w));
            out.set(x, y, colour(map[size_t(my) * size_t(mapW) + size_t(mx)]));
        }
    }
    return out;
}

RgbImage missingPanel(int w, int h, const std::string& why, int scale) {
    RgbImage out(w, h, 0x303030);
    BitmapFont::draw(out, 8 * scale, h / 2 - 4 * scale, "NOT AVAILABLE: " + why, DIM_TEXT, scale);
    return out;
}

// A horizontal colour bar with labels at both ends and in the middle.
void drawScale(RgbImage& image, int x, int y, int w, int scale, const std::string& low, const std::string& mid,
               const std::string& high) {
    const int barH = 8 * scale;
    for (int i = 0; i < w; ++i)
        image.fillRect(x + i, y, 1, barH, heatColour(double(i) / std::max(1, w - 1)));
    const int ty = y + barH + 2 * scale;
    BitmapFont::draw(image, x, ty, low, DIM_TEXT, scale);
    BitmapFont::draw(image, x + w / 2 - BitmapFont::width(mid, scale) / 2, ty, mid, DIM_TEXT, scale);
    BitmapFont::draw(image, x + w - BitmapFont::width(high, scale), ty, high, DIM_TEXT, scale);
}

} // namespace

RgbImage Snapshot::frameToRgb(const Frame& frame, int factor) {
    const int w = frame.width() / factor, h = frame.height() / factor;
    RgbImage out(w, h);
    const uint8_t* luma = frame.luma().data();
    const uint8_t* uv = frame.chroma().data();
    const int fw = frame.width();
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int ys = 0, us = 0, vs = 0;
            for (int j = 0; j < factor; ++j) {
                for (int i = 0; i < factor; ++i) {
                    const int px = x * factor + i, py = y * factor + j;
                    ys += luma[size_t(py) * size_t(fw) + size_t(px)];
                    const size_t c = size_t(py / 2) * size_t(fw) + size_t(px / 2) * 2;
                    us += uv[c];
                    vs += uv[c + 1];
                }
            }
            const int n = factor * factor;
            out.set(x, y, yuvToRgb((ys + n / 2) / n, (us + n / 2) / n, (vs + n / 2) / n));
        }
    }
    return out;
}

/// Strength of the spatial stage drawn from 0 to this many 1/8 levels of residual noise (8 levels).
constexpr int SPATIAL_SCALE = 64;

/// \brief Two rows of two panels, and a third with the spatial stage's strength
/// when it ran; a frame wider than 1280 is shown at half size.
RgbImage Snapshot::compose(const Frame& input, const Frame& output, const integration::FilterMaps& maps,
                           const std::string& unavailable, int frameIndex, const std::string& caption) {
    const int factor = input.width() > 1280 ? 2 : 1;
    const int pw = input.width() / factor, ph = input.height() / factor;
    const int scale = pw >= 640 ? 2 : 1;
    const int gap = 8 * scale;
    const int label = BitmapFont::GLYPH_H * scale + 2 * gap;
    const int legend = 28 * scale + gap;
    const bool spatial = unavailable.empty() && !maps.spatialLuma.values.empty() && !maps.spatialChroma.values.empty();
    const int panelRows = spatial ? 3 : 2;
    const int width = 2 * pw + 3 * gap;
    const int height = label + panelRows * (label + ph) + (panelRows - 1) * legend + gap;
    RgbImage image(width, height, BACKGROUND);

    BitmapFont::draw(image, gap, gap, caption, TEXT, scale);

    const int maxRec = std::max(1, maps.maxRecursive);
    std::vector<RgbImage> panels;
    panels.push_back(frameToRgb(input, factor));
    panels.push_back(frameToRgb(output, factor));
    if (unavailable.empty() && !maps.confidence.values.empty()) {
        panels.push_back(mapToRgb(maps.confidence.values, maps.confidence.width, maps.confidence.height, pw, ph,
                                  [](uint16_t c) { return heatColour(c / 256.0); }));
        panels.push_back(
            mapToRgb(maps.recursive.values, maps.recursive.width, maps.recursive.height, pw, ph,
                     [maxRec](uint8_t r) { return heatColour((r / 8.0 - 1.0) / std::max(1, maxRec - 1)); }));
    } else {
        const std::string why = unavailable.empty() ? "no maps" : unavailable;
        panels.push_back(missingPanel(pw, ph, why, scale));
        panels.push_back(missingPanel(pw, ph, why, scale));
    }
    std::vector<std::string> titles = {
        "INPUT, FRAME " + std::to_string(frameIndex),
        "OUTPUT",
        "ALIGNMENT CONFIDENCE (DARK: NO MATCH, NOT BLENDED)",
        "RECURSIVE SIMILARITY (FRAMES AVERAGED, BRIGHT: MORE)",
    };
    if (spatial) {
        const auto strength = [](uint8_t s) { return heatColour(std::min(1.0, s / double(SPATIAL_SCALE))); };
        panels.push_back(
            mapToRgb(maps.spatialLuma.values, maps.spatialLuma.width, maps.spatialLuma.height, pw, ph, strength));
        panels.push_back(
            mapToRgb(maps.spatialChroma.values, maps.spatialChroma.width, maps.spatialChroma.height, pw, ph, strength));
        titles.push_back("SPATIAL STRENGTH, LUMA (NOISE LEFT TO FILTER, DARK: NONE)");
        titles.push_back("SPATIAL STRENGTH, CHROMA");
    }
    // A row of panels, its legend below it (the last row's at the bottom).
    const auto rowTop = [&](int row) { return label + row * (label + ph) + (row >= 2 ? legend : 0); };
    for (size_t i = 0; i < panels.size(); ++i) {
        const int px = gap + int(i % 2) * (pw + gap);
        const int py = rowTop(int(i / 2));
        BitmapFont::draw(image, px, py + gap, titles[i], TEXT, scale);
        image.paste(panels[i], px, py + label);
    }
    const int ly = rowTop(1) + label + ph + gap / 2;
    const int barW = pw * 3 / 4;
    drawScale(image, gap, ly, barW, scale, "CONFIDENCE 0", "0.5", "1");
    drawScale(image, 2 * gap + pw, ly, barW, scale, "1 FRAME", std::to_string((1 + maxRec) / 2),
              std::to_string(maxRec) + " FRAMES");
    if (spatial) {
        const int sy = rowTop(2) + label + ph + gap / 2;
        drawScale(image, gap, sy, barW, scale, "NONE", "4 LEVELS", "8 LEVELS");
        drawScale(image, 2 * gap + pw, sy, barW, scale, "NONE", "4 LEVELS", "8 LEVELS");
    }
    return image;
}

} // namespace zel5::cli
