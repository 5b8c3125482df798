/*
 * Turns the command line's scene options into a ready ContentGenerator and into a one-line
 * summary. addTo() binds the options to the struct's fields, so parsing has to finish before
 * build() or describe() reads them. build() checks the values, copies them into a Config and
 * either takes the stock demo scene or assembles background, objects and scene cut itself.
 * describe() works from the same raw fields without checking them.
 */
#include "SceneOptions.h"

#include "CliError.h"
#include "Landscape.h"
#include "VideoFiles.h"

#include <cstdio>

namespace zel5::cli {

// CLI11 keeps references to these fields and writes them while parsing, so this object must
// outlive the parse. An option that isn't given leaves the field's initializer in place; the
// defaults quoted in the help texts are typed by hand and must be changed along with the
// initializers.
void SceneOptions::addTo(CLI::App& app) {
    app.add_option("--size", size, "frame size WIDTHxHEIGHT (default 1920x1080)");
    app.add_option("--frames", frames, "number of frames");
    app.add_option("--motion", motion,
                   "camera motion: static, pan, panzoom, handheld (pan + shake), zoompanshake or zoompanroll "
                   "(default pan)");
    app.add_option("--pan-speed", panSpeed, "background pixels per frame of the moving cameras (default 1)");
    app.add_option("--zoom-rate", zoomRate, "relative zoom-in per frame of the zooming cameras (default 0.002)");
    app.add_option("--shake", shake, "shake amplitude in pixels of handheld and zoompan* (default 2)");
    app.add_option("--roll", roll, "roll amplitude in degrees of zoompanroll (default 0.2)");
    app.add_option("--cut-at", cutAt, "scene cut: frames from this one on show --cut-background");
    app.add_option("--cut-background", cutBackground, "picture after the scene cut (PNG)");
    app.add_option("--background", background, "background picture (PNG; default: a generated landscape)");
    app.add_option("--texture", texture, "picture the moving objects are cut from (PNG; default: generated)");
    app.add_option("--speeds", speeds, "speeds of the moving objects in pixels per frame, one object each")
        ->delimiter(',');
    // Exactly two values are taken, split at the comma. By the formula in the help text, the
    // default 25,0.3 gives a variance of 25 + 0.3 * 100 = 55 at Y = 116, a sigma of about 7.4.
    app.add_option("--noise", noise, "luma noise variance BASE,GAIN: sigma^2 = BASE + GAIN (Y - 16) (default 25,0.3)")
        ->delimiter(',')
        ->expected(2);
    app.add_option("--chroma-noise", chromaNoise, "chroma sigma as a fraction of the luma sigma (default 0.6)");
    app.add_option("--seed", seed, "seed of the generated pictures and the noise (default 1)");
}

ContentGenerator SceneOptions::build() const {
    ContentGenerator::Config c;
    // The size comes first because the default object speed and the generated background are both
    // derived from c.width.
    parseSize(size, c.width, c.height);
    if (frames < 1)
        throw CliError(EXIT_USAGE, "--frames must be at least 1");
    c.frames = frames;
    if (motion == "static")
        c.motion = CameraMotion::Static;
    else if (motion == "pan")
        c.motion = CameraMotion::Pan;
    else if (motion == "panzoom")
        c.motion = CameraMotion::PanZoom;
    else if (motion == "handheld")
        c.motion = CameraMotion::Handheld;
    else if (motion == "zoompanshake")
        c.motion = CameraMotion::ZoomPanShake;
    else if (motion == "zoompanroll")
        c.motion = CameraMotion::ZoomPanRoll;
    else
        throw CliError(EXIT_USAGE,
                       "--motion '" + motion + "' is not static, pan, panzoom, handheld, zoompanshake or zoompanroll");
    c.panSpeed = panSpeed;
    c.zoomRate = zoomRate;
    c.shake = shake;
    c.roll = roll;
    c.seed = seed;
    // True when just one of the two is given. A negative cutAt, such as the default -1, counts as
    // not given, while 0 is a valid cut.
    if ((cutAt >= 0) != !cutBackground.empty())
        throw CliError(EXIT_USAGE, "--cut-at and --cut-background go together");
    c.cutAt = cutAt;
    // The size test stands first so that the short circuit protects the two element reads after
    // it.
    if (noise.size() != 2 || noise[0] < 0 || noise[1] < 0 || chromaNoise < 0)
        throw CliError(EXIT_USAGE, "--noise BASE,GAIN and --chroma-noise must not be negative");
    c.noise.base = noise[0];
    c.noise.gain = noise[1];
    c.noise.chromaFactor = chromaNoise;
    c.noise.seed = seed;
    // Without --speeds there is one object that crosses the frame width in 160 frames: 1920 / 160
    // = 12 pixels per frame. describe() repeats this formula, so the two must change together.
    const std::vector<double> objectSpeeds = speeds.empty() ? std::vector<double>{c.width / 160.0} : speeds;
    // The demo scene is used only while no picture and no speed was given; camera, noise and size
    // options still reach it through c.
    if (background.empty() && texture.empty() && speeds.empty() && cutBackground.empty())
        return ContentGenerator::demoScene(c, seed);
    SourceImage bg;
    if (background.empty()) {
        // Room for the pan, whichever its sign. With 30 frames at 1 pixel, travel is 38, and a
        // 1920x1080 scene gets a landscape of 1958 x (1080 + 9 + 8) = 1958x1097.
        const int travel = int(std::abs(panSpeed) * frames) + 8;
        bg = SourceImage::fromRgb(Landscape::render(c.width + travel, c.height + travel / 4 + 8, seed));
    } else {
        bg = SourceImage::fromRgb(RgbImage::loadPng(background));
    }
    // Stays a 0x0 picture without --texture, which stands for generated patterns.
    SourceImage tex;
    if (!texture.empty())
        tex = SourceImage::fromRgb(RgbImage::loadPng(texture));
    ContentGenerator g(c, std::move(bg), ContentGenerator::makeObjects(c, tex, objectSpeeds, seed));
    if (!cutBackground.empty())
        g.setCutBackground(SourceImage::fromRgb(RgbImage::loadPng(cutBackground)));
    return g;
}

// Reads noise[0] and noise[1] unchecked, so noise must hold two values, as build() enforces.
std::string SceneOptions::describe() const {
    int w = 0, h = 0;
    parseSize(size, w, h);
    std::string objects;
    // The conditional yields a temporary vector, which the range-for keeps alive for the whole
    // loop.
    for (double v : speeds.empty() ? std::vector<double>{w / 160.0} : speeds) {
        char one[32];
        std::snprintf(one, sizeof one, "%s%g", objects.empty() ? "" : ", ", v);
        objects += one;
    }
    char camera[64] = "static camera";
    if (motion != "static")
        std::snprintf(camera, sizeof camera, "%s at %g px/frame%s", motion.c_str(), panSpeed,
                      motion == "pan" || motion == "handheld" ? "" : " with zoom");
    // snprintf cuts the text at 511 characters, so a very long background path shortens the line
    // instead of overrunning the buffer.
    char text[512];
    std::snprintf(text, sizeof text,
                  "%d frames of %s, %s, background %s, %zu moving object%s at %s px/frame, noise sigma^2 = %g + %g "
                  "(Y - 16) in luma, %g sigma in chroma",
                  frames, size.c_str(), camera, background.empty() ? "generated landscape" : background.c_str(),
                  speeds.empty() ? size_t{1} : speeds.size(), speeds.size() > 1 ? "s" : "", objects.c_str(), noise[0],
                  noise[1], chromaNoise);
    return text;
}

} // namespace zel5::cli
