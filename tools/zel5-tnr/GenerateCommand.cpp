// Writes a test scene as clean, noisy and region-mask Y4M sequences.
#include "CliParse.h"
#include "CommandOptions.h"
#include "Commands.h"
#include "Metrics.h"
#include "OutputGuard.h"
#include "ProgressLine.h"
#include "SceneOptions.h"
#include "StopSignal.h"
#include "VideoFiles.h"

#include <unistd.h>

namespace zel5::cli {

// Options are parsed and checked first, then the writers are opened, and one loop produces each
// frame for the outputs that were asked for.
int runGenerate(const std::vector<std::string>& args, const Console& console) {
    CLI::App app{"Writes a test scene: the clean sequence, the same with sensor-like noise, and a mask\n"
                 "whose luma marks the moving objects (255), their trail over the last four frames (128)\n"
                 "and the rest (0).",
                 "zel5-tnr generate"};
    SceneOptions scene;
    scene.addTo(app);
    std::string cleanPath, noisyPath, maskPath;
    bool quiet = false;
    app.add_option("--clean", cleanPath, "clean sequence (.y4m)");
    app.add_option("--noisy", noisyPath, "noisy sequence (.y4m)");
    app.add_option("--mask", maskPath, "region mask sequence (.y4m)");
    app.add_flag("-q,--quiet", quiet, "no progress line");
    if (!parseArgs(app, args, console.out))
        return EXIT_OK;
    if (cleanPath.empty() && noisyPath.empty() && maskPath.empty())
        throw CliError(EXIT_USAGE, "nothing to write: give --clean, --noisy and/or --mask");
    checkFrameLimit(true, scene.frames);
    // Has to come before openWriter, so that a clash between the scene's input pictures and the
    // outputs is found while the files are still untouched.
    refuseOverwrites({{"--background", scene.background}, {"--texture", scene.texture}},
                     {{"--clean", cleanPath}, {"--noisy", noisyPath}, {"--mask", maskPath}}, STDIN_FILENO,
                     console.stdoutFd);
    const ContentGenerator generator = scene.build();
    StreamInfo info;
    info.width = generator.config().width;
    info.height = generator.config().height;
    std::unique_ptr<FrameWriter> clean, noisy, mask;
    if (!cleanPath.empty())
        clean = openWriter(cleanPath, VideoFormat::Y4m, info, console.stdoutFd);
    if (!noisyPath.empty())
        noisy = openWriter(noisyPath, VideoFormat::Y4m, info, console.stdoutFd);
    if (!maskPath.empty())
        mask = openWriter(maskPath, VideoFormat::Y4m, info, console.stdoutFd);
    ProgressLine progress(quiet, generator.config().frames);
    // Only the mask frame is sized here; its chroma stays at the constructor's neutral 128, as the
    // loop rewrites luma alone.
    Frame c, n, m(info.width, info.height);
    std::vector<uint8_t> labels;
    catchStopSignals();
    int done = 0;
    // A stop is noticed only between frames, so all outputs end after the same frame and done
    // counts the completed ones.
    for (int t = 0; t < generator.config().frames && !stopRequested(); ++t, ++done) {
        // Generated even without --clean, because the noisy frame is made from it.
        generator.clean(t, c);
        if (clean)
            clean->write(c);
        if (noisy) {
            generator.noisy(t, c, n);
            noisy->write(n);
        }
        if (mask) {
            generator.mask(t, labels);
            // The labels must not outnumber the luma bytes of m, as the copy has no bound of its
            // own.
            std::copy(labels.begin(), labels.end(), m.luma().begin());
            mask->write(m);
        }
        progress.update(t + 1);
    }
    progress.clear();
    // Runs after a stop as well, so the frames already written reach their destination before the
    // exit status is chosen; outputs not asked for are null here.
    for (FrameWriter* w : {clean.get(), noisy.get(), mask.get()})
        if (w)
            w->flush();
    if (stopRequested()) {
        std::fprintf(stderr, "zel5-tnr generate: stopped by %s after %d of %d frames; every frame written is whole\n",
                     stopSignalName(), done, generator.config().frames);
        return stopExitStatus();
    }
    if (!quiet)
        std::fprintf(stderr, "zel5-tnr generate: %s\n", scene.describe().c_str());
    return EXIT_OK;
}

} // namespace zel5::cli
