// The main command: read frames, denoise them through the library, write them,
// optionally score them against a clean sequence and snapshot one frame.
#include "BackgroundIo.h"
#include "CliParse.h"
#include "Commands.h"
#include "Denoiser.h"
#include "integration/ParamFile.h"
#include "ProgressLine.h"
#include "SeriesScores.h"
#include "Snapshot.h"
#include "VideoFiles.h"
#include "Y4mReader.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <optional>

namespace zel5::cli {

namespace {

VideoFormat requireFormat(const std::string& name, const char* option) {
    if (auto f = parseFormatName(name))
        return *f;
    throw CliError(EXIT_USAGE, std::string(option) + " '" + name + "' is not y4m, nv12 or i420");
}

void parseRate(const std::string& text, int& num, int& den) {
    const size_t colon = text.find(':');
    const std::string a = text.substr(0, colon), b = colon == std::string::npos ? "1" : text.substr(colon + 1);
    auto [p1, e1] = std::from_chars(a.data(), a.data() + a.size(), num);
    auto [p2, e2] = std::from_chars(b.data(), b.data() + b.size(), den);
    if (e1 != std::errc() || e2 != std::errc() || p1 != a.data() + a.size() || p2 != b.data() + b.size() || num <= 0 ||
        den <= 0)
        throw CliError(EXIT_USAGE, "--fps '" + text + "' is not N or N:D");
}

void printReport(std::FILE* out, const SeriesScores& in, const SeriesScores& denoised) {
    std::fprintf(out, "%5s  %9s %8s  %9s %8s\n", "frame", "in PSNR", "in SSIM", "out PSNR", "out SSIM");
    for (int i = 0; i < denoised.frames(); ++i)
        std::fprintf(out, "%5d  %9.3f %8.5f  %9.3f %8.5f\n", i, in.psnr()[size_t(i)], in.ssim()[size_t(i)],
                     denoised.psnr()[size_t(i)], denoised.ssim()[size_t(i)]);
    std::fprintf(out, "%5s  %9.3f %8.5f  %9.3f %8.5f\n", "mean", in.meanPsnr(), in.meanSsim(), denoised.meanPsnr(),
                 denoised.meanSsim());
    std::fflush(out);
}

/// The spatial stage's options: --spatial on runs a pipeline of zel5-tnr's own
/// with the stage, following the noise model given (sigma^2 = BASE + GAIN (Y -
/// 16) in luma, CHROMA x sigma in chroma, taken at the curve's 16 points).
struct SpatialOptions {
    std::string on = "off";
    double strength = 1.0;
    std::string noiseModel = "25,0.3,0.6"; ///< the noise the recommended parameters were fitted to

