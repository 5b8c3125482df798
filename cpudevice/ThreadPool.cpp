#include "cpudevice/ThreadPool.h"

#include <algorithm>
#include <chrono>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace zel5::cpu {

namespace {

void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#else
    std::this_thread::yield();
#endif
}

/// Spins until done() holds or SPIN_MICROSECONDS have passed. \return done()
template <class Done> bool spinFor(Done done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(ThreadPool::SPIN_MICROSECONDS);
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            if (done())
                return true;
            cpuRelax();
        }
        if (std::chrono::steady_clock::now() >= until)
            return done();
    }
}

constexpr uint64_t claimWord(uint32_t job, int chunks, int next) {
    return (uint64_t(job) << 32) | (uint64_t(chunks) << 16) | uint64_t(next);
}

} // namespace

/// \brief Starts workers - 1 threads; the thread calling run() is the last worker.
/// Throws std::system_error when a thread cannot be started (the device factory catches it).
ThreadPool::ThreadPool(unsigned workers) {
    const unsigned extra = workers > 1 ? workers - 1 : 0;
    threads.reserve(extra);
    try {
        for (unsigned i = 0; i < extra; ++i)
            threads.emplace_back([this] { workerLoop(); });
    } catch (...) {
        generation.fetch_or(STOP);
        generation.notify_all();
        for (std::thread& t : threads)
            t.join();
        throw;
    }
}

ThreadPool::~ThreadPool() {
    generation.fetch_or(STOP);
    generation.notify_all();
    for (std::thread& t : threads)
        t.join();
}

/// \brief Runs fn over items [0, items) and waits for all of it.
/// With g = grain and n = ceil(items / g) grains, chunk c covers grains
/// [n * c / chunks, n * (c + 1) / chunks) (the last one ending at items):
/// contiguous ranges, so that with items in row-major thread order each chunk
/// is a band of thread rows. Which thread runs a chunk never changes what it computes.
void ThreadPool::run(int items, RangeFn fn, void* context, int grain) {
    if (items <= 0)
        return;
    grain = std::clamp(grain, 1, items);
    const int grains = static_cast<int>((static_cast<int64_t>(items) + grain - 1) / grain);
    const int maxChunks = std::min(MAX_CHUNKS, static_cast<int>(workers()) * CHUNKS_PER_WORKER);
    const int chunks =
        std::min({maxChunks, (items + MIN_ITEMS_PER_CHUNK - 1) / MIN_ITEMS_PER_CHUNK, grains});
    if (threads.empty() || chunks <= 1) {
        fn(context, 0, items);
        return;
    }
    // The previous run has finished (remaining reached 0), so no worker reads these now.
    jobFn = fn;
    jobContext = context;
    jobItems = items;
    jobChunks = chunks;
    jobGrain = grain;
    jobGrains = grains;
    const uint32_t job = (generation.load(std::memory_order_relaxed) + 1) & ~STOP;
    remaining.store(chunks, std::memory_order_relaxed);
    claim.store(claimWord(job, chunks, 0), std::memory_order_release);
    generation.store(job, std::memory_order_release);
    generation.notify_all();
    takeChunks(job);
    // Other threads may still be inside their last chunk; the job must outlive them.
    if (!spinFor([this] { return remaining.load(std::memory_order_acquire) == 0; })) {
        for (int left = remaining.load(std::memory_order_acquire); left != 0;
             left = remaining.load(std::memory_order_acquire))
            remaining.wait(left, std::memory_order_acquire);
    }
}

void ThreadPool::takeChunks(uint32_t job) {
    uint64_t word = claim.load(std::memory_order_acquire);
    for (;;) {
        const int chunks = static_cast<int>((word >> 16) & 0xffff);
        const int c = static_cast<int>(word & 0xffff);
        if (uint32_t(word >> 32) != job || c >= chunks)
            return; // another run, or nothing left to claim
        if (!claim.compare_exchange_weak(word, word + 1, std::memory_order_acq_rel, std::memory_order_acquire))
            continue; // word now holds the current value
        const int64_t grains = jobGrains;
        const int begin = static_cast<int>(std::min<int64_t>(grains * c / jobChunks * jobGrain, jobItems));
        const int end = static_cast<int>(std::min<int64_t>(grains * (c + 1) / jobChunks * jobGrain, jobItems));
        jobFn(jobContext, begin, end);
        if (remaining.fetch_sub(1, std::memory_order_acq_rel) == 1)
            remaining.notify_one();
        word = claim.load(std::memory_order_acquire);
    }
}

void ThreadPool::workerLoop() {
    uint32_t seen = 0;
    for (;;) {
        uint32_t now = generation.load(std::memory_order_acquire);
        if (now == seen && !spinFor([&] { return (now = generation.load(std::memory_order_acquire)) != seen; })) {
            generation.wait(seen, std::memory_order_acquire);
            continue;
        }
        if (now & STOP)
            return;
        seen = now;
        takeChunks(now);
    }
}

} // namespace zel5::cpu
