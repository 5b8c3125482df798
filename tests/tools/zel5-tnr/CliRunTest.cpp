// The zel5-tnr program end to end: --plain against the library called
// directly, the default run against the shared denoiser with the default
// settings, its calling styles and pipes, and every kind of bad input with
// its message and exit status.
#include "tools/zel5-tnr/ContentGenerator.h"
#include "tools/zel5-tnr/Metrics.h"
#include "integration/Denoiser.h"
#include "integration/ParamFile.h"
#include "integration/Settings.h"
#include "TempDir.h"
#include "tools/zel5-tnr/VideoFiles.h"

#include "zel5/zel5_tnr.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

namespace zel5::cli::test {
namespace {

// Both sides are even, so the library can be called on these frames without padding; the odd-size
// tests crop this clip instead. One 4:2:0 frame takes 96 * 64 * 3 / 2 = 9216 bytes. The size is
// also spelled out in Y4M headers, in --size arguments and in expected messages such as "6 frames
// of 96x64", so a change here has to be carried into those strings.
constexpr int W = 96;
constexpr int H = 64;
// Expected messages depend on this count too: the cut clip fails at "frame 5", the last index, and
// --snapshot 40 reports "the input has 6 frames".
constexpr int FRAMES = 6;

// What one finished run left behind. The status stays -1 unless the shell that ran the command
// exited normally, so it can't be mistaken for one of the program's own exit statuses.
struct RunResult {
    int status = -1;
    std::string out, err;
};

/// Runs zel5-tnr with a shell argument string inside dir; standard input and
/// output are files of dir when named.
RunResult runTnr(const TempDir& dir, const std::string& arguments, const std::string& stdinFile = "",
                 const std::string& stdoutFile = "stdout", const std::string& environment = "") {
    // The arguments go in unquoted so that the shell splits them at spaces, and they may use bare
    // file names because of the cd. An environment string such as OLD=1 stands directly before the
    // binary and therefore holds for that one process. Without a named input, standard input is
    // /dev/null: a run that reads it meets end of file instead of waiting for the terminal.
    const std::string cmd = "cd '" + dir.path + "' && " + environment + " '" ZEL5_TNR_BINARY "' " + arguments + " >" +
                            dir.file(stdoutFile) + " 2>" + dir.file("stderr") + " <" +
                            (stdinFile.empty() ? std::string("/dev/null") : dir.file(stdinFile));
    // std::system returns a wait status rather than an exit code, so it has to be unpacked with
    // WEXITSTATUS. The status is the shell's, which passes on that of the program as the last
    // command it ran.
    const int raw = std::system(cmd.c_str());
    RunResult r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    // When the run writes its video to standard output, this string holds the video's bytes, not
    // text.
    r.out = readFile(dir.file(stdoutFile));
    r.err = readFile(dir.file("stderr"));
    return r;
}

// Reads a video up to its end. A Y4M file carries its size in the header, so the default spec will
// do; raw files need width and height set in the spec. The one Frame is refilled on each turn and
// copied into the list.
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
    // Static refers to the camera; the scene comes from demoScene. Both the file and the returned
    // list hold the noisy frames, while the clean ones serve just as input to noisy(). Callers can
    // thus compute the expected output from the returned frames without reading the file back.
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
    // run_tnr_frame takes no instance handle, so separate sequences in this process go through the
    // same entry point. Raising is_first_frame at index 0 marks where a new sequence begins.
    std::vector<Frame> out;
    for (size_t i = 0; i < in.size(); ++i) {
        // The records are copied anew for each frame because the call takes non-const pointers;
        // whatever it does with them, the next frame starts from the caller's values. All three
        // records are dereferenced, so p must carry ims, bc and blend.
        zel5_ims_1_0_t ims = *p.ims;
        zel5_bc_1_0_t bc = *p.bc;
        zel5_blend_1_0_t blend = *p.blend;
        bc.is_first_frame = i == 0 ? 1 : 0;
        Frame o(in[i].width(), in[i].height());
        // The input frames are const but the library takes a non-const source pointer, so it gets
        // a copy of the bytes.
        std::vector<uint8_t> src(in[i].bytes().begin(), in[i].bytes().end());
        // Size and stride are the constants, not the frame's own, so this helper fits 96x64 input
        // alone. paddedRun passes each frame's size instead.
        run_tnr_frame(W, H, W, src.data(), o.bytes().data(), nullptr, &ims, &bc, &blend);
        out.push_back(o);
    }
    return out;
}

// The planes point into the frame's own storage, so the frame must outlive their use. The strides
// are taken separately since they differ for odd widths: at width 95 a luma row has 95 bytes,
// while a row of interleaved chroma has 48 pairs, or 96 bytes.
integration::Nv12Planes planesOf(Frame& f) {
    integration::Nv12Planes planes;
    planes.width = f.width();
    planes.height = f.height();
    planes.y = f.bytes().data();
    planes.yStride = size_t(f.width());
    planes.uv = f.chroma().data();
    planes.uvStride = f.chromaStride();
    return planes;
}

/// The shared denoiser as the front ends make it by default: a pipeline of its
/// own with the default settings applied (auto records, the spatial stage,
/// camera motion).
std::vector<Frame> throughDefaultSettings(const std::vector<Frame>& in) {
    // One denoiser serves the whole sequence, because the temporal filter builds on the frames
    // before. Making one per frame would turn every frame into a first frame.
    const integration::Settings settings;
    std::string why;
    const std::unique_ptr<integration::Denoiser> denoiser = integration::Denoiser::create({}, why);
    EXPECT_TRUE(denoiser && denoiser->apply(settings, why)) << why;
    std::vector<Frame> out;
    for (const Frame& f : in) {
        // planesOf needs a mutable frame, hence the copy of the input. Any outcome other than
        // Refused is accepted here; whether the pixels are right is for the caller to compare.
        Frame copy = f, o(f.width(), f.height());
        EXPECT_NE(denoiser->process(planesOf(copy), planesOf(o), settings.records(), why),
                  integration::FrameOutcome::Refused)
            << why;
        out.push_back(o);
    }
    return out;
}

// Exact comparison, byte for byte, with no tolerance. Lists of different length are unequal, and
// two empty lists are equal, so callers that need frames to be present check the count themselves.
// The four-iterator form of std::equal also compares lengths, so frames with different byte counts
// come out unequal instead of being read past their end.
bool sameFrames(const std::vector<Frame>& a, const std::vector<Frame>& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!std::equal(a[i].bytes().begin(), a[i].bytes().end(), b[i].bytes().begin(), b[i].bytes().end()))
            return false;
    return true;
}

