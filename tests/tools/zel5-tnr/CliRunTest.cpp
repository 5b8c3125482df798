// The zel5-tnr program end to end: its output against the library called
// directly, its calling styles and pipes, and every kind of bad input with
// its message and exit status.
#include "tools/zel5-tnr/ContentGenerator.h"
#include "integration/ParamFile.h"
#include "TempDir.h"
#include "tools/zel5-tnr/VideoFiles.h"

#include "zel5/zel5_tnr.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <fstream>

namespace zel5::cli::test {
namespace {

constexpr int W = 96;
constexpr int H = 64;
constexpr int FRAMES = 6;

struct RunResult {
    int status = -1;
    std::string out, err;
};

/// Runs zel5-tnr with a shell argument string inside dir; standard input and
/// output are files of dir when named.
RunResult runTnr(const TempDir& dir, const std::string& arguments, const std::string& stdinFile = "",
                 const std::string& stdoutFile = "stdout") {
    const std::string cmd = "cd '" + dir.path + "' && '" ZEL5_TNR_BINARY "' " + arguments + " >" +
                            dir.file(stdoutFile) + " 2>" + dir.file("stderr") + " <" +
                            (stdinFile.empty() ? std::string("/dev/null") : dir.file(stdinFile));
    const int raw = std::system(cmd.c_str());
    RunResult r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = readFile(dir.file(stdoutFile));
    r.err = readFile(dir.file("stderr"));
    return r;
}

std::vector<Frame> readAll(const std::string& path, InputSpec spec = {}) {
    std::vector<Frame> frames;
    auto reader = openReader(path, spec);
    Frame f;
    while (reader->read(f))
        frames.push_back(f);
    return frames;
}

/// A small moving test clip with noise, written as Y4M.
std::vector<Frame> writeClip(const std::string& path) {
    ContentGenerator::Config c;
    c.width = W;
    c.height = H;
    c.frames = FRAMES;
    c.motion = CameraMotion::Static;
    const ContentGenerator g = ContentGenerator::demoScene(c, 3);
    StreamInfo info;
    info.width = W;
    info.height = H;
    auto writer = openWriter(path, VideoFormat::Y4m, info, 1);
    std::vector<Frame> noisy;
    Frame clean, n;
    for (int t = 0; t < FRAMES; ++t) {
        g.clean(t, clean);
        g.noisy(t, clean, n);
        writer->write(n);
        noisy.push_back(n);
    }
    writer->flush();
    return noisy;
}

/// The library called directly, as a camera service would: the records every
/// frame, is_first_frame 1 on the first frame and 0 after it.
std::vector<Frame> throughApi(const std::vector<Frame>& in, const integration::Records& p) {
    std::vector<Frame> out;
    for (size_t i = 0; i < in.size(); ++i) {
        zel5_ims_1_0_t ims = *p.ims;
        zel5_bc_1_0_t bc = *p.bc;
        zel5_blend_1_0_t blend = *p.blend;
        bc.is_first_frame = i == 0 ? 1 : 0;
        Frame o(in[i].width(), in[i].height());
        std::vector<uint8_t> src(in[i].bytes().begin(), in[i].bytes().end());
        run_tnr_frame(W, H, W, src.data(), o.bytes().data(), nullptr, &ims, &bc, &blend);
        out.push_back(o);
    }
    return out;
}

bool sameFrames(const std::vector<Frame>& a, const std::vector<Frame>& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!std::equal(a[i].bytes().begin(), a[i].bytes().end(), b[i].bytes().begin(), b[i].bytes().end()))
            return false;
    return true;
}

const char* PARAMS = R"({"ims": {"update_limit": 64, "update_coeff": 16},
                        "bc": {"do_update": 1, "global_protection": 1,
                               "global_protection_lut": [128, 160, 192], "global_protection_slopes": [1024, 1024]},
                        "blend": {"max_recursive_similarity": 12}})";

class CliRun : public ::testing::Test {
protected:
    void SetUp() override {
        noisy = writeClip(dir.file("in.y4m"));
        writeFile(dir.file("p.json"), PARAMS);
    }
    TempDir dir;
    std::vector<Frame> noisy;
};

