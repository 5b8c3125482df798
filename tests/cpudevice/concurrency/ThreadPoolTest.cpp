// The device pool on its own: every item of a run exactly once, in chunks
// that are contiguous whole grains, whatever the worker count; a run waits for
// a chunk that is held up; many short runs back to back (the shape of a
// frame's launches) never mix their items; idle workers spin through the
// caller's short gaps between runs, not through long ones; a run joined by
// the caller leaves its late workers nothing that could break a later run;
// an adaptive pool runs with fewer threads while it finds them late and
// fewer pay.
// Built for ThreadSanitizer too.

#include "cpudevice/ThreadPool.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

using zel5::cpu::ThreadPool;

struct Record {
    explicit Record(int items) : hits(static_cast<size_t>(items)) {}
    std::vector<std::atomic<int>> hits;
    std::mutex lock;
    std::vector<std::pair<int, int>> ranges;
};

void record(void* context, int begin, int end) {
    auto& r = *static_cast<Record*>(context);
    for (int i = begin; i < end; ++i)
        r.hits[static_cast<size_t>(i)].fetch_add(1, std::memory_order_relaxed);
    std::lock_guard<std::mutex> g(r.lock);
    r.ranges.emplace_back(begin, end);
}

TEST(ThreadPool, EveryItemOnceInContiguousChunksOfWholeGrains) {
    const std::pair<int, int> runs[] = {{1, 1},    {7, 1},     {8, 1},   {9, 1},      {64, 1},
                                        {1000, 1}, {1000, 37}, {65, 64}, {5000, 100}, {70000, 1}};
    for (unsigned workers : {1u, 2u, 3u, 16u}) {
        ThreadPool pool(workers);
        for (auto [items, grain] : runs) {
            SCOPED_TRACE(testing::Message() << workers << " workers, " << items << " items, grain " << grain);
            Record r(items);
            pool.run(items, record, &r, grain);
            for (int i = 0; i < items; ++i)
                ASSERT_EQ(r.hits[static_cast<size_t>(i)].load(), 1) << "item " << i;
            std::sort(r.ranges.begin(), r.ranges.end());
            int next = 0;
            for (auto [begin, end] : r.ranges) {
                EXPECT_EQ(begin, next) << "chunks follow each other";
                EXPECT_LT(begin, end) << "no empty chunk";
                EXPECT_EQ(begin % grain, 0) << "a chunk starts at a whole grain";
                next = end;
            }
            EXPECT_EQ(next, items);
            EXPECT_LE(static_cast<int>(r.ranges.size()),
                      (items + ThreadPool::MIN_ITEMS_PER_CHUNK - 1) / ThreadPool::MIN_ITEMS_PER_CHUNK);
        }
    }
}

struct HeldUp {
    std::atomic<int> ran{0};
    std::atomic<bool> heldDone{false};
};

void holdFirst(void* context, int begin, int end) {
    auto& h = *static_cast<HeldUp*>(context);
    if (begin == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        h.heldDone.store(true);
    }
    h.ran.fetch_add(end - begin);
}

TEST(ThreadPool, RunReturnsOnlyWhenAHeldUpChunkIsDone) {
    // The first chunk belongs to a worker thread's lane, not the caller's:
    // the other workers take the rest of that lane while it sleeps.
    for (unsigned workers : {2u, 4u, 16u}) {
        ThreadPool pool(workers);
        HeldUp h;
        pool.run(4096, holdFirst, &h);
        EXPECT_TRUE(h.heldDone.load()) << workers << " workers";
        EXPECT_EQ(h.ran.load(), 4096) << workers << " workers";
    }
}

TEST(ThreadPool, ShortRunsBackToBackKeepTheirItemsApart) {
    ThreadPool pool(8);
    for (int k = 0; k < 3000; ++k) {
        const int items = 9 + (k * 37) % 500;
        Record r(items);
        pool.run(items, record, &r, 1 + k % 5);
        for (int i = 0; i < items; ++i)
            ASSERT_EQ(r.hits[static_cast<size_t>(i)].load(), 1) << "run " << k << ", item " << i;
    }
}