/// The frames with odd sides: the top-left width x height of each (chroma rounded up).
std::vector<Frame> cropAll(const std::vector<Frame>& frames, int width, int height) {
    // The target must not be larger than the source. Asking for the source's own size gives plain
    // copies, which the default-settings test uses for its 96x64 round.
    std::vector<Frame> out;
    for (const Frame& f : frames) {
        Frame c(width, height);
        for (int y = 0; y < height; ++y)
            std::copy_n(f.luma().data() + size_t(y) * size_t(f.width()), width, c.luma().data() + size_t(y) * width);
        // Cropping 96x64 to 95x63 copies 63 luma rows of 95 bytes, but 32 chroma rows of 96 bytes:
        // rounding up keeps the whole chroma plane. Source and target strides are applied
        // separately because they differ once more columns are cut.
        for (int y = 0; y < c.chromaHeight(); ++y)
            std::copy_n(f.chroma().data() + size_t(y) * f.chromaStride(), c.chromaStride(),
                        c.chroma().data() + size_t(y) * c.chromaStride());
        out.push_back(c);
    }
    return out;
}

void writeY4m(const std::string& path, const std::vector<Frame>& frames, const std::string& chroma = "420jpeg") {
    // The header takes its size from the first frame, so all frames must share it; an empty list
    // makes at(0) throw. The writer is flushed at the end so that the program, a separate process,
    // finds the complete file.
    StreamInfo info;
    info.width = frames.at(0).width();
    info.height = frames.at(0).height();
    info.chroma = chroma;
    auto writer = openWriter(path, VideoFormat::Y4m, info, 1);
    for (const Frame& f : frames)
        writer->write(f);
    writer->flush();
}

/// Every file of the directory with a hash of its bytes (the captured streams left out).
std::map<std::string, size_t> hashFiles(const TempDir& dir) {
    // Comparing two of these maps shows changed content as well as files that appeared or
    // vanished. The captured streams are left out because runTnr itself rewrites them on each run.
    // Times are not recorded, so rewriting a file with identical bytes would go unnoticed.
    std::map<std::string, size_t> hashes;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path)) {
        const std::string name = entry.path().filename().string();
        if (name != "stdout" && name != "stderr" && !entry.is_directory())
            hashes[name] = std::hash<std::string>{}(readFile(entry.path().string()));
    }
    return hashes;
}

// All three sections are given because throughApi and paddedRun dereference all three records. The
// same text goes to the program as p.json and to ParamFile::parse in the test, so both sides work
// from equal settings.
const char* PARAMS = R"({"ims": {"update_limit": 64, "update_coeff": 16},
                        "bc": {"do_update": 1, "global_protection": 1,
                               "global_protection_lut": [128, 160, 192], "global_protection_slopes": [1024, 1024]},
                        "blend": {"max_recursive_similarity": 12}})";

// Each test starts from a fresh directory holding in.y4m and p.json, with noisy keeping the frames
// of in.y4m in memory. Tests compute what they expect from noisy in this process and compare it
// with what the program wrote to the directory.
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
    // The reference is computed once, in this process, and every calling style has to reproduce it
    // bit for bit.
    const std::vector<Frame> expected = throughApi(noisy, integration::ParamFile::parse(PARAMS, "p"));
    // The filter did something: the frames after the first differ from the input.
    EXPECT_FALSE(
        sameFrames(std::vector(expected.begin() + 1, expected.end()), std::vector(noisy.begin() + 1, noisy.end())));
    // Several runs write the same out.y4m. The status is therefore asserted before the file is
    // read, so that a failed run can't pass on the output of the one before it.
    const std::pair<std::string, std::string> runs[] = {
        {"--plain --params p.json in.y4m out.y4m", "out.y4m"},
        {"--params p.json --surfaces in.y4m out.y4m", "out.y4m"},
        {"--params p.json --surfaces --slot 1 --threads 1 in.y4m out.y4m", "out.y4m"},
        {"--plain --params p.json - -", "piped.y4m"}, // in.y4m on standard input, the video on standard output
    };
    for (const auto& [args, file] : runs) {
        SCOPED_TRACE(args);
        // The output name selects the piped form: in.y4m becomes standard input, and the file that
        // captures standard output is itself the video to compare.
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
    const RunResult r = runTnr(dir, "--plain --params p.json --size 96x64 in.nv12 out.yuv");
    ASSERT_EQ(r.status, 0) << r.err;
    // A raw file has no header, so the reader must be told the size. Frame keeps chroma
    // interleaved, so planar I420 has to come back in that form for the byte comparison to hold.
    InputSpec spec;
    spec.width = W;
    spec.height = H;
    EXPECT_TRUE(sameFrames(readAll(dir.file("out.yuv"), spec), expected));
}

TEST_F(CliRun, WithoutParametersTheFirstFrameIsPassedThroughAndTheRestFiltered) {
    const RunResult r = runTnr(dir, "--plain --quiet in.y4m out.y4m");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.err.find("zel5-tnr:") == std::string::npos) << r.err; // --quiet: no summary
    const std::vector<Frame> out = readAll(dir.file("out.y4m"));
    ASSERT_EQ(out.size(), size_t(FRAMES));
    // The first frame has no predecessor to blend with and has to come through bit for bit. Frame
    // 3 has history behind it, so there a difference from the input shows that the filter is at
    // work.
    EXPECT_TRUE(sameFrames({out[0]}, {noisy[0]}));
    EXPECT_FALSE(sameFrames({out[3]}, {noisy[3]}));
}

