/*
 * Turns a Y4M byte stream into NV12 frames, one per read() call. The constructor consumes the
 * header first, since its width and height fix the size of mPlanar, the buffer that holds each
 * planar frame before conversion. After that, marker lines and payloads alternate, so a wrong size
 * in the header tends to surface as a missing marker at the next frame.
 */
#include "Y4mReader.h"

#include "CliError.h"
#include "Y4mHeader.h"

namespace zel5::cli {

/// \brief Parses the header; the frame count follows from the file size when every frame marker is "FRAME\n".
Y4mReader::Y4mReader(std::unique_ptr<InputStream> input) : mInput(std::move(input)) {
    std::string line;
    bool tooLong = false;
    if (!mInput->readLine(line, Y4mHeader::MAX_LINE, tooLong))
        throw CliError(EXIT_BAD_INPUT, mInput->name() + ": empty input, no Y4M header");
    if (tooLong)
        throw CliError(EXIT_BAD_INPUT, mInput->name() + ": bad Y4M header: no line break in the first " +
                                           std::to_string(Y4mHeader::MAX_LINE) + " bytes");
    mInfo = Y4mHeader::parse(line, mInput->name());
    mPlanar.resize(Frame::byteSize(mInfo.width, mInfo.height));
    // The 6 is the length of "FRAME\n"; the division rounds down, so a partial last frame is not
    // counted.
    if (auto rest = mInput->remaining())
        mInfo.frameCount = static_cast<int>(*rest / (mPlanar.size() + 6));
}

/// \brief Reads one "FRAME" marker line and the planar frame after it.
bool Y4mReader::read(Frame& frame) {
    const std::string where = mInput->name() + ": frame " + std::to_string(mFrames);
    std::string line;
    bool tooLong = false;
    const uint64_t markerAt = mInput->position();
    // End of input is a normal finish only here, between frames; inside the payload it raises an
    // error.
    if (!mInput->readLine(line, Y4mHeader::MAX_LINE, tooLong))
        return false;
    // Parameters may follow after a blank: "FRAME Ip" passes, "FRAMES" does not.
    if (tooLong || line.rfind("FRAME", 0) != 0 || (line.size() > 5 && line[5] != ' ')) {
        const std::string size = std::to_string(mInfo.width) + "x" + std::to_string(mInfo.height);
        throw CliError(EXIT_BAD_INPUT, where + ": no FRAME marker at byte " + std::to_string(markerAt) +
                                           " (does the header's size " + size + " match the stream?)");
    }
    const size_t got = mInput->read(mPlanar);
    if (got < mPlanar.size())
        throw CliError(EXIT_BAD_INPUT, where + " is truncated: " + std::to_string(got) + " of " +
                                           std::to_string(mPlanar.size()) + " bytes");
    if (frame.width() != mInfo.width || frame.height() != mInfo.height)
        frame = Frame(mInfo.width, mInfo.height);
    i420ToNv12(mPlanar, frame);
    ++mFrames;
    return true;
}

} // namespace zel5::cli
