// The main command: read frames, denoise them through the library, write them,
// optionally score them against a clean sequence and snapshot one frame.
#include "BackgroundIo.h"
#include "CliError.h"
#include "CommandOptions.h"
#include "Commands.h"
#include "Denoiser.h"
#include "integration/Calibration.h"
#include "integration/ParamFile.h"
#include "ProgressLine.h"
#include "SeriesScores.h"
#include "OutputGuard.h"
#include "Snapshot.h"
#include "StopSignal.h"
#include "VideoFiles.h"
#include "Y4mReader.h"

#include <charconv>
#include <cmath>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <fstream>
#include <optional>

namespace zel5::cli {

namespace {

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
/// 16) in luma, CHROMA x sigma in chroma, taken at the curve's 16 points) or,
/// without one, the noise the pipeline estimates (--preset auto).
struct SpatialOptions {
    bool on = false;
    double strength = 1.0;
    std::string noiseModel; ///< empty: the estimate's

    PipelineOptions stages() const {
        PipelineOptions stages;
        if (!on)
            return stages;
        stages.spatial = true;
        stages.spatialStrength = static_cast<int>(std::lround(16 * strength));
        if (noiseModel.empty())
            return stages;
        double base = 0, gain = 0, chroma = 0.6;
        const int n = std::sscanf(noiseModel.c_str(), "%lf,%lf,%lf", &base, &gain, &chroma);
        if (n < 2 || base < 0 || chroma < 0)
            throw CliError(EXIT_USAGE, "--noise-model '" + noiseModel + "' is not BASE,GAIN[,CHROMA]");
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
        if (!on)
            return "";
        char text[64];
        std::snprintf(text, sizeof text, "%.2f", strength);
        return ", spatial stage (strength " + std::string(text) + ", noise " +
               (noiseModel.empty() ? std::string("estimated") : noiseModel) + ")";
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
    const std::optional<DenoiseOptions> parsed = parseDenoiseOptions(args, console.out);
    if (!parsed)
        return EXIT_OK;
    const DenoiseOptions& o = *parsed;
    // Before anything is opened: no output may be written over an input.
    refuseOverwrites({{"INPUT", o.input}, {"--reference", o.reference}, {"--params", o.paramsPath}},
                     {{"OUTPUT", o.output},
                      {"--metrics", o.metricsPath},
                      {"--snapshot", o.snapshotPath},
                      {"--scaled", o.scaledPath}},
                     STDIN_FILENO, console.stdoutFd);
    if (o.threads > 0)
        setenv("ZEL5_DEVICE_THREADS", std::to_string(o.threads).c_str(), 1);
    std::string paramsLabel;
    const Records params = loadParams(o.paramsPath, o.recommended, paramsLabel);
    if (o.autoRecords)
        paramsLabel = "auto (fitted to the measured noise)";
    const int maxFrames = o.maxFrames;

    InputSpec spec = o.spec;
    std::unique_ptr<FrameReader> reader = openReader(o.input, spec);
    const bool inputIsY4m = dynamic_cast<const Y4mReader*>(reader.get()) != nullptr;
    const StreamInfo info = reader->info();

    std::unique_ptr<FrameReader> referenceReader;
    if (!o.reference.empty()) {
        InputSpec refSpec = spec;
        refSpec.format.reset();
        refSpec.width = info.width;
        refSpec.height = info.height;
        refSpec.sizeFrom = "the input " + (o.input == "-" ? std::string("(standard input)") : o.input);
        refSpec.lumaOnly = true;
        referenceReader = openReader(o.reference, refSpec);
    }

    std::unique_ptr<FrameWriter> writer;
    if (!o.output.empty()) {
        std::optional<VideoFormat> format = o.outputFormat;
        if (!format && o.output == "-")
            format = inputIsY4m ? VideoFormat::Y4m
                                : spec.format.value_or(formatFromExtension(o.input).value_or(VideoFormat::Nv12));
        else if (!format)
            format = formatFromExtension(o.output);
        if (!format)
            throw CliError(EXIT_USAGE, "cannot tell the format of " + o.output +
                                           " from its name: use .y4m, .nv12, .yuv or --output-format");
        writer = std::make_unique<BackgroundWriter>(openWriter(o.output, *format, info, console.stdoutFd));
    }
    std::unique_ptr<FrameWriter> scaledWriter;
    if (o.scaledWidth > 0) {
        const std::optional<VideoFormat> format = formatFromExtension(o.scaledPath);
        if (!format)
            throw CliError(EXIT_USAGE,
                           "cannot tell the format of " + o.scaledPath + " from its name: use .y4m, .nv12 or .yuv");
        StreamInfo scaledInfo = info;
        scaledInfo.width = o.scaledWidth;
        scaledInfo.height = o.scaledHeight;
        scaledWriter =
            std::make_unique<BackgroundWriter>(openWriter(o.scaledPath, *format, scaledInfo, console.stdoutFd));
    }
    std::FILE* report = o.output == "-" ? stderr : console.out;
    // Reading runs ahead beside the library's work, once every file has opened
    // (a reader thread is not left waiting on a pipe when an output cannot be made).
    reader = std::make_unique<PrefetchReader>(std::move(reader), maxFrames);
    if (referenceReader)
        referenceReader = std::make_unique<PrefetchReader>(std::move(referenceReader), maxFrames);

    const SpatialOptions spatial{o.spatial, o.spatialStrength, o.noiseModel};
    PipelineOptions stages = spatial.stages();
    stages.motion = o.motion;
    // The scaled output, the auto records and the stages beyond the temporal
    // filter come from a pipeline of the program's own; otherwise frames go
    // through the exported entry points, as a camera service calls them.
    const CallPath path = scaledWriter || o.autoRecords || stages.anyStage() ? CallPath::OwnPipeline
                          : o.surfaces                                         ? CallPath::SurfaceEntryPoint
                                                                               : CallPath::HostEntryPoint;
    Denoiser denoiser({path, o.legacy, o.slot}, params);
    if (stages.anyStage()) {
        std::string why;
        if (!denoiser.setStages(stages, why))
            throw CliError(EXIT_USAGE, "the stages beyond the temporal filter: " + why);
    }
    if (o.autoRecords) {
        std::string why;
        if (!denoiser.shared().setAutoRecords(true, {}, why))
            throw CliError(EXIT_USAGE, "--preset auto: " + why);
    }
    std::optional<int> total = info.frameCount;
    if (maxFrames > 0)
        total = total ? std::min(*total, maxFrames) : maxFrames;
    // From here on a stop signal ends the loop after the frame in flight.
    catchStopSignals();
    ProgressLine progress(o.quiet, total);
    SeriesScores inScores("input"), outScores("output");
    Frame in, out, clean;
    Frame scaledFrame = scaledWriter ? Frame(o.scaledWidth, o.scaledHeight) : Frame();
    Frame snapIn, snapOut;
    integration::FilterMaps snapMaps;
    std::string snapMapsMissing;
    bool referenceEnded = false;
    int frames = 0;
    std::exception_ptr failure;
    try {
        while ((maxFrames <= 0 || frames < maxFrames) && !stopRequested()) {
            bool got = false;
            try {
                got = reader->read(in);
            } catch (const CliError&) {
                // A frame cut short by the stop is dropped, not reported.
                if (!stopRequested())
                    throw;
            }
            if (!got)
                break;
            denoiser.process(in, out, scaledWriter ? &scaledFrame : nullptr);
            if (writer)
                writer->write(out);
            if (scaledWriter)
                scaledWriter->write(scaledFrame);
            if (referenceReader && !referenceEnded) {
                if (referenceReader->read(clean)) {
                    inScores.add(in.luma(), clean.luma(), {}, in.width(), in.height());
                    outScores.add(out.luma(), clean.luma(), {}, in.width(), in.height());
                } else if (!stopRequested()) {
                    referenceEnded = true;
                }
            }
            if (o.snapshotFrame && *o.snapshotFrame == frames) {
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
    if (scaledWriter)
        scaledWriter->flush();
    if (referenceReader && outScores.frames() > 0) {
        printReport(report, inScores, outScores);
        if (referenceEnded)
            std::fprintf(stderr, "zel5-tnr: note: %s ended after %d frames; later frames are not scored\n",
                         o.reference.c_str(), outScores.frames());
        if (!o.metricsPath.empty()) {
            nlohmann::ordered_json doc;
            doc["input"] = inScores.toJson();
            doc["output"] = outScores.toJson();
            std::ofstream file(o.metricsPath);
            file << doc.dump(1) << "\n";
            if (!file)
                throw CliError(EXIT_IO, "cannot write " + o.metricsPath);
        }
    }
    if (o.snapshotFrame && !snapIn.empty()) {
        const std::string caption =
            "ZEL5-TNR  " + std::to_string(info.width) + "X" + std::to_string(info.height) + "  " + denoiser.describe();
        Snapshot::compose(snapIn, snapOut, snapMaps, snapMapsMissing, *o.snapshotFrame, caption)
            .savePng(o.snapshotPath);
    }
    const double seconds = progress.elapsed();
    if (!o.quiet) {
        std::fprintf(stderr,
                     "zel5-tnr: %d frames of %dx%d in %.2f s (%.1f fps; %.1f fps in the library), %s, parameters: %s\n",
                     frames, info.width, info.height, seconds, seconds > 0 ? frames / seconds : 0.0,
                     denoiser.librarySeconds() > 0 ? frames / denoiser.librarySeconds() : 0.0,
                     (denoiser.describe() + spatial.describe()).c_str(), paramsLabel.c_str());
        if (const zel5::NoiseEstimate* noise = denoiser.shared().noiseEstimate(); noise && noise->valid()) {
            const Records& used = denoiser.shared().lastAutoRecords();
            std::fprintf(stderr, "zel5-tnr: estimated noise: %s%s", integration::describeNoise(noise->curve).c_str(),
                         noise->correlation > 1.5f ? " (spatially correlated)" : "");
            if (used.bc && used.blend)
                std::fprintf(stderr, "; records: tune_sensitivity %d, max_recursive_similarity %d",
                             used.bc->tune_sensitivity, used.blend->max_recursive_similarity);
            std::fprintf(stderr, "\n");
        }
    }
    if (failure)
        std::rethrow_exception(failure);
    if (stopRequested()) {
        std::fprintf(stderr, "zel5-tnr: stopped by %s after %d frames; every frame written is whole\n",
                     stopSignalName(), frames);
        return stopExitStatus();
    }
    if (o.snapshotFrame && snapIn.empty())
        throw CliError(EXIT_BAD_INPUT, "--snapshot frame " + std::to_string(*o.snapshotFrame) +
                                           " was not reached: the input has " + std::to_string(frames) + " frames");
    return EXIT_OK;
}

} // namespace zel5::cli
