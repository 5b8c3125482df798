#pragma once

#include "Frame.h"
#include "StreamInfo.h"

namespace zel5::cli {

/// A source of NV12 frames.
class FrameReader {
public:
    virtual ~FrameReader() = default;
    virtual const StreamInfo& info() const = 0;
    /// Reads the next frame into frame (sized to the stream). Returns false
    /// at a clean end of the stream; raises CliError on a truncated or
    /// malformed frame.
    virtual bool read(Frame& frame) = 0;
    /// Frames read so far.
    virtual int framesRead() const = 0;
};

} // namespace zel5::cli