/// Work that the calls of a run joined by the caller share out themselves:
/// run r's items are [r ITEMS, (r + 1) ITEMS) of hits, claimed through word
/// (the run in bits 32-63, the items claimed below). Every call returns once
/// its run's items are all done; a late call joins whatever run is current.
struct Team {
    static constexpr int ITEMS = 64;
    static constexpr int RUNS = 400;
    std::atomic<uint64_t> word{0};
    std::vector<std::atomic<int>> hits = std::vector<std::atomic<int>>(size_t(RUNS) * ITEMS);
    std::vector<std::atomic<int>> done = std::vector<std::atomic<int>>(RUNS);
};

void shareOut(void* context, int, int) {
    auto& t = *static_cast<Team*>(context);
    uint64_t w = t.word.load(std::memory_order_acquire);
    const uint64_t run = w >> 32;
    for (;;) {
        if ((w >> 32) != run || (w & 0xffffffffu) >= uint64_t(Team::ITEMS))
            break;
        if (!t.word.compare_exchange_weak(w, w + 1, std::memory_order_acq_rel))
            continue;
        t.hits[run * Team::ITEMS + (w & 0xffffffffu)].fetch_add(1, std::memory_order_relaxed);
        t.done[run].fetch_add(1, std::memory_order_release);
        w = t.word.load(std::memory_order_acquire);
    }
    while (t.done[run].load(std::memory_order_acquire) < Team::ITEMS)
        std::this_thread::yield();
}

TEST(ThreadPool, RunsJoinedByTheCallerLeaveLateWorkersNothingToBreak) {
    // On one core most workers are late for most runs; runs joined by all
    // in between must still get every item exactly once, whatever a late
    // worker of an earlier run does meanwhile.
    cpu_set_t saved, one;
    sched_getaffinity(0, sizeof saved, &saved);
    CPU_ZERO(&one);
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &saved)) {
            CPU_SET(c, &one);
            break;
        }
    sched_setaffinity(0, sizeof one, &one);
    {
        Team team;
        ThreadPool pool(6); // its threads inherit the one core
        for (int r = 0; r < Team::RUNS; ++r) {
            team.word.store(uint64_t(r) << 32, std::memory_order_release);
            pool.runPerWorker(shareOut, &team, ThreadPool::Join::Caller);
            ASSERT_EQ(team.done[size_t(r)].load(), Team::ITEMS) << "run " << r << " returned before its work was done";
            const int items = 9 + (r * 37) % 300;
            Record between(items);
            pool.run(items, record, &between, 1 + r % 3);
            for (int i = 0; i < items; ++i)
                ASSERT_EQ(between.hits[size_t(i)].load(), 1) << "run " << r << ", item " << i;
        }
        for (size_t i = 0; i < team.hits.size(); ++i)
            ASSERT_EQ(team.hits[i].load(), 1) << "run " << i / Team::ITEMS << ", item " << i % Team::ITEMS;
    }
    sched_setaffinity(0, sizeof saved, &saved);
}

/// Feeds runs to a sizing: each run late or not, taking costNs(active) and
/// ending that long after the last; returns the counts in use, run by run.
template <class Cost>
std::vector<int> feed(ThreadPool::Sizing& s, int runs, bool late, int64_t& now, Cost costNs, int workers = 15) {
    std::vector<int> used;
    for (int k = 0; k < runs; ++k) {
        used.push_back(s.active);
        const int64_t ns = costNs(s.active);
        now += ns;
        ThreadPool::adaptSize(s, late, ns, now, workers);
    }
    return used;
}

