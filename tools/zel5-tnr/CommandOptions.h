#pragma once

// The command lines of zel5-tnr's file commands, parsed and checked before
// any file is opened: every value a user can get wrong is refused here with
// a message (CliError(EXIT_USAGE)). Nothing here touches a file or the
// library, so the option fuzz target runs it on any arguments.

#include "CliError.h"
#include "VideoFiles.h"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace zel5::cli {

/// Checks shared by every command.
namespace limits {
constexpr int MAX_THREADS = 256; ///< the device's own limit
}

/// The noise the spatial stage follows when the user knows it
/// (--noise-model BASE,GAIN[,CHROMA]): sigma^2 = BASE + GAIN (Y - 16) in
/// luma, CHROMA x sigma in chroma.
struct NoiseModelOption {
    double base = 0;
    double gain = 0;
    double chroma = 0.6;
    std::string text; ///< as given
};

/// How a command runs the denoiser, and where its records come from. By
/// default a pipeline of the program's own: records fitted to the measured
/// noise, the spatial stage and camera motion on. With plain, the temporal
/// filter alone through the library's exported entry points, as a camera
/// service calls them.
struct DenoiserChoice {
    bool plain = false;    ///< --plain, implied by --surfaces and --legacy
    bool surfaces = false; ///< run_zel5us_frame instead of run_tnr_frame
    bool legacy = false;
    int slot = 0;
    std::string paramsPath;   ///< records from this file
    bool recommended = false; ///< the shipped records (--recommended, --preset recommended)
    bool autoRecords = true;  ///< records fitted to the measured noise (preset auto)
    bool spatial = true;
    int spatialStrength = 100; ///< per cent; 100: the stage's own thresholds
    bool motion = true;
    std::optional<NoiseModelOption> noiseModel; ///< none: the stage follows the estimated noise
};

/// The options that make a DenoiserChoice, as given on a command line.
struct DenoiserFlags {
    std::string preset, paramsPath, spatial, spatialStrength, motion, noiseModel;
    bool recommended = false, plain = false, surfaces = false, legacy = false;
    int slot = 0;
    /// The name of the camera-motion switch (the demo's --motion is its scene's).
    std::string motionOption = "--motion";

    /// Adds the options to app; withLegacy also --legacy and --slot.
    void addTo(CLI::App& app, bool withLegacy);
    /// The choice they make; contradictions are refused (CliError(EXIT_USAGE)).
    DenoiserChoice check() const;
};

/// The denoise command (zel5-tnr INPUT [OUTPUT] ...).
struct DenoiseOptions : DenoiserChoice {
    std::string input;
    std::string output; ///< empty: no video output
    InputSpec spec;     ///< format, size and rate of the input as given
    std::optional<VideoFormat> outputFormat;
    bool quiet = false;
    int threads = 0;   ///< 0: the device's default
    int maxFrames = 0; ///< 0: every frame
    std::string reference;
    std::string metricsPath;
    std::optional<int> snapshotFrame;
    std::string snapshotPath;
    int scaledWidth = 0; ///< --scaled WxH FILE; 0: none
    int scaledHeight = 0;
    std::string scaledPath;
};

/// The score command.
struct ScoreOptions {
    std::string test;
    std::string reference;
    std::string maskPath;
    std::string jsonPath;
    std::string name;
    int maxFrames = 0;
    bool noSsim = false;
};

/// The tune command.
struct TuneOptions {
    std::string noisyPath;
    std::string reference;
    std::string outPath;
    std::string startPath;
    bool recommended = false;
    bool surfaces = false;
    bool quiet = false;
    int maxFrames = 0;
    int budget = 120;
    int threads = 0;
};

/// Each returns the options, or nothing after --help was printed on helpOut.
std::optional<DenoiseOptions> parseDenoiseOptions(const std::vector<std::string>& args, std::FILE* helpOut);
std::optional<ScoreOptions> parseScoreOptions(const std::vector<std::string>& args, std::FILE* helpOut);
std::optional<TuneOptions> parseTuneOptions(const std::vector<std::string>& args, std::FILE* helpOut);

/// --frames N: at least 1. --threads N: 1 .. limits::MAX_THREADS. given says whether the option was on the line.
void checkFrameLimit(bool given, int frames);
void checkThreads(bool given, int threads);
/// A picture name must end in .png (any case).
void checkPngName(const std::string& option, const std::string& path);

} // namespace zel5::cli
