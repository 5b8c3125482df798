// Scores any sequence against a clean one, per frame and per mask region.
#include "CliError.h"
#include "CommandOptions.h"
#include "Commands.h"
#include "OutputGuard.h"
#include "SeriesScores.h"
#include "VideoFiles.h"

#include <unistd.h>

#include <fstream>

namespace zel5::cli {

// Reads test, reference and optional mask in step, feeds each set of frames to SeriesScores and
// writes its JSON to the console or a file. When parsing yields no options, the run ends with
// success.
int runScore(const std::vector<std::string>& args, const Console& console) {
    const std::optional<ScoreOptions> parsed = parseScoreOptions(args, console.out);
    if (!parsed)
        return EXIT_OK;
    const ScoreOptions& o = *parsed;
    // Has to come before the output is opened, since opening the JSON file for writing empties it.
    refuseOverwrites({{"TEST", o.test}, {"--reference", o.reference}, {"--mask", o.maskPath}}, {{"--json", o.jsonPath}},
                     STDIN_FILENO, console.stdoutFd);
    InputSpec lumaOnly;
    lumaOnly.lumaOnly = true;
    std::unique_ptr<FrameReader> testReader = openReader(o.test, lumaOnly);
    const StreamInfo& info = testReader->info();
    // Reference and mask take their size from the test stream, so that reader must be opened
    // first.
    InputSpec same = lumaOnly;
    same.width = info.width;
    same.height = info.height;
    same.sizeFrom = "TEST " + o.test;
    std::unique_ptr<FrameReader> refReader = openReader(o.reference, same);
    std::unique_ptr<FrameReader> maskReader;
    if (!o.maskPath.empty())
        maskReader = openReader(o.maskPath, same);
    SeriesScores scores(o.name.empty() ? o.test : o.name, !o.noSsim);
    Frame t, r, m;
    int extra = 0;
    while (o.maxFrames <= 0 || scores.frames() < o.maxFrames) {
        const bool haveTest = testReader->read(t);
        // The reference is not read once the test has ended.
        const bool haveRef = haveTest && refReader->read(r);
        if (!haveTest || !haveRef) {
            // Counts test frames without a reference. With 10 test and 7 reference frames, the 8th
            // is already read when the reference ends; the loop counts 2 more and the next line
            // adds the 8th, giving 3.
            while (haveTest && testReader->read(t))
                ++extra;
            extra += haveTest ? 1 : 0;
            break;
        }
        // Made anew for each frame, so once the mask runs out it stays empty and the frame is
        // scored as a whole.
        std::span<const uint8_t> mask;
        if (maskReader && maskReader->read(m))
            mask = m.luma();
        scores.add(t.luma(), r.luma(), mask, info.width, info.height);
    }
    nlohmann::ordered_json doc = scores.toJson();
    doc["unscored_extra_frames"] = extra;
    const std::string text = doc.dump(1) + "\n";
    if (o.jsonPath.empty()) {
        std::fputs(text.c_str(), console.out);
        std::fflush(console.out);
    } else {
        std::ofstream file(o.jsonPath);
        file << text;
        if (!file)
            throw CliError(EXIT_IO, "cannot write " + o.jsonPath);
    }
    return EXIT_OK;
}

} // namespace zel5::cli