TEST_F(CliRun, ReferenceScoresSnapshotAndSummary) {
    writeClip(dir.file("clean.y4m")); // a stand-in reference of the right size
    const RunResult r =
        runTnr(dir, "--plain --params p.json --reference clean.y4m --metrics m.json --snapshot 4 s.png in.y4m out.y4m");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("frame    in PSNR  in SSIM   out PSNR out SSIM"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n mean"), std::string::npos) << r.out;
    // Scores are held per frame, one entry for each of the six. Input and output agree exactly at
    // index 0 because the temporal filter leaves the first frame as it is.
    const auto metrics = nlohmann::json::parse(readFile(dir.file("m.json")));
    EXPECT_EQ(metrics["output"]["psnr"].size(), size_t(FRAMES));
    EXPECT_EQ(metrics["input"]["psnr"][0], metrics["output"]["psnr"][0]); // first frame unchanged
    EXPECT_NE(r.err.find("zel5-tnr: 6 frames of 96x64"), std::string::npos) << r.err;
    const std::string png = readFile(dir.file("s.png"));
    // A PNG opens with an 8-byte signature, followed by the length and type of the header chunk (8
    // bytes) and the width and height (8 bytes), which makes 24. The signature's first byte isn't
    // a letter, so the text "PNG" is found at offset 1.
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png.substr(1, 3), "PNG");
}

TEST_F(CliRun, BadInputGivesAMessageAndAnExitStatusAndKeepsFinishedFrames) {
    // The clip is split after its header line, so that the same frame data can be put behind
    // different headers. The body starts with the first FRAME marker, and each file made this way
    // differs from a good clip in its header alone.
    const std::string clip = readFile(dir.file("in.y4m"));
    const size_t headerEnd = clip.find('\n') + 1;
    const std::string body = clip.substr(headerEnd);
    writeFile(dir.file("c444.y4m"), "YUV4MPEG2 W96 H64 C444\n" + body);
    writeFile(dir.file("p10.y4m"), "YUV4MPEG2 W96 H64 C420p10\n" + body);
    writeFile(dir.file("inter.y4m"), "YUV4MPEG2 W96 H64 It C420jpeg\n" + body);
    writeFile(dir.file("junk.y4m"), "YUV4MPEG2 W96 Hxx\n" + body);
    // The header claims 64 * 64 * 3 / 2 = 6144 bytes a frame while the body has 9216. Frame 0 can
    // still be read, but after it the reader lands among pixels, so the missing marker is reported
    // for frame 1.
    writeFile(dir.file("small.y4m"), "YUV4MPEG2 W64 H64\n" + body);
    // The 1000 missing bytes all belong to the last frame, which leaves five complete frames and a
    // truncated one at index 5.
    writeFile(dir.file("cut.y4m"), clip.substr(0, clip.size() - 1000));
    // This makes 2 * 9216 + 10 = 18442 bytes. Read as 96x6, a frame has 864 bytes: 21 whole frames
    // use 18144, and 298 remain for frame 21, the numbers the message must show.
    writeFile(dir.file("cut.nv12"), std::string(W * H * 3 / 2 * 2 + 10, '\x40'));
    writeFile(dir.file("bad.json"), R"({"bc": {"coeffs": [1, 2]}})");
    struct Case {
        std::string args;
        int status;
        std::string message;
    };
    // The statuses follow the kind of mistake: 1 when the video's content is bad or doesn't match
    // what was asked of it, 2 for the command line and parameter files, 3 when a video can't be
    // opened or written. /dev/full fails every write with "no space left"; its name has no
    // extension, so the format has to be given.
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
        {"--snapshot 40 s.png in.y4m o.y4m", 1, "--snapshot frame 40 was not reached: the input has 6 frames"},
        {"--bogus in.y4m", 2, "--bogus"},
    };
    // The order of the cases matters at the end of the test: the last check reads the o.y4m left
    // by the --snapshot 40 run. A case that writes o.y4m must not be added after that one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const RunResult r = runTnr(dir, c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find("zel5-tnr: error: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // Truncated input: every complete frame before the cut was denoised, written and flushed.
    ASSERT_EQ(runTnr(dir, "--plain --params p.json cut.y4m cut-out.y4m").status, 1);
    // The temporal filter works forward through the frames, so losing the last one leaves the
    // earlier results unchanged. The reference can be computed from the five complete frames.
    const std::vector<Frame> complete(noisy.begin(), noisy.end() - 1);
    EXPECT_TRUE(
        sameFrames(readAll(dir.file("cut-out.y4m")), throughApi(complete, integration::ParamFile::parse(PARAMS, "p"))));
    // The same for a snapshot that was never reached: the whole video is there.
    EXPECT_EQ(readAll(dir.file("o.y4m")).size(), size_t(FRAMES));
}

