// Y4M headers, frame markers and round trips through the readers and writers.
#include "tools/zel5-tnr/CliError.h"
#include "tools/zel5-tnr/InputStream.h"
#include "TempDir.h"
#include "tools/zel5-tnr/VideoFiles.h"
#include "tools/zel5-tnr/Y4mHeader.h"
#include "tools/zel5-tnr/Y4mReader.h"

#include <gtest/gtest.h>

namespace zel5::cli::test {
namespace {

// Every byte depends on its position, its row and the seed. Neighbouring seeds differ by 31 at
// each byte, so frames returned in the wrong order or shifted by a row do not compare equal.
Frame patternFrame(int w, int h, int seed) {
    Frame f(w, h);
    for (size_t i = 0; i < f.bytes().size(); ++i)
        f.bytes()[i] = uint8_t((i * 7 + size_t(seed) * 31 + i / size_t(w)) & 0xFF);
    return f;
}

// I420 needs as many bytes as NV12 because only the grouping of the chroma samples changes, so the
// string can be sized from the frame before the converter fills it.
std::string planarBytes(const Frame& f) {
    std::string s(f.bytes().size(), '\0');
    nv12ToI420(f, std::span(reinterpret_cast<uint8_t*>(s.data()), s.size()));
    return s;
}

TEST(Y4mHeader, Accepts8BitLayoutsAndKeepsTheirTags) {
    struct Case {
        std::string line;
        std::string chroma;
        int rateNum, rateDen;
    };
    // The lines without an F tag expect 30:1. The one with H before W and repeated spaces shows
    // that neither tag order nor extra blanks matter.
    const Case cases[] = {
        {"YUV4MPEG2 W64 H32 F30:1 Ip A1:1 C420jpeg", "420jpeg", 30, 1},
        {"YUV4MPEG2 W64 H32 F25:1 Ip A0:0 C420paldv XYSCSS=420PALDV", "420paldv", 25, 1},
        {"YUV4MPEG2 W64 H32 F30000:1001 I? C420mpeg2 XCOLORRANGE=LIMITED", "420mpeg2", 30000, 1001},
        {"YUV4MPEG2 W64 H32 F24:1 C420", "420", 24, 1},
        {"YUV4MPEG2 W64 H32", "420jpeg", 30, 1}, // no C tag: 4:2:0 JPEG siting
        {"YUV4MPEG2  H32   W64 ", "420jpeg", 30, 1},
        // Layouts a reader of luma alone takes (scores); odd sizes are taken by every reader.
        {"YUV4MPEG2 W64 H32 C444", "444", 30, 1},
        {"YUV4MPEG2 W64 H32 C422", "422", 30, 1},
        {"YUV4MPEG2 W64 H32 Cmono", "mono", 30, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const StreamInfo info = Y4mHeader::parse(c.line, "t");
        EXPECT_EQ(info.width, 64);
        EXPECT_EQ(info.height, 32);
        EXPECT_EQ(info.chroma, c.chroma);
        EXPECT_EQ(info.rateNum, c.rateNum);
        EXPECT_EQ(info.rateDen, c.rateDen);
        // What is written back parses to the same stream description.
        std::string again = Y4mHeader::format(info);
        // The newline that ends the formatted header is dropped, because parse is given lines
        // without their terminator, as in the cases above.
        again.pop_back();
        const StreamInfo back = Y4mHeader::parse(again, "t");
        EXPECT_EQ(back.chroma, info.chroma);
        EXPECT_EQ(back.extensions, info.extensions);
        EXPECT_EQ(back.aspect, info.aspect);
    }
}

TEST(Y4mHeader, RefusesMalformedAndUnsupportedHeadersSayingWhy) {
    // Each pair holds a header line and a fragment that its error message must contain, so a
    // header refused for another reason still fails the test.
    const std::pair<std::string, std::string> cases[] = {
        {"YUV4MPEG W64 H32", "does not start with YUV4MPEG2"},
        {"YUV4MPEG2 H32", "no W (width) tag"},
        {"YUV4MPEG2 W64", "no H (height) tag"},
        {"YUV4MPEG2 W0 H32", "width '0'"},
        {"YUV4MPEG2 W6x4 H32", "width '6x4'"},
        {"YUV4MPEG2 W64 H32 F30", "frame rate '30'"},
        {"YUV4MPEG2 W64 H32 C423", "chroma layout C423 is unknown"},
        {"YUV4MPEG2 W64 H32 C420p10", "more than 8 bits"},
        {"YUV4MPEG2 W64 H32 C444p12", "more than 8 bits"},
        {"YUV4MPEG2 W64 H32 It", "interlaced video (It)"},
        {"YUV4MPEG2 W64 H32 Ib", "interlaced video (Ib)"},
        {"YUV4MPEG2 W64 H32 Im", "interlaced video (Im)"},
        {"YUV4MPEG2 W64 H32 Iq", "interlace tag 'Iq'"},
        {"YUV4MPEG2 W64 H32 Z9", "unknown tag 'Z9'"},
        {"YUV4MPEG2 W20000 H32", "larger than 16384"},
    };
    for (const auto& [line, why] : cases) {
        SCOPED_TRACE(line);
        // The exception is caught by hand because its exit code and its text are both checked.
        // Reaching the line after parse means that the header was accepted.
        try {
            Y4mHeader::parse(line, "in.y4m");
            ADD_FAILURE() << "accepted";
        } catch (const CliError& e) {
            EXPECT_EQ(e.code(), EXIT_BAD_INPUT);
            // The second argument of parse is the name that the message puts before the reason, so
            // the user can tell which input was refused.
            EXPECT_NE(std::string(e.what()).find("in.y4m: "), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(why), std::string::npos) << e.what();
        }
    }
}

TEST(Y4mFiles, RoundTripThroughWriterAndReaderKeepsFramesAndTags) {
    TempDir dir;
    StreamInfo info;
    info.width = 34; // chroma rows of 17 pairs: not a multiple of anything convenient
    info.height = 6;
    info.rateNum = 25;
    info.chroma = "420paldv";
    info.extensions = {"COLORRANGE=LIMITED"};
    std::vector<Frame> frames = {patternFrame(34, 6, 1), patternFrame(34, 6, 2), patternFrame(34, 6, 3)};
    {
        // The inner scope destroys the writer before the file is read back, so everything it
        // buffered has reached the file by then.
        auto writer = openWriter(dir.file("a.y4m"), VideoFormat::Y4m, info, 1);
        for (const Frame& f : frames)
            writer->write(f);
        writer->flush();
    }
    const std::string bytes = readFile(dir.file("a.y4m"));
    // rfind with position 0 can match only at the start, which makes this a prefix test. The
    // extension is stored without its X, and the writer puts the X back.
    EXPECT_EQ(bytes.rfind("YUV4MPEG2 W34 H6 F25:1 Ip A1:1 C420paldv XCOLORRANGE=LIMITED\nFRAME\n", 0), 0u);
    // The file holds planar I420 after each marker.
    EXPECT_EQ(bytes.substr(bytes.find("FRAME\n") + 6, frames[0].bytes().size()), planarBytes(frames[0]));

    auto reader = openReader(dir.file("a.y4m"), {});
    EXPECT_EQ(reader->info().chroma, "420paldv");
    // The number of frames is known before the first read, here for a regular file on disk.
    ASSERT_TRUE(reader->info().frameCount.has_value());
    EXPECT_EQ(*reader->info().frameCount, 3);
    Frame f;
    for (const Frame& expected : frames) {
        ASSERT_TRUE(reader->read(f));
        EXPECT_TRUE(std::equal(f.bytes().begin(), f.bytes().end(), expected.bytes().begin()));
    }
    // The end of the file is an ordinary false from read, not an exception.
    EXPECT_FALSE(reader->read(f));
}

TEST(Y4mFiles, OddSizesRoundTripWithChromaRoundedUp) {
    TempDir dir;
    StreamInfo info;
    info.width = 35; // chroma 18 x 4: the last column and row of samples cover one pixel
    info.height = 7;
    const std::vector<Frame> frames = {patternFrame(35, 7, 1), patternFrame(35, 7, 2)};
    // Luma takes 35 * 7 = 245 bytes and the two chroma components 2 * 18 * 4 = 144, together 389.
    // Rounding chroma down would give 2 * 17 * 3 = 102 instead.
    ASSERT_EQ(frames[0].bytes().size(), size_t(35 * 7 + 2 * 18 * 4));
    {
        auto writer = openWriter(dir.file("odd.y4m"), VideoFormat::Y4m, info, 1);
        auto raw = openWriter(dir.file("odd.nv12"), VideoFormat::Nv12, info, 1);
        for (const Frame& f : frames) {
            writer->write(f);
            raw->write(f);
        }
        writer->flush();
        raw->flush();
    }
    // The header line has 40 bytes and each frame has 6 for its marker plus 389 of samples, so the
    // file is 40 + 2 * 395 = 830 bytes long.
    EXPECT_EQ(readFile(dir.file("odd.y4m")).size(),
              std::string("YUV4MPEG2 W35 H7 F30:1 Ip A1:1 C420jpeg\n").size() + 2 * (6 + frames[0].bytes().size()));
    // A raw file has no header, so the reader must be told the picture size. The Y4M file is
    // opened with an empty spec and takes its size from the header.
    InputSpec rawSpec;
    rawSpec.width = 35;
    rawSpec.height = 7;
    for (const auto& [name, spec] : {std::pair{"odd.y4m", InputSpec{}}, std::pair{"odd.nv12", rawSpec}}) {
        SCOPED_TRACE(name);
        auto reader = openReader(dir.file(name), spec);
        Frame f;
        for (const Frame& expected : frames) {
            ASSERT_TRUE(reader->read(f));
            // The form of std::equal with both end iterators also compares the lengths, so a frame
            // of another size fails here instead of being read past its end.
            EXPECT_TRUE(
                std::equal(f.bytes().begin(), f.bytes().end(), expected.bytes().begin(), expected.bytes().end()));
        }
        EXPECT_FALSE(reader->read(f));
    }
}

TEST(Y4mFiles, OtherChromaLayoutsAreReadForTheirLumaOnly) {
    TempDir dir;
    const Frame f = patternFrame(5, 3, 4);
    const std::string luma(reinterpret_cast<const char*>(f.luma().data()), f.luma().size());
    // Chroma bytes of each layout after the luma plane: 4:4:4 2 x 15, 4:2:2 2 x 9, 4:1:1 2 x 6, mono none.
    const std::pair<std::string, size_t> layouts[] = {{"444", 30}, {"422", 18}, {"411", 12}, {"mono", 0}};
    for (const auto& [tag, chroma] : layouts) {
        SCOPED_TRACE(tag);
        // Two equal frames are written so that the reader has to step over exactly the right
        // number of chroma bytes. A wrong count would leave it off the second marker.
        const std::string frame = "FRAME\n" + luma + std::string(chroma, '\x33');
        writeFile(dir.file("c.y4m"), "YUV4MPEG2 W5 H3 C" + tag + "\n" + frame + frame);
        try {
            // The refusal comes from opening the file, before any frame is read. The header parser
            // itself accepts these layouts.
            openReader(dir.file("c.y4m"), {});
            ADD_FAILURE() << "a denoising reader took C" << tag;
        } catch (const CliError& e) {
            EXPECT_NE(std::string(e.what()).find("C" + tag + " is not supported; only 8-bit 4:2:0"), std::string::npos)
                << e.what();
        }
        // With this flag the same file opens, and only the luma plane of each frame is compared.
        InputSpec lumaOnly;
        lumaOnly.lumaOnly = true;
        auto reader = openReader(dir.file("c.y4m"), lumaOnly);
        Frame got;
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(reader->read(got));
            EXPECT_TRUE(std::equal(got.luma().begin(), got.luma().end(), f.luma().begin(), f.luma().end()));
        }
        EXPECT_FALSE(reader->read(got));
    }
}

TEST(Y4mFiles, FrameMarkerWithParametersIsAcceptedAndAMissingOneBlamesTheSize) {
    TempDir dir;
    const Frame f = patternFrame(4, 2, 1);
    // Text after FRAME on the marker line is skipped up to the newline, and the samples begin
    // right behind it.
    writeFile(dir.file("p.y4m"), "YUV4MPEG2 W4 H2\nFRAME Ixyz\n" + planarBytes(f));
    auto reader = openReader(dir.file("p.y4m"), {});
    Frame got;
    EXPECT_TRUE(reader->read(got));

    // Header says 4x2, data is 6x2 frames: the second marker is not where it should be.
    writeFile(dir.file("m.y4m"), "YUV4MPEG2 W4 H2\nFRAME\n" + std::string(18, 'a') + "FRAME\n" + std::string(18, 'a'));
    // The first read succeeds because 12 of the 18 sample bytes are enough for a 4x2 frame. The
    // mismatch shows only when the next marker is looked for.
    auto bad = openReader(dir.file("m.y4m"), {});
    EXPECT_TRUE(bad->read(got));
    try {
        bad->read(got);
        ADD_FAILURE() << "accepted";
    } catch (const CliError& e) {
        EXPECT_EQ(e.code(), EXIT_BAD_INPUT);
        // The header takes 16 bytes, the first marker 6 and a 4x2 frame 8 + 4 = 12, so the second
        // marker is expected at 16 + 6 + 12 = 34. Frames are counted from 0.
        EXPECT_NE(std::string(e.what()).find("frame 1: no FRAME marker at byte 34"), std::string::npos) << e.what();
    }
}

TEST(RawFiles, Nv12AndI420InAndOut) {
    TempDir dir;
    const Frame f = patternFrame(8, 4, 5);
    // A frame's own bytes are already in NV12 order and go out as they are, while the .yuv file
    // gets the planar form. Both must read back to the same frame.
    writeFile(dir.file("f.nv12"), std::string(reinterpret_cast<const char*>(f.bytes().data()), f.bytes().size()));
    writeFile(dir.file("f.yuv"), planarBytes(f));
    for (const char* name : {"f.nv12", "f.yuv"}) {
        SCOPED_TRACE(name);
        // The spec names only the size, so the reader has to tell the two sample layouts apart by
        // the file extension.
        InputSpec spec;
        spec.width = 8;
        spec.height = 4;
        auto reader = openReader(dir.file(name), spec);
        Frame got;
        ASSERT_TRUE(reader->read(got));
        EXPECT_TRUE(std::equal(got.bytes().begin(), got.bytes().end(), f.bytes().begin()));
        EXPECT_FALSE(reader->read(got));
    }
    // An empty stream description is enough here, since a raw file stores no header and the output
    // must be exactly the planar bytes of the frame.
    auto writer = openWriter(dir.file("o.yuv"), VideoFormat::I420, {}, 1);
    writer->write(f);
    writer->flush();
    EXPECT_EQ(readFile(dir.file("o.yuv")), planarBytes(f));
}

TEST(InputStreamTest, PeekDoesNotConsume) {
    TempDir dir;
    writeFile(dir.file("x"), "YUV4MPEG2 rest\nline2");
    InputStream in(dir.file("x"));
    // Nine bytes are the length of the word YUV4MPEG2. The line read afterwards must still begin
    // with them.
    uint8_t head[9];
    ASSERT_EQ(in.peek(head), 9u);
    std::string line;
    bool tooLong = false;
    ASSERT_TRUE(in.readLine(line, 100, tooLong));
    EXPECT_EQ(line, "YUV4MPEG2 rest");
    // The line has five characters and the limit is 3. readLine still returns true and reports the
    // excess through tooLong, so the caller can tell a long line from the end of the input.
    ASSERT_TRUE(in.readLine(line, 3, tooLong));
    EXPECT_TRUE(tooLong);
}

} // namespace
} // namespace zel5::cli::test