TEST_F(CliRun, OutputMatchesTheLibraryCalledDirectlyInEveryStyleAndPipe) {
    const std::vector<Frame> expected = throughApi(noisy, integration::ParamFile::parse(PARAMS, "p"));
    // The filter did something: the frames after the first differ from the input.
    EXPECT_FALSE(
        sameFrames(std::vector(expected.begin() + 1, expected.end()), std::vector(noisy.begin() + 1, noisy.end())));
    const std::pair<std::string, std::string> runs[] = {
        {"--params p.json in.y4m out.y4m", "out.y4m"},
        {"--params p.json --surfaces in.y4m out.y4m", "out.y4m"},
        {"--params p.json --surfaces --slot 1 --threads 1 in.y4m out.y4m", "out.y4m"},
        {"--params p.json - -", "piped.y4m"}, // in.y4m on standard input, the video on standard output
    };
    for (const auto& [args, file] : runs) {
        SCOPED_TRACE(args);
        const bool piped = file == "piped.y4m";
        const RunResult r = piped ? runTnr(dir, args, "in.y4m", file) : runTnr(dir, args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(sameFrames(readAll(dir.file(file)), expected));
    }
    // Raw NV12 in, raw I420 out, same pixels.
    {
        std::ofstream raw(dir.file("in.nv12"), std::ios::binary);
        for (const Frame& f : noisy)
            raw.write(reinterpret_cast<const char*>(f.bytes().data()), std::streamsize(f.bytes().size()));
    }
    const RunResult r = runTnr(dir, "--params p.json --size 96x64 in.nv12 out.yuv");
    ASSERT_EQ(r.status, 0) << r.err;
    InputSpec spec;
    spec.width = W;
    spec.height = H;
    EXPECT_TRUE(sameFrames(readAll(dir.file("out.yuv"), spec), expected));
}

TEST_F(CliRun, WithoutParametersTheFirstFrameIsPassedThroughAndTheRestFiltered) {
    const RunResult r = runTnr(dir, "--quiet in.y4m out.y4m");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.err.find("zel5-tnr:") == std::string::npos) << r.err; // --quiet: no summary
    const std::vector<Frame> out = readAll(dir.file("out.y4m"));
    ASSERT_EQ(out.size(), size_t(FRAMES));
    EXPECT_TRUE(sameFrames({out[0]}, {noisy[0]}));
    EXPECT_FALSE(sameFrames({out[3]}, {noisy[3]}));
}

TEST_F(CliRun, ReferenceScoresSnapshotAndSummary) {
    writeClip(dir.file("clean.y4m")); // a stand-in reference of the right size
    const RunResult r =
        runTnr(dir, "--params p.json --reference clean.y4m --metrics m.json --snapshot 4 s.png in.y4m out.y4m");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("frame    in PSNR  in SSIM   out PSNR out SSIM"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n mean"), std::string::npos) << r.out;
    const auto metrics = nlohmann::json::parse(readFile(dir.file("m.json")));
    EXPECT_EQ(metrics["output"]["psnr"].size(), size_t(FRAMES));
    EXPECT_EQ(metrics["input"]["psnr"][0], metrics["output"]["psnr"][0]); // first frame unchanged
    EXPECT_NE(r.err.find("zel5-tnr: 6 frames of 96x64"), std::string::npos) << r.err;
    const std::string png = readFile(dir.file("s.png"));
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png.substr(1, 3), "PNG");
}

