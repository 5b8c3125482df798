#pragma once

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

namespace zel5::cli {

/// A progress line on standard error, rewritten in place: frames done,
/// frames per second and, when the length is known, the time left. It is
/// silent when standard error is not a terminal or when asked to be quiet.
class ProgressLine {
public:
    ProgressLine(bool quiet, std::optional<int> total);
    ~ProgressLine() { clear(); }

    /// Reports that frames are done (drawn at most ten times a second).
    void update(int frames);
    /// Removes the line.
    void clear();
    bool active() const { return mActive; }
    /// Seconds since construction.
    double elapsed() const;
    /// The text of the line for frames done after seconds, total frames when known.
    static std::string format(int frames, double seconds, std::optional<int> total);

private:
    bool mActive;
    std::optional<int> mTotal;
    std::chrono::steady_clock::time_point mStart;
    std::chrono::steady_clock::time_point mLastDraw;
    size_t mLastLength = 0;
};

} // namespace zel5::cli
