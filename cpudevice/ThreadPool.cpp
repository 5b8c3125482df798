#include "cpudevice/ThreadPool.h"

#include <algorithm>
#include <chrono>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace zel5::cpu {

namespace {

using Clock = std::chrono::steady_clock;

int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

constexpr uint64_t laneWord(uint32_t number, int end, int next) {
    return (uint64_t(number) << 32) | (uint64_t(end) << 16) | uint64_t(next);
}

} // namespace

template <class Done, class Busy> bool ThreadPool::spinFor(Done done, Busy busy, int spinUs) {
    const Clock::time_point start = Clock::now();
    const bool calm = !contended();
    const Clock::time_point cap = start + std::chrono::microseconds(calm ? BUSY_SPIN_MICROSECONDS : 0);
    Clock::time_point until = start + std::chrono::microseconds(calm ? spinUs : std::min(spinUs, SPIN_MICROSECONDS));
    Clock::time_point last = start;
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            if (done())
                return true;
            cpuRelax();
        }
        const Clock::time_point t = Clock::now();
        if (t - last > std::chrono::microseconds(PREEMPTED_MICROSECONDS)) {
            notePreempted(); // another thread had this core: spinning on only keeps it from the one we wait for
            return done();
        }
        last = t;
        if (t < cap && busy())
            until = std::max(until, t + std::chrono::microseconds(SPIN_MICROSECONDS));
        if (t >= until)
            return done();
    }
}

bool ThreadPool::contended() const { return nowNs() < contendedUntilNs.load(std::memory_order_relaxed); }

void ThreadPool::notePreempted() {
    lateSignals.fetch_add(1, std::memory_order_relaxed);
    contendedUntilNs.store(nowNs() + int64_t(CONTENDED_MILLISECONDS) * 1000000, std::memory_order_relaxed);
}

void ThreadPool::cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#else
    std::this_thread::yield();
#endif
}

/// \brief Starts workers - 1 threads; the thread calling run() is the last worker.
/// Throws std::system_error when a thread cannot be started (the device factory catches it).
ThreadPool::ThreadPool(unsigned workers, bool adaptive) : lanes(std::max(workers, 1u)), adaptive(adaptive) {
    const unsigned extra = workers > 1 ? workers - 1 : 0;
    sizing.active = sizing.settled = static_cast<int>(extra + 1);
    active.store(sizing.active, std::memory_order_relaxed);
    threads.reserve(extra);
    try {
        for (unsigned i = 0; i < extra; ++i)
            threads.emplace_back([this, i] { workerLoop(i); });
    } catch (...) {
        generation.fetch_or(STOP);
        generation.notify_all();
        park.fetch_add(1);
        park.notify_all();
        for (std::thread& t : threads)
            t.join();
        throw;
    }
}

ThreadPool::~ThreadPool() {
    generation.fetch_or(STOP);
    generation.notify_all();
    park.fetch_add(1);
    park.notify_all();
    for (std::thread& t : threads)
        t.join();
}

/// \brief Runs fn over items [0, items) and waits for all of it.
/// With g = grain and n = ceil(items / g) grains, chunk c covers grains
/// [n * c / chunks, n * (c + 1) / chunks) (the last one ending at items):
/// contiguous ranges, so that with items in row-major thread order each chunk
/// is a band of thread rows. Lane w holds chunks [chunks * w / W, chunks * (w + 1) / W)
/// of the W workers. Which thread runs a chunk never changes what it computes.
void ThreadPool::run(int items, RangeFn fn, void* context, int grain) {
    if (items <= 0)
        return;
    runCount.fetch_add(1, std::memory_order_relaxed);
    grain = std::clamp(grain, 1, items);
    const int grains = static_cast<int>((static_cast<int64_t>(items) + grain - 1) / grain);
    const int a = static_cast<int>(activeWorkers());
    const int maxChunks = std::min(MAX_CHUNKS, a * CHUNKS_PER_WORKER);
    const int chunks = std::min({maxChunks, (items + MIN_ITEMS_PER_CHUNK - 1) / MIN_ITEMS_PER_CHUNK, grains});
    if (a == 1 || chunks <= 1) {
        const int64_t start = adaptive ? nowNs() : 0;
        fn(context, 0, items);
        if (adaptive) {
            const int64_t end = nowNs();
            resize(end - start, end);
        }
        return;
    }
    dispatch(fn, context, items, chunks, grain, grains, true);
}

