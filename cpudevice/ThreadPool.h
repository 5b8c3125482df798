#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace zel5::cpu {

/// Worker threads of one device. run() splits a range of work items into
/// contiguous chunks and returns when every chunk is done. Only one run() at a
/// time (the queue serialises them).
///
/// A device runs a couple of dozen short launches per frame, so waking the
/// workers must cost little: they wait on one generation counter, spinning
/// before they sleep on it (through the caller's own gaps between runs while
/// those stay short, see nextIdleSpin), and the calling thread works too.
///
/// The chunks are dealt out in lanes, one per worker, in the same proportions
/// every run: worker w first takes the chunks of the w-th share of the range,
/// in order, then takes what is left in other lanes from their far ends. The
/// launches of a frame cover the same picture in the same row order, so a
/// worker mostly meets the rows it wrote in the previous launch still in its
/// own cache. Claims, completions and the run's description sit on cache lines
/// of their own, and a worker reports its own lane's chunks done at once, so
/// that workers do not contend on one shared word per chunk.
///
/// On a machine whose cores other work shares, a spinning thread may lose its
/// core; every spin here then ends (the wait goes on asleep) and the pool
/// counts as contended for a while: spins stay short, so that the pool's
/// waiting threads leave the cores to the threads it waits for.
class ThreadPool {
public:
    /// Work on items [begin, end).
    using RangeFn = void (*)(void* context, int begin, int end);

    /// \param workers threads taking part in a run, the calling thread included (at least 1)
    /// \param adaptive whether the pool sizes its runs to the lateness of its workers (see adaptSize)
    explicit ThreadPool(unsigned workers, bool adaptive = false);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    /// Work on items [0, items); with grain > 1 every chunk but the last is a
    /// whole number of grains (a launch passes its thread-row length, so that
    /// each chunk is a band of whole rows).
    void run(int items, RangeFn fn, void* context, int grain = 1);
    /// How runPerWorker ends.
    enum class Join {
        /// When every call has returned.
        All,
        /// When the calling thread's own call has returned: fn shares the
        /// run's work out itself, and every call returns only once all of it is
        /// done, whichever threads did it. A worker late for the run (one the
        /// system had not given a core) may still call fn afterwards, even
        /// while later runs go on: the context must stay valid, and fn must
        /// find nothing left to do then without touching what a later run uses.
        Caller,
    };
    /// Runs fn(context, w, w + 1) for every w in [0, activeWorkers()): one chunk in
    /// each lane, worker w's own first. With Join::All a thread takes another
    /// lane's chunk only once its own is done, so a chunk never waits behind
    /// another on one thread, and a chunk that waits for other chunks of the
    /// same run can count on each being run by a thread of its own. With
    /// Join::Caller each thread runs only its own lane's chunk.
    void runPerWorker(RangeFn fn, void* context, Join join = Join::All);
    unsigned workers() const { return static_cast<unsigned>(threads.size()) + 1; }
    /// Threads that take part in runs now, the calling thread included:
    /// workers(), or fewer while an adaptive pool finds its workers late.
    /// Changes only within run() and runPerWorker(), on the calling thread.
    unsigned activeWorkers() const { return static_cast<unsigned>(active.load(std::memory_order_relaxed)); }
    /// Notes that a run waited for a thread of the pool that was not there
    /// (a band that stood still while it could have gone on). It does not
    /// count the pool as contended: a worker woken late from its sleep is
    /// one too, and shorter spins would only make it later.
    void noteLate() { lateSignals.fetch_add(1, std::memory_order_relaxed); }

