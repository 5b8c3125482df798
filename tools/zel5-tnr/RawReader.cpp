/*
 * Cuts a headerless byte stream into frames of a fixed size. The constructor checks the size and
 * derives the frame count where the input length is known; read() then delivers one frame per call
 * until the input ends. NV12 bytes go straight into the frame, while I420 passes through a staging
 * buffer to be interleaved.
 */
#include "RawReader.h"

#include "CliError.h"

namespace zel5::cli {

const char* formatName(VideoFormat format) {
    switch (format) {
    case VideoFormat::Y4m: return "y4m";
    case VideoFormat::Nv12: return "nv12";
    case VideoFormat::I420: return "i420";
    }
    return "?";
}

/// \brief A regular file shorter than one frame cannot be of the given size; that is reported at once.
RawReader::RawReader(std::unique_ptr<InputStream> input, VideoFormat layout, const StreamInfo& info)
    : mInput(std::move(input)), mLayout(layout), mInfo(info) {
    const size_t frameBytes = Frame::byteSize(info.width, info.height);
    if (auto size = mInput->remaining()) {
        // An empty input passes: it counts 0 frames and the first read() returns false.
        if (*size > 0 && *size < frameBytes)
            throw CliError(EXIT_BAD_INPUT, mInput->name() + ": " + std::to_string(*size) + " bytes is less than one " +
                                               std::to_string(info.width) + "x" + std::to_string(info.height) + " " +
                                               formatName(layout) + " frame (" + std::to_string(frameBytes) +
                                               " bytes); is --size right?");
        // Rounds down; a partial frame at the end is left for read() to report. With an unknown
        // length the caller's frameCount stays.
        mInfo.frameCount = static_cast<int>(*size / frameBytes);
    }
    if (layout == VideoFormat::I420)
        mPlanar.resize(frameBytes);
}

bool RawReader::read(Frame& frame) {
    if (frame.width() != mInfo.width || frame.height() != mInfo.height)
        frame = Frame(mInfo.width, mInfo.height);
    std::span<uint8_t> target = mLayout == VideoFormat::I420 ? std::span<uint8_t>(mPlanar) : frame.bytes();
    const size_t got = mInput->read(target);
    if (got == 0)
        return false;
    // No bytes at all is a normal end, but a partly filled frame is an error. mFrames rises only
    // after a whole frame, so the message counts from 0.
    if (got < target.size())
        throw CliError(EXIT_BAD_INPUT, mInput->name() + ": frame " + std::to_string(mFrames) + " is truncated: " +
                                           std::to_string(got) + " of " + std::to_string(target.size()) +
                                           " bytes (truncated input, or a --size that does not match it)");
    if (mLayout == VideoFormat::I420)
        i420ToNv12(mPlanar, frame);
    ++mFrames;
    return true;
}

} // namespace zel5::cli
