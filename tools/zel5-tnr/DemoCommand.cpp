// The demonstration: a generated noisy 1080p sequence, denoised, scored and pictured.
#include "CliParse.h"
#include "CommandOptions.h"
#include "Commands.h"
#include "Denoiser.h"
#include "OutputGuard.h"
#include "Parallel.h"
#include "ProgressLine.h"
#include "SceneOptions.h"
#include "SeriesScores.h"
#include "Snapshot.h"
#include "StopSignal.h"
#include "VideoFiles.h"
#include "zel5/zel5_tnr.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#include <unistd.h>

namespace zel5::cli {

namespace {

// The column widths match the heading that runDemo() prints, so the two have to be changed
// together.
void printRow(std::FILE* out, const char* label, const SeriesScores& s) {
    std::fprintf(out, "  %-28s %8.2f %8.4f %10.2f %8.2f %8.2f\n", label, s.meanPsnr(), s.meanSsim(),
                 s.regionPsnr(REGION_OBJECT), s.regionPsnr(REGION_TRAIL), s.regionPsnr(REGION_REST));
}

} // namespace

// Checks every option before the first output is opened, then generates, denoises and scores one
// frame at a time, so the sequence is never held in memory as a whole. The summary and the
// snapshot come after the loop, also when a stop signal ended it early.
int runDemo(const std::vector<std::string>& args, const Console& console) {
    CLI::App app{"Builds a noisy 1080p test sequence (a slow pan over a generated landscape with an object\n"
                 "crossing it, sensor-like noise), denoises it as zel5-tnr does (the same defaults and\n"
                 "switches), prints the quality and the speed, and writes a snapshot picture.",
                 "zel5-tnr demo"};
    SceneOptions scene;
    scene.addTo(app);
    std::string snapshotPath = "zel5-tnr-demo.png", outputPath, noisyPath;
    int snapshotFrame = -1, threads = 0;
    bool defaults = false, quiet = false;
    DenoiserFlags flags;
    app.add_option("--snapshot", snapshotPath, "snapshot picture to write (default zel5-tnr-demo.png)");
    // The option object is kept because its count tells a value typed by the user from the initial
    // -1, which stands for the default frame.
    CLI::Option* snapshotFrameOption =
        app.add_option("--snapshot-frame", snapshotFrame, "frame of the snapshot (default: two thirds in)");
    // The denoiser as zel5-tnr runs it by default, with the same switches.
    flags.motionOption = "--motion-stage";
    // The renamed switch must be in place before the options are added, since the scene already
    // uses --motion.
    flags.addTo(app, false);
    app.add_flag("--defaults", defaults, "= --preset stage-defaults");
    CLI::Option* threadsOption =
        app.add_option("--threads", threads, "worker threads of the CPU device, 1 .. 256 (default: all cores)");
    app.add_option("--output", outputPath, "also write the denoised sequence (Y4M)");
    app.add_option("--save-noisy", noisyPath, "also write the noisy sequence (Y4M)");
    app.add_flag("-q,--quiet", quiet, "no progress line");
    if (!parseArgs(app, args, console.out))
        return EXIT_OK;
    checkThreads(threadsOption->count() > 0, threads);
    checkPngName("--snapshot", snapshotPath);
    // Passed as given even when the default applies, so the frame count is at least 1 from here on
    // and the range in the next message makes sense.
    checkFrameLimit(true, scene.frames);
    if (snapshotFrameOption->count() > 0 && (snapshotFrame < 0 || snapshotFrame >= scene.frames))
        throw CliError(EXIT_USAGE, "--snapshot-frame " + std::to_string(snapshotFrame) + " is not one of the " +
                                       std::to_string(scene.frames) + " frames (0 .. " +
                                       std::to_string(scene.frames - 1) + ")");
    // Both conflicts are tested before the preset is filled in below; afterwards a preset the user
    // typed could not be told from the one --defaults stands for.
    if (defaults && !flags.paramsPath.empty())
        throw CliError(EXIT_USAGE, "--defaults and --params exclude each other");
    if (defaults && !flags.preset.empty())
        throw CliError(EXIT_USAGE, "--defaults is --preset stage-defaults: not with --preset " + flags.preset);
    if (defaults)
        flags.preset = "stage-defaults";
    const DenoiserChoice choice = flags.check();
    // Has to come before the writers are opened, because opening an output could already destroy
    // an input of the same name.
    refuseOverwrites(
        {{"--params", choice.paramsPath}, {"--background", scene.background}, {"--texture", scene.texture}},
        {{"--snapshot", snapshotPath}, {"--output", outputPath}, {"--save-noisy", noisyPath}}, STDIN_FILENO,
        console.stdoutFd);
    // Set before the denoiser is created, replacing any value already in the environment. Without
    // --threads an inherited value stays in force, and the summary reads the same variable back.
    if (threads > 0)
        setenv("ZEL5_DEVICE_THREADS", std::to_string(threads).c_str(), 1);
    std::string paramsLabel;
    const Records params = loadParams(choice.paramsPath, choice.recommended, paramsLabel);

    // Starting the clock here makes the whole-demo time include building the scene and creating
    // the denoiser.
    const auto t0 = std::chrono::steady_clock::now();
    const ContentGenerator generator = scene.build();
    const int frames = generator.config().frames;
    // Two thirds in, rounded down: frame 20 of 30, and frame 0 of a single one, so the default is
    // always a frame of the sequence.
    if (snapshotFrame < 0)
        snapshotFrame = frames * 2 / 3;
    StreamInfo info;
    info.width = generator.config().width;
    info.height = generator.config().height;
    std::unique_ptr<FrameWriter> outWriter, noisyWriter;
    if (!outputPath.empty())
        outWriter = openWriter(outputPath, VideoFormat::Y4m, info, console.stdoutFd);
    if (!noisyPath.empty())
        noisyWriter = openWriter(noisyPath, VideoFormat::Y4m, info, console.stdoutFd);

    const std::unique_ptr<Denoiser> made = Denoiser::create(choice, params, paramsLabel);
    Denoiser& denoiser = *made;
    SeriesScores noisyScores("noisy"), outScores("denoised");
    ProgressLine progress(quiet, frames);
    Frame clean, noisy, out, snapIn, snapOut;
    integration::FilterMaps maps;
    std::string mapsMissing;
    std::vector<uint8_t> mask;
    double generateSeconds = 0;
    // Installed after the set-up, when there is a loop to act on the request; from here a stop
    // lets the current frame finish.
    catchStopSignals();
    int done = 0;
    // done goes up only after a whole pass through the body, so it counts frames that were
    // denoised, written and scored.
    for (int t = 0; t < frames && !stopRequested(); ++t, ++done) {
        const auto g0 = std::chrono::steady_clock::now();
        // The clean frame comes first because the noisy one is made from it, and it is also the
        // reference for both scores.
        generator.clean(t, clean);
        generator.noisy(t, clean, noisy);
        generator.mask(t, mask);
        generateSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - g0).count();
        denoiser.process(noisy, out);
        if (outWriter)
            outWriter->write(out);
        if (noisyWriter)
            noisyWriter->write(noisy);
        // Input and output are measured against the same clean frame and mask, so the two printed
        // rows can be compared directly.
        noisyScores.add(noisy.luma(), clean.luma(), mask, info.width, info.height);
        outScores.add(out.luma(), clean.luma(), mask, info.width, info.height);
        // Pictures and maps are taken now because the next pass reuses both frames and moves the
        // denoiser on. If the maps are unavailable without a stated reason, a general text takes
        // its place.
        if (t == snapshotFrame) {
            snapIn = noisy;
            snapOut = out;
            if (!denoiser.maps(maps, mapsMissing) && mapsMissing.empty())
                mapsMissing = "no maps";
        }
        progress.update(t + 1);
    }
    progress.clear();
    // Flushed before the total time is taken, so the figure includes finishing the files.
    if (outWriter)
        outWriter->flush();
    if (noisyWriter)
        noisyWriter->flush();
    const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