    bool enabled() const { return on == "on"; }
    PipelineOptions stages() const {
        double base = 0, gain = 0, chroma = 0.6;
        const int n = std::sscanf(noiseModel.c_str(), "%lf,%lf,%lf", &base, &gain, &chroma);
        if (n < 2 || base < 0 || chroma < 0)
            throw CliError(EXIT_USAGE, "--noise-model '" + noiseModel + "' is not BASE,GAIN[,CHROMA]");
        PipelineOptions stages;
        stages.spatial = true;
        stages.spatialStrength = static_cast<int>(std::lround(16 * strength));
        for (int c = 0; c < NoiseCurve::POINTS; ++c) {
            const double sigma = std::sqrt(std::max(base + gain * std::max(16.0 * c + 8 - 16, 0.0), 0.0));
            stages.spatialNoise.luma[size_t(c)] = static_cast<uint16_t>(std::min(std::lround(8 * sigma), 4095L));
            stages.spatialNoise.chroma[size_t(c)] =
                static_cast<uint16_t>(std::min(std::lround(8 * chroma * sigma), 4095L));
        }
        stages.spatialNoise.valid = true;
        return stages;
    }
    std::string describe() const {
        if (!enabled())
            return "";
        char text[64];
        std::snprintf(text, sizeof text, "%.2f", strength);
        return ", spatial stage (strength " + std::string(text) + ", noise " + noiseModel + ")";
    }
};

} // namespace

/// \brief Loads the records: a file, the shipped file, or none (null records).
Records loadParams(const std::string& path, bool recommended, std::string& label) {
    if (!path.empty() && recommended)
        throw CliError(EXIT_USAGE, "--params and --recommended exclude each other");
    if (recommended) {
        label = "recommended (built in)";
        return integration::ParamFile::parse(shippedParamsJson(), "built-in recommended parameters");
    }
    if (!path.empty()) {
        label = path;
        return integration::ParamFile::load(path);
    }
    label = "none (null records, stage defaults)";
    return {};
}

int runDenoise(const std::vector<std::string>& args, const Console& console) {
    CLI::App app{"Denoises a video with libzel5_cm.\n"
                 "Other commands: zel5-tnr demo | tune | generate | score (each has --help).\n"
                 "Exit status: 0 done, 1 bad or truncated input, 2 bad usage or parameter file, 3 I/O failure.",
                 "zel5-tnr"};
    std::string input, output, size, inFormat, outFormat, fps = "30", paramsPath, reference, metricsPath;
    bool recommended = false, surfaces = false, legacy = false, quiet = false;
    int slot = 0, threads = 0, maxFrames = 0;
    std::pair<std::string, std::string> snapshot;
    app.add_option("INPUT", input, "Y4M (8-bit 4:2:0) or raw NV12/I420 file, - for standard input")->required();
    app.add_option("OUTPUT", output, "output file (.y4m, .nv12, .yuv = I420), - for standard output");
    app.add_option("--size", size, "frame size WIDTHxHEIGHT of raw input (checked against a Y4M header)");
    app.add_option("--input-format", inFormat, "y4m, nv12 or i420 (default: Y4M by its header, raw by extension)");
    app.add_option("--output-format", outFormat, "y4m, nv12 or i420 (default: by extension; like the input for -)");
    app.add_option("--fps", fps, "frame rate N or N:D written for raw input to a Y4M output (default 30)");
    app.add_option("--params", paramsPath, "parameter file (JSON: sections ims, bc, blend of record fields)");
    app.add_flag("--recommended", recommended, "use the parameter file that ships with zel5-tnr");
    app.add_flag("--surfaces", surfaces, "call the library with surfaces (run_zel5us_frame) instead of host memory");
    app.add_option("--slot", slot, "slot of the surface style, 0 or 1 (default 0)");
    app.add_flag("--legacy", legacy, "use the legacy pipeline (host memory only)");
    app.add_option("--threads", threads, "worker threads of the CPU device (default: all cores)");
    app.add_option("--frames", maxFrames, "stop after this many frames");
    app.add_option("--reference", reference, "clean sequence: per-frame and mean luma PSNR and SSIM");
    app.add_option("--metrics", metricsPath, "write the --reference scores as JSON to this file");
    CLI::Option* snapshotOption =
        app.add_option("--snapshot", snapshot, "N FILE.png: picture of frame N with the filter's maps");
    app.add_flag("-q,--quiet", quiet, "no progress line and no summary");
    SpatialOptions spatial;
    app.add_option("--spatial", spatial.on,
                   "on: also denoise spatially what the temporal filter leaves (a pipeline of zel5-tnr's own; "
                   "default off)")
        ->check(CLI::IsMember({"on", "off"}));
    app.add_option("--spatial-strength", spatial.strength, "strength of the spatial stage, 0 .. 4 (default 1)")
        ->check(CLI::Range(0.0, 4.0));
    app.add_option("--noise-model", spatial.noiseModel,
                   "BASE,GAIN[,CHROMA]: the noise the spatial stage follows, sigma^2 = BASE + GAIN (Y - 16) in "
                   "luma, CHROMA x sigma in chroma (default 25,0.3,0.6)");
    if (!parseArgs(app, args, console.out))
        return EXIT_OK;

    if (threads > 0)
        setenv("ZEL5_DEVICE_THREADS", std::to_string(threads).c_str(), 1);
    std::string paramsLabel;
    const Records params = loadParams(paramsPath, recommended, paramsLabel);
    std::optional<int> snapshotFrame;
    if (snapshotOption->count() > 0) {
        const std::string& number = snapshot.first;
        int n = -1;
        auto [p, ec] = std::from_chars(number.data(), number.data() + number.size(), n);
        if (ec != std::errc() || p != number.data() + number.size() || n < 0)
            throw CliError(EXIT_USAGE, "--snapshot N FILE.png: '" + number + "' is not a frame number");
        snapshotFrame = n;
    }
    if (!metricsPath.empty() && reference.empty())
        throw CliError(EXIT_USAGE, "--metrics needs --reference");

    InputSpec spec;
    if (!size.empty())
        parseSize(size, spec.width, spec.height);
    if (!inFormat.empty())
        spec.format = requireFormat(inFormat, "--input-format");
    parseRate(fps, spec.rateNum, spec.rateDen);
    std::unique_ptr<FrameReader> reader = openReader(input, spec);
    const bool inputIsY4m = dynamic_cast<const Y4mReader*>(reader.get()) != nullptr;
    const StreamInfo info = reader->info();

    std::unique_ptr<FrameReader> referenceReader;
    if (!reference.empty()) {
        InputSpec refSpec = spec;
        refSpec.format.reset();
        refSpec.width = info.width;
        refSpec.height = info.height;
        referenceReader = openReader(reference, refSpec);
    }

    std::unique_ptr<FrameWriter> writer;
    if (!output.empty()) {
        std::optional<VideoFormat> format;
        if (!outFormat.empty())
            format = requireFormat(outFormat, "--output-format");
        else if (output == "-")
            format = inputIsY4m ? VideoFormat::Y4m
                                : spec.format.value_or(formatFromExtension(input).value_or(VideoFormat::Nv12));
        else
            format = formatFromExtension(output);
        if (!format)
            throw CliError(EXIT_USAGE, "cannot tell the format of " + output +
                                           " from its name: use .y4m, .nv12, .yuv or --output-format");
        writer = std::make_unique<BackgroundWriter>(openWriter(output, *format, info, console.stdoutFd));
    }
    std::FILE* report = output == "-" ? stderr : console.out;
    // Reading runs ahead beside the library's work, once every file has opened
    // (a reader thread is not left waiting on a pipe when an output cannot be made).
    reader = std::make_unique<PrefetchReader>(std::move(reader), maxFrames);
    if (referenceReader)
        referenceReader = std::make_unique<PrefetchReader>(std::move(referenceReader), maxFrames);

    if (spatial.enabled() && (surfaces || legacy))
        throw CliError(EXIT_USAGE,
                       "--spatial on runs a default pipeline of zel5-tnr's own: drop --surfaces and --legacy");
    const CallPath path = spatial.enabled() ? CallPath::OwnPipeline
                          : surfaces        ? CallPath::SurfaceEntryPoint
                                            : CallPath::HostEntryPoint;
    Denoiser denoiser({path, legacy, slot}, params);
    if (spatial.enabled())
        denoiser.setStages(spatial.stages());
    std::optional<int> total = info.frameCount;
    if (maxFrames > 0)
        total = total ? std::min(*total, maxFrames) : maxFrames;
    ProgressLine progress(quiet, total);
    SeriesScores inScores("input"), outScores("output");
    Frame in, out, clean;
    Frame snapIn, snapOut;
    integration::FilterMaps snapMaps;
    std::string snapMapsMissing;
    bool referenceEnded = false;
    int frames = 0;
    std::exception_ptr failure;
    try {
        while ((maxFrames <= 0 || frames < maxFrames) && reader->read(in)) {
            denoiser.process(in, out);
            if (writer)
                writer->write(out);
            if (referenceReader && !referenceEnded) {
                if (referenceReader->read(clean)) {
                    inScores.add(in.luma(), clean.luma(), {}, in.width(), in.height());
                    outScores.add(out.luma(), clean.luma(), {}, in.width(), in.height());
                } else {
                    referenceEnded = true;
                }
            }
            if (snapshotFrame && *snapshotFrame == frames) {
                snapIn = in;
                snapOut = out;
                if (!denoiser.maps(snapMaps, snapMapsMissing) && snapMapsMissing.empty())
                    snapMapsMissing = "no maps";
            }
            ++frames;
            progress.update(frames);
        }
    } catch (const CliError&) {
        failure = std::current_exception();
    }
    progress.clear();
    // Whatever happened, every frame written so far reaches the output.
    if (writer)
        writer->flush();
    if (referenceReader && outScores.frames() > 0) {
        printReport(report, inScores, outScores);
        if (referenceEnded)
            std::fprintf(stderr, "zel5-tnr: note: %s ended after %d frames; later frames are not scored\n",
                         reference.c_str(), outScores.frames());
        if (!metricsPath.empty()) {
            nlohmann::ordered_json doc;
            doc["input"] = inScores.toJson();
            doc["output"] = outScores.toJson();
            std::ofstream file(metricsPath);
            file << doc.dump(1) << "\n";
            if (!file)
                throw CliError(EXIT_IO, "cannot write " + metricsPath);
        }
    }
    if (snapshotFrame && !snapIn.empty()) {
        const std::string caption =
            "ZEL5-TNR  " + std::to_string(info.width) + "X" + std::to_string(info.height) + "  " + denoiser.describe();
        Snapshot::compose(snapIn, snapOut, snapMaps, snapMapsMissing, *snapshotFrame, caption).savePng(snapshot.second);
    }
    const double seconds = progress.elapsed();
    if (!quiet) {
        std::fprintf(stderr,
                     "zel5-tnr: %d frames of %dx%d in %.2f s (%.1f fps; %.1f fps in the library), %s, parameters: %s\n",
                     frames, info.width, info.height, seconds, seconds > 0 ? frames / seconds : 0.0,
                     denoiser.librarySeconds() > 0 ? frames / denoiser.librarySeconds() : 0.0,
                     (denoiser.describe() + spatial.describe()).c_str(), paramsLabel.c_str());
    }
    if (failure)
        std::rethrow_exception(failure);
    if (snapshotFrame && snapIn.empty())
        throw CliError(EXIT_BAD_INPUT, "--snapshot frame " + std::to_string(*snapshotFrame) +
                                           " was not reached: the input has " + std::to_string(frames) + " frames");
    return EXIT_OK;
}

} // namespace zel5::cli
