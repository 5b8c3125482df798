#pragma once

#include "FrameReader.h"
#include "InputStream.h"

#include <memory>
#include <vector>

namespace zel5::cli {

/// Reads an 8-bit YUV4MPEG2 stream and hands out NV12 frames of any size.
/// Only 4:2:0 streams carry their chroma into the frames; a reader made for
/// luma alone (scoring) also takes 4:2:2, 4:1:1, 4:4:4 and monochrome
/// streams, and its frames then hold grey chroma.
class Y4mReader : public FrameReader {
public:
    /// Reads and checks the stream header; CliError on a bad one.
    explicit Y4mReader(std::unique_ptr<InputStream> input, bool lumaOnly = false);

    const StreamInfo& info() const override { return mInfo; }
    bool read(Frame& frame) override;
    int framesRead() const override { return mFrames; }

private:
    std::unique_ptr<InputStream> mInput;
    StreamInfo mInfo;
    std::vector<uint8_t> mPlanar; ///< the chroma planes of a frame (4:2:0: the whole frame)
    bool mLumaOnly;
    int mFrames = 0;
};

} // namespace zel5::cli
