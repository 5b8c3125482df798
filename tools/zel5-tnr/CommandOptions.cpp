/*
 * Turns the argument lists of the denoise, score and tune commands into checked option structs, or
 * raises CliError(EXIT_USAGE) with a message naming the option at fault. Each parser binds
 * variables to a CLI::App, runs parseArgs, returns nullopt when help was printed, and then applies
 * the rules that the CLI11 declarations do not cover. Several values stay text until after the
 * parse, so that an empty string can mean the option was left out. DenoiserFlags holds the raw
 * denoiser switches; check() resolves their conflicts into a DenoiserChoice, which
 * parseDenoiseOptions copies into its result before testing options that depend on it.
 */
#include "CommandOptions.h"

#include "CliParse.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace zel5::cli {

namespace {

VideoFormat requireFormat(const std::string& name, const char* option) {
    if (auto f = parseFormatName(name))
        return *f;
    throw CliError(EXIT_USAGE, std::string(option) + " '" + name + "' is not y4m, nv12 or i420");
}

// Splits at the first colon and takes 1 as the denominator when there is none: "30" gives 30 and
// 1, "30000:1001" gives 30000 and 1001. Both parts must be used up to their last character and be
// positive, so "30:" fails on its empty second part and "25:1:2" on the text left after the 1.
void parseRate(const std::string& text, int& num, int& den) {
    const size_t colon = text.find(':');
    const std::string a = text.substr(0, colon), b = colon == std::string::npos ? "1" : text.substr(colon + 1);
    auto [p1, e1] = std::from_chars(a.data(), a.data() + a.size(), num);
    auto [p2, e2] = std::from_chars(b.data(), b.data() + b.size(), den);
    if (e1 != std::errc() || e2 != std::errc() || p1 != a.data() + a.size() || p2 != b.data() + b.size() || num <= 0 ||
        den <= 0)
        throw CliError(EXIT_USAGE, "--fps '" + text + "' is not N or N:D");
}

} // namespace

// given tells an explicit value from an option left out. Without it, a default that means no limit
// could not be told from a typed 0, which is refused.
void checkFrameLimit(bool given, int frames) {
    if (given && frames < 1)
        throw CliError(EXIT_USAGE, "--frames must be at least 1, got " + std::to_string(frames) +
                                       " (leave it out for every frame)");
}

void checkThreads(bool given, int threads) {
    if (given && (threads < 1 || threads > limits::MAX_THREADS))
        throw CliError(EXIT_USAGE, "--threads must be between 1 and " + std::to_string(limits::MAX_THREADS) + ", got " +
                                       std::to_string(threads) + " (leave it out for all cores)");
}

// Compares the last four characters in lower case, so "map.PNG" passes. A path of exactly ".png"
// is refused because it has no name before the extension, and a path shorter than four characters
// is compared whole and so fails.
void checkPngName(const std::string& option, const std::string& path) {
    std::string tail = path.size() >= 4 ? path.substr(path.size() - 4) : path;
    // The lambda takes unsigned char because std::tolower is undefined for negative values other
    // than EOF, which a plain char can hold for bytes outside ASCII.
    std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
    if (tail != ".png" || path.size() == 4 || path.back() == '/')
        throw CliError(EXIT_USAGE, option + ": '" + path + "' does not end in .png (is the picture's name missing?)");
}

