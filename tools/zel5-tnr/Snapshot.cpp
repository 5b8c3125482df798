/*
 * Builds one labelled RGB picture out of an input frame, the filtered output and the filter's
 * maps. compose() fixes the layout from the input's size, then makes panels of one common size:
 * frames go through frameToRgb(), maps through mapToRgb() or, when absent, missingPanel(). Panels
 * and titles are paired by index and pasted two to a row. The noise inset and the legends follow
 * after the pasting and repeat the same offsets, so a change of spacing has to reach the height
 * sum, rowTop() and those positions together.
 */
#include "Snapshot.h"

#include "BitmapFont.h"
#include "ColorSpace.h"
#include "HeatMap.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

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
        // Multiplying before dividing keeps the precision, and 64 bits keep the product from
        // overflowing. With 4 map rows on 8 panel rows, row 5 samples 5 * 4 / 8 = 2. The map needs
        // at least one cell, as mapH - 1 is negative otherwise.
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
    // Runs from 0 to exactly 1 at the last column; max() prevents a division by zero for a bar one
    // pixel wide.
    for (int i = 0; i < w; ++i)
        image.fillRect(x + i, y, 1, barH, heatColour(double(i) / std::max(1, w - 1)));
    const int ty = y + barH + 2 * scale;
    BitmapFont::draw(image, x, ty, low, DIM_TEXT, scale);
    BitmapFont::draw(image, x + w / 2 - BitmapFont::width(mid, scale) / 2, ty, mid, DIM_TEXT, scale);
    BitmapFont::draw(image, x + w - BitmapFont::width(high, scale), ty, high, DIM_TEXT, scale);
}

// The estimated noise over brightness: sigma of luma (white) and chroma (orange)
// against the luma level 0 ... 255, on a dark inset with the largest sigma marked.
void drawNoiseCurve(RgbImage& image, int x, int y, int w, int h, const zel5::NoiseCurve& curve, int scale) {
    image.fillRect(x, y, w, h, 0x101010);
    const int top = BitmapFont::GLYPH_H * scale + 4 * scale;
    const int px = x + 4 * scale, pw = w - 8 * scale, py = y + top, ph = h - top - 4 * scale;
    // Sigmas are in eighths of a level, so the starting value of 8 is one level. It keeps the axis
    // from having no height when the curve is all zero.
    int maxSigma8 = 8;
    for (int i = 0; i < zel5::NoiseCurve::POINTS; ++i)
        maxSigma8 = std::max({maxSigma8, int(curve.luma[size_t(i)]), int(curve.chroma[size_t(i)])});
    // A largest value of 50 is 6.25 levels; 6.25 / 5 rounds up to 2, so full becomes 80 and the
    // label reads 10.
    const double full = 8.0 * std::ceil(maxSigma8 / 8.0 / 5.0) * 5.0; // the axis ends at a multiple of 5
    image.fillRect(px, py + ph, pw, 1, 0x606060);
    image.fillRect(px, py, 1, ph, 0x606060);
    for (const auto& [points, colour] : {std::pair{&curve.luma, 0xF0F0F0u}, std::pair{&curve.chroma, 0xF0A030u}})
        for (int i = 0; i < pw; ++i) {
            const int level = i * 255 / std::max(1, pw - 1);
            const int v = zel5::NoiseCurve::sigmaAtLevel(*points, level);
            // Rows count downwards, so the height is subtracted from the bottom. With full = 80
            // and ph = 61, a value of 40 lies 40 * 60 / 80 = 30 rows up.
            const int yy = py + ph - 1 - std::min(ph - 1, int(v * (ph - 1) / full));
            image.fillRect(px + i, yy - scale / 2, 1, scale, colour);
        }
    char label[64];
    std::snprintf(label, sizeof(label), "NOISE SIGMA 0 ... %.0f BY LUMA", full / 8.0);
    BitmapFont::draw(image, x + 4 * scale, y + 2 * scale, label, TEXT, scale);
}

