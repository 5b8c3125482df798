#pragma once

#include "FrameReader.h"
#include "FrameWriter.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace zel5::cli {

/// Reads frames ahead on a thread of its own, so that reading and format
/// conversion overlap the library's work. Frames and failures come out in
/// stream order: a failure is raised by the read() that reaches it. A read()
/// waiting for a frame returns false once a stop is asked for (StopSignal.h).
class PrefetchReader : public FrameReader {
public:
    /// Reads at most limit frames from inner (0: all of them).
    PrefetchReader(std::unique_ptr<FrameReader> inner, int limit = 0, size_t depth = 4);
    ~PrefetchReader() override;

    const StreamInfo& info() const override { return mInfo; }
    bool read(Frame& frame) override;
    int framesRead() const override { return mDelivered; }

private:
    void run();

    std::unique_ptr<FrameReader> mInner;
    StreamInfo mInfo;
    int mLimit;
    size_t mDepth;
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::deque<Frame> mQueue;
    bool mEnded = false;
    bool mStopping = false;
    std::exception_ptr mFailure;
    int mDelivered = 0;
    std::thread mThread;
};

/// Writes frames on a thread of its own. A write failure is raised by the
/// next write() or by flush(), which waits until every frame is written.
class BackgroundWriter : public FrameWriter {
public:
    explicit BackgroundWriter(std::unique_ptr<FrameWriter> inner, size_t depth = 4);
    ~BackgroundWriter() override;

    void write(const Frame& frame) override;
    void flush() override;

private:
    void run();
    void raisePending();

    std::unique_ptr<FrameWriter> mInner;
    size_t mDepth;
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::deque<Frame> mQueue;
    bool mBusy = false;
    bool mStopping = false;
    std::exception_ptr mFailure;
    std::thread mThread;
};

} // namespace zel5::cli
