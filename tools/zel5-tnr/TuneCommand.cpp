// Fits the parameter records to a noisy sequence with a clean original.
#include "CliError.h"
#include "CommandOptions.h"
#include "Commands.h"
#include "OutputGuard.h"
#include "Tuner.h"
#include "VideoFiles.h"

#include <unistd.h>

#include <cstdlib>

namespace zel5::cli {

// Declared here by hand, so its parameter types must stay equal to the definition's or linking
// fails.
Records loadParams(const std::string& path, bool recommended, std::string& label);

// Loads both sequences into memory, measures two baselines, lets the Tuner search from the start
// records and saves the best ones found. Progress goes to stderr, which leaves console.out with
// the result alone.
int runTune(const std::vector<std::string>& args, const Console& console) {
    const std::optional<TuneOptions> parsed = parseTuneOptions(args, console.out);
    if (!parsed)
        return EXIT_OK;
    const TuneOptions& o = *parsed;
    const std::string &noisyPath = o.noisyPath, &reference = o.reference, &outPath = o.outPath;
    const bool surfaces = o.surfaces, quiet = o.quiet;
    const int maxFrames = o.maxFrames, budget = o.budget;
    refuseOverwrites({{"NOISY", noisyPath}, {"--reference", reference}, {"--start", o.startPath}},
                     {{"--output", outPath}}, STDIN_FILENO, console.stdoutFd);
    // Set before the tuner is built; the final 1 replaces a value already in the environment, and
    // a count of 0 leaves it alone.
    if (o.threads > 0)
        setenv("ZEL5_DEVICE_THREADS", std::to_string(o.threads).c_str(), 1);
    std::string label;
    const Records start = loadParams(o.startPath, o.recommended, label);

    std::unique_ptr<FrameReader> noisyReader = openReader(noisyPath, {});
    // The reference must follow the noisy stream's size, so the noisy reader is opened first.
    InputSpec same;
    same.width = noisyReader->info().width;
    same.height = noisyReader->info().height;
    same.sizeFrom = "NOISY " + noisyPath;
    same.lumaOnly = true; // only the clean luma is scored
    std::unique_ptr<FrameReader> cleanReader = openReader(reference, same);
    std::vector<Frame> noisy, clean;
    Frame n, c;
    // The limit is tested before reading, and a pair is stored only when both reads succeed. Both
    // vectors thus keep equal length, and a noisy frame without a clean partner is dropped.
    while ((maxFrames <= 0 || int(noisy.size()) < maxFrames) && noisyReader->read(n) && cleanReader->read(c)) {
        noisy.push_back(n);
        clean.push_back(c);
    }
    if (noisy.size() < 2)
        throw CliError(EXIT_BAD_INPUT, "tuning needs at least two frames in both sequences");
    // Taken before the move below, after which noisy can no longer be counted.
    const int frames = int(noisy.size());
    Tuner tuner(std::move(noisy), std::move(clean),
                {surfaces ? CallPath::SurfaceEntryPoint : CallPath::HostEntryPoint, false, 0});
    const double noisyPsnr = tuner.noisyPsnr();
    // Empty records score the stage defaults, the baseline reported next to the noisy input's own
    // PSNR.
    const double defaultsPsnr = tuner.evaluate({});
    if (!quiet)
        std::fprintf(stderr, "tune: %d frames; noisy %.3f dB, null records (stage defaults) %.3f dB\n", frames,
                     noisyPsnr, defaultsPsnr);
    Records best = tuner.search(start, budget, [&](const Tuner::Step& s) {
        if (!quiet)
            std::fprintf(stderr, "tune: run %3d  %-40s %.3f dB  (best %.3f dB)\n", s.evaluation, s.change.c_str(),
                         s.psnr, s.best);
    });
    // Cut at 511 characters if the paths are long. The same text is stored in the file and
    // printed.
    char description[512];
    std::snprintf(description, sizeof description,
                  "zel5-tnr tune on %d frames of %s against %s: mean luma PSNR %.3f dB (noisy %.3f dB, null "
                  "records %.3f dB), %d runs",
                  frames, noisyPath.c_str(), reference.c_str(), tuner.bestPsnr(), noisyPsnr, defaultsPsnr,
                  tuner.evaluations());
    best.description = description;
    // Saved before the message, so a save that throws never reports a written file.
    integration::ParamFile::save(outPath, best);
    std::fprintf(console.out, "%s\nwritten to %s\n", description, outPath.c_str());
    std::fflush(console.out);
    return EXIT_OK;
}

} // namespace zel5::cli
