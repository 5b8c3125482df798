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

namespace zel5::cli {

/// Checks shared by every command.
namespace limits {
constexpr int MAX_THREADS = 256; ///< the device's own limit
}

/// The denoise command (zel5-tnr INPUT [OUTPUT] ...).
struct DenoiseOptions {
    std::string input;
    std::string output; ///< empty: no video output
    InputSpec spec;     ///< format, size and rate of the input as given
    std::optional<VideoFormat> outputFormat;
    std::string paramsPath;
    bool recommended = false;
    bool autoRecords = false; ///< --preset auto: records fitted to the measured noise
    bool motion = false;      ///< --motion on: align the reference to the camera's motion
    bool spatial = false;     ///< --spatial on: filter spatially what the temporal filter leaves
    double spatialStrength = 1.0;
    std::string noiseModel;   ///< --noise-model BASE,GAIN[,CHROMA]; empty: estimated (auto) or the default
    bool surfaces = false;
    bool legacy = false;
    bool quiet = false;
    int slot = 0;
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