    std::FILE* out_ = console.out;
    std::fprintf(out_, "zel5-tnr demo: %s\n", get_tnr_version());
    std::fprintf(out_, "scene: %s\n", scene.describe().c_str());
    std::fprintf(out_, "parameters: %s; %s%s\n\n", denoiser.recordsLabel().c_str(), denoiser.describe().c_str(),
                 denoiser.stagesLabel().c_str());
    std::fprintf(out_, "  %-28s %8s %8s %10s %8s %8s\n", "luma against the clean frames", "PSNR dB", "SSIM",
                 "object dB", "trail dB", "rest dB");
    printRow(out_, "noisy input", noisyScores);
    printRow(out_, "denoised", outScores);
    // Shows the requested or inherited thread count, or the number of available cores when the
    // variable is not set.
    const char* threadsEnv = std::getenv("ZEL5_DEVICE_THREADS");
    const std::string threadText = threadsEnv ? threadsEnv : std::to_string(availableCores());
    std::fprintf(out_, "\nspeed: %d frames of %dx%d in %.2f s inside the library = %.1f frames/s (%s device threads)\n",
                 done, info.width, info.height, denoiser.librarySeconds(), done / denoiser.librarySeconds(),
                 threadText.c_str());
    std::fprintf(out_, "whole demo %.1f s (of which %.1f s generating the scene)\n", total, generateSeconds);
    // Empty when a stop came before the snapshot frame. The test also protects the score lookups
    // in the caption: that frame's scores were added just before its picture was kept, so the
    // index exists whenever snapIn is filled.
    if (!snapIn.empty()) {
        char caption[200];
        std::snprintf(caption, sizeof caption, "ZEL5-TNR DEMO  FRAME %d  PSNR %.2f DB NOISY, %.2f DB DENOISED",
                      snapshotFrame, noisyScores.psnr()[size_t(snapshotFrame)],
                      outScores.psnr()[size_t(snapshotFrame)]);
        Snapshot::compose(snapIn, snapOut, maps, mapsMissing, snapshotFrame, caption).savePng(snapshotPath);
        std::fprintf(out_, "snapshot of frame %d: %s\n", snapshotFrame, snapshotPath.c_str());
    }
    std::fflush(out_);
    // Checked after the report, so an interrupted run still prints results for the frames it
    // finished, then returns the status that belongs to the signal.
    if (stopRequested()) {
        std::fprintf(stderr, "zel5-tnr demo: stopped by %s after %d of %d frames; every frame written is whole\n",
                     stopSignalName(), done, frames);
        return stopExitStatus();
    }
    return EXIT_OK;
}

} // namespace zel5::cli