TEST_F(CliRun, BadInputGivesAMessageAndAnExitStatusAndKeepsFinishedFrames) {
    const std::string clip = readFile(dir.file("in.y4m"));
    const size_t headerEnd = clip.find('\n') + 1;
    const std::string body = clip.substr(headerEnd);
    writeFile(dir.file("c444.y4m"), "YUV4MPEG2 W96 H64 C444\n" + body);
    writeFile(dir.file("p10.y4m"), "YUV4MPEG2 W96 H64 C420p10\n" + body);
    writeFile(dir.file("inter.y4m"), "YUV4MPEG2 W96 H64 It C420jpeg\n" + body);
    writeFile(dir.file("junk.y4m"), "YUV4MPEG2 W96 Hxx\n" + body);
    writeFile(dir.file("small.y4m"), "YUV4MPEG2 W64 H64\n" + body);
    writeFile(dir.file("cut.y4m"), clip.substr(0, clip.size() - 1000));
    writeFile(dir.file("cut.nv12"), std::string(W * H * 3 / 2 * 2 + 10, '\x40'));
    writeFile(dir.file("bad.json"), R"({"bc": {"coeffs": [1, 2]}})");
    struct Case {
        std::string args;
        int status;
        std::string message;
    };
    const Case cases[] = {
        {"c444.y4m o.y4m", 1, "c444.y4m: chroma layout C444 is not supported"},
        {"p10.y4m o.y4m", 1, "C420p10 has more than 8 bits per sample"},
        {"inter.y4m o.y4m", 1, "interlaced video (It) is not supported"},
        {"junk.y4m o.y4m", 1, "bad Y4M header: height 'xx' is not a positive integer"},
        {"small.y4m o.y4m", 1, "frame 1: no FRAME marker"},
        {"--size 64x48 in.y4m o.y4m", 1, "--size 64x48 does not match the Y4M header's 96x64"},
        {"--input-format nv12 in.y4m o.y4m", 2, "raw nv12 input needs --size"},
        {"--size 96x6 cut.nv12 o.nv12", 1, "frame 21 is truncated: 298 of 864 bytes"},
        {"cut.y4m o.y4m", 1, "frame 5 is truncated"},
        {"missing.y4m o.y4m", 3, "cannot open missing.y4m: No such file or directory"},
        {"in.y4m no/such/dir/o.y4m", 3, "cannot write no/such/dir/o.y4m"},
        {"in.y4m o.avi", 2, "cannot tell the format of o.avi"},
        {"--output-format y4m in.y4m /dev/full", 3, "cannot write /dev/full: No space left on device"},
        {"--params bad.json in.y4m o.y4m", 2, "bad.json: bc.coeffs: expected an array of 3 integers, got 2 elements"},
        {"--params none.json in.y4m o.y4m", 2, "cannot read parameter file none.json"},
        {"--legacy --surfaces in.y4m o.y4m", 2, "--legacy works with host memory only"},
        {"--spatial on --surfaces in.y4m o.y4m", 2, "--spatial on runs a default pipeline of zel5-tnr's own"},
        {"--spatial on --noise-model 5 in.y4m o.y4m", 2, "--noise-model '5' is not BASE,GAIN[,CHROMA]"},
        {"--spatial maybe in.y4m o.y4m", 2, "--spatial"},
        {"--spatial on --spatial-strength 5 in.y4m o.y4m", 2, "--spatial-strength"},
        {"--snapshot 40 s.png in.y4m o.y4m", 1, "--snapshot frame 40 was not reached: the input has 6 frames"},
        {"--bogus in.y4m", 2, "--bogus"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const RunResult r = runTnr(dir, c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find("zel5-tnr: error: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // Truncated input: every complete frame before the cut was denoised, written and flushed.
    ASSERT_EQ(runTnr(dir, "--params p.json cut.y4m cut-out.y4m").status, 1);
    const std::vector<Frame> complete(noisy.begin(), noisy.end() - 1);
    EXPECT_TRUE(
        sameFrames(readAll(dir.file("cut-out.y4m")), throughApi(complete, integration::ParamFile::parse(PARAMS, "p"))));
    // The same for a snapshot that was never reached: the whole video is there.
    EXPECT_EQ(readAll(dir.file("o.y4m")).size(), size_t(FRAMES));
}

TEST_F(CliRun, SpatialStageFiltersEveryFrameOnAPipelineOfItsOwn) {
    const std::vector<Frame> temporal = throughApi(noisy, integration::ParamFile::parse(PARAMS, "p"));
    RunResult r = runTnr(dir, "--params p.json --spatial on --noise-model 36,0 --snapshot 3 s.png in.y4m s.y4m");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("spatial stage (strength 1.00, noise 36,0)"), std::string::npos) << r.err;
    const std::vector<Frame> spatial = readAll(dir.file("s.y4m"));
    ASSERT_EQ(spatial.size(), size_t(FRAMES));
    for (int i = 0; i < FRAMES; ++i) // the first frame too: the temporal filter passes it through
        EXPECT_FALSE(sameFrames({spatial[size_t(i)]}, {temporal[size_t(i)]})) << "frame " << i;
    EXPECT_EQ(readFile(dir.file("s.png")).substr(1, 3), "PNG");
    // Strength 0 runs no stage: the pipeline of its own gives what run_tnr_frame gives.
    r = runTnr(dir, "--params p.json --spatial on --spatial-strength 0 in.y4m z.y4m");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(sameFrames(readAll(dir.file("z.y4m")), temporal));
}

TEST_F(CliRun, DemoAndTuneRunOnSmallSequences) {
    RunResult r = runTnr(dir, "demo --size 160x96 --frames 8 --snapshot demo.png --quiet");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("noisy input"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("denoised"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("frames/s"), std::string::npos) << r.out;
    EXPECT_EQ(readFile(dir.file("demo.png")).substr(1, 3), "PNG");

    r = runTnr(dir, "generate --size 96x64 --frames 5 --motion static --speeds 3,6 --clean c.y4m --noisy n.y4m "
                    "--mask m.y4m --quiet");
    ASSERT_EQ(r.status, 0) << r.err;
    r = runTnr(dir, "tune --reference c.y4m n.y4m -o tuned.json --budget 4 --quiet");
    ASSERT_EQ(r.status, 0) << r.err;
    const integration::Records tuned = integration::ParamFile::load(dir.file("tuned.json"));
    EXPECT_TRUE(tuned.ims && tuned.bc && tuned.blend);
    EXPECT_NE(tuned.description.find("4 runs"), std::string::npos) << tuned.description;
    r = runTnr(dir, "score --reference c.y4m --mask m.y4m n.y4m");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto score = nlohmann::json::parse(r.out);
    EXPECT_EQ(score["frames"], 5);
    EXPECT_TRUE(score["psnr_object"].is_number() && score["psnr_trail"].is_number());
}

} // namespace
} // namespace zel5::cli::test
