#pragma once

#include "Frame.h"
#include "NoiseModel.h"
#include "SourceImage.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zel5::cli {

/// How the camera moves over the background.
/// Handheld is a pan with a shake (translation only); ZoomPanShake adds a steady
/// zoom-in, ZoomPanRoll also a slow roll. The three keep a fixed fractional
/// offset, so that Handheld with no pan and no shake is the matching static
/// camera whose frames go through the same interpolation.
enum class CameraMotion { Static, Pan, PanZoom, Handheld, ZoomPanShake, ZoomPanRoll };

/// A textured object moving across the picture in screen coordinates.
struct MovingObject {
    SourceImage texture;     ///< its size is the object's size
    double x0 = 0, y0 = 0;   ///< top-left corner on frame 0
    double vx = 0, vy = 0;   ///< pixels per frame
    double cornerRadius = 0; ///< rounded-rectangle corners; half the smaller side makes a disc or capsule
};

/// A test scene: a camera path over a background picture, objects moving
/// across it and sensor-like noise. It yields the clean frame, the noisy
/// frame and a region mask (moving object, its trail over the last four
/// frames, the rest) for every frame index.
class ContentGenerator {
public:
    static constexpr int TRAIL_FRAMES = 4;

    struct Config {
        int width = 1920;
        int height = 1080;
        int frames = 30;
        CameraMotion motion = CameraMotion::Pan;
        double panSpeed = 1.0;   ///< background pixels per frame, horizontal (vertical is a quarter of it)
        double zoomRate = 0.002; ///< relative zoom-in per frame for PanZoom and the zoom motions
        double shake = 2.0;      ///< shake amplitude (pixels) of Handheld and the zoom motions
        double roll = 0.2;       ///< roll amplitude (degrees) of ZoomPanRoll
        int cutAt = -1;          ///< frames from this one on show the cut background (-1: no cut)
        uint32_t seed = 1;       ///< seed of the shake's phases
        NoiseModel noise;
    };

    ContentGenerator(const Config& config, SourceImage background, std::vector<MovingObject> objects);

    /// The demo scene: procedural landscape, slow pan, one object crossing.
    static ContentGenerator demoScene(const Config& config, uint32_t seed);
    /// Objects cut from a texture picture (or procedural ones when it is
    /// empty), one per speed, spread over the height of the frame.
    static std::vector<MovingObject> makeObjects(const Config& config, const SourceImage& texture,
                                                 const std::vector<double>& speeds, uint32_t seed);

    /// The picture frames from config().cutAt on show (same camera, objects and noise).
    void setCutBackground(SourceImage background) { mCutBackground = std::move(background); }
    const Config& config() const { return mConfig; }
    void clean(int frameIndex, Frame& frame) const;
    void noisy(int frameIndex, const Frame& clean, Frame& frame) const {
        mConfig.noise.apply(clean, frame, frameIndex);
    }
    /// Luma-sized mask of frameIndex, bytes MASK_VALUE of Metrics.h.
    void mask(int frameIndex, std::vector<uint8_t>& mask) const;

private:
    /// The camera of frame t over background: output pixel (x, y) samples it at
    /// centre + step R(theta) ((x, y) - frame centre).
    struct Camera {
        double originX, originY; ///< where output pixel (0, 0) samples when theta is 0
        double step;             ///< background pixels per output pixel
        double theta;            ///< roll, radians
        double centreX, centreY; ///< where the frame centre samples
    };
    Camera cameraAt(int frameIndex, const SourceImage& background) const;
    double objectAlpha(const MovingObject& object, int frameIndex, double x, double y) const;

    Config mConfig;
    SourceImage mBackground;
    SourceImage mCutBackground;
    std::vector<MovingObject> mObjects;
    double mPhase[5] = {}; ///< the shake's and the roll's phases, radians
};

} // namespace zel5::cli
