/*
 * Renders synthetic test frames whose noise-free content is known: a background resampled along a
 * camera path, with rounded textured objects blended over it, stored as 8-bit luma and half-size
 * interleaved chroma. Frame and mask are computed from the frame index alone, so frames can be
 * asked for in any order and come out the same. Both use the same object positions and the same
 * coverage function, which keeps the scored regions on the drawn objects. The camera's only random
 * input is a set of phases drawn from the seed at construction.
 */
#include "ContentGenerator.h"

#include "CliError.h"
#include "ColorSpace.h"
#include "Landscape.h"
#include "Metrics.h"
#include "Parallel.h"
#include "Resampler.h"

#include <algorithm>
#include <cmath>

namespace zel5::cli {

namespace {

// Signed distance (pixels) from (x, y) to a rounded rectangle of w x h at the origin; negative inside.
double roundedRectDistance(double x, double y, double w, double h, double r) {
    // The box is shrunk by r, measured, and grown again by r, which rounds the corners. For w = h
    // = 20 and r = 4, the edge point (20, 10) gives qx = 4, qy = -6 and distance 0; the centre
    // gives -10.
    const double qx = std::fabs(x - w / 2) - (w / 2 - r);
    const double qy = std::fabs(y - h / 2) - (h / 2 - r);
    const double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
    return outside + std::min(std::max(qx, qy), 0.0) - r;
}

// Pixel centres lie at half coordinates, so x = 2.5 returns column 2 unmixed. Positions beyond the
// outer centres repeat the edge pixel. x0 stops at w - 2 so that x1 stays in the row; a plane one
// pixel wide uses column 0 for both.
double sampleBilinear(const std::vector<uint8_t>& plane, int w, int h, double x, double y) {
    x = std::clamp(x - 0.5, 0.0, double(w - 1));
    y = std::clamp(y - 0.5, 0.0, double(h - 1));
    const int x0 = std::min(int(x), w - 2 < 0 ? 0 : w - 2), y0 = std::min(int(y), h - 2 < 0 ? 0 : h - 2);
    const int x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
    const double fx = x - x0, fy = y - y0;
    auto at = [&](int i, int j) { return double(plane[size_t(j) * size_t(w) + size_t(i)]); };
    return (at(x0, y0) * (1 - fx) + at(x1, y0) * fx) * (1 - fy) + (at(x0, y1) * (1 - fx) + at(x1, y1) * fx) * fy;
}

// SplitMix64: each call advances state, so the order of the calls decides which phase gets which
// value.
uint64_t splitmix64(uint64_t& state) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

constexpr double TWO_PI = 6.283185307179586;
/// Fractional offset of the handheld and zoom cameras' path (see CameraMotion).
constexpr double FRACTION_X = 0.37;
constexpr double FRACTION_Y = 0.61;

// Motions that must keep their fractional position; cameraAt() does not snap them to whole pixels.
bool shaken(CameraMotion m) {
    return m == CameraMotion::Handheld || m == CameraMotion::ZoomPanShake || m == CameraMotion::ZoomPanRoll;
}

} // namespace

ContentGenerator::ContentGenerator(const Config& config, SourceImage background, std::vector<MovingObject> objects)
    : mConfig(config), mBackground(std::move(background)), mObjects(std::move(objects)) {
    if (mBackground.width < 4 || mBackground.height < 4)
        throw CliError(EXIT_BAD_INPUT, "the background picture is too small");
    // The shift keeps 53 bits, as many as a double holds exactly, and the factor 2^-53 brings them
    // into [0, 1); each phase is therefore in [0, 2 pi) and repeats for the same seed.
    uint64_t state = uint64_t(config.seed) ^ 0x6A09E667F3BCC909ull;
    for (double& p : mPhase)
        p = TWO_PI * double(splitmix64(state) >> 11) * 0x1.0p-53;
}

/// \brief The background is rendered with room for the pan at one source pixel per output pixel, so the pan copies pixels exactly.
ContentGenerator ContentGenerator::demoScene(const Config& config, uint32_t seed) {
    // A pan of 1 over 30 frames gives travel = 38, so a 1920x1080 frame gets a 1958x1097
    // background. The height needs only a quarter of the travel because the vertical pan is a
    // quarter of the horizontal one.
    const int travel = int(std::ceil(std::fabs(config.panSpeed) * config.frames)) + 8;
    const int bw = config.width + travel, bh = config.height + travel / 4 + 8;
    SourceImage background = SourceImage::fromRgb(Landscape::render(bw, bh, seed));
    SourceImage none;
    Config c = config;
    const double speed = std::max(4.0, config.width / 160.0);
    return ContentGenerator(c, std::move(background), makeObjects(c, none, {speed}, seed));
}

std::vector<MovingObject> ContentGenerator::makeObjects(const Config& config, const SourceImage& texture,
                                                        const std::vector<double>& speeds, uint32_t seed) {
    std::vector<MovingObject> objects;
    const int n = int(speeds.size());
    for (int k = 0; k < n; ++k) {
        // At height 1080 the side is 216: even objects are 216x216 discs, odd ones 324x216 with
        // corners of radius 36.
        const int side = std::max(8, config.height / 5);
        const int w = k % 2 == 0 ? side : side * 3 / 2, h = side;
        MovingObject o;
        if (texture.width >= w && texture.height >= h) {
            // Spreads the crops over the texture's spare room: two objects start at 1/3 and 2/3 of
            // it across, and at 1/4 and 3/4 of it down.
            const int tx = (texture.width - w) * (k + 1) / (n + 1), ty = (texture.height - h) * (2 * k + 1) / (2 * n);
            o.texture = texture.crop(tx, ty, w, h);
        } else {
            o.texture = SourceImage::fromRgb(Landscape::objectTexture(w, h, seed + uint32_t(k) * 31u));
        }
        o.vx = speeds[size_t(k)];
        o.vy = 0;
        // Start so that the object crosses the middle of the frame half-way through the sequence.
        o.x0 = config.width / 2.0 - w / 2.0 - o.vx * (config.frames - 1) / 2.0;
        // Centres split the height evenly, at 360 and 720 for two objects in 1080 lines. A single
        // object is moved 12 per cent of the height below the middle.
        o.y0 = config.height * (k + 1.0) / (n + 1.0) - h / 2.0 + (n == 1 ? config.height * 0.12 : 0);
        o.cornerRadius = k % 2 == 0 ? side / 2.0 : side / 6.0;
        objects.push_back(std::move(o));
    }
    return objects;
}

/// \brief The camera of frame t: pan (and zoom) centred on the middle frame, the
/// shake's two sines per axis, the roll's one.
ContentGenerator::Camera ContentGenerator::cameraAt(int t, const SourceImage& bg) const {
    const double W = mConfig.width, H = mConfig.height;
    // The largest step at which the unrotated frame still fits in the background on both axes;
    // below 1 the background has to be enlarged.
    const double fit = std::min(bg.width / W, bg.height / H);
    double cx = bg.width / 2.0 - 0.5, cy = bg.height / 2.0 - 0.5;
    double step = std::min(1.0, fit);
    double theta = 0.0;
    const double mid = (mConfig.frames - 1) / 2.0;
    const CameraMotion m = mConfig.motion;
    if (m == CameraMotion::Static) {
        step = fit >= 1 ? 1.0 : fit;
    } else if (shaken(m)) {
        // The weights 0.7 and 0.3 add up to 1, so the shake stays within a pixels of the pan on
        // each axis.
        const double a = mConfig.shake;
        const double* p = mPhase;
        cx += FRACTION_X + mConfig.panSpeed * (t - mid) +
              a * (0.7 * std::sin(TWO_PI * t / 13.0 + p[0]) + 0.3 * std::sin(TWO_PI * t / 5.3 + p[1]));
        cy += FRACTION_Y + mConfig.panSpeed * 0.25 * (t - mid) +
              a * (0.7 * std::sin(TWO_PI * t / 11.0 + p[2]) + 0.3 * std::sin(TWO_PI * t / 4.1 + p[3]));
        // The step shrinks by zoomRate each frame, which enlarges the picture: at 0.002 it is down
        // to about 94 per cent by frame 29. The factor 0.98 leaves a small margin for the camera
        // to move in.
        step = m == CameraMotion::Handheld ? (fit >= 1 ? 1.0 : fit * 0.98)
                                           : fit * 0.98 * std::pow(1.0 - mConfig.zoomRate, t);
        if (m == CameraMotion::ZoomPanRoll)
            theta = mConfig.roll * TWO_PI / 360.0 * std::sin(TWO_PI * t / 17.0 + p[4]);
    } else {
        // Pan from one side of the available room to the other, centred on the middle frame.
        cx += mConfig.panSpeed * (t - mid);
        cy += mConfig.panSpeed * 0.25 * (t - mid);
        if (m == CameraMotion::PanZoom)
            step = fit * 0.98 * std::pow(1.0 - mConfig.zoomRate, t);
        else
            step = fit >= 1 ? 1.0 : fit * 0.98;
    }
    // The origin is set back from the centre by half the frame, so that the middle of the output
    // samples (cx, cy) at any step.
    Camera c{cx - (W - 1) / 2.0 * step, cy - (H - 1) / 2.0 * step, step, theta, cx, cy};
    // With a vertical pan of 0.25 the rounded origin moves one whole line every four frames,
    // instead of blurring the picture by a changing fraction.
    if (step == 1.0 && !shaken(m)) {
        // Whole source pixels: the background is copied, not interpolated.
        c.originX = std::round(c.originX);
        c.originY = std::round(c.originY);
    }
    return c;
}

// Coverage of the pixel centred on (x, y): 0.5 on the outline, 1 from half a pixel inside, 0 from
// half a pixel outside, which gives smooth edges.
double ContentGenerator::objectAlpha(const MovingObject& o, int t, double x, double y) const {
    const double lx = x - (o.x0 + o.vx * t), ly = y - (o.y0 + o.vy * t);
    const double d = roundedRectDistance(lx, ly, o.texture.width, o.texture.height, o.cornerRadius);
    return std::clamp(0.5 - d, 0.0, 1.0);
}

void ContentGenerator::clean(int t, Frame& frame) const {
    const int W = mConfig.width, H = mConfig.height;
    if (frame.width() != W || frame.height() != H)
        frame = Frame(W, H);
    // The cut takes effect only when a second background was set; the camera is then computed for
    // that picture's size.
    const SourceImage& bg =
        mConfig.cutAt >= 0 && t >= mConfig.cutAt && mCutBackground.width > 0 ? mCutBackground : mBackground;
    const Camera cam = cameraAt(t, bg);
    // All three planes stay at full size and in floating point until the objects are blended, so
    // rounding to bytes happens once.
    std::vector<float> planes[3];
    const std::vector<uint8_t>* src[3] = {&bg.y, &bg.u, &bg.v};
    for (int p = 0; p < 3; ++p) {
        planes[p].resize(size_t(W) * size_t(H));
        if (cam.theta != 0.0)
            resampleRotated(src[p]->data(), bg.width, bg.height, cam.centreX, cam.centreY, cam.step, cam.theta,
                            planes[p].data(), W, H);
        else
            resamplePlane(src[p]->data(), bg.width, bg.height, cam.originX, cam.step, cam.originY, cam.step,
                          planes[p].data(), W, H);
    }
    for (const MovingObject& o : mObjects) {
        const double px = o.x0 + o.vx * t, py = o.y0 + o.vy * t;
        // The object's box clipped to the frame; for an object wholly outside, the range is empty
        // and the loops do nothing.
        const int x0 = std::max(0, int(std::floor(px))), x1 = std::min(W, int(std::ceil(px + o.texture.width)));
        const int y0 = std::max(0, int(std::floor(py))), y1 = std::min(H, int(std::ceil(py + o.texture.height)));
        const std::vector<uint8_t>* tex[3] = {&o.texture.y, &o.texture.u, &o.texture.v};
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
                const double a = objectAlpha(o, t, x + 0.5, y + 0.5);
                if (a <= 0)
                    continue;
                const size_t i = size_t(y) * size_t(W) + size_t(x);
                for (int p = 0; p < 3; ++p) {
                    const double v =
                        sampleBilinear(*tex[p], o.texture.width, o.texture.height, x + 0.5 - px, y + 0.5 - py);
                    planes[p][i] = float(planes[p][i] * (1 - a) + v * a);
                }
            }
        }
    }
    uint8_t* luma = frame.luma().data();
    for (size_t i = 0; i < planes[0].size(); ++i)
        luma[i] = clampByte(planes[0][i]);
    uint8_t* uv = frame.chroma().data();
    // Each chroma sample is the mean of a 2x2 block. U and V alternate, so a chroma row is also W
    // bytes long: for W = 8, x = 2, y = 1, the block starts at 20 and the pair goes to 12 and 13.
    for (int y = 0; y < H / 2; ++y) {
        for (int x = 0; x < W / 2; ++x) {
            const size_t l = size_t(2 * y) * size_t(W) + size_t(2 * x);
            const size_t c = size_t(y) * size_t(W) + size_t(2 * x);
            for (int p = 1; p < 3; ++p) {
                const std::vector<float>& q = planes[p];
                uv[c + size_t(p - 1)] = clampByte((q[l] + q[l + 1] + q[l + size_t(W)] + q[l + size_t(W) + 1]) / 4.0);
            }
        }
    }
}

