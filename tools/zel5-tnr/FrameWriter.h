#pragma once

#include "Frame.h"

namespace zel5::cli {

/// A destination of NV12 frames.
class FrameWriter {
public:
    virtual ~FrameWriter() = default;
    virtual void write(const Frame& frame) = 0;
    /// Flushes everything written; CliError(EXIT_IO) on failure.
    virtual void flush() = 0;
};

} // namespace zel5::cli