TEST(ThreadPool, AdaptiveSizeKeepsFewerThreadsOnlyWhileTheyPay) {
    constexpr int64_t MS = 1000000;
    const auto flat = [](int) { return int64_t(1) * MS; };          // threads do not matter
    const auto crowded = [](int a) { return int64_t(a) * MS / 4; }; // fewer threads run faster
    ThreadPool::Sizing s;
    s.active = s.settled = 15;
    int64_t now = 1000 * MS;
    // Calm runs on all threads: nothing is tried.
    for (int a : feed(s, 500, false, now, flat))
        ASSERT_EQ(a, 15);
    // Late runs whose time does not depend on the threads: other counts are
    // tried for a window now and then, ever more rarely, and given back.
    const std::vector<int> used = feed(s, 2000, true, now, flat);
    EXPECT_EQ(s.settled, 15);
    const auto tried = std::count_if(used.begin(), used.end(), [](int a) { return a < 15; });
    EXPECT_GT(tried, 0) << "late runs try fewer threads (all of them already run)";
    EXPECT_LT(tried, 2000 / 8) << "tries that do not pay grow rare";
    EXPECT_EQ(*std::min_element(used.begin(), used.end()), 12) << "a quarter fewer";
    // Late runs that fewer threads make shorter: the count comes down and stays.
    feed(s, 4000, true, now, crowded);
    EXPECT_EQ(s.settled, 1) << "fewer threads kept paying";
    EXPECT_EQ(s.active, 1);
    // Still late, but now more threads make runs shorter: the count climbs
    // back (tries go both ways while runs are late).
    const auto scaling = [](int a) { return int64_t(4) * MS / a; };
    feed(s, 6000, true, now, scaling);
    EXPECT_GE(s.settled, 12) << "more threads paid again";
    feed(s, 4000, true, now, crowded);
    EXPECT_EQ(s.settled, 1);
    // Calm again: one thread back every GROW_MILLISECONDS, up to all of them.
    feed(s, 100, false, now, flat); // the lateness fades first
    const int before = s.settled;
    feed(s, ThreadPool::GROW_MILLISECONDS + 10, false, now, flat);
    EXPECT_EQ(s.settled, before + 1);
    feed(s, 20 * ThreadPool::GROW_MILLISECONDS, false, now, flat);
    EXPECT_EQ(s.settled, 15) << "never above the pool's workers";
    EXPECT_EQ(s.active, 15);
}

struct Crowded : Record {
    Crowded(int items, ThreadPool* pool, bool late) : Record(items), pool(pool), late(late) {}
    ThreadPool* pool;
    bool late; ///< each call notes lateness and waits the longer the more threads the pool runs
};

void crowdedCall(void* context, int begin, int end) {
    auto& c = *static_cast<Crowded*>(context);
    if (c.late) {
        c.pool->noteLate();
        std::this_thread::sleep_for(std::chrono::microseconds(100 * c.pool->activeWorkers()));
    }
    record(context, begin, end);
}

TEST(ThreadPool, AdaptivePoolLosesOrRepeatsNoItemWhileItParksAndTakesBackThreads) {
    // Late runs that take longer the more threads run them make the pool park
    // threads, calm ones make it take them back (how many, and when, follows
    // the measured run times: the policy itself is held to its table in
    // AdaptiveSizeKeepsFewerThreadsOnlyWhileTheyPay). Whatever it does, no item
    // of any run is lost or run twice, while workers are parked and taken back.
    ThreadPool pool(6, true);
    EXPECT_EQ(pool.activeWorkers(), 6u);
    const auto runOnce = [&](int k, bool late) {
        const int items = 64 + (k * 37) % 700;
        Crowded c(items, &pool, late);
        const unsigned threads = pool.activeWorkers();
        const bool perWorker = late || k % 3 == 0;
        if (perWorker)
            pool.runPerWorker(crowdedCall, &c);
        else
            pool.run(items, crowdedCall, &c, 1 + k % 4);
        const int covered = perWorker ? static_cast<int>(threads) : items;
        for (int i = 0; i < covered; ++i)
            if (c.hits[size_t(i)].load() != 1)
                return false;
        return true;
    };
    const auto until = [](int ms) { return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms); };
    int k = 0;
    for (const auto end = until(3000); pool.activeWorkers() > 2 && std::chrono::steady_clock::now() < end; ++k)
        ASSERT_TRUE(runOnce(k, true)) << "run " << k << ", late, " << pool.activeWorkers() << " threads";
    const unsigned fewest = pool.activeWorkers();
    for (const auto end = until(2000); pool.activeWorkers() <= fewest && std::chrono::steady_clock::now() < end; ++k)
        ASSERT_TRUE(runOnce(k, false)) << "run " << k << ", calm, " << pool.activeWorkers() << " threads";
    for (int j = 0; j < 200; ++j, ++k)
        ASSERT_TRUE(runOnce(k, false)) << "run " << k << " after the calm runs, " << pool.activeWorkers() << " threads";
}