void ContentGenerator::mask(int t, std::vector<uint8_t>& mask) const {
    const int W = mConfig.width, H = mConfig.height;
    mask.assign(size_t(W) * size_t(H), MASK_VALUE[REGION_REST]);
    for (const MovingObject& o : mObjects) {
        // Trail first, so that the object's present place overrides it.
        for (int k = TRAIL_FRAMES; k >= 0; --k) {
            // Frames before the start leave no trail: at t = 2 only frames 0 and 1 mark it.
            const int f = t - k;
            if (f < 0)
                continue;
            const uint8_t value = MASK_VALUE[k == 0 ? REGION_OBJECT : REGION_TRAIL];
            const double px = o.x0 + o.vx * f, py = o.y0 + o.vy * f;
            const int x0 = std::max(0, int(std::floor(px))), x1 = std::min(W, int(std::ceil(px + o.texture.width)));
            const int y0 = std::max(0, int(std::floor(py))), y1 = std::min(H, int(std::ceil(py + o.texture.height)));
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x) {
                    uint8_t& m = mask[size_t(y) * size_t(W) + size_t(x)];
                    // Half coverage means that the pixel's centre is inside or on the outline. The
                    // second test keeps a later object's trail from overwriting an earlier
                    // object's present place.
                    if (objectAlpha(o, f, x + 0.5, y + 0.5) >= 0.5 && m != MASK_VALUE[REGION_OBJECT])
                        m = value;
                }
        }
    }
}

} // namespace zel5::cli
