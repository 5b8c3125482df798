// Scores any sequence against a clean one, per frame and per mask region.
#include "CliParse.h"
#include "Commands.h"
#include "SeriesScores.h"
#include "VideoFiles.h"

#include <fstream>

namespace zel5::cli {

// Opens the sequences, reads them in step, feeds each pair of luma planes to SeriesScores and
// prints or saves its JSON. Bad output files end in CliError, and a finished run returns EXIT_OK.
int runScore(const std::vector<std::string>& args, const Console& console) {
    CLI::App app{"Luma PSNR and SSIM of a sequence against a clean one, per frame and as means, and PSNR\n"
                 "per region of a mask sequence (objects 255, trail 128, rest 0). Only as many frames as\n"
                 "the shorter sequence has are scored (a denoiser that emits extra frames at the end is\n"
                 "trimmed). Prints one JSON object.",
                 "zel5-tnr score"};
    std::string test, reference, maskPath, jsonPath, name;
    int maxFrames = 0;
    bool noSsim = false;
    app.add_option("TEST", test, "sequence to score (Y4M)")->required();
    app.add_option("--reference", reference, "clean sequence (Y4M)")->required();
    app.add_option("--mask", maskPath, "region mask sequence (Y4M)");
    app.add_option("--frames", maxFrames, "score at most this many frames");
    app.add_option("--name", name, "name recorded in the JSON");
    app.add_option("--json", jsonPath, "write the JSON to this file instead of standard output");
    app.add_flag("--no-ssim", noSsim, "PSNR only (faster)");
    if (!parseArgs(app, args, console.out))
        return EXIT_OK;
    std::unique_ptr<FrameReader> testReader = openReader(test, {});
    const StreamInfo& info = testReader->info();
    // The reference and the mask are opened with the size of the test sequence, since add is given
    // one width and height for all planes.
    InputSpec same;
    same.width = info.width;
    same.height = info.height;
    std::unique_ptr<FrameReader> refReader = openReader(reference, same);
    std::unique_ptr<FrameReader> maskReader;
    if (!maskPath.empty())
        maskReader = openReader(maskPath, same);
    SeriesScores scores(name.empty() ? test : name, !noSsim);
    Frame t, r, m;
    int extra = 0;
    // A --frames value of 0 or less means no limit. Stopping at the limit leaves extra at 0,
    // because the remaining test frames are not read.
    while (maxFrames <= 0 || scores.frames() < maxFrames) {
        const bool haveTest = testReader->read(t);
        // The reference is read only after a test frame arrived, so both stay at the same frame
        // index.
        const bool haveRef = haveTest && refReader->read(r);
        if (!haveTest || !haveRef) {
            // With 35 test and 30 reference frames, the 31st test frame is already in t when the
            // reference ends. The loop counts the 4 after it and the next statement adds that one,
            // giving 5.
            while (haveTest && testReader->read(t))
                ++extra;
            extra += haveTest ? 1 : 0;
            break;
        }
        // The mask stays empty without a mask file or once the mask sequence has ended; the frame
        // is still scored.
        std::span<const uint8_t> mask;
        if (maskReader && maskReader->read(m))
            mask = m.luma();
        scores.add(t.luma(), r.luma(), mask, info.width, info.height);
    }
    nlohmann::ordered_json doc = scores.toJson();
    doc["unscored_extra_frames"] = extra;
    const std::string text = doc.dump(1) + "\n";
    if (jsonPath.empty()) {
        std::fputs(text.c_str(), console.out);
        std::fflush(console.out);
    } else {
        std::ofstream file(jsonPath);
        file << text;
        if (!file)
            throw CliError(EXIT_IO, "cannot write " + jsonPath);
    }
    return EXIT_OK;
}

} // namespace zel5::cli