void ThreadPool::runPerWorker(RangeFn fn, void* context, Join join) {
    runCount.fetch_add(1, std::memory_order_relaxed);
    const int a = static_cast<int>(activeWorkers());
    if (a == 1) {
        const int64_t start = adaptive ? nowNs() : 0;
        fn(context, 0, 1);
        if (adaptive) {
            const int64_t end = nowNs();
            resize(end - start, end);
        }
        return;
    }
    dispatch(fn, context, a, a, 1, a, join == Join::All);
}

void ThreadPool::adaptSize(Sizing& s, bool late, int64_t runNs, int64_t nowNs, int workers) {
    constexpr int64_t MS = 1000000;
    s.lateShare += ((late ? LATE_ONE : 0) - s.lateShare) / 32;
    if (s.lateShare < GROW_SHARE) {
        // Nothing late lately: back towards all threads, one at a time.
        s.waitWindows = 2;
        s.trying = 0;
        s.judging = false;
        s.active = s.settled;
        if (s.settled < workers && nowNs - s.lastGrowNs >= GROW_MILLISECONDS * MS) {
            s.active = ++s.settled;
            s.lastGrowNs = nowNs;
            s.windowStartNs = 0;
        }
    }
    if (s.windowStartNs == 0) {
        s.windowStartNs = nowNs - runNs;
        s.windowNs = 0;
        s.windowRuns = 0;
    }
    s.windowNs += runNs;
    ++s.windowRuns;
    if (nowNs - s.windowStartNs < WINDOW_MILLISECONDS * MS || s.windowRuns < WINDOW_RUNS)
        return;
    const int64_t perRun = s.windowNs / s.windowRuns;
    s.windowStartNs = nowNs;
    s.windowNs = 0;
    s.windowRuns = 0;
    if (s.judging) {
        s.judging = false;
        const int64_t around = (s.settledNsPerRun + perRun) / 2;
        if (s.triedNsPerRun * 100 < around * (100 - GAIN_PERCENT)) {
            s.settled = s.trying; // and the next try goes on the same way
            s.active = s.settled;
            s.waitWindows = 2;
        } else {
            s.waitWindows = std::min(2 * s.waitWindows, MAX_WAIT_WINDOWS);
            s.fewer = !s.fewer; // the other way next time
        }
        s.trying = 0;
        s.windowsSince = 0;
        s.lastGrowNs = nowNs;
        s.settledNsPerRun = perRun;
        return;
    }
    if (s.trying) {
        // Back to the settled count for one window, to judge the try against both sides of it.
        s.triedNsPerRun = perRun;
        s.active = s.settled;
        s.judging = true;
        return;
    }
    s.settledNsPerRun = perRun;
    if (s.lateShare > SHRINK_SHARE && ++s.windowsSince >= s.waitWindows) {
        const int step = std::max(1, s.settled / 4);
        bool fewer = s.fewer;
        if (fewer ? s.settled == 1 : s.settled == workers)
            fewer = !fewer;
        const int next = std::clamp(fewer ? s.settled - step : s.settled + step, 1, workers);
        if (next != s.settled) {
            s.trying = next;
            s.active = next;
            s.fewer = fewer;
        }
    }
}

