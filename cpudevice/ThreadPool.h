#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace zel5::cpu {

/// Worker threads of one device. run() splits a range of work items into
/// contiguous chunks that the workers and the calling thread claim in turn
/// from one atomic counter, and returns when every chunk is done. Only one
/// run() at a time (the queue serialises them).
///
/// A device runs a couple of dozen short launches per frame, so waking the
/// workers must cost little: they wait on one generation counter, spinning
/// briefly before they sleep on it, and the calling thread works too.
class ThreadPool {
public:
    /// Work on items [begin, end).
    using RangeFn = void (*)(void* context, int begin, int end);

    /// \param workers threads taking part in a run, the calling thread included (at least 1)
    explicit ThreadPool(unsigned workers);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    /// Work on items [0, items); with grain > 1 every chunk but the last is a
    /// whole number of grains (a launch passes its thread-row length, so that
    /// each chunk is a band of whole rows).
    void run(int items, RangeFn fn, void* context, int grain = 1);
    unsigned workers() const { return static_cast<unsigned>(threads.size()) + 1; }

    /// Runs with fewer items stay on the calling thread: waking workers costs more than they save.
    static constexpr int MIN_ITEMS_PER_CHUNK = 8;
    /// Chunks per worker, so that uneven chunks (and workers the system
    /// preempts) still balance.
    static constexpr int CHUNKS_PER_WORKER = 4;
    /// How long an idle worker, or the caller waiting for the last chunks,
    /// spins before it sleeps: longer than the gap between two launches of a frame.
    static constexpr int SPIN_MICROSECONDS = 50;

private:
    void workerLoop();
    /// Claims and runs chunks of run number job until none is left.
    void takeChunks(uint32_t job);

    std::vector<std::thread> threads;

    /// Number of the current run; workers wait for it to change. Its top bit stops them.
    std::atomic<uint32_t> generation{0};
    static constexpr uint32_t STOP = 0x80000000u;
    /// What a claim needs, in one word: the run's number (bits 32-63), its
    /// chunk count (16-31) and its next unclaimed chunk (0-15). A worker that
    /// comes late for a run can only claim chunks of the run it saw.
    std::atomic<uint64_t> claim{0};
    static constexpr int MAX_CHUNKS = 0xffff;
    /// Chunks of the current run not yet finished.
    std::atomic<int> remaining{0};

    // The current run, written before claim and generation move on. A worker
    // reads them only after claiming a chunk of the run, which cannot finish
    // (and so cannot be followed by the next run) before that chunk is done.
    RangeFn jobFn = nullptr;
    void* jobContext = nullptr;
    int jobItems = 0;
    int jobChunks = 0;
    int jobGrain = 1;
    int jobGrains = 0; ///< ceil(jobItems / jobGrain)
};

} // namespace zel5::cpu
