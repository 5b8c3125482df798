/*
 * Reads a Y4M stream in two stages: the constructor consumes the header and sizes mPlanar for the
 * layout, then each read() takes one marker line and one frame. A 4:2:0 frame is read whole into
 * mPlanar and converted to NV12. For other layouts the luma goes straight into the frame, and the
 * remaining planes are read into mPlanar only to advance the stream.
 */
#include "Y4mReader.h"

#include "CliError.h"
#include "Y4mHeader.h"

namespace zel5::cli {

/// \brief Parses the header; the frame count follows from the file size when every frame marker is "FRAME\n".
Y4mReader::Y4mReader(std::unique_ptr<InputStream> input, bool lumaOnly)
    : mInput(std::move(input)), mLumaOnly(lumaOnly) {
    std::string line;
    bool tooLong = false;
    if (!mInput->readLine(line, Y4mHeader::MAX_LINE, tooLong))
        throw CliError(EXIT_BAD_INPUT, mInput->name() + ": empty input, no Y4M header");
    if (tooLong)
        throw CliError(EXIT_BAD_INPUT, mInput->name() + ": bad Y4M header: no line break in the first " +
                                           std::to_string(Y4mHeader::MAX_LINE) + " bytes");
    mInfo = Y4mHeader::parse(line, mInput->name());
    const bool planar420 = mInfo.layout == ChromaLayout::Yuv420;
    if (!planar420 && !lumaOnly)
        throw CliError(EXIT_BAD_INPUT, mInput->name() + ": chroma layout C" + mInfo.chroma +
                                           " is not supported; only 8-bit 4:2:0 (C420jpeg, C420paldv, C420mpeg2, "
                                           "C420)");
    const size_t lumaBytes = size_t(mInfo.width) * size_t(mInfo.height);
    const size_t chroma = chromaBytes(mInfo.layout, mInfo.width, mInfo.height);
    mPlanar.resize(planar420 ? lumaBytes + chroma : chroma);
    // The header is already consumed, so only frames are counted: 640x480 in 4:2:0 takes 307200 +
    // 153600 + 6 = 460806 bytes each. The division drops a partial last frame.
    if (auto rest = mInput->remaining())
        mInfo.frameCount = static_cast<int>(*rest / (lumaBytes + chroma + 6));
}

/// \brief Reads one "FRAME" marker line and the planar frame after it.
bool Y4mReader::read(Frame& frame) {
    const std::string where = mInput->name() + ": frame " + std::to_string(mFrames);
    std::string line;
    bool tooLong = false;
    // Taken before the line is read, so that the error points at the start of the marker.
    const uint64_t markerAt = mInput->position();
    // Running out of data here is the normal end of the stream; running out inside a frame is an
    // error.
    if (!mInput->readLine(line, Y4mHeader::MAX_LINE, tooLong))
        return false;
    // Parameters after "FRAME " are accepted and ignored, while a word such as "FRAMES" is
    // refused.
    if (tooLong || line.rfind("FRAME", 0) != 0 || (line.size() > 5 && line[5] != ' ')) {
        const std::string size = std::to_string(mInfo.width) + "x" + std::to_string(mInfo.height);
        throw CliError(EXIT_BAD_INPUT, where + ": no FRAME marker at byte " + std::to_string(markerAt) +
                                           " (does the header's size " + size + " match the stream?)");
    }
    // A caller that passes the same frame again avoids a new allocation.
    if (frame.width() != mInfo.width || frame.height() != mInfo.height)
        frame = Frame(mInfo.width, mInfo.height);
    const bool planar420 = mInfo.layout == ChromaLayout::Yuv420;
    const size_t want = planar420 ? mPlanar.size() : frame.luma().size() + mPlanar.size();
    size_t got = 0;
    if (planar420) {
        got = mInput->read(mPlanar);
    } else {
        got = mInput->read(frame.luma());
        // Chroma is read only after complete luma, so got stays the true byte count for the
        // truncation message.
        if (got == frame.luma().size())
            got += mInput->read(mPlanar);
    }
    if (got < want)
        throw CliError(EXIT_BAD_INPUT,
                       where + " is truncated: " + std::to_string(got) + " of " + std::to_string(want) + " bytes");
    if (planar420)
        i420ToNv12(mPlanar, frame);
    ++mFrames;
    return true;
}

} // namespace zel5::cli