    /// How an adaptive pool sizes its runs. It follows the share of recent
    /// runs that were late (a thread lost its core while it spun, or a run
    /// waited for a thread that was not there; a 32nd of each run's lateness
    /// goes into lateShare, out of LATE_ONE) and the mean time of its runs
    /// over windows of WINDOW_MILLISECONDS (WINDOW_RUNS runs at least). While
    /// runs are late it tries a quarter fewer and a quarter more threads in
    /// turn (one at least), each for one window between two at the count it
    /// keeps, and moves to the tried count when its runs took GAIN_PERCENT
    /// less time than the mean of the two windows around it; a try that did
    /// not pay makes the next one wait twice as long (up to MAX_WAIT_WINDOWS).
    /// While no run is late it takes a thread back every GROW_MILLISECONDS.
    struct Sizing {
        int active = 1;       ///< threads in use now
        int settled = 1;      ///< the count kept between tries
        int trying = 0;       ///< the count being tried, or 0
        bool judging = false; ///< the window after a try, at the settled count
        bool fewer = true;    ///< the next try is of fewer threads
        int lateShare = 0;
        int waitWindows = 2;  ///< windows at the settled count before the next try
        int windowsSince = 0; ///< windows at the settled count since the last try
        int64_t lastGrowNs = 0;
        int64_t windowStartNs = 0;
        int64_t windowNs = 0; ///< time in runs in this window
        int windowRuns = 0;
        int64_t settledNsPerRun = 0; ///< mean run time at the settled count, the window before a try
        int64_t triedNsPerRun = 0;   ///< the same at the tried count
    };
    static constexpr int LATE_ONE = 1 << 16;
    /// Above this share of late runs the pool tries other counts;
    static constexpr int SHRINK_SHARE = LATE_ONE / 8;
    /// below this one it takes threads back.
    static constexpr int GROW_SHARE = LATE_ONE / 64;
    static constexpr int GROW_MILLISECONDS = 200;
    static constexpr int WINDOW_MILLISECONDS = 25;
    static constexpr int WINDOW_RUNS = 8;
    static constexpr int GAIN_PERCENT = 5;
    static constexpr int MAX_WAIT_WINDOWS = 32;
    /// The sizing after a run of runNs (late: whether it was) that ended at
    /// nowNs, of a pool of workers threads.
    static void adaptSize(Sizing& s, bool late, int64_t runNs, int64_t nowNs, int workers);
    /// One pause of a spinning wait (the processor's spin-wait hint).
    static void cpuRelax();
    /// Whether a thread of the pool lately lost its core while it spun (the
    /// machine's cores are shared with other work): spins are kept short then.
    bool contended() const;
    /// Notes that a spinning thread lost its core: the run was late, and the
    /// pool counts as contended for CONTENDED_MILLISECONDS from now.
    void notePreempted();
    /// A spinning thread whose clock jumps by this much between two looks lost its core meanwhile.
    static constexpr int PREEMPTED_MICROSECONDS = 200;
    /// How long the pool counts as contended after a spinning thread lost its core.
    static constexpr int CONTENDED_MILLISECONDS = 100;
    /// Calls of run() with work so far (those the calling thread did alone included).
    uint64_t runs() const { return runCount.load(std::memory_order_relaxed); }

    /// Runs with fewer items stay on the calling thread: waking workers costs more than they save.
    static constexpr int MIN_ITEMS_PER_CHUNK = 8;
    /// Chunks per worker, so that uneven chunks (and workers the system
    /// preempts) still balance.
    static constexpr int CHUNKS_PER_WORKER = 4;
    /// How long an idle worker, or the caller waiting for the last chunks,
    /// spins before it sleeps, at least: longer than the gap between two launches of a frame.
    static constexpr int SPIN_MICROSECONDS = 50;
    /// Idle workers spin through the caller's own gaps between runs up to
    /// this long (a caller submitting frames back to back reads or copies a
    /// frame between them); waking a sleeping worker costs tens of
    /// microseconds. Longer gaps (a caller paced by a camera) are slept through.
    static constexpr int MAX_IDLE_SPIN_MICROSECONDS = 1000;
    /// The idle spin after a run that followed a gap of gapUs (the caller's
    /// time between the end of the last run and the start of this one), from
    /// the spin after the last run: the longest recent gap and half as much
    /// again, shrinking by a 64th a run (a frame's dozen runs keep most of the
    /// gap before it); SPIN_MICROSECONDS once a gap exceeds MAX_IDLE_SPIN_MICROSECONDS.
    static int nextIdleSpin(int spinUs, int64_t gapUs);
    /// Microseconds an idle worker spins now before it sleeps.
    int idleSpin() const { return idleSpinUs.load(std::memory_order_relaxed); }
    /// The caller waiting for the last chunks, and a worker done with its
    /// part while other chunks of the run still go on, spin this long at most
    /// (a run's slowest chunk can end well after its first; a worker put to
    /// sleep meanwhile would wake late for the next run).
    static constexpr int BUSY_SPIN_MICROSECONDS = 1000;

private:
    static constexpr size_t LINE = 64;