// A line from (x0, y0) to (x1, y1), one pixel wide.
void drawLine(RgbImage& image, double x0, double y0, double x1, double y1, uint32_t rgb) {
    // One step per pixel of the longer axis leaves no gaps. At least one step is taken, so a line
    // of zero length still sets its pixel and f never divides by zero. Parts outside the picture
    // are dropped by set().
    const int steps = std::max(1, int(std::ceil(std::max(std::fabs(x1 - x0), std::fabs(y1 - y0)))));
    for (int k = 0; k <= steps; ++k) {
        const double f = double(k) / steps;
        image.set(int(std::lround(x0 + f * (x1 - x0))), int(std::lround(y0 + f * (y1 - y0))), rgb);
    }
}

// The camera's displacement field over a panel of the frame: one vector per
// grid point, drawn eight times longer than it is, with a dot at its base.
void drawMotion(RgbImage& panel, const integration::CameraMotion& m, int frameW, int frameH, int factor) {
    constexpr uint32_t VECTOR = 0x40FF40, BASE = 0xFFFF40;
    constexpr double LENGTH = 8.0;
    // The linear terms act on the distance from the frame's centre, so there the displacement is
    // just (tx, ty).
    const double cx = (frameW - 1) / 2.0, cy = (frameH - 1) / 2.0;
    // A frame 1920 wide gets a step of 160 and 12 columns, the first at x = 80; the minimum of 32
    // keeps vectors apart in small frames.
    const int step = std::max(32, frameW / 12);
    for (int y = step / 2; y < frameH; y += step)
        for (int x = step / 2; x < frameW; x += step) {
            const double dx = m.tx + m.b00 * (x - cx) + m.b01 * (y - cy);
            const double dy = m.ty + m.b10 * (x - cx) + m.b11 * (y - cy);
            // Displacements are computed in frame pixels and divided by factor for the panel: a
            // shift of 3 pixels at factor 2 is drawn 8 * 3 / 2 = 12 pixels long.
            const double px = double(x) / factor, py = double(y) / factor;
            drawLine(panel, px, py, px + LENGTH * dx / factor, py + LENGTH * dy / factor, VECTOR);
            panel.fillRect(int(px) - 1, int(py) - 1, 3, 3, BASE);
        }
}

} // namespace

