// Fits the parameter records to a noisy sequence with a clean original.
#include "CliParse.h"
#include "Commands.h"
#include "Tuner.h"
#include "VideoFiles.h"

#include <cstdlib>

namespace zel5::cli {

Records loadParams(const std::string& path, bool recommended, std::string& label);

int runTune(const std::vector<std::string>& args, const Console& console) {
    CLI::App app{"Searches the record fields that matter for the best mean luma PSNR of NOISY denoised\n"
                 "against the clean sequence, and writes them as a parameter file.",
                 "zel5-tnr tune"};
    std::string noisyPath, reference, outPath, startPath;
    bool recommended = false, surfaces = false, quiet = false;
    int maxFrames = 0, budget = 120, threads = 0;
    app.add_option("NOISY", noisyPath, "noisy sequence (Y4M)")->required();
    app.add_option("--reference", reference, "clean sequence (Y4M)")->required();
    app.add_option("-o,--output", outPath, "parameter file to write")->required();
    app.add_option("--start", startPath, "parameter file to start from (default: the stage defaults)");
    app.add_flag("--from-recommended", recommended, "start from the shipped parameter file");
    app.add_option("--frames", maxFrames, "use only the first N frames");
    app.add_option("--budget", budget, "most sequence runs to try (default 120)");
    app.add_option("--threads", threads, "worker threads of the CPU device (default: all cores)");
    app.add_flag("--surfaces", surfaces, "call the library with surfaces instead of host memory");
    app.add_flag("-q,--quiet", quiet, "no progress lines");
    if (!parseArgs(app, args, console.out))
        return EXIT_OK;
    if (threads > 0)
        setenv("ZEL5_DEVICE_THREADS", std::to_string(threads).c_str(), 1);
    std::string label;
    const Records start = loadParams(startPath, recommended, label);

    std::unique_ptr<FrameReader> noisyReader = openReader(noisyPath, {});
    InputSpec same;
    same.width = noisyReader->info().width;
    same.height = noisyReader->info().height;
    std::unique_ptr<FrameReader> cleanReader = openReader(reference, same);
    std::vector<Frame> noisy, clean;
    Frame n, c;
    while ((maxFrames <= 0 || int(noisy.size()) < maxFrames) && noisyReader->read(n) && cleanReader->read(c)) {
        noisy.push_back(n);
        clean.push_back(c);
    }
    if (noisy.size() < 2)
        throw CliError(EXIT_BAD_INPUT, "tuning needs at least two frames in both sequences");
    const int frames = int(noisy.size());
    Tuner tuner(std::move(noisy), std::move(clean),
                {surfaces ? CallPath::SurfaceEntryPoint : CallPath::HostEntryPoint, false, 0});
    const double noisyPsnr = tuner.noisyPsnr();
    const double defaultsPsnr = tuner.evaluate({});
    if (!quiet)
        std::fprintf(stderr, "tune: %d frames; noisy %.3f dB, null records (stage defaults) %.3f dB\n", frames,
                     noisyPsnr, defaultsPsnr);
    Records best = tuner.search(start, budget, [&](const Tuner::Step& s) {
        if (!quiet)
            std::fprintf(stderr, "tune: run %3d  %-40s %.3f dB  (best %.3f dB)\n", s.evaluation, s.change.c_str(),
                         s.psnr, s.best);
    });
    char description[512];
    std::snprintf(description, sizeof description,
                  "zel5-tnr tune on %d frames of %s against %s: mean luma PSNR %.3f dB (noisy %.3f dB, null "
                  "records %.3f dB), %d runs",
                  frames, noisyPath.c_str(), reference.c_str(), tuner.bestPsnr(), noisyPsnr, defaultsPsnr,
                  tuner.evaluations());
    best.description = description;
    integration::ParamFile::save(outPath, best);
    std::fprintf(console.out, "%s\nwritten to %s\n", description, outPath.c_str());
    std::fflush(console.out);
    return EXIT_OK;
}

} // namespace zel5::cli
