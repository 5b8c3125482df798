#pragma once

#include "FrameWriter.h"
#include "OutputStream.h"
#include "StreamInfo.h"

#include <memory>
#include <vector>

namespace zel5::cli {

/// Writes NV12 frames as a YUV4MPEG2 stream; the header goes out with the first frame.
class Y4mWriter : public FrameWriter {
public:
    Y4mWriter(std::unique_ptr<OutputStream> output, const StreamInfo& info);

    void write(const Frame& frame) override;
    void flush() override;

private:
    std::unique_ptr<OutputStream> mOutput;
    StreamInfo mInfo;
    std::vector<uint8_t> mPlanar;
    bool mHeaderDone = false;
};

} // namespace zel5::cli
