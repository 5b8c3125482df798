#include "src/stagekit/FrameSizeChange.h"

#include "src/diagnostics/Logger.h"

#include <string>

namespace zel5 {

/// \brief Takes a stage's new frame size when it differs from the current one and is positive.
/// A size of 0 or less is logged and ignored: the stage keeps its planes of the last valid size.
/// \param stage name the log line starts with
/// \return true when width and height were changed (the stage then reallocates)
bool takeNewFrameSize(const char* stage, int newWidth, int newHeight, int32_t& width, int32_t& height) {
    if (newWidth == width && newHeight == height) {
        return false;
    }
    if (newWidth <= 0 || newHeight <= 0) {
        Logger::getLogger()->LogMsg(1, std::string(stage) + ": invalid frame size " + std::to_string(newWidth) + "x" +
                                           std::to_string(newHeight) + " ignored");
        return false;
    }
    width = newWidth;
    height = newHeight;
    return true;
}

} // namespace zel5
