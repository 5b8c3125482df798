#pragma once

namespace zel5::cli {

/// Containers and layouts of video files.
enum class VideoFormat { Y4m, Nv12, I420 };

const char* formatName(VideoFormat format);

} // namespace zel5::cli