TEST_F(CliRun, MistakesAreRefusedBeforeAnyFileIsWrittenAndNoInputIsOverwritten) {
    writeClip(dir.file("clean.y4m"));
    // A hard link has a name unrelated to in.y4m, and a symbolic link has a path of its own.
    // Comparing path strings would miss both, so these cases require the program to compare the
    // files themselves.
    std::filesystem::create_hard_link(dir.file("in.y4m"), dir.file("hard.y4m"));
    std::filesystem::create_symlink("in.y4m", dir.file("sym.y4m"));
    writeClip(dir.file("other.y4m"));
    {
        // A well-formed clip of another size, so that the cases using it fail on the size
        // comparison and not while the file is being parsed.
        ContentGenerator::Config c;
        c.width = 64;
        c.height = 48;
        c.frames = 2;
        const ContentGenerator g = ContentGenerator::demoScene(c, 5);
        std::vector<Frame> small(2);
        g.clean(0, small[0]);
        g.clean(1, small[1]);
        writeY4m(dir.file("small.y4m"), small);
    }
    writeFile(dir.file("empty.nv12"), "");
    writeFile(dir.file("empty.y4m"), "");
    // stdinFile comes last with a default, so that rows may leave it out. The row with "-" sets
    // it: the program then sees a bare descriptor and still has to notice that the output is the
    // file behind it.
    struct Case {
        std::string args;
        int status;
        std::string message;
        std::string stdinFile = "";
    };
    // Most of these are mistakes of the command line with status 2. Size mismatches and empty
    // inputs give 1, since they come to light when the videos are opened, and even then no output
    // may have been created.
    const Case cases[] = {
        // A forgotten picture name takes the next argument: refused, not written over in.y4m.
        {"-q --snapshot 5 in.y4m out.y4m", 2, "--snapshot N FILE.png: 'in.y4m' does not end in .png"},
        {"--snapshot 1 s.PNG.y4m in.y4m out.y4m", 2, "'s.PNG.y4m' does not end in .png"},
        // An output that is an input, in any spelling.
        {"in.y4m in.y4m", 2, "OUTPUT in.y4m is the file of INPUT in.y4m: an output never overwrites an input"},
        {"in.y4m ./in.y4m", 2, "OUTPUT ./in.y4m is the file of INPUT in.y4m"},
        {"in.y4m hard.y4m", 2, "OUTPUT hard.y4m is the file of INPUT in.y4m"},
        {"in.y4m sym.y4m", 2, "OUTPUT sym.y4m is the file of INPUT in.y4m"},
        {"- in.y4m", 2, "OUTPUT in.y4m is the file of INPUT (standard input)", "in.y4m"},
        {"--reference clean.y4m in.y4m clean.y4m", 2, "OUTPUT clean.y4m is the file of --reference clean.y4m"},
        {"--reference clean.y4m --metrics clean.y4m in.y4m o.y4m", 2, "--metrics clean.y4m is the file of --reference"},
        {"--params p.json in.y4m p.json", 2, "OUTPUT p.json is the file of --params p.json"},
        {"--reference clean.y4m --metrics o.y4m in.y4m o.y4m", 2, "--metrics o.y4m and OUTPUT o.y4m are one file"},
        {"score --reference clean.y4m --json other.y4m other.y4m", 2, "--json other.y4m is the file of TEST"},
        {"tune --reference clean.y4m -o other.y4m other.y4m", 2, "--output other.y4m is the file of NOISY other.y4m"},
        {"tune --reference in.y4m -o in.y4m other.y4m", 2, "--output in.y4m is the file of --reference in.y4m"},
        {"generate --size 96x64 --frames 2 --clean in.y4m --noisy ./in.y4m", 2,
         "--noisy ./in.y4m and --clean in.y4m are one file"},
        {"demo --size 96x64 --frames 2 --snapshot in.y4m", 2, "--snapshot: 'in.y4m' does not end in .png"},
        // Values that used to be taken silently.
        {"--frames 0 in.y4m o.y4m", 2, "--frames must be at least 1, got 0"},
        {"--frames -1 in.y4m o.y4m", 2, "--frames must be at least 1, got -1"},
        {"--threads 0 in.y4m o.y4m", 2, "--threads must be between 1 and 256, got 0"},
        {"--threads -5 in.y4m o.y4m", 2, "--threads must be between 1 and 256, got -5"},
        {"score --frames 0 --reference clean.y4m other.y4m", 2, "--frames must be at least 1, got 0"},
        {"tune --frames 1 --reference clean.y4m -o t.json other.y4m", 2, "--frames must be at least 2 for tuning"},
        {"demo --size 96x64 --frames 2 --snapshot-frame 2 --snapshot d.png", 2,
         "--snapshot-frame 2 is not one of the 2 frames (0 .. 1)"},
        {"--slot 2 --surfaces in.y4m o.y4m", 2, "--slot must be 0 or 1"},
        // A reference of another size names the sizes it compares, not a --size nobody gave.
        {"--reference small.y4m in.y4m o.y4m", 1,
         "small.y4m: frames of 64x48, but the input in.y4m has 96x64; both need one frame size"},
        {"score --reference small.y4m other.y4m", 1, "small.y4m: frames of 64x48, but TEST other.y4m has 96x64"},
        // An empty input is the same mistake in either format.
        {"--size 96x64 empty.nv12 e.y4m", 1, "empty.nv12: empty input, no frames"},
        {"empty.y4m e.y4m", 1, "empty.y4m: empty input, no frames"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        // Taken anew for each case, so that a file one case wrongly leaves behind is reported once
        // and not again for every case after it.
        const std::map<std::string, size_t> before = hashFiles(dir);
        const RunResult r = runTnr(dir, c.args, c.stdinFile);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("--size 96x64 does not match"), std::string::npos) << r.err;
        // Nothing was written: no file changed and none appeared.
        EXPECT_EQ(hashFiles(dir), before);
    }
}

TEST_F(CliRun, OldInTheEnvironmentIsNamedInTheSummaryAndGivesTheLegacyFrames) {
    // The legacy pipeline can be asked for in two ways, by the option and by OLD in the
    // environment. Both must give the same file, while the summary tells them apart: the second
    // adds "(OLD is set)".
    const RunResult legacy = runTnr(dir, "--params p.json --legacy in.y4m legacy.y4m");
    ASSERT_EQ(legacy.status, 0) << legacy.err;
    EXPECT_NE(legacy.err.find("host memory (run_tnr_frame), legacy pipeline, parameters"), std::string::npos)
        << legacy.err;
    // The empty string and "stdout" repeat runTnr's defaults in order to reach its last parameter,
    // the environment.
    const RunResult old = runTnr(dir, "--plain --params p.json in.y4m old.y4m", "", "stdout", "OLD=1");
    ASSERT_EQ(old.status, 0) << old.err;
    EXPECT_NE(old.err.find("host memory (run_tnr_frame), legacy pipeline (OLD is set), parameters"), std::string::npos)
        << old.err;
    EXPECT_EQ(readFile(dir.file("old.y4m")), readFile(dir.file("legacy.y4m")));
    // The slots never take the legacy pipeline, OLD or not.
    const RunResult slots = runTnr(dir, "--params p.json --surfaces in.y4m s.y4m", "", "stdout", "OLD=1");
    // The summary must name the default pipeline although OLD is set for this run as well.
    ASSERT_EQ(slots.status, 0) << slots.err;
    EXPECT_NE(slots.err.find("slot 0), default pipeline"), std::string::npos) << slots.err;
}