namespace {

/// A decimal number, the whole of text, finite; false otherwise.
bool parseNumber(const std::string& text, double& value) {
    // from_chars ignores the locale, so the decimal separator is a point wherever the program
    // runs. It stops at the first character it cannot use, hence the comparison of p with the end;
    // it also accepts "inf" and "nan", which isfinite then turns away.
    const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && ec == std::errc() && p == text.data() + text.size() && std::isfinite(value);
}

// Fills BASE, GAIN and the optional CHROMA; with two parts, m.chroma keeps the default of
// NoiseModelOption. GAIN may be negative, the other two may not. As an example of the formula,
// "4,0.1" gives a variance of 4 + 0.1 x 100 = 14 at Y = 116.
NoiseModelOption parseNoiseModel(const std::string& text) {
    NoiseModelOption m;
    m.text = text;
    std::vector<std::string> parts;
    // Empty parts are kept rather than skipped: "4,0.1," yields three parts, the last one empty,
    // and is refused by parseNumber instead of passing as a model with two values.
    for (size_t from = 0;;) {
        const size_t comma = text.find(',', from);
        parts.push_back(text.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
        if (comma == std::string::npos)
            break;
        from = comma + 1;
    }
    // The count is tested first, and the short circuit keeps parts[0] and parts[1] from being read
    // when fewer than two parts exist.
    if (parts.size() < 2 || parts.size() > 3 || !parseNumber(parts[0], m.base) || !parseNumber(parts[1], m.gain) ||
        (parts.size() == 3 && !parseNumber(parts[2], m.chroma)) || m.base < 0 || m.chroma < 0)
        throw CliError(EXIT_USAGE, "--noise-model '" + text +
                                       "' is not BASE,GAIN[,CHROMA] (sigma^2 = BASE + GAIN (Y - 16); BASE and CHROMA "
                                       "at least 0, CHROMA 0.6 when left out)");
    return m;
}

} // namespace

// Registers the shared denoiser options with app. CLI11 writes into the bound members while
// parsing, so this object must stay alive and in place until the parse is over; check() comes
// after that.
void DenoiserFlags::addTo(CLI::App& app, bool withLegacy) {
    app.add_option("--preset", preset,
                   "where the records come from: auto (default: fitted to the noise measured on the input, as it "
                   "changes), recommended (= --recommended) or stage-defaults (the stages' own defaults)");
    app.add_option("--params", paramsPath,
                   "parameter file (JSON: sections ims, bc, blend of record fields) in place of the preset");
    app.add_flag("--recommended", recommended, "the parameter file that ships with zel5-tnr (= --preset recommended)");
    app.add_option("--spatial", spatial,
                   "on (default) or off: also denoise spatially what the temporal filter leaves (moving objects, "
                   "their trails, a moving camera, the first frame)")
        ->check(CLI::IsMember({"on", "off"}));
    // Bound to a string, not a number, so that check() can tell an option left out from a typed 0
    // or 100 and can refuse it beside switches it does not fit.
    app.add_option("--spatial-strength", spatialStrength,
                   "strength of the spatial stage in per cent, 0 .. 400 (default 100: the stage's own thresholds; 0 "
                   "runs nothing)")
        ->type_name("PERCENT");
    app.add_option("--noise-model", noiseModel,
                   "BASE,GAIN[,CHROMA]: the noise the spatial stage follows, sigma^2 = BASE + GAIN (Y - 16) in luma, "
                   "CHROMA x sigma in chroma (default: the noise measured on the input)")
        ->type_name("B,G[,C]");
    app.add_option(motionOption, motion,
                   "on (default) or off: align the reference to the camera's motion (pans, shake, zoom, roll) before "
                   "comparing")
        ->check(CLI::IsMember({"on", "off"}));
    app.add_flag("--plain", plain,
                 "the temporal filter alone, exactly as the library's entry point runs it (run_tnr_frame on host "
                 "memory): no stage beyond it, records from --params, --recommended or --preset (default "
                 "stage-defaults)");
    app.add_flag("--surfaces", surfaces, "like --plain, through run_zel5us_frame on surfaces instead of host memory");
    // A command that passes false does not know --slot and --legacy; both members then keep their
    // initial values, and check() can still read them.
    if (!withLegacy)
        return;
    app.add_option("--slot", slot, "slot of --surfaces, 0 or 1 (default 0)");
    app.add_flag("--legacy", legacy, "like --plain, on the legacy pipeline (host memory only)");
}

// Validates the combination of switches and resolves it into one choice. Rules that hold in every
// mode come first; then the plain modes return early, and what follows applies to the program's
// own pipeline. The order matters, since later steps rely on conflicts having been refused
// earlier.
DenoiserChoice DenoiserFlags::check() const {
    DenoiserChoice c;
    c.surfaces = surfaces;
    c.legacy = legacy;
    c.slot = slot;
    c.paramsPath = paramsPath;
    // --surfaces and --legacy imply plain, so later code can test this one flag for the three
    // modes.
    c.plain = plain || surfaces || legacy;
    if (slot < 0 || slot > 1)
        throw CliError(EXIT_USAGE, "--slot must be 0 or 1");
    if (legacy && surfaces)
        throw CliError(EXIT_USAGE, "--legacy works with host memory only (run_tnr_frame); drop --surfaces");
    if (!preset.empty() && preset != "auto" && preset != "recommended" && preset != "stage-defaults")
        throw CliError(EXIT_USAGE, "--preset: '" + preset + "' is not auto, recommended or stage-defaults");
    if (!paramsPath.empty() && recommended)
        throw CliError(EXIT_USAGE, "--params and --recommended exclude each other");
    if (!paramsPath.empty() && !preset.empty())
        throw CliError(EXIT_USAGE, "--params takes the place of the preset: not with --preset " + preset);
    // Giving both --recommended and --preset recommended is accepted, as they ask for the same
    // thing.
    if (recommended && !preset.empty() && preset != "recommended")
        throw CliError(EXIT_USAGE, "--recommended is --preset recommended: not with --preset " + preset);
    c.recommended = recommended || preset == "recommended";
    if (c.plain) {
        // The entry points run the temporal filter alone, with the records as given.
        const std::string mode = surfaces ? "--surfaces" : legacy ? "--legacy" : "--plain";
        // Throws whenever it is called, so the first option that does not fit is the one reported.
        // An explicit "off" for --spatial or --motion's counterpart is let through, because plain
        // mode turns those stages off anyway.
        auto refuse = [&](const std::string& option) {
            throw CliError(EXIT_USAGE, option + " needs a pipeline of the program's own, and " + mode +
                                           " runs the temporal filter alone through " +
                                           (surfaces ? "run_zel5us_frame" : "run_tnr_frame") + ": drop one of them");
        };
        if (preset == "auto")
            refuse("--preset auto");
        if (spatial == "on")
            refuse("--spatial on");
        if (motion == "on")
            refuse(motionOption + " on");
        if (!spatialStrength.empty())
            refuse("--spatial-strength");
        if (!noiseModel.empty())
            refuse("--noise-model");
        c.autoRecords = c.spatial = c.motion = false;
        return c;
    }
    // Fitted records are the default: this is true for an empty preset as well as for "auto". A
    // parameter file, the recommended set or stage-defaults switches it off.
    c.autoRecords = paramsPath.empty() && !c.recommended && preset != "stage-defaults";
    // Compared with "off" rather than "on", so that an empty value counts as on, the documented
    // default.
    c.spatial = spatial != "off";
    c.motion = motion != "off";
    // Settings for a stage that will not run are an error instead of being silently ignored. When
    // both are given, the message names --spatial-strength.
    if (!c.spatial && (!spatialStrength.empty() || !noiseModel.empty()))
        throw CliError(EXIT_USAGE, std::string(spatialStrength.empty() ? "--noise-model" : "--spatial-strength") +
                                       " sets the spatial stage: not with --spatial off");
    if (!spatialStrength.empty()) {
        // The default strength in c stays untouched when the option is left out. Trailing text is
        // refused, so "150" passes but "150%" does not, and 401 fails on the upper bound.
        auto [p, ec] =
            std::from_chars(spatialStrength.data(), spatialStrength.data() + spatialStrength.size(), c.spatialStrength);
        if (ec != std::errc() || p != spatialStrength.data() + spatialStrength.size() || c.spatialStrength < 0 ||
            c.spatialStrength > 400)
            throw CliError(EXIT_USAGE, "--spatial-strength '" + spatialStrength +
                                           "' is not a per cent 0 .. 400 (100: the stage's own strength)");
    }
    if (!noiseModel.empty())
        c.noiseModel = parseNoiseModel(noiseModel);
    return c;
}

std::optional<DenoiseOptions> parseDenoiseOptions(const std::vector<std::string>& args, std::FILE* helpOut) {
    CLI::App app{"Denoises a video with libzel5_cm. By default on a pipeline of the program's own: records\n"
                 "fitted to the noise measured on the input (--preset auto), the spatial stage and camera\n"
                 "motion on; --plain runs the temporal filter alone, as the library's entry point does.\n"
                 "Frames of odd sizes are padded to even ones for the library by repeating their last\n"
                 "column and row, and cropped back.\n"
                 "Other commands: zel5-tnr demo | tune | generate | score (each has --help).\n"
                 "Ctrl-C (SIGINT) or SIGTERM ends the run after the frame in flight: every frame written\n"
                 "is whole, and the exit status is 130 or 143.\n"
                 "Exit status: 0 done, 1 bad or truncated input, 2 bad usage or parameter file, 3 I/O failure.",
                 "zel5-tnr"};
    DenoiseOptions o;
    // The switches are collected apart from o, because their raw text has to pass check() before
    // it becomes the DenoiserChoice part of the result.
    DenoiserFlags flags;
    std::string size, inFormat, outFormat, fps = "30";
    std::pair<std::string, std::string> snapshot;
    std::pair<std::string, std::string> scaled;
    app.add_option("INPUT", o.input, "Y4M (8-bit 4:2:0) or raw NV12/I420 file, - for standard input")->required();
    app.add_option("OUTPUT", o.output, "output file (.y4m, .nv12, .yuv = I420), - for standard output");
    app.add_option("--size", size, "frame size WIDTHxHEIGHT of raw input (checked against a Y4M header)");
    app.add_option("--input-format", inFormat, "y4m, nv12 or i420 (default: Y4M by its header, raw by extension)");
    app.add_option("--output-format", outFormat, "y4m, nv12 or i420 (default: by extension; like the input for -)");
    app.add_option("--fps", fps, "frame rate N or N:D written for raw input to a Y4M output (default 30)");
    flags.addTo(app, true);
    // The Option pointer is kept so that count() can later show whether the user typed the option;
    // the value alone would not tell a default from an explicit 0.
    CLI::Option* threads =
        app.add_option("--threads", o.threads, "worker threads of the CPU device, 1 .. 256 (default: all cores)");
    CLI::Option* frames = app.add_option("--frames", o.maxFrames, "stop after this many frames (at least 1)");
    app.add_option("--reference", o.reference, "clean sequence: per-frame and mean luma PSNR and SSIM");
    app.add_option("--metrics", o.metricsPath, "write the --reference scores as JSON to this file");
    CLI::Option* snapshotOption =
        app.add_option("--snapshot", snapshot, "N FILE.png: picture of frame N with the filter's maps");
    CLI::Option* scaledOption = app.add_option(
        "--scaled", scaled,
        "WxH FILE: also the denoised video resized to WxH (even sides; .y4m, .nv12, .yuv), made by the pipeline in the "
        "same pass (not with --plain, --surfaces or --legacy)");
    app.add_flag("-q,--quiet", o.quiet, "no progress line and no summary");
    if (!parseArgs(app, args, helpOut))
        return std::nullopt;

    checkThreads(threads->count() > 0, o.threads);
    checkFrameLimit(frames->count() > 0, o.maxFrames);
    // DenoiserChoice is a base of DenoiseOptions, so the cast assigns just that part and leaves
    // the paths, threads and frame limit parsed above intact. It must come before the --scaled
    // test, which reads o.plain.
    static_cast<DenoiserChoice&>(o) = flags.check();
    if (snapshotOption->count() > 0) {
        const std::string& number = snapshot.first;
        int n = -1;
        auto [p, ec] = std::from_chars(number.data(), number.data() + number.size(), n);
        // Frame numbers start at 0 here, so "0" is valid, while "-1" and "12a" are refused: the
        // first by its sign, the second by the letter left over.
        if (ec != std::errc() || p != number.data() + number.size() || n < 0)
            throw CliError(EXIT_USAGE, "--snapshot N FILE.png: '" + number + "' is not a frame number");
        checkPngName("--snapshot N FILE.png", snapshot.second);
        o.snapshotFrame = n;
        o.snapshotPath = snapshot.second;
    }
    if (!o.metricsPath.empty() && o.reference.empty())
        throw CliError(EXIT_USAGE, "--metrics needs --reference");
    if (scaledOption->count() > 0) {
        const std::string& text = scaled.first;
        const size_t x = text.find_first_of("xX");
        // Accepts a whole even number from 2 to 16384. "1280x720" splits into 1280 and 720 and
        // passes; "1280x721" fails on the odd height, and "1280x720x2" fails because the second
        // part, "720x2", is not used up.
        auto number = [](const std::string& t, int& v) {
            auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
            return ec == std::errc() && p == t.data() + t.size() && v >= 2 && v <= 16384 && v % 2 == 0;
        };
        if (x == std::string::npos || !number(text.substr(0, x), o.scaledWidth) ||
            !number(text.substr(x + 1), o.scaledHeight))
            throw CliError(EXIT_USAGE, "--scaled WxH FILE: '" + text + "' is not an even WIDTHxHEIGHT up to 16384");
        // o.plain covers the three modes, as check() folds them together; the nested choice only
        // picks the name for the message.
        if (o.plain)
            throw CliError(EXIT_USAGE, std::string("--scaled comes from a pipeline of the program's own: not with ") +
                                           (o.surfaces ? "--surfaces"
                                            : o.legacy ? "--legacy"
                                                       : "--plain"));
        o.scaledPath = scaled.second;
    }
    if (!size.empty())
        parseSize(size, o.spec.width, o.spec.height, true);
    if (!inFormat.empty())
        o.spec.format = requireFormat(inFormat, "--input-format");
    if (!outFormat.empty())
        o.outputFormat = requireFormat(outFormat, "--output-format");
    // Runs even when --fps is left out, turning the default "30" into 30 and 1. A malformed rate
    // is therefore refused whatever the input format is.
    parseRate(fps, o.spec.rateNum, o.spec.rateDen);
    return o;
}

std::optional<ScoreOptions> parseScoreOptions(const std::vector<std::string>& args, std::FILE* helpOut) {
    CLI::App app{"Luma PSNR and SSIM of a sequence against a clean one, per frame and as means, and PSNR\n"
                 "per region of a mask sequence (objects 255, trail 128, rest 0). Only as many frames as\n"
                 "the shorter sequence has are scored (a denoiser that emits extra frames at the end is\n"
                 "trimmed). Any frame size and any 8-bit Y4M chroma layout is taken (only luma counts).\n"
                 "Prints one JSON object: mean_psnr and mean_ssim are means of the per-frame values;\n"
                 "pooled_psnr and the region PSNRs (psnr_object, psnr_trail, psnr_rest) are pooled, one\n"
                 "PSNR of the squared error over every pixel of every frame (of the region).",
                 "zel5-tnr score"};
    ScoreOptions o;
    app.add_option("TEST", o.test, "sequence to score (Y4M)")->required();
    app.add_option("--reference", o.reference, "clean sequence (Y4M)")->required();
    app.add_option("--mask", o.maskPath, "region mask sequence (Y4M)");
    CLI::Option* frames = app.add_option("--frames", o.maxFrames, "score at most this many frames (at least 1)");
    app.add_option("--name", o.name, "name recorded in the JSON");
    app.add_option("--json", o.jsonPath, "write the JSON to this file instead of standard output");
    app.add_flag("--no-ssim", o.noSsim, "PSNR only (faster)");
    if (!parseArgs(app, args, helpOut))
        return std::nullopt;
    // Checked after parseArgs has returned true, so asking for help is not answered with an error
    // about another option.
    checkFrameLimit(frames->count() > 0, o.maxFrames);
    return o;
}

std::optional<TuneOptions> parseTuneOptions(const std::vector<std::string>& args, std::FILE* helpOut) {
    CLI::App app{"Searches the record fields that matter for the best mean luma PSNR of NOISY denoised\n"
                 "against the clean sequence, and writes them as a parameter file.",
                 "zel5-tnr tune"};
    TuneOptions o;
    app.add_option("NOISY", o.noisyPath, "noisy sequence (Y4M)")->required();
    app.add_option("--reference", o.reference, "clean sequence (Y4M)")->required();
    app.add_option("-o,--output", o.outPath, "parameter file to write")->required();
    app.add_option("--start", o.startPath, "parameter file to start from (default: the stage defaults)");
    app.add_flag("--from-recommended", o.recommended, "start from the shipped parameter file");
    CLI::Option* frames = app.add_option("--frames", o.maxFrames, "use only the first N frames (at least 2)");
    app.add_option("--budget", o.budget, "most sequence runs to try (default 120)");
    CLI::Option* threads =
        app.add_option("--threads", o.threads, "worker threads of the CPU device, 1 .. 256 (default: all cores)");
    app.add_flag("--surfaces", o.surfaces, "call the library with surfaces instead of host memory");
    app.add_flag("-q,--quiet", o.quiet, "no progress lines");
    if (!parseArgs(app, args, helpOut))
        return std::nullopt;
    checkThreads(threads->count() > 0, o.threads);
    checkFrameLimit(frames->count() > 0, o.maxFrames);
    // The general check above already refuses values below 1 with its own message, so what is
    // caught here is an explicit 1. Leaving the option out skips both checks.
    if (frames->count() > 0 && o.maxFrames < 2)
        throw CliError(EXIT_USAGE, "--frames must be at least 2 for tuning, got " + std::to_string(o.maxFrames));
    if (o.budget < 1)
        throw CliError(EXIT_USAGE, "--budget must be at least 1, got " + std::to_string(o.budget));
    // Both name a starting point for the search, and there can be just one; with neither, the help
    // text promises the stage defaults.
    if (!o.startPath.empty() && o.recommended)
        throw CliError(EXIT_USAGE, "--start and --from-recommended exclude each other");
    return o;
}

} // namespace zel5::cli
