// Fuzz target of zel5-tnr's command lines: the first byte picks the command
// (denoise, score or tune), the rest are its arguments, separated by zero
// bytes. A command line may be refused only with a CliError (the program's
// message and exit status); anything else that escapes, a crash or a
// sanitizer report is a fault. What is accepted must hold the limits the
// commands rely on.

#include "FuzzTargets.h"

#include "tools/zel5-tnr/CliError.h"
#include "tools/zel5-tnr/CommandOptions.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace zel5::fuzz {
namespace {

constexpr size_t MAX_ARGS = 32;
constexpr size_t MAX_ARG_BYTES = 256;

std::vector<std::string> splitArgs(std::span<const uint8_t> bytes) {
    std::vector<std::string> args(1);
    for (const uint8_t b : bytes) {
        if (b == 0) {
            if (args.size() == MAX_ARGS) {
                break;
            }
            args.emplace_back();
        } else if (args.back().size() < MAX_ARG_BYTES) {
            args.back().push_back(static_cast<char>(b));
        }
    }
    return args;
}

/// Help texts go nowhere.
std::FILE* helpSink() {
    static std::FILE* sink = std::fopen("/dev/null", "w");
    return sink;
}

bool endsInPng(const std::string& path) {
    if (path.size() <= 4) {
        return false;
    }
    std::string tail = path.substr(path.size() - 4);
    for (char& c : tail) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return tail == ".png";
}

void check(bool holds) {
    if (!holds) {
        std::abort(); // an accepted command line breaks a limit the command relies on
    }
}

void denoise(const std::vector<std::string>& args) {
    const std::optional<cli::DenoiseOptions> o = cli::parseDenoiseOptions(args, helpSink());
    if (!o) {
        return;
    }
    check(o->threads == 0 || (o->threads >= 1 && o->threads <= cli::limits::MAX_THREADS));
    check(o->maxFrames >= 0);
    check(o->slot == 0 || o->slot == 1);
    check(!(o->legacy && o->surfaces));
    check(!(o->recommended && !o->paramsPath.empty()));
    check(o->metricsPath.empty() || !o->reference.empty());
    check(!o->snapshotFrame || (*o->snapshotFrame >= 0 && endsInPng(o->snapshotPath)));
    check((o->spec.width == 0) == (o->spec.height == 0));
    check(o->spec.width >= 0 && o->spec.width <= 16384 && o->spec.height >= 0 && o->spec.height <= 16384);
    check(o->spec.rateNum > 0 && o->spec.rateDen > 0);
    check(o->scaledWidth == 0 ||
          (o->scaledWidth % 2 == 0 && o->scaledHeight % 2 == 0 && o->scaledWidth >= 2 && o->scaledHeight >= 2 &&
           o->scaledWidth <= 16384 && o->scaledHeight <= 16384 && !o->surfaces && !o->legacy));
}

void score(const std::vector<std::string>& args) {
    const std::optional<cli::ScoreOptions> o = cli::parseScoreOptions(args, helpSink());
    if (o) {
        check(o->maxFrames >= 0);
    }
}

void tune(const std::vector<std::string>& args) {
    const std::optional<cli::TuneOptions> o = cli::parseTuneOptions(args, helpSink());
    if (o) {
        check(o->threads == 0 || (o->threads >= 1 && o->threads <= cli::limits::MAX_THREADS));
        check(o->maxFrames == 0 || o->maxFrames >= 2);
        check(o->budget >= 1);
        check(!(o->recommended && !o->startPath.empty()));
    }
}

} // namespace

int cliOptions(std::span<const uint8_t> bytes) {
    if (bytes.empty()) {
        return 0;
    }
    const std::vector<std::string> args = splitArgs(bytes.subspan(1));
    try {
        switch (bytes[0] % 3) {
        case 0: denoise(args); break;
        case 1: score(args); break;
        default: tune(args); break;
        }
    } catch (const cli::CliError&) {
        // A refused command line: the program reports it and ends.
    }
    return 0;
}

} // namespace zel5::fuzz