/// Each frame grown to even sides by repeating its last column and row, through
/// the library, and cut back: what zel5-tnr must give for an odd-sized input.
std::vector<Frame> paddedRun(const std::vector<Frame>& odd, const integration::Records& p) {
    std::vector<Frame> padded;
    for (const Frame& f : odd) {
        // An odd side grows by one and an even one stays: 95x63 becomes 96x64, and 96x63 becomes
        // 96x64 as well. The clamped indices below repeat the edge, so that at width 95 column 95
        // takes the value of column 94.
        Frame g(f.width() + (f.width() & 1), f.height() + (f.height() & 1));
        for (int y = 0; y < g.height(); ++y)
            for (int x = 0; x < g.width(); ++x)
                g.luma()[size_t(y * g.width() + x)] =
                    f.luma()[size_t(std::min(y, f.height() - 1) * f.width() + std::min(x, f.width() - 1))];
        // Chroma needs no padding. For 95x63 it is already rounded up to 48x32 pairs, exactly the
        // plane of a 96x64 frame, so it can be copied whole.
        std::copy(f.chroma().begin(), f.chroma().end(), g.chroma().begin());
        padded.push_back(g);
    }
    std::vector<Frame> out;
    for (size_t i = 0; i < padded.size(); ++i) {
        zel5_ims_1_0_t ims = *p.ims;
        zel5_bc_1_0_t bc = *p.bc;
        zel5_blend_1_0_t blend = *p.blend;
        bc.is_first_frame = i == 0 ? 1 : 0;
        const Frame& g = padded[i];
        Frame o(g.width(), g.height());
        std::vector<uint8_t> src(g.bytes().begin(), g.bytes().end());
        // Called with the padded size, so that width, height and stride agree with the buffers
        // just built. The crop at the end takes its size from odd[0], so the list must not be
        // empty.
        run_tnr_frame(g.width(), g.height(), g.width(), src.data(), o.bytes().data(), nullptr, &ims, &bc, &blend);
        out.push_back(o);
    }
    return cropAll(out, odd[0].width(), odd[0].height());
}

TEST_F(CliRun, OddSizesArePaddedFilteredAndCroppedBackInEveryStyle) {
    const integration::Records p = integration::ParamFile::parse(PARAMS, "p");
    // The three sizes cover both sides odd, the height alone and the width alone, so that padding
    // of columns and of rows is tested separately as well as together.
    for (const auto& [w, h] : {std::pair{95, 63}, std::pair{96, 63}, std::pair{95, 64}}) {
        const std::string size = std::to_string(w) + "x" + std::to_string(h);
        SCOPED_TRACE(size);
        const std::vector<Frame> odd = cropAll(noisy, w, h);
        writeY4m(dir.file("odd.y4m"), odd);
        {
            std::ofstream raw(dir.file("odd.nv12"), std::ios::binary);
            for (const Frame& f : odd)
                raw.write(reinterpret_cast<const char*>(f.bytes().data()), std::streamsize(f.bytes().size()));
        }
        const std::vector<Frame> expected = paddedRun(odd, p);
        // The filter did something, and the sizes are the caller's.
        EXPECT_FALSE(
            sameFrames(std::vector(expected.begin() + 1, expected.end()), std::vector(odd.begin() + 1, odd.end())));
        // Used just for reading the headerless .nv12 output; the Y4M runs pass an empty spec and
        // take the size from the file, which also shows that the header names the caller's size
        // and not the padded one.
        InputSpec raw;
        raw.width = w;
        raw.height = h;
        const std::pair<std::string, InputSpec> runs[] = {
            {"--plain --params p.json odd.y4m out.y4m", {}},
            {"--params p.json --surfaces --slot 1 odd.y4m out.y4m", {}},
            {"--plain --params p.json --size " + size + " odd.nv12 out.nv12", raw},
        };
        for (const auto& [args, spec] : runs) {
            SCOPED_TRACE(args);
            const RunResult r = runTnr(dir, args);
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_NE(r.err.find("6 frames of " + size), std::string::npos) << r.err;
            const std::string out = args.find("nv12") != std::string::npos ? "out.nv12" : "out.y4m";
            EXPECT_TRUE(sameFrames(readAll(dir.file(out), spec), expected));
        }
    }
    // A snapshot of an odd-sized frame.
    const RunResult r = runTnr(dir, "--params p.json --snapshot 3 s.png odd.y4m");
    // odd.y4m is still the file from the last turn of the loop, 95x64. The run names no OUTPUT, so
    // the picture is its result.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(dir.file("s.png")).substr(1, 3), "PNG");
}

TEST_F(CliRun, ScoreTakesOddSizesAndOtherChromaLayoutsAndNamesItsPooling) {
    writeClip(dir.file("clean.y4m"));
    const std::vector<Frame> clean = readAll(dir.file("clean.y4m"));
    // score prints its result as JSON on standard output, so r.out can be parsed directly. This
    // run on the 4:2:0 clip is the reference for the other layouts.
    const RunResult whole = runTnr(dir, "score --no-ssim --reference clean.y4m in.y4m");
    ASSERT_EQ(whole.status, 0) << whole.err;
    const auto expected = nlohmann::json::parse(whole.out);
    // The same luma as 4:4:4, 4:2:2 and monochrome files: the same scores.
    const std::pair<std::string, size_t> layouts[] = {{"444", 2 * W * H}, {"422", W * H}, {"mono", 0}};
    // The second value is the number of chroma bytes behind each luma plane: two full planes for
    // 4:4:4 (12288), two of half width for 4:2:2 (6144) and none for monochrome. They are filled
    // with 0x80, the neutral chroma value. Since the luma bytes are identical, the scores must be
    // exactly equal, whatever the chroma holds.
    for (const auto& [tag, chromaBytes] : layouts) {
        SCOPED_TRACE(tag);
        std::string file = "YUV4MPEG2 W96 H64 C" + tag + "\n";
        for (const Frame& f : noisy)
            file += "FRAME\n" + std::string(reinterpret_cast<const char*>(f.luma().data()), f.luma().size()) +
                    std::string(chromaBytes, '\x80');
        writeFile(dir.file("c.y4m"), file);
        const RunResult r = runTnr(dir, "score --no-ssim --reference clean.y4m c.y4m");
        ASSERT_EQ(r.status, 0) << r.err;
        const auto got = nlohmann::json::parse(r.out);
        EXPECT_EQ(got["psnr"], expected["psnr"]);
    }
    // Odd sizes: scored over their own pixels.
    writeY4m(dir.file("odd.y4m"), cropAll(noisy, 95, 63));
    writeY4m(dir.file("oddclean.y4m"), cropAll(clean, 95, 63));
    const RunResult odd = runTnr(dir, "score --reference oddclean.y4m odd.y4m");
    ASSERT_EQ(odd.status, 0) << odd.err;
    const auto scores = nlohmann::json::parse(odd.out);
    EXPECT_EQ(scores["frames"], FRAMES);
    // Means are of the frames' values; the pooled PSNR is one over all pixels, as the regions are.
    double sum = 0, squared = 0;
    for (int i = 0; i < FRAMES; ++i) {
        const Frame a = cropAll({noisy[size_t(i)]}, 95, 63)[0], b = cropAll({clean[size_t(i)]}, 95, 63)[0];
        const SquaredError e = squaredError(a.luma(), b.luma());
        sum += e.psnr();
        squared += e.sum;
    }
    EXPECT_NEAR(scores["mean_psnr"].get<double>(), sum / FRAMES, 1e-9);
    // The two figures differ because PSNR is logarithmic. With mean squared errors of 1 and 100 in
    // two 8-bit frames, the mean of the PSNRs is about 38.1 dB, while the pooled error of 50.5
    // gives about 31.1 dB. The pool here has 95 * 63 * 6 = 35910 pixels.
    const SquaredError pooled{squared, uint64_t(95 * 63 * FRAMES)};
    EXPECT_NEAR(scores["pooled_psnr"].get<double>(), pooled.psnr(), 1e-9);
    const RunResult help = runTnr(dir, "score --help");
    EXPECT_NE(help.out.find("pooled_psnr and the region PSNRs"), std::string::npos) << help.out;
}

