/*
 * Draws and erases one line of text on standard error. update builds the text with format and
 * clear blanks it; they share mLastLength, the length of the text now on screen, which is 0 when
 * nothing is drawn.
 */
#include "ProgressLine.h"

#include <unistd.h>

#include <cmath>

namespace zel5::cli {

// mLastDraw starts one second in the past so that the first update passes the 100 ms check.
ProgressLine::ProgressLine(bool quiet, std::optional<int> total)
    : mActive(!quiet && isatty(STDERR_FILENO)), mTotal(total), mStart(std::chrono::steady_clock::now()),
      mLastDraw(mStart - std::chrono::seconds(1)) {}

double ProgressLine::elapsed() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - mStart).count();
}

std::string ProgressLine::format(int frames, double seconds, std::optional<int> total) {
    char text[160];
    const double fps = seconds > 0 ? frames / seconds : 0;
    if (total && *total > 0) {
        // 50 of 800 frames in 10 seconds give 5 fps, so 750 / 5 = 150 seconds remain, shown as
        // 2:30.
        const int left = fps > 0 ? int(std::lround(std::max(0, *total - frames) / fps)) : 0;
        std::snprintf(text, sizeof text, "frame %d/%d  %.1f fps  %d:%02d left", frames, *total, fps, left / 60,
                      left % 60);
    } else {
        std::snprintf(text, sizeof text, "frame %d  %.1f fps", frames, fps);
    }
    return text;
}

void ProgressLine::update(int frames) {
    if (!mActive)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (now - mLastDraw < std::chrono::milliseconds(100))
        return;
    mLastDraw = now;
    const std::string text = format(frames, elapsed(), mTotal);
    // Spaces cover the tail of a longer earlier text: 30 characters after 34 need 4.
    std::fprintf(stderr, "\r%s%*s", text.c_str(), int(mLastLength > text.size() ? mLastLength - text.size() : 0), "");
    std::fflush(stderr);
    mLastLength = text.size();
}

void ProgressLine::clear() {
    if (!mActive || mLastLength == 0)
        return;
    std::fprintf(stderr, "\r%*s\r", int(mLastLength), "");
    std::fflush(stderr);
    mLastLength = 0;
}

} // namespace zel5::cli
