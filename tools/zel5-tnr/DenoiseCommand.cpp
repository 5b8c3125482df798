// The main command: read frames, denoise them through the library, write them,
// optionally score them against a clean sequence and snapshot one frame.
#include "BackgroundIo.h"
#include "CliError.h"
#include "CommandOptions.h"
#include "Commands.h"
#include "Denoiser.h"
#include "integration/Calibration.h"
#include "ProgressLine.h"
#include "SeriesScores.h"
#include "OutputGuard.h"
#include "Snapshot.h"
#include "StopSignal.h"
#include "VideoFiles.h"
#include "Y4mReader.h"

#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <fstream>
#include <optional>

namespace zel5::cli {

namespace {

// Walks the denoised frames and uses the same index for the input scores, so both series must have
// been filled in step, as runDenoise() does.
void printReport(std::FILE* out, const SeriesScores& in, const SeriesScores& denoised) {
    std::fprintf(out, "%5s  %9s %8s  %9s %8s\n", "frame", "in PSNR", "in SSIM", "out PSNR", "out SSIM");
    for (int i = 0; i < denoised.frames(); ++i)
        std::fprintf(out, "%5d  %9.3f %8.5f  %9.3f %8.5f\n", i, in.psnr()[size_t(i)], in.ssim()[size_t(i)],
                     denoised.psnr()[size_t(i)], denoised.ssim()[size_t(i)]);
    std::fprintf(out, "%5s  %9.3f %8.5f  %9.3f %8.5f\n", "mean", in.meanPsnr(), in.meanSsim(), denoised.meanPsnr(),
                 denoised.meanSsim());
    std::fflush(out);
}

} // namespace

// Opens every reader and writer first, then handles one frame per pass. Failures inside the loop
// are held back until the outputs are flushed and the reports written, and only then decide how
// the command ends.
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
    // Must precede the creation of the denoiser; 0 leaves an inherited setting alone.
    if (o.threads > 0)
        setenv("ZEL5_DEVICE_THREADS", std::to_string(o.threads).c_str(), 1);
    std::string paramsLabel;
    const Records params = loadParams(o.paramsPath, o.recommended, paramsLabel);
    const int maxFrames = o.maxFrames;

    InputSpec spec = o.spec;
    std::unique_ptr<FrameReader> reader = openReader(o.input, spec);
    // Asked now because the reader is later wrapped in a PrefetchReader, after which this cast
    // would no longer find the Y4mReader.
    const bool inputIsY4m = dynamic_cast<const Y4mReader*>(reader.get()) != nullptr;
    const StreamInfo info = reader->info();

    std::unique_ptr<FrameReader> referenceReader;
    if (!o.reference.empty()) {
        // The reference starts from the input's options but drops the format, since the two files
        // may differ in it. It takes the input's size because raw video carries none, and sizeFrom
        // names where that size came from. Luma is enough, as the scores use nothing else.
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
        // An explicit format wins. Standard output has no name to go by, so it follows the input:
        // Y4M for Y4M, otherwise the given raw format, then the one the input's name suggests,
        // then NV12. A named file goes by its own extension, and an unknown one is refused.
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
        // Everything but the size, such as the frame rate, is carried over from the input.
        StreamInfo scaledInfo = info;
        scaledInfo.width = o.scaledWidth;
        scaledInfo.height = o.scaledHeight;
        scaledWriter =
            std::make_unique<BackgroundWriter>(openWriter(o.scaledPath, *format, scaledInfo, console.stdoutFd));
    }
    // When the video itself goes to standard output, the score table moves to standard error so
    // that it does not end up inside the stream.
    std::FILE* report = o.output == "-" ? stderr : console.out;
    // Reading runs ahead beside the library's work, once every file has opened
    // (a reader thread is not left waiting on a pipe when an output cannot be made).
    reader = std::make_unique<PrefetchReader>(std::move(reader), maxFrames);
    // The same limit as for the input, so the reference is not read ahead past the last frame that
    // can be scored.
    if (referenceReader)
        referenceReader = std::make_unique<PrefetchReader>(std::move(referenceReader), maxFrames);

    const std::unique_ptr<Denoiser> made = Denoiser::create(o, params, paramsLabel);
    Denoiser& denoiser = *made;
    // The length for the progress line: 300 known frames with a limit of 100 give 100, an unknown
    // length with that limit also gives 100, and without a limit it stays unknown.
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
    // Holds a failure from the loop, so that frames already finished are still flushed and
    // reported before it is raised again.
    std::exception_ptr failure;
    try {
        // The limit is tested before reading, so no frame beyond it is taken from the reader; a
        // limit of 0 means none.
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
            // The scaled picture is requested only when a file for it is open; otherwise the null
            // pointer says that none is wanted.
            denoiser.process(in, out, scaledWriter ? &scaledFrame : nullptr);
            if (writer)
                writer->write(out);
            if (scaledWriter)
                scaledWriter->write(scaledFrame);
            // Once the reference has run out it is not read again, while denoising carries on to
            // the end of the input. Both series get a score in the same pass and so stay equally
            // long.
            if (referenceReader && !referenceEnded) {
                if (referenceReader->read(clean)) {
                    inScores.add(in.luma(), clean.luma(), {}, in.width(), in.height());
                    outScores.add(out.luma(), clean.luma(), {}, in.width(), in.height());
                } else if (!stopRequested()) {
                    // A read that ends because of a stop does not count as the end of the
                    // reference, which would otherwise print a misleading note.
                    referenceEnded = true;
                }
            }
            // Compared before the counter goes up, so snapshot frames are numbered from 0.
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
        // Only CliError is held back; other exceptions leave the command at once, without the
        // steps below.
        failure = std::current_exception();
    }
    progress.clear();
    // Whatever happened, every frame written so far reaches the output.
    if (writer)
        writer->flush();
    if (scaledWriter)
        scaledWriter->flush();
    // With no scored frame there is nothing to average, so the table and the metrics file are both
    // left out.
    if (referenceReader && outScores.frames() > 0) {
        printReport(report, inScores, outScores);
        if (referenceEnded)
            std::fprintf(stderr, "zel5-tnr: note: %s ended after %d frames; later frames are not scored\n",
                         o.reference.c_str(), outScores.frames());
        if (!o.metricsPath.empty()) {
            nlohmann::ordered_json doc;
            doc["input"] = inScores.toJson();
            doc["output"] = outScores.toJson();
            // A failed open puts the stream into a failed state and the write then does nothing,
            // so the one test after it reports that case too.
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
                     (denoiser.describe() + denoiser.stagesLabel()).c_str(), denoiser.recordsLabel().c_str());
        // The noise line appears only when the denoiser has a usable estimate. The records are
        // printed only if both parts exist, since either pointer may be null.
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
    // Comes before the stop check, so a real failure takes precedence over a stop signal.
    if (failure)
        std::rethrow_exception(failure);
    if (stopRequested()) {
        std::fprintf(stderr, "zel5-tnr: stopped by %s after %d frames; every frame written is whole\n",
                     stopSignalName(), frames);
        return stopExitStatus();
    }
    // Tested last because a failure or a stop can also leave the snapshot empty, and those have
    // their own endings above. What remains is an input that was too short: asking for frame 50 of
    // 30 frames, numbered 0 to 29, ends here.
    if (o.snapshotFrame && snapIn.empty())
        throw CliError(EXIT_BAD_INPUT, "--snapshot frame " + std::to_string(*o.snapshotFrame) +
                                           " was not reached: the input has " + std::to_string(frames) + " frames");
    return EXIT_OK;
}

} // namespace zel5::cli
