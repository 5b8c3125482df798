#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace zel5::cpu {

/// Worker threads of one device. run() splits a range of work items into
/// contiguous chunks that the workers and the calling thread take in turn, and
/// returns when every chunk is done. Only one run() at a time (the queue
/// serialises them).
class ThreadPool {
public:
    /// Work on items [begin, end).
    using RangeFn = void (*)(void* context, int begin, int end);

    /// \param workers threads taking part in a run, the calling thread included (at least 1)
    explicit ThreadPool(unsigned workers);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    void run(int items, RangeFn fn, void* context);
    unsigned workers() const { return static_cast<unsigned>(threads.size()) + 1; }

    /// Runs with fewer items stay on the calling thread: waking workers costs more than they save.
    static constexpr int MIN_ITEMS_PER_CHUNK = 8;
    /// Chunks per worker, so that uneven chunks still balance.
    static constexpr int CHUNKS_PER_WORKER = 4;

private:
    void workerLoop();
    void takeChunks();

    std::vector<std::thread> threads;
    std::mutex lock;
    std::condition_variable wake;
    std::condition_variable done;
    uint64_t generation = 0; ///< counts runs; a worker joins each new one once
    int busy = 0;            ///< workers still inside the current run
    bool stopping = false;

    // The current run (written under lock before the generation moves on).
    RangeFn jobFn = nullptr;
    void* jobContext = nullptr;
    int jobItems = 0;
    int jobChunks = 0;
    std::atomic<int> nextChunk{0};
};

} // namespace zel5::cpu
