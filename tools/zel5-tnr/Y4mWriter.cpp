/*
 * Converts NV12 frames to planar I420 and emits each behind a bare FRAME line. write() and flush()
 * share mHeaderDone, so the header goes out once, whichever runs first.
 */
#include "Y4mWriter.h"

#include "Y4mHeader.h"

namespace zel5::cli {

Y4mWriter::Y4mWriter(std::unique_ptr<OutputStream> output, const StreamInfo& info)
    : mOutput(std::move(output)), mInfo(info), mPlanar(Frame::byteSize(info.width, info.height)) {}

void Y4mWriter::write(const Frame& frame) {
    if (!mHeaderDone) {
        mOutput->write(Y4mHeader::format(mInfo));
        mHeaderDone = true;
    }
    // mPlanar is reused, so its contents last only until the next frame.
    nv12ToI420(frame, mPlanar);
    mOutput->write(std::string("FRAME\n"));
    mOutput->write(mPlanar);
}

/// \brief Flushes; a stream without frames still gets its header.
void Y4mWriter::flush() {
    if (!mHeaderDone) {
        mOutput->write(Y4mHeader::format(mInfo));
        mHeaderDone = true;
    }
    mOutput->flush();
}

} // namespace zel5::cli
