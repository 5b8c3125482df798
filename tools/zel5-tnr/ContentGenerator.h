#pragma once

#include "Frame.h"
#include "NoiseModel.h"
#include "SourceImage.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zel5::cli {

/// How the camera moves over the background.
enum class CameraMotion { Static, Pan, PanZoom };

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
        double zoomRate = 0.002; ///< relative zoom-in per frame for PanZoom
        NoiseModel noise;
    };

    ContentGenerator(const Config& config, SourceImage background, std::vector<MovingObject> objects);

    /// The demo scene: procedural landscape, slow pan, one object crossing.
    static ContentGenerator demoScene(const Config& config, uint32_t seed);
    /// Objects cut from a texture picture (or procedural ones when it is
    /// empty), one per speed, spread over the height of the frame.
    static std::vector<MovingObject> makeObjects(const Config& config, const SourceImage& texture,
                                                 const std::vector<double>& speeds, uint32_t seed);

    const Config& config() const { return mConfig; }
    void clean(int frameIndex, Frame& frame) const;
    void noisy(int frameIndex, const Frame& clean, Frame& frame) const {
        mConfig.noise.apply(clean, frame, frameIndex);
    }
    /// Luma-sized mask of frameIndex, bytes MASK_VALUE of Metrics.h.
    void mask(int frameIndex, std::vector<uint8_t>& mask) const;

private:
    void cameraAt(int frameIndex, double& originX, double& originY, double& step) const;
    double objectAlpha(const MovingObject& object, int frameIndex, double x, double y) const;

    Config mConfig;
    SourceImage mBackground;
    std::vector<MovingObject> mObjects;
};

} // namespace zel5::cli