void ThreadPool::resize(int64_t runNs, int64_t nowNs) {
    // Most runs note nothing: a look first keeps the word off the spinners' line.
    const bool late =
        lateSignals.load(std::memory_order_relaxed) != 0 && lateSignals.exchange(0, std::memory_order_relaxed) != 0;
    const int before = sizing.active;
    adaptSize(sizing, late, runNs, nowNs, static_cast<int>(workers()));
    if (sizing.active == before)
        return;
    active.store(sizing.active, std::memory_order_relaxed);
    if (sizing.active > before) {
        park.fetch_add(1, std::memory_order_release);
        park.notify_all();
    }
}

void ThreadPool::dispatch(RangeFn fn, void* context, int items, int chunks, int grain, int grains, bool joinAll) {
    const int64_t start = nowNs();
    if (lastRunEndNs != 0)
        idleSpinUs.store(nextIdleSpin(idleSpinUs.load(std::memory_order_relaxed), (start - lastRunEndNs) / 1000),
                         std::memory_order_relaxed);
    uint32_t number = (generation.load(std::memory_order_relaxed) + 1) & ~STOP;
    if (number == 0)
        number = 1; // 0 marks the job as being written
    // After a run joined by all no worker reads the job now; after one
    // joined by the caller a late worker may, and drops what it read.
    current.number.store(0, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    current.fn.store(fn, std::memory_order_relaxed);
    current.context.store(context, std::memory_order_relaxed);
    current.items.store(items, std::memory_order_relaxed);
    current.chunks.store(chunks, std::memory_order_relaxed);
    current.grain.store(grain, std::memory_order_relaxed);
    current.grains.store(grains, std::memory_order_relaxed);
    current.joinAll.store(joinAll, std::memory_order_relaxed);
    current.number.store(number, std::memory_order_release);
    remaining.store(joinAll ? chunks : 0, std::memory_order_relaxed);
    // The active threads' lanes share the chunks; the others' are empty.
    const int a = static_cast<int>(activeWorkers());
    for (size_t i = 0; i < lanes.size(); ++i)
        lanes[i].word.store(laneWord(number, 0, 0), std::memory_order_relaxed);
    for (int64_t j = 0; j < a; ++j)
        lanes[laneOf(static_cast<int>(j), a)].word.store(
            laneWord(number, static_cast<int>(chunks * (j + 1) / a), static_cast<int>(chunks * j / a)),
            std::memory_order_release);
    generation.store(number, std::memory_order_release);
    generation.notify_all();
    takeChunks(number, static_cast<unsigned>(lanes.size() - 1));
    if (joinAll) {
        // Other threads may still be inside their last chunk; the job must outlive them.
        const auto allDone = [this] { return remaining.load(std::memory_order_acquire) == 0; };
        if (!spinFor(
                allDone, [] { return true; }, SPIN_MICROSECONDS)) {
            for (int left = remaining.load(std::memory_order_acquire); left != 0;
                 left = remaining.load(std::memory_order_acquire))
                remaining.wait(left, std::memory_order_acquire);
        }
    }
    lastRunEndNs = nowNs();
    if (adaptive)
        resize(lastRunEndNs - start, lastRunEndNs);
}

bool ThreadPool::readJob(uint32_t number, JobCopy& job) const {
    job.fn = current.fn.load(std::memory_order_relaxed);
    job.context = current.context.load(std::memory_order_relaxed);
    job.items = current.items.load(std::memory_order_relaxed);
    job.chunks = current.chunks.load(std::memory_order_relaxed);
    job.grain = current.grain.load(std::memory_order_relaxed);
    job.grains = current.grains.load(std::memory_order_relaxed);
    job.joinAll = current.joinAll.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    return current.number.load(std::memory_order_relaxed) == number;
}

int ThreadPool::nextIdleSpin(int spinUs, int64_t gapUs) {
    if (gapUs > MAX_IDLE_SPIN_MICROSECONDS)
        return SPIN_MICROSECONDS; // the workers were asleep anyway: the caller's pace is not back to back
    const int64_t wanted = std::min<int64_t>(gapUs + gapUs / 2, MAX_IDLE_SPIN_MICROSECONDS);
    const int64_t kept = spinUs - spinUs / 64;
    return static_cast<int>(std::max<int64_t>({wanted, kept, SPIN_MICROSECONDS}));
}

bool ThreadPool::claim(unsigned lane, uint32_t number, bool own, int& chunk) {
    std::atomic<uint64_t>& a = lanes[lane].word;
    uint64_t word = a.load(std::memory_order_acquire);
    for (;;) {
        const int end = static_cast<int>((word >> 16) & 0xffff);
        const int next = static_cast<int>(word & 0xffff);
        if (uint32_t(word >> 32) != number || next >= end)
            return false; // another run, or nothing left to claim
        const uint64_t claimed = own ? laneWord(number, end, next + 1) : laneWord(number, end - 1, next);
        if (a.compare_exchange_weak(word, claimed, std::memory_order_acq_rel, std::memory_order_acquire)) {
            chunk = own ? next : end - 1;
            return true;
        }
        // word now holds the current value
    }
}

void ThreadPool::runChunk(const JobCopy& job, int chunk) {
    const int64_t grains = job.grains;
    const int begin = static_cast<int>(std::min<int64_t>(grains * chunk / job.chunks * job.grain, job.items));
    const int end = static_cast<int>(std::min<int64_t>(grains * (chunk + 1) / job.chunks * job.grain, job.items));
    job.fn(job.context, begin, end);
}

void ThreadPool::finished(int n) {
    if (n > 0 && remaining.fetch_sub(n, std::memory_order_acq_rel) == n)
        remaining.notify_one();
}

void ThreadPool::takeChunks(uint32_t number, unsigned self) {
    // The own lane's chunks are reported together: the run cannot end before
    // they are, and one shared update instead of one per chunk keeps workers apart.
    int done = 0;
    int chunk = 0;
    JobCopy job;
    bool known = false;
    // The run's description is read once, after the first claim; a run joined
    // by the caller may be over by then (a later one replacing it), and then
    // its chunk needs no one.
    const auto take = [&](int c) {
        if (!known && !(known = readJob(number, job)))
            return false;
        runChunk(job, c);
        return true;
    };
    while (claim(self, number, true, chunk)) {
        if (!take(chunk))
            return;
        ++done;
    }
    if (!known && !readJob(number, job))
        return; // a later run has replaced this one
    known = true;
    if (!job.joinAll)
        return; // the calls of a run joined by the caller share out its work themselves
    finished(done);
    const unsigned w = static_cast<unsigned>(lanes.size());
    for (unsigned k = 1; k < w; ++k) {
        const unsigned lane = (self + k) % w;
        while (claim(lane, number, false, chunk)) {
            if (!take(chunk) || !job.joinAll)
                return;
            finished(1);
        }
    }
}

void ThreadPool::workerLoop(unsigned self) {
    uint32_t seen = 0;
    for (;;) {
        // A worker past the active ones sleeps until the pool takes it back (or stops).
        const uint32_t parked = park.load(std::memory_order_acquire);
        if (static_cast<int>(self) + 1 >= active.load(std::memory_order_relaxed)) {
            if (generation.load(std::memory_order_acquire) & STOP)
                return;
            park.wait(parked, std::memory_order_acquire);
            continue;
        }
        uint32_t now = generation.load(std::memory_order_acquire);
        // While a run is still going (other workers inside their last
        // chunks), the next one follows within microseconds: keep spinning.
        const auto moved = [&] { return (now = generation.load(std::memory_order_acquire)) != seen; };
        const auto running = [this] { return remaining.load(std::memory_order_relaxed) != 0; };
        if (now == seen && !spinFor(moved, running, idleSpin())) {
            generation.wait(seen, std::memory_order_acquire);
            continue;
        }
        if (now & STOP)
            return;
        seen = now;
        takeChunks(now, self);
    }
}

} // namespace zel5::cpu