// Averages in YUV and converts once per output pixel. The divisions round down, so leftover
// columns and rows at the right and bottom are dropped when the size is no multiple of factor.
RgbImage Snapshot::frameToRgb(const Frame& frame, int factor) {
    const int w = frame.width() / factor, h = frame.height() / factor;
    RgbImage out(w, h);
    const uint8_t* luma = frame.luma().data();
    const uint8_t* uv = frame.chroma().data();
    const int fw = frame.width();
    const size_t uvStride = frame.chromaStride();
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int ys = 0, us = 0, vs = 0;
            for (int j = 0; j < factor; ++j) {
                for (int i = 0; i < factor; ++i) {
                    const int px = x * factor + i, py = y * factor + j;
                    ys += luma[size_t(py) * size_t(fw) + size_t(px)];
                    // One U, V byte pair serves a 2x2 block of luma. At factor 2 the same pair is
                    // therefore added four times, and the average returns it unchanged.
                    const size_t c = size_t(py / 2) * uvStride + size_t(px / 2) * 2;
                    us += uv[c];
                    vs += uv[c + 1];
                }
            }
            // Adding n / 2 rounds to nearest: luma 10, 11, 11, 11 sums to 43, and (43 + 2) / 4
            // gives 11, where plain division would give 10.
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
    // Everything below is derived from these sizes. A 1920x1080 input gives factor 2, panels of
    // 960x540, text scale 2, a gap of 16 and a picture 2 * 960 + 3 * 16 = 1968 wide.
    const int factor = input.width() > 1280 ? 2 : 1;
    const int pw = input.width() / factor, ph = input.height() / factor;
    const int scale = pw >= 640 ? 2 : 1;
    const int gap = 8 * scale;
    const int label = BitmapFont::GLYPH_H * scale + 2 * gap;
    const int legend = 28 * scale + gap;
    // Both spatial maps must be there, because the third row is added as a pair.
    const bool spatial = unavailable.empty() && !maps.spatialLuma.values.empty() && !maps.spatialChroma.values.empty();
    const int panelRows = spatial ? 3 : 2;
    const int width = 2 * pw + 3 * gap;
    // The first label height holds the caption. Two rows need one legend strip, under the second;
    // three rows need two, as the third has its own.
    const int height = label + panelRows * (label + ph) + (panelRows - 1) * legend + gap;
    RgbImage image(width, height, BACKGROUND);

    BitmapFont::draw(image, gap, gap, caption, TEXT, scale);

    // At least 1, so the legend and the colour mapping below start from a valid frame count.
    const int maxRec = std::max(1, maps.maxRecursive);
    std::vector<RgbImage> panels;
    panels.push_back(frameToRgb(input, factor));
    // Drawn while the input is still the last panel, before the output is appended.
    if (maps.motion.valid)
        drawMotion(panels.back(), maps.motion, input.width(), input.height(), factor);
    panels.push_back(frameToRgb(output, factor));
    if (unavailable.empty() && !maps.confidence.values.empty()) {
        panels.push_back(mapToRgb(maps.confidence.values, maps.confidence.width, maps.confidence.height, pw, ph,
                                  [](uint16_t c) { return heatColour(c / 256.0); }));
        // Values are eighths of a frame, and one frame maps to 0. With maxRec = 5, a value of 24
        // is 3 frames and gives (3 - 1) / 4 = 0.5, matching the middle label (1 + 5) / 2 = 3.
        panels.push_back(
            mapToRgb(maps.recursive.values, maps.recursive.width, maps.recursive.height, pw, ph,
                     [maxRec](uint8_t r) { return heatColour((r / 8.0 - 1.0) / std::max(1, maxRec - 1)); }));
    } else {
        const std::string why = unavailable.empty() ? "no maps" : unavailable;
        panels.push_back(missingPanel(pw, ph, why, scale));
        panels.push_back(missingPanel(pw, ph, why, scale));
    }
    std::string inputTitle = "INPUT, FRAME " + std::to_string(frameIndex);
    if (maps.motion.valid) {
        char text[160];
        // Zoom is a fraction shown in percent and roll is converted from radians: 0.01 reads as
        // +1.00% and +0.57 degrees. X8 refers to the vectors' drawn length and must follow LENGTH
        // in drawMotion().
        std::snprintf(text, sizeof text, ", CAMERA %+.2f %+.2f PX, ZOOM %+.2f%%, ROLL %+.2f DEG (X8)%s", maps.motion.tx,
                      maps.motion.ty, 100 * maps.motion.zoom, maps.motion.roll * 57.29577951308232,
                      maps.motion.rebased ? ", RE-BASED" : "");
        inputTitle += text;
    }
    // The order must match the panels pushed above; both branches there add exactly two, so these
    // four titles always fit.
    std::vector<std::string> titles = {
        inputTitle,
        "OUTPUT",
        "ALIGNMENT CONFIDENCE (DARK: NO MATCH, NOT BLENDED)",
        "RECURSIVE SIMILARITY (FRAMES AVERAGED, BRIGHT: MORE)",
    };
    if (spatial) {
        // Strengths above SPATIAL_SCALE share the brightest colour; 32 gives 0.5, the legend's 4
        // LEVELS.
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
    // Comes after the pasting, which would otherwise cover the inset.
    if (maps.noise.valid) {
        // An inset in the output panel's top right corner: the noise the estimator measured.
        const int iw = std::min(pw / 2, 200 * scale), ih = std::min(ph / 3, 70 * scale);
        drawNoiseCurve(image, gap + pw + gap + pw - iw, label + label, iw, ih, maps.noise, scale);
    }
    // The first legend sits under the second row, where rowTop() leaves space for it before a
    // third row.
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