    /// One worker's share of the current run's chunks, in one word: the run's
    /// number (bits 32-63), the end of the unclaimed chunks (16-31) and the
    /// first of them (0-15). The owner claims from the front, others from the
    /// back. A worker that comes late for a run can only claim chunks of the run it saw.
    struct alignas(LINE) Lane {
        std::atomic<uint64_t> word{0};
    };
    static constexpr int MAX_CHUNKS = 0xffff;

    /// The current run, written before the lanes and generation move on. A
    /// worker reads it only after claiming a chunk of the run. A run joined
    /// by all cannot finish (and so cannot be followed by the next run) before
    /// that chunk is done; one joined by the caller can, so the fields are
    /// written as a sequence lock: number is 0 while they change, and a
    /// reader that finds another number afterwards drops what it read.
    struct alignas(LINE) Job {
        std::atomic<uint32_t> number{0};
        std::atomic<RangeFn> fn{nullptr};
        std::atomic<void*> context{nullptr};
        std::atomic<int> items{0};
        std::atomic<int> chunks{0};
        std::atomic<int> grain{1};
        std::atomic<int> grains{0}; ///< ceil(items / grain)
        std::atomic<bool> joinAll{true};
    };
    /// A worker's copy of the run it claimed a chunk of.
    struct JobCopy {
        RangeFn fn = nullptr;
        void* context = nullptr;
        int items = 0;
        int chunks = 0;
        int grain = 1;
        int grains = 0;
        bool joinAll = true;
    };

    void workerLoop(unsigned self);
    /// Hands chunks [0, chunks) of items to the workers and waits for them
    /// (joinAll), or only for the calling thread's own lane.
    void dispatch(RangeFn fn, void* context, int items, int chunks, int grain, int grains, bool joinAll);
    /// Runs chunks of run number, those of lane self first, until none is left.
    void takeChunks(uint32_t number, unsigned self);
    /// Claims a chunk of run number from lane: its first when own, else its last. \return false when it has none
    bool claim(unsigned lane, uint32_t number, bool own, int& chunk);
    /// Copies run number's description. \return false when a later run has replaced it
    bool readJob(uint32_t number, JobCopy& job) const;
    static void runChunk(const JobCopy& job, int chunk);
    /// Spins until done() holds, for spinUs at least and on while busy() held
    /// within the last SPIN_MICROSECONDS (BUSY_SPIN_MICROSECONDS at most);
    /// short when the pool is contended, and over at once when the thread lost
    /// its core meanwhile. \return done()
    template <class Done, class Busy> bool spinFor(Done done, Busy busy, int spinUs);
    /// Counts n chunks done and wakes the caller when they were the last.
    void finished(int n);

    std::vector<std::thread> threads;
    std::vector<Lane> lanes; ///< one per worker; the calling thread's is the last
    Job current;

    /// Number of the current run; workers wait for it to change. Its top bit stops them.
    alignas(LINE) std::atomic<uint32_t> generation{0};
    static constexpr uint32_t STOP = 0x80000000u;
    /// Chunks of the current run not yet finished.
    alignas(LINE) std::atomic<int> remaining{0};
    alignas(LINE) std::atomic<uint64_t> runCount{0}; ///< off the line the workers count chunks on
    /// Workers read it when they go idle; only run() writes it.
    std::atomic<int> idleSpinUs{SPIN_MICROSECONDS};
    /// When the last run handed to the workers ended (steady clock, ns; 0 before the first).
    int64_t lastRunEndNs = 0;
    /// Until when the pool counts as contended (steady clock, ns).
    alignas(LINE) std::atomic<int64_t> contendedUntilNs{0};
    /// Lateness noted since the last run ended (preempted spins, threads not there).
    std::atomic<uint32_t> lateSignals{0};
    /// Sizes the next run after one of runNs that ended at nowNs; the caller's thread only.
    void resize(int64_t runNs, int64_t nowNs);
    /// The lane of the j-th of a active threads: workers 0 .. a - 2, then the calling thread's.
    unsigned laneOf(int j, int a) const {
        return j == a - 1 ? static_cast<unsigned>(lanes.size() - 1) : static_cast<unsigned>(j);
    }
    bool adaptive = false;
    Sizing sizing;
    /// Threads taking part in runs (see activeWorkers); workers past them wait on park.
    alignas(LINE) std::atomic<int> active{1};
    /// Moves when parked workers are to look at active again (or stop).
    std::atomic<uint32_t> park{0};
};

} // namespace zel5::cpu