TEST(ThreadPool, IdleSpinFollowsTheLongestRecentShortGap) {
    constexpr int BASE = ThreadPool::SPIN_MICROSECONDS;
    constexpr int CAP = ThreadPool::MAX_IDLE_SPIN_MICROSECONDS;
    struct Case {
        int spin;
        int64_t gap;
        int expected;
    };
    const Case cases[] = {
        {BASE, 0, BASE},      // runs back to back: the floor
        {BASE, 20, BASE},     // a gap the floor already covers
        {BASE, 300, 450},     // a caller's frame-sized gap and half again
        {BASE, 800, CAP},     // no more than the cap
        {640, 1, 630},        // an earlier long gap fades by a 64th a run
        {640, 500, 750},      // a longer gap replaces it
        {CAP, CAP, CAP},      // a gap of the cap is still spun through
        {CAP, CAP + 1, BASE}, // a longer one means a paced caller: back to the floor
        {450, 1000000, BASE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ThreadPool::nextIdleSpin(c.spin, c.gap), c.expected) << "spin " << c.spin << ", gap " << c.gap;
    // A frame's dozen runs keep most of a frame-sized gap.
    int spin = ThreadPool::nextIdleSpin(BASE, 300);
    for (int k = 0; k < 12; ++k)
        spin = ThreadPool::nextIdleSpin(spin, 1);
    EXPECT_GT(spin, 300);
}

TEST(ThreadPool, RunMeasuresTheCallersGapBetweenRuns) {
    using Clock = std::chrono::steady_clock;
    ThreadPool pool(4);
    Record warm(64);
    pool.run(64, record, &warm);
    EXPECT_EQ(pool.idleSpin(), ThreadPool::SPIN_MICROSECONDS) << "no gap measured before the first run";

    // A gap of a few hundred microseconds (the pool's own measure of it is at
    // least the caller's); a loaded machine may oversleep past the cap, so
    // many tries.
    bool measured = false;
    for (int attempt = 0; attempt < 50 && !measured; ++attempt) {
        const Clock::time_point t0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        const int64_t gap = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count();
        Record r(64);
        pool.run(64, record, &r);
        if (gap + 100 >= ThreadPool::MAX_IDLE_SPIN_MICROSECONDS)
            continue;
        EXPECT_GE(pool.idleSpin(), std::min<int64_t>(gap + gap / 2, ThreadPool::MAX_IDLE_SPIN_MICROSECONDS))
            << "after a gap of " << gap << " us";
        measured = true;
    }
    EXPECT_TRUE(measured) << "every sleep of 300 us overslept past the cap";

    // A caller paced slower than the cap lets the workers sleep at once again.
    std::this_thread::sleep_for(std::chrono::microseconds(2 * ThreadPool::MAX_IDLE_SPIN_MICROSECONDS));
    Record r(64);
    pool.run(64, record, &r);
    EXPECT_EQ(pool.idleSpin(), ThreadPool::SPIN_MICROSECONDS);
}

} // namespace
