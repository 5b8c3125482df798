#include "cpudevice/ThreadPool.h"

#include <algorithm>

namespace zel5::cpu {

/// \brief Starts workers - 1 threads; the thread calling run() is the last worker.
/// Throws std::system_error when a thread cannot be started (the device factory catches it).
ThreadPool::ThreadPool(unsigned workers) {
    const unsigned extra = workers > 1 ? workers - 1 : 0;
    threads.reserve(extra);
    try {
        for (unsigned i = 0; i < extra; ++i)
            threads.emplace_back([this] { workerLoop(); });
    } catch (...) {
        {
            std::lock_guard<std::mutex> g(lock);
            stopping = true;
        }
        wake.notify_all();
        for (std::thread& t : threads)
            t.join();
        throw;
    }
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard<std::mutex> g(lock);
        stopping = true;
    }
    wake.notify_all();
    for (std::thread& t : threads)
        t.join();
}

/// \brief Runs fn over items [0, items) and waits for all of it.
/// Chunk c covers [items * c / chunks, items * (c + 1) / chunks): contiguous
/// ranges, so that with items in row-major thread order each chunk is a band
/// of thread rows.
void ThreadPool::run(int items, RangeFn fn, void* context) {
    if (items <= 0)
        return;
    const int maxChunks = static_cast<int>(workers()) * CHUNKS_PER_WORKER;
    const int chunks = std::min(maxChunks, (items + MIN_ITEMS_PER_CHUNK - 1) / MIN_ITEMS_PER_CHUNK);
    if (threads.empty() || chunks <= 1) {
        fn(context, 0, items);
        return;
    }
    {
        std::lock_guard<std::mutex> g(lock);
        jobFn = fn;
        jobContext = context;
        jobItems = items;
        jobChunks = chunks;
        nextChunk.store(0, std::memory_order_relaxed);
        busy = static_cast<int>(threads.size());
        ++generation;
    }
    wake.notify_all();
    takeChunks();
    // Workers may still be finishing their last chunk; the job must outlive them.
    std::unique_lock<std::mutex> g(lock);
    done.wait(g, [this] { return busy == 0; });
}

void ThreadPool::takeChunks() {
    for (;;) {
        const int c = nextChunk.fetch_add(1, std::memory_order_relaxed);
        if (c >= jobChunks)
            return;
        const int begin = static_cast<int>(static_cast<int64_t>(jobItems) * c / jobChunks);
        const int end = static_cast<int>(static_cast<int64_t>(jobItems) * (c + 1) / jobChunks);
        jobFn(jobContext, begin, end);
    }
}

void ThreadPool::workerLoop() {
    uint64_t seen = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> g(lock);
            wake.wait(g, [&] { return stopping || generation != seen; });
            if (stopping)
                return;
            seen = generation;
        }
        takeChunks();
        std::lock_guard<std::mutex> g(lock);
        if (--busy == 0)
            done.notify_one();
    }
}

} // namespace zel5::cpu