/// zel5-tnr started with standard input from a pipe the test writes.
class SlowPipeRun {
public:
    // The object is used in a fixed order: the constructor starts the program, write() feeds it,
    // drained() waits until the bytes are taken, and stop() signals it and collects its status. No
    // shell stands between, so pid is the program itself and a signal reaches it directly.
    SlowPipeRun(const TempDir& dir, const std::vector<std::string>& args) {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        // The test keeps the read end open as well: drained() asks it how much is still unread,
        // and a write after an early exit of the program doesn't raise SIGPIPE in the test.
        readEnd = fds[0];
        writeEnd = fds[1];
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, readEnd, STDIN_FILENO);
        // The child must not keep a copy of the write end. If it did, its standard input could
        // never reach end of file, because the child itself would still count as a writer.
        posix_spawn_file_actions_addclose(&actions, writeEnd);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, dir.file("stdout").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, dir.file("stderr").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // This vector owns the argument strings, and argv just points into them. It has to be
        // complete before the pointers are taken, since adding strings later could move them. The
        // list ends with a null pointer, as posix_spawn requires.
        std::vector<std::string> all = {ZEL5_TNR_BINARY};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&pid, ZEL5_TNR_BINARY, &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
    }
    // If stop() never collected the program, it is killed and reaped here, so that a failed test
    // leaves no process behind. The check on pid matters: kill() with -1 would signal every
    // process the user is allowed to signal.
    ~SlowPipeRun() {
        close(writeEnd);
        close(readEnd);
        if (pid > 0 && !waited) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    void write(const std::string& bytes) {
        // A single write is expected to take everything. The test sends about 32 KiB, which fits
        // into the default Linux pipe buffer of 64 KiB, so the call doesn't depend on how fast the
        // program reads.
        ASSERT_EQ(::write(writeEnd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    /// Waits until the program has taken every byte written so far.
    void drained() {
        // FIONREAD gives the number of bytes still in the pipe. Zero means they were read, not
        // that their frames have been filtered or written. The wait is limited to about ten
        // seconds.
        for (int i = 0; i < 1000; ++i) {
            int pending = 0;
            ioctl(readEnd, FIONREAD, &pending);
            if (pending == 0)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "the program did not read its input";
    }
    /// Sends sig and returns the exit status (-1 when it did not exit by itself).
    int stop(int sig) {
        kill(pid, sig);
        int status = 0;
        // Polls for about ten seconds instead of blocking, so that a program which ignores the
        // signal can't hang the test. In that case -2 is returned, waited stays false and the
        // destructor kills the process.
        for (int i = 0; i < 1000; ++i) {
            if (waitpid(pid, &status, WNOHANG) == pid) {
                // Once the process is reaped its number may be given to another one, so the
                // destructor must no longer signal it.
                waited = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -2;
    }

private:
    int readEnd = -1, writeEnd = -1;
    pid_t pid = -1;
    bool waited = false;
};

TEST_F(CliRun, StopSignalsEndARunFedFromASlowPipeWithWholeFramesFlushed) {
    const std::vector<Frame> expected = throughApi(noisy, integration::ParamFile::parse(PARAMS, "p"));
    const std::string clip = readFile(dir.file("in.y4m"));
    const size_t header = clip.find('\n') + 1;
    // Each Y4M frame is preceded by "FRAME" and a newline, 6 bytes, which makes 6 + 9216 = 9222
    // bytes a frame in this clip.
    const size_t frameBytes = 6 + Frame::byteSize(W, H);
    struct Case {
        int signal;
        int status;
        const char* name;
        std::string output;
    };
    // The statuses follow the shell's convention of 128 plus the signal number: 130 for SIGINT (2)
    // and 143 for SIGTERM (15). One case writes Y4M and the other raw NV12, so that both writers
    // are tested for whole frames.
    for (const Case& c : {Case{SIGINT, 130, "SIGINT", "out.y4m"}, Case{SIGTERM, 143, "SIGTERM", "out.nv12"}}) {
        SCOPED_TRACE(c.name);
        int status = 0;
        {
            // No cd takes place here, unlike in runTnr, so the files are named through dir.file.
            // The write end stays open until this block is left, after stop(): the program sees no
            // end of input and has to react to the signal while it waits for the rest of the
            // fourth frame.
            SlowPipeRun run(dir, {"--plain", "--params", dir.file("p.json"), "-", dir.file(c.output)});
            // Three whole frames and half of a fourth; the rest never comes.
            run.write(clip.substr(0, header + 3 * frameBytes + frameBytes / 2));
            run.drained();
            // An empty pipe shows that the input was read. The pause gives the program time to
            // filter and write what it has, since at least one frame is expected in the output.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            status = run.stop(c.signal);
        }
        EXPECT_EQ(status, c.status);
        const std::string err = readFile(dir.file("stderr"));
        EXPECT_NE(err.find(std::string("stopped by ") + c.name), std::string::npos) << err;
        EXPECT_NE(err.find("frames of 96x64"), std::string::npos) << err; // the summary
        // Only whole frames, each the frame an uninterrupted run gives; the cut one is dropped.
        const std::string out = readFile(dir.file(c.output));
        const bool y4m = c.output == "out.y4m";
        // The Y4M output has a header line to skip and a marker before each frame, while the raw
        // output is nothing but frames. A remainder in the division below would mean that part of
        // a frame was written.
        const size_t start = y4m ? out.find('\n') + 1 : 0;
        const size_t each = y4m ? frameBytes : Frame::byteSize(W, H);
        ASSERT_GE(out.size(), start);
        EXPECT_EQ((out.size() - start) % each, 0u) << out.size();
        InputSpec spec;
        spec.width = W;
        spec.height = H;
        const std::vector<Frame> got = readAll(dir.file(c.output), y4m ? InputSpec{} : spec);
        EXPECT_GE(got.size(), 1u);
        EXPECT_LE(got.size(), 3u);
        // Output frames depend on earlier input alone, so an interrupted run must give a prefix of
        // the full result. How many frames got through depends on timing, hence the range of 1 to
        // 3 and a comparison of just as many.
        EXPECT_TRUE(sameFrames(got, std::vector(expected.begin(), expected.begin() + std::ptrdiff_t(got.size()))));
        EXPECT_NE(err.find("stopped by " + std::string(c.name) + " after " + std::to_string(got.size()) + " frames"),
                  std::string::npos)
            << err;
    }
}

TEST_F(CliRun, SpatialStageFiltersEveryFrameOnAPipelineOfItsOwn) {
    // The temporal filter alone, with the same records, is the measure for this test: the spatial
    // stage has to change every frame of it, and at strength 0 has to give it back exactly.
    const std::vector<Frame> temporal = throughApi(noisy, integration::ParamFile::parse(PARAMS, "p"));
    RunResult r = runTnr(dir, "--params p.json --spatial on --noise-model 36,0 --snapshot 3 s.png in.y4m s.y4m");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("spatial stage (strength 100 %, noise 36,0), camera motion, parameters: p.json"),
              std::string::npos)
        << r.err;
    const std::vector<Frame> spatial = readAll(dir.file("s.y4m"));
    ASSERT_EQ(spatial.size(), size_t(FRAMES));
    for (int i = 0; i < FRAMES; ++i) // the first frame too: the temporal filter passes it through
        EXPECT_FALSE(sameFrames({spatial[size_t(i)]}, {temporal[size_t(i)]})) << "frame " << i;
    EXPECT_EQ(readFile(dir.file("s.png")).substr(1, 3), "PNG");
    // Without a noise model the stage follows the estimate (by default); the model given replaces it.
    r = runTnr(dir, "--params p.json in.y4m e.y4m");
    // This run names no spatial option, so its summary also proves that the stage is on by
    // default, with an estimated noise level in place of the 36,0 given before.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("spatial stage (strength 100 %, noise estimated)"), std::string::npos) << r.err;
    const std::vector<Frame> estimated = readAll(dir.file("e.y4m"));
    ASSERT_EQ(estimated.size(), size_t(FRAMES));
    for (int i = 0; i < FRAMES; ++i)
        EXPECT_FALSE(sameFrames({estimated[size_t(i)]}, {spatial[size_t(i)]})) << "frame " << i;
    // Strength 0 runs no stage: the pipeline of its own gives what run_tnr_frame gives.
    r = runTnr(dir, "--params p.json --spatial on --spatial-strength 0 --motion off in.y4m z.y4m");
    // Strength 0 alone would not be enough for equality: camera motion is on by default too, so
    // that run also turns it off.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(sameFrames(readAll(dir.file("z.y4m")), temporal));
}

TEST_F(CliRun, TheDefaultRunIsTheSharedDenoiserWithTheDefaultSettings) {
    // What every front end runs by default, bit for bit; odd sizes too.
    for (const auto& [w, h] : {std::pair{W, H}, std::pair{95, 63}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        // For 96x64 the crop is a plain copy. At 95x63 the odd frames go to the denoiser as they
        // are, without paddedRun, so program and shared denoiser must handle odd sides in the same
        // way.
        const std::vector<Frame> in = cropAll(noisy, w, h);
        writeY4m(dir.file("sized.y4m"), in);
        const RunResult r = runTnr(dir, "sized.y4m out.y4m");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(
            r.err.find("a pipeline of its own, default pipeline, spatial stage (strength 100 %, noise estimated), "
                       "camera motion, parameters: auto (fitted to the measured noise)"),
            std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("zel5-tnr: estimated noise: sigma "), std::string::npos) << r.err;
        const std::vector<Frame> out = readAll(dir.file("out.y4m"));
        EXPECT_TRUE(sameFrames(out, throughDefaultSettings(in)));
        // The stages ran: it is not the temporal filter alone.
        ASSERT_EQ(runTnr(dir, "--plain sized.y4m plain.y4m").status, 0);
        EXPECT_FALSE(sameFrames(out, readAll(dir.file("plain.y4m"))));
    }
}

TEST_F(CliRun, WithEveryStageOffThePipelineOfItsOwnGivesWhatPlainGives) {
    // Each pair sets the same records for both paths. The first needs stage-defaults spelled out
    // because a pipeline of the program's own would otherwise use auto, while --plain without a
    // preset takes the stage defaults.
    const std::pair<std::string, std::string> cases[] = {
        {"--spatial off --motion off --preset stage-defaults", "--plain"},
        {"--spatial off --motion off --params p.json", "--plain --params p.json"},
        {"--spatial off --motion off --recommended", "--plain --preset recommended"},
    };
    for (const auto& [own, plain] : cases) {
        SCOPED_TRACE(own);
        const RunResult r = runTnr(dir, own + " in.y4m own.y4m");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("a pipeline of its own, default pipeline, temporal filter alone, parameters"),
                  std::string::npos)
            << r.err;
        const RunResult p = runTnr(dir, plain + " in.y4m plain.y4m");
        ASSERT_EQ(p.status, 0) << p.err;
        EXPECT_NE(p.err.find("host memory (run_tnr_frame), default pipeline, parameters"), std::string::npos) << p.err;
        // The files are compared whole, so the Y4M header has to match as well as the pixels.
        EXPECT_EQ(readFile(dir.file("own.y4m")), readFile(dir.file("plain.y4m")));
    }
}

TEST_F(CliRun, ContradictoryStageAndRecordOptionsAreRefusedBeforeAnyFileIsWritten) {
    // Ends in a space because the options of a case are appended directly.
    const std::string demo = "demo --size 96x64 --frames 2 --snapshot d.png ";
    // Many rows give just the beginning of the expected message. The value -1,0.3 starts with a
    // dash and must still be read as the value of --noise-model and refused as such, not taken for
    // another option.
    const std::pair<std::string, std::string> cases[] = {
        // The entry points run the temporal filter alone.
        {"--plain --spatial on in.y4m o.y4m", "--spatial on needs a pipeline of the program's own, and --plain runs "
                                              "the temporal filter alone through run_tnr_frame: drop one of them"},
        {"--surfaces --spatial on in.y4m o.y4m", "--spatial on needs a pipeline of the program's own, and --surfaces "
                                                 "runs the temporal filter alone through run_zel5us_frame"},
        {"--surfaces --motion on in.y4m o.y4m", "--motion on needs a pipeline of the program's own, and --surfaces"},
        {"--legacy --preset auto in.y4m o.y4m", "--preset auto needs a pipeline of the program's own, and --legacy"},
        {"--plain --spatial-strength 50 in.y4m o.y4m", "--spatial-strength needs a pipeline of the program's own"},
        {"--plain --noise-model 25,0.3 in.y4m o.y4m", "--noise-model needs a pipeline of the program's own"},
        {"--plain --scaled 48x32 s.y4m in.y4m o.y4m", "--scaled comes from a pipeline of the program's own: not with "
                                                      "--plain"},
        {"--legacy --scaled 48x32 s.y4m in.y4m o.y4m", "--scaled comes from a pipeline of the program's own: not with "
                                                       "--legacy"},
        {demo + "--plain --motion-stage on", "--motion-stage on needs a pipeline of the program's own, and --plain"},
        // Settings of a stage that is off.
        {"--spatial off --noise-model 25,0.3 in.y4m o.y4m", "--noise-model sets the spatial stage: not with --spatial "
                                                            "off"},
        {"--spatial off --spatial-strength 50 in.y4m o.y4m", "--spatial-strength sets the spatial stage"},
        // Two sources of records.
        {"--params p.json --preset auto in.y4m o.y4m",
         "--params takes the place of the preset: not with --preset auto"},
        {"--params p.json --preset stage-defaults in.y4m o.y4m",
         "--params takes the place of the preset: not with --preset stage-defaults"},
        {"--recommended --preset auto in.y4m o.y4m", "--recommended is --preset recommended: not with --preset auto"},
        {demo + "--defaults --preset auto", "--defaults is --preset stage-defaults: not with --preset auto"},
        // Values the options do not take; the strength is a per cent now, not a factor.
        {"--preset fitted in.y4m o.y4m", "--preset: 'fitted' is not auto, recommended or stage-defaults"},
        {"--spatial maybe in.y4m o.y4m", "--spatial"},
        {"--spatial-strength 1.5 in.y4m o.y4m", "--spatial-strength '1.5' is not a per cent 0 .. 400"},
        {"--spatial-strength 401 in.y4m o.y4m", "--spatial-strength '401' is not a per cent 0 .. 400"},
        {"--noise-model 5 in.y4m o.y4m", "--noise-model '5' is not BASE,GAIN[,CHROMA]"},
        {"--noise-model -1,0.3 in.y4m o.y4m", "--noise-model '-1,0.3' is not BASE,GAIN[,CHROMA]"},
        {"--noise-model 25,0.3x in.y4m o.y4m", "--noise-model '25,0.3x' is not BASE,GAIN[,CHROMA]"},
    };
    for (const auto& [args, message] : cases) {
        SCOPED_TRACE(args);
        const std::map<std::string, size_t> before = hashFiles(dir);
        const RunResult r = runTnr(dir, args);
        EXPECT_EQ(r.status, 2) << r.err;
        // Putting ": error: " in front ties the expected text to the start of the message, so a
        // phrase that merely appears later, in a usage text for instance, doesn't count.
        EXPECT_NE(r.err.find(": error: " + message), std::string::npos) << r.err; // the message as a whole
        EXPECT_EQ(hashFiles(dir), before);
    }
}

TEST_F(CliRun, DemoAndTuneRunOnSmallSequences) {
    RunResult r = runTnr(dir, "demo --size 160x96 --frames 8 --snapshot demo.png --quiet");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("noisy input"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("denoised"), std::string::npos) << r.out;
    // The denoiser as zel5-tnr runs it by default.
    EXPECT_NE(r.out.find("parameters: auto (fitted to the measured noise); a pipeline of its own, default pipeline, "
                         "spatial stage (strength 100 %, noise estimated), camera motion"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("frames/s"), std::string::npos) << r.out;
    EXPECT_EQ(readFile(dir.file("demo.png")).substr(1, 3), "PNG");

    r = runTnr(dir, "generate --size 96x64 --frames 5 --motion static --speeds 3,6 --clean c.y4m --noisy n.y4m "
                    "--mask m.y4m --quiet");
    // The steps from here on build on each other: generate writes the clean, noisy and mask files,
    // tune works on the first two, and score uses all three. Each status is asserted, so that a
    // later step never runs on files that weren't made.
    ASSERT_EQ(r.status, 0) << r.err;
    r = runTnr(dir, "tune --reference c.y4m n.y4m -o tuned.json --budget 4 --quiet");
    ASSERT_EQ(r.status, 0) << r.err;
    // Loading the result through ParamFile shows that tune writes a file the program can take as
    // --params. All three records must be present, and the description must name the 4 runs
    // allowed by --budget.
    const integration::Records tuned = integration::ParamFile::load(dir.file("tuned.json"));
    EXPECT_TRUE(tuned.ims && tuned.bc && tuned.blend);
    EXPECT_NE(tuned.description.find("4 runs"), std::string::npos) << tuned.description;
    r = runTnr(dir, "score --reference c.y4m --mask m.y4m n.y4m");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto score = nlohmann::json::parse(r.out);
    EXPECT_EQ(score["frames"], 5);
    // These two scores belong to regions of the picture and need the mask. The type is checked
    // because a value that can't be computed may appear in JSON as null.
    EXPECT_TRUE(score["psnr_object"].is_number() && score["psnr_trail"].is_number());
}

} // namespace
} // namespace zel5::cli::test
