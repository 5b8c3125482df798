/*
 * Sends each frame to the output stream as bare pixel data, directly for NV12 and through a planar
 * copy for any other layout.
 */
#include "RawWriter.h"

namespace zel5::cli {

RawWriter::RawWriter(std::unique_ptr<OutputStream> output, VideoFormat layout)
    : mOutput(std::move(output)), mLayout(layout) {}

void RawWriter::write(const Frame& frame) {
    if (mLayout == VideoFormat::Nv12) {
        mOutput->write(frame.bytes());
        return;
    }
    mPlanar.resize(frame.bytes().size());
    nv12ToI420(frame, mPlanar);
    mOutput->write(mPlanar);
}

} // namespace zel5::cli
