/*
 * Moves frame input and output onto worker threads, with a bounded queue between worker and
 * caller. On the reading side the worker fills the queue and read() empties it; on the writing
 * side write() fills it and the worker empties it. One mutex guards the queue and its flags, one
 * condition variable signals changes in both directions, and exceptions cross threads as a stored
 * exception_ptr.
 */
#include "BackgroundIo.h"

#include "StopSignal.h"

#include <chrono>

namespace zel5::cli {

// mInfo is taken through mInner because inner has already been moved from. The thread is the last
// member, so run() starts with the others built.
PrefetchReader::PrefetchReader(std::unique_ptr<FrameReader> inner, int limit, size_t depth)
    : mInner(std::move(inner)), mInfo(mInner->info()), mLimit(limit), mDepth(depth), mThread([this] { run(); }) {}

PrefetchReader::~PrefetchReader() {
    {
        std::lock_guard lock(mMutex);
        mStopping = true;
    }
    mChanged.notify_all();
    mThread.join();
}

void PrefetchReader::run() {
    for (int n = 0;; ++n) {
        Frame frame;
        bool got = false;
        std::exception_ptr failure;
        try {
            got = (mLimit <= 0 || n < mLimit) && mInner->read(frame);
        } catch (...) {
            failure = std::current_exception();
        }
        std::unique_lock lock(mMutex);
        // The end or a failure is recorded beside the queue, so frames already queued are
        // delivered before read() reports it.
        if (!got || failure) {
            mEnded = true;
            mFailure = failure;
            mChanged.notify_all();
            return;
        }
        // The frame is read before room is awaited, so a depth of 4 holds up to five frames ahead.
        mChanged.wait(lock, [this] { return mQueue.size() < mDepth || mStopping; });
        if (mStopping)
            return;
        mQueue.push_back(std::move(frame));
        mChanged.notify_all();
    }
}

bool PrefetchReader::read(Frame& frame) {
    std::unique_lock lock(mMutex);
    // Waits in steps, so that a stop request ends a wait on a slow source.
    while (!mChanged.wait_for(lock, std::chrono::milliseconds(50), [this] { return !mQueue.empty() || mEnded; })) {
        if (stopRequested())
            return false;
    }
    if (mQueue.empty()) {
        if (mFailure)
            std::rethrow_exception(mFailure);
        return false;
    }
    frame = std::move(mQueue.front());
    mQueue.pop_front();
    ++mDelivered;
    mChanged.notify_all();
    return true;
}

BackgroundWriter::BackgroundWriter(std::unique_ptr<FrameWriter> inner, size_t depth)
    : mInner(std::move(inner)), mDepth(depth), mThread([this] { run(); }) {}

BackgroundWriter::~BackgroundWriter() {
    {
        std::lock_guard lock(mMutex);
        mStopping = true;
    }
    mChanged.notify_all();
    mThread.join();
}

void BackgroundWriter::run() {
    std::unique_lock lock(mMutex);
    for (;;) {
        mChanged.wait(lock, [this] { return !mQueue.empty() || mStopping; });
        if (mQueue.empty())
            return; // stopping with nothing left
        Frame frame = std::move(mQueue.front());
        mQueue.pop_front();
        // The frame has left the queue but is not written yet; flush() needs this flag to wait for
        // it.
        mBusy = true;
        lock.unlock();
        std::exception_ptr failure;
        // After a failure, later frames are taken and dropped, so the queue still drains and the
        // destructor's join can finish.
        if (!mFailure) {
            try {
                mInner->write(frame);
            } catch (...) {
                failure = std::current_exception();
            }
        }
        lock.lock();
        mBusy = false;
        if (failure)
            mFailure = failure;
        mChanged.notify_all();
    }
}

void BackgroundWriter::raisePending() {
    if (mFailure) {
        std::exception_ptr failure = mFailure;
        std::rethrow_exception(failure);
    }
}

void BackgroundWriter::write(const Frame& frame) {
    std::unique_lock lock(mMutex);
    raisePending();
    mChanged.wait(lock, [this] { return mQueue.size() < mDepth || mFailure; });
    raisePending();
    mQueue.push_back(frame);
    mChanged.notify_all();
}

/// \brief Waits until the queue is written, then flushes the file.
void BackgroundWriter::flush() {
    {
        std::unique_lock lock(mMutex);
        mChanged.wait(lock, [this] { return (mQueue.empty() && !mBusy) || mFailure; });
        raisePending();
    }
    mInner->flush();
}

} // namespace zel5::cli
