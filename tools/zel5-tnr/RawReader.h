#pragma once

#include "FrameReader.h"
#include "InputStream.h"
#include "RawFormat.h"

#include <memory>
#include <vector>

namespace zel5::cli {

/// Reads headerless NV12 or I420 frames of a size given by the caller.
class RawReader : public FrameReader {
public:
    RawReader(std::unique_ptr<InputStream> input, VideoFormat layout, const StreamInfo& info);

    const StreamInfo& info() const override { return mInfo; }
    bool read(Frame& frame) override;
    int framesRead() const override { return mFrames; }

private:
    std::unique_ptr<InputStream> mInput;
    VideoFormat mLayout;
    StreamInfo mInfo;
    std::vector<uint8_t> mPlanar;
    int mFrames = 0;
};

} // namespace zel5::cli
