/*
 * Draws synthetic pictures from hashed value noise, with no state kept between calls. Everything
 * random comes from hash() through lattice(), valueNoise() and fbm(), and each use adds its own
 * offset to the seed so that the layers do not repeat one another. render() first builds its scene
 * data on one thread (skyline heights per column, a grid of spots, a sorted tree list), then
 * colours rows in parallel, reading that data without changing it. Each pixel is painted back to
 * front: background band, spots, cabin, fence, trees. objectTexture() is a plain loop over the
 * same noise.
 */
#include "Landscape.h"

#include "Parallel.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace zel5::cli {

namespace {

// Channels on a 0 .. 255 scale, kept as doubles; scaled() may push them past 255, and they are
// clamped only when a pixel is packed.
struct Rgb {
    double r, g, b;
};

// The clamp on t lets callers pass unbounded ramps: a weight below 0 leaves a as it is, one above
// 1 gives b.
Rgb mix(Rgb a, Rgb b, double t) {
    t = std::clamp(t, 0.0, 1.0);
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

Rgb scaled(Rgb a, double k) { return {a.r * k, a.g * k, a.b * k}; }

// Unsigned arithmetic wraps, so negative coordinates are valid input. The shifts bring high bits
// down, because callers read the low bits.
uint32_t hash(int x, int y, uint32_t seed) {
    uint32_t h = uint32_t(x) * 0x8DA6B343u ^ uint32_t(y) * 0xD8163841u ^ seed * 0xCB1AB31Fu;
    h ^= h >> 13;
    h *= 0x5BD1E995u;
    return h ^ (h >> 15);
}

// The low 24 bits divided by their maximum, so both 0 and 1 can occur.
double lattice(int x, int y, uint32_t seed) { return (hash(x, y, seed) & 0xFFFFFF) / double(0xFFFFFF); }

// Smooth value noise in 0 .. 1.
double valueNoise(double x, double y, uint32_t seed) {
    // floor rather than a plain cast, so that cells stay one unit wide below zero: -0.3 belongs to
    // cell -1 with tx 0.7.
    const double fx = std::floor(x), fy = std::floor(y);
    const int ix = int(fx), iy = int(fy);
    double tx = x - fx, ty = y - fy;
    // The quintic fade has zero slope at 0 and 1, so neighbouring cells join without visible
    // creases.
    tx = tx * tx * tx * (tx * (tx * 6 - 15) + 10);
    ty = ty * ty * ty * (ty * (ty * 6 - 15) + 10);
    const double a = lattice(ix, iy, seed), b = lattice(ix + 1, iy, seed);
    const double c = lattice(ix, iy + 1, seed), d = lattice(ix + 1, iy + 1, seed);
    return (a + (b - a) * tx) + ((c + (d - c) * tx) - (a + (b - a) * tx)) * ty;
}

// Sums octaves of halving amplitude and divides by the total, which keeps the result in 0 .. 1:
// two octaves weigh 0.5 and 0.25 and are divided by 0.75. Needs at least one octave, else it
// divides zero by zero.
double fbm(double x, double y, int octaves, uint32_t seed) {
    double sum = 0, amp = 0.5, norm = 0;
    for (int o = 0; o < octaves; ++o) {
        sum += amp * valueNoise(x, y, seed + uint32_t(o) * 101u);
        norm += amp;
        // A factor slightly off 2 keeps the lattice points of successive octaves from mostly
        // coinciding.
        x *= 2.03;
        y *= 2.03;
        amp *= 0.5;
    }
    return sum / norm;
}

// Centre and radius in pixels.
struct Disc {
    double x, y, r;
    Rgb colour;
};

// All in pixels; baseY is the foot of the trunk, and y grows downwards, so a larger baseY stands
// nearer to the viewer.
struct Tree {
    double x, baseY, height, width;
};

} // namespace

RgbImage Landscape::render(int width, int height, uint32_t seed) {
    const double W = width, H = height;
    const double unit = H / 1080.0; // feature sizes scale with the picture
    std::vector<double> mountain(static_cast<size_t>(width)), ridge(static_cast<size_t>(width));
    for (int x = 0; x < width; ++x) {
        // The mountain line stays within 0.30 .. 0.46 of H and the ridge within 0.50 .. 0.58, so
        // the two never cross and both lie above the meadow at 0.64. The band tests below rely on
        // that order.
        mountain[size_t(x)] = H * (0.30 + 0.16 * fbm(x / (420.0 * unit), 0.5, 6, seed + 1));
        ridge[size_t(x)] = H * (0.50 + 0.08 * fbm(x / (260.0 * unit), 3.5, 6, seed + 2));
    }
    // Flowers and stones of the meadow, scattered on a jittered grid so that a row only looks at nearby ones.
    const double cell = 22 * unit;
    // The extra cell covers the partly filled one at the edge: 1920 x 1080 gives 88 columns and 50
    // rows, so a pixel's own cell is always in the grid.
    const int cols = int(W / cell) + 1, rows = int(H / cell) + 1;
    std::vector<std::vector<Disc>> spots(size_t(cols) * size_t(rows));
    for (int j = 0; j < rows; ++j) {
        for (int i = 0; i < cols; ++i) {
            const uint32_t h = hash(i, j, seed + 7);
            const double y = (j + lattice(i, j, seed + 8)) * cell;
            // Drops spots above the meadow and about a quarter of the others, so a cell holds one
            // spot or none.
            if (y < H * 0.66 || (h & 3) == 0)
                continue;
            const double x = (i + lattice(i, j, seed + 9)) * cell;
            // About 0.1 at the far edge of the meadow and 1 at the bottom of the picture; it makes
            // near spots larger.
            const double depth = (y - H * 0.62) / (H * 0.38);
            static const Rgb FLOWERS[] = {{230, 40, 50}, {245, 240, 235}, {250, 210, 40}, {160, 90, 200}};
            const bool stone = (h >> 4) % 9 == 0;
            const Rgb colour = stone ? Rgb{120, 115, 105} : FLOWERS[(h >> 8) % 4];
            spots[size_t(j) * size_t(cols) + size_t(i)].push_back(
                {x, y, (stone ? 9.0 : 2.5 + 2.0 * ((h >> 12) % 3)) * unit * (0.5 + depth), colour});
        }
    }
    std::vector<Tree> trees;
    for (int k = 0; k < 9; ++k) {
        // The second lattice coordinate (1, 2, 3) serves as a channel number, giving each tree
        // independent position, base and height.
        const double x = W * (0.04 + 0.92 * lattice(k, 1, seed + 11));
        const double base = H * (0.70 + 0.22 * lattice(k, 2, seed + 11));
        const double height = (150 + 130 * lattice(k, 3, seed + 11)) * unit * (base / H);
        trees.push_back({x, base, height, height * 0.45});
    }
    // Farther trees come first, so nearer ones are painted over them.
    std::sort(trees.begin(), trees.end(), [](const Tree& a, const Tree& b) { return a.baseY < b.baseY; });
    const double cabinX = W * 0.62, cabinW = 230 * unit, cabinY = H * 0.72, cabinH = 120 * unit;
    const double fenceY = H * 0.835;

    RgbImage image(width, height);
    // A pixel depends only on its position, the seed and the tables above, so the split into bands
    // cannot change the picture.
    parallelFor(height, [&](int begin, int end) {
        for (int py = begin; py < end; ++py) {
            const double y = py + 0.5;
            for (int px = 0; px < width; ++px) {
                const double x = px + 0.5;
                Rgb c;
                if (y < mountain[size_t(px)]) {
                    // Sky: deep blue above, pale towards the horizon, with soft clouds.
                    c = mix({58, 102, 176}, {196, 216, 236}, y / (H * 0.45));
                    const double cloud = fbm(x / (300 * unit), y / (120 * unit), 7, seed + 3);
                    // Noise up to 0.48 leaves the sky clear, and cloud cover is full from about
                    // 0.79.
                    c = mix(c, {248, 248, 250}, (cloud - 0.48) * 3.2);
                } else if (y < ridge[size_t(px)]) {
                    // Hazy mountains, rock texture fading into the haze with distance.
                    const double rock = fbm(x / (60 * unit), y / (40 * unit), 6, seed + 4);
                    c = mix({92, 104, 126}, {150, 158, 172}, rock);
                    // The haze weight is 0.45 at the skyline and falls to 0 at 0.18 H below it.
                    c = mix(c, {186, 200, 218}, 0.45 - (y - mountain[size_t(px)]) / (H * 0.4));
                } else if (y < H * 0.64) {
                    // Forested ridge: ridged noise for the canopy of many trees.
                    const double canopy = 1 - std::fabs(2 * fbm(x / (14 * unit), y / (11 * unit), 5, seed + 5) - 1);
                    const double shade = fbm(x / (90 * unit), y / (70 * unit), 4, seed + 6);
                    c = scaled(mix({22, 58, 30}, {70, 120, 52}, canopy), 0.75 + 0.5 * shade);
                } else {
                    // Meadow: grass blades as vertically stretched fine noise.
                    const double grass = fbm(x / (3.0 * unit), y / (16 * unit), 4, seed + 12);
                    const double patch = fbm(x / (150 * unit), y / (60 * unit), 4, seed + 13);
                    c = scaled(mix({96, 130, 44}, {170, 172, 70}, patch), 0.65 + 0.6 * grass);
                }
                // Meadow spots.
                if (y > H * 0.64) {
                    // Looking one cell around is enough: the largest stone has a radius of about
                    // 14 units, less than the 22 unit cell.
                    const int ci = int(x / cell), cj = int(y / cell);
                    for (int j = std::max(0, cj - 1); j <= std::min(rows - 1, cj + 1); ++j) {
                        for (int i = std::max(0, ci - 1); i <= std::min(cols - 1, ci + 1); ++i) {
                            for (const Disc& d : spots[size_t(j) * size_t(cols) + size_t(i)]) {
                                const double dist = std::hypot(x - d.x, y - d.y) - d.r;
                                // The distance to the rim becomes coverage over one pixel, which
                                // smooths the edge: 0.2 outside mixes in 30 %, 0.5 inside covers
                                // fully.
                                if (dist < 0.5)
                                    c = mix(c, d.colour, 0.5 - dist);
                            }
                        }
                    }
                }
                // Cabin: walls with boards, windows, a dark roof.
                if (x > cabinX && x < cabinX + cabinW && y > cabinY - cabinH && y < cabinY) {
                    const double boards = std::fmod(y - (cabinY - cabinH), 12 * unit) < 1.5 * unit ? 0.7 : 1.0;
                    c = scaled({150, 82, 48}, boards * (0.9 + 0.2 * fbm(x / 8, y / 30, 3, seed + 14)));
                    // wx restarts every third of the wall, giving three windows. At H = 1080 a
                    // third is about 77 pixels and its window spans about 19 to 57.
                    const double wx = std::fmod(x - cabinX, cabinW / 3), wy = y - (cabinY - cabinH * 0.75);
                    if (wx > cabinW / 12 && wx < cabinW / 4 && wy > 0 && wy < cabinH * 0.35)
                        c = {230, 225, 160};
                }
                // Half the roof width at this row: 0.6 cabinW at the top of the walls, so the
                // eaves overhang, shrinking to 0 at the apex 0.6 cabinH higher.
                const double roofHalf = cabinW * 0.6 * (1 - (cabinY - cabinH - y) / (cabinH * 0.6));
                if (y <= cabinY - cabinH && y > cabinY - cabinH * 1.6 &&
                    std::fabs(x - (cabinX + cabinW / 2)) < roofHalf)
                    c = scaled({70, 40, 36}, 0.8 + 0.4 * fbm(x / 5, y / 5, 3, seed + 15));
                // Fence: posts and two rails.
                if (y > fenceY - 70 * unit && y < fenceY) {
                    const bool post = std::fmod(x, 48 * unit) < 7 * unit;
                    const double ry = fenceY - y;
                    const bool rail = (ry > 18 * unit && ry < 24 * unit) || (ry > 48 * unit && ry < 54 * unit);
                    if (post || rail)
                        c = scaled({200, 190, 170}, 0.8 + 0.3 * fbm(x / 4, y / 4, 2, seed + 16));
                }
                // Trees in front: trunk and a ragged round crown.
                for (const Tree& t : trees) {
                    const double dx = x - t.x;
                    // Cheap rejection before the noise below. The box must enclose the whole
                    // crown, which reaches at most 0.57 width sideways and about 0.94 height
                    // upwards; enlarging the crown means enlarging the box.
                    if (std::fabs(dx) > t.width || y > t.baseY || y < t.baseY - t.height * 1.2)
                        continue;
                    // The trunk ends at half height, inside the crown painted next, so its top is
                    // hidden.
                    if (std::fabs(dx) < t.width * 0.09 && y < t.baseY && y > t.baseY - t.height * 0.5)
                        c = scaled({74, 52, 36}, 0.8 + 0.4 * fbm(x / 3, y / 12, 3, seed + 17));
                    const double cy = t.baseY - t.height * 0.62;
                    const double angle = std::atan2(y - cy, dx);
                    // Sampling the noise along a circle makes the ragged outline close without a
                    // seam where the angle jumps from pi to -pi; t.x gives each tree its own
                    // outline.
                    const double radius = t.width * (0.45 + 0.12 * fbm(2 * std::cos(angle) + 10,
                                                                       2 * std::sin(angle) + t.x, 3, seed + 18));
                    const double dist = std::hypot(dx, (y - cy) * 0.8) - radius;
                    if (dist < 0.5) {
                        const double leaves = fbm(x / (4 * unit), y / (4 * unit), 4, seed + 19);
                        c = mix(c, scaled({40, 92, 34}, 0.6 + 0.8 * leaves), 0.5 - dist);
                    }
                }
                // Packs 0xRRGGBB. Clamping comes first because converting a double outside the
                // range of uint32_t is undefined.
                image.set(px, py,
                          (uint32_t(std::clamp(c.r, 0.0, 255.0)) << 16) | (uint32_t(std::clamp(c.g, 0.0, 255.0)) << 8) |
                              uint32_t(std::clamp(c.b, 0.0, 255.0)));
            }
        }
    });
    return image;
}

RgbImage Landscape::objectTexture(int width, int height, uint32_t seed) {
    RgbImage image(width, height);
    static const Rgb BANDS[] = {{220, 40, 40}, {250, 250, 250}, {40, 90, 210}, {250, 200, 30}};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Slanted stripes a sixth of the width wide: at width 120, x = 50 and y = 0 give 2.5,
            // hence band 2. The mask then cycles through the four colours.
            const double stripe = (x + 0.6 * y) / (width / 6.0);
            Rgb c = BANDS[int(std::floor(stripe)) & 3];
            const double grain = fbm(x / 2.5, y / 2.5, 3, seed);
            c = scaled(c, 0.7 + 0.5 * grain);
            const double spot = valueNoise(x / 9.0, y / 9.0, seed + 1);
            // Spots replace the grained colour, so they stay flat and dark.
            if (spot > 0.78)
                c = {30, 30, 30};
            image.set(x, y,
                      (uint32_t(std::clamp(c.r, 0.0, 255.0)) << 16) | (uint32_t(std::clamp(c.g, 0.0, 255.0)) << 8) |
                          uint32_t(std::clamp(c.b, 0.0, 255.0)));
        }
    }
    return image;
}

} // namespace zel5::cli
