#pragma once

#include "FrameReader.h"
#include "InputStream.h"

#include <memory>
#include <vector>

namespace zel5::cli {

/// Reads an 8-bit 4:2:0 YUV4MPEG2 stream and hands out NV12 frames.
class Y4mReader : public FrameReader {
public:
    /// Reads and checks the stream header; CliError on a bad one.
    explicit Y4mReader(std::unique_ptr<InputStream> input);

    const StreamInfo& info() const override { return mInfo; }
    bool read(Frame& frame) override;
    int framesRead() const override { return mFrames; }

private:
    std::unique_ptr<InputStream> mInput;
    StreamInfo mInfo;
    std::vector<uint8_t> mPlanar;
    int mFrames = 0;
};

} // namespace zel5::cli
