/*
 * Declares a frame writer that owns its output stream and keeps a conversion buffer between calls,
 * so one object must not write from two threads at once.
 */
#pragma once

#include "FrameWriter.h"
#include "OutputStream.h"
#include "RawFormat.h"

#include <memory>
#include <vector>

namespace zel5::cli {

/// Writes headerless NV12 or I420 frames.
class RawWriter : public FrameWriter {
public:
    RawWriter(std::unique_ptr<OutputStream> output, VideoFormat layout);

    void write(const Frame& frame) override;
    void flush() override { mOutput->flush(); }

private:
    std::unique_ptr<OutputStream> mOutput;
    VideoFormat mLayout;
    std::vector<uint8_t> mPlanar;
};

} // namespace zel5::cli
