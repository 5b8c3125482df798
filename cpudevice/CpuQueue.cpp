#include "cpudevice/CpuQueue.h"

#include "cpudevice/CmThreadGroupSpace.h"
#include "cpudevice/CpuDevice.h"
#include "cpudevice/CpuEvent.h"
#include "cpudevice/CpuKernel.h"
#include "cpudevice/CpuSampler.h"
#include "cpudevice/CpuSurface2D.h"
#include "cpudevice/CpuTask.h"
#include "cpudevice/CpuThreadSpace.h"
#include "cpudevice/ThreadPool.h"

#include <algorithm>
#include <array>
#include <climits>
#include <chrono>
#include <cstring>
#include <new>
#include <thread>

namespace zel5::cpu {

namespace {

struct RangeContext {
    kernels::KernelFn fn;
    kernels::KernelRowFn row;
    const kernels::KernelArgs* args;
    int width;
    const interp::VisaProgram* code;
};

/// Threads [begin, end) in row-major order of the thread space.
void runRange(void* context, int begin, int end) {
    const auto& c = *static_cast<const RangeContext*>(context);
    if (c.code) {
        interp::runRange(*c.code, *c.args, c.width, begin, end);
        return;
    }
    int ty = begin / c.width;
    int tx = begin % c.width;
    if (c.row) {
        // The range as pieces of thread rows.
        for (int i = begin; i < end; tx = 0, ++ty) {
            const int last = std::min(c.width, tx + (end - i));
            c.row(*c.args, tx, last, ty);
            i += last - tx;
        }
        return;
    }
    for (int i = begin; i < end; ++i) {
        c.fn(*c.args, tx, ty);
        if (++tx == c.width) {
            tx = 0;
            ++ty;
        }
    }
}

/// Launches run together: every item range of the run stands for the same
/// share of each launch's threads (whole thread rows where the launch has a
/// row schedule and a row for every worker), so a worker takes the same band
/// of every launch, as it would in launches run one by one.
struct GroupContext {
    struct Part {
        RangeContext range;
        int height;
        bool wholeRows;
    };
    std::array<Part, 8> parts; ///< the launches of one run
    int count = 0;
    int64_t items = 0; ///< threads of all parts: the run's items
};

void runGroupRange(void* context, int begin, int end) {
    const auto& g = *static_cast<const GroupContext*>(context);
    for (int i = 0; i < g.count; ++i) {
        const GroupContext::Part& p = g.parts[i];
        const int64_t width = p.range.width;
        int64_t lo, hi;
        if (p.wholeRows) {
            lo = width * (int64_t(p.height) * begin / g.items);
            hi = width * (int64_t(p.height) * end / g.items);
        } else {
            lo = width * p.height * begin / g.items;
            hi = width * p.height * end / g.items;
        }
        if (lo < hi)
            runRange(const_cast<RangeContext*>(&p.range), static_cast<int>(lo), static_cast<int>(hi));
    }
}

uint64_t nowNs() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

/// A host-memory copy split into pieces of COPY_PIECE bytes, the pieces shared among the workers.
struct HostCopy {
    static constexpr size_t COPY_PIECE = size_t(16) << 10;
    unsigned char* dst;
    const unsigned char* src;
    size_t size;
};

void copyPieces(void* context, int begin, int end) {
    const auto& c = *static_cast<const HostCopy*>(context);
    const size_t from = static_cast<size_t>(begin) * HostCopy::COPY_PIECE;
    const size_t to = std::min(c.size, static_cast<size_t>(end) * HostCopy::COPY_PIECE);
    std::memcpy(c.dst + from, c.src + from, to - from);
}

/// A failed submission hands back no event; CM_NO_EVENT stays as the caller's "no event" choice.
void clearEvent(CmEvent*& event) {
    if (event != CM_NO_EVENT)
        event = nullptr;
}

} // namespace

/// \brief Runs pTask to completion and returns a finished event (none when pEvent is CM_NO_EVENT).
/// Kernels use their own thread space, else pTS.
/// \return CM_NULL_POINTER for a null task; CM_INVALID_ARG_VALUE for an
///         unknown task, a destroyed kernel or a stale surface or sampler index;
///         CM_NOT_SET_KERNEL_ARGUMENT when an argument was never set;
///         CM_KERNEL_THREADSPACE_NOT_SET when a kernel has no thread space;
///         CM_INVALID_THREAD_SPACE when its space was destroyed. Nothing runs on failure.
INT CpuQueue::Enqueue(CmTask* pTask, CmEvent*& pEvent, const CmThreadSpace* pTS) {
    if (int fault = dev.enterCall()) {
        clearEvent(pEvent);
        return fault;
    }
    return submit(pTask, pEvent, pTS, nullptr, false);
}

/// \brief As Enqueue, over thread-group spaces: the kernel's own, else pTGS.
/// \return as Enqueue; CM_INVALID_KERNEL_THREADGROUPSPACE when a kernel has no group space
INT CpuQueue::EnqueueWithGroup(CmTask* pTask, CmEvent*& pEvent, const CmThreadGroupSpace* pTGS) {
    if (int fault = dev.enterCall()) {
        clearEvent(pEvent);
        return fault;
    }
    return submit(pTask, pEvent, nullptr, pTGS, true);
}

int CpuQueue::submit(CmTask* task, CmEvent*& event, const CmThreadSpace* ts, const CmThreadGroupSpace* tgs,
                     bool grouped) {
    const bool wantEvent = event != CM_NO_EVENT;
    clearEvent(event);
    if (!task)
        return CM_NULL_POINTER;
    std::lock_guard<std::mutex> run(runLock);
    int status = snapshot(task, ts, tgs, grouped);
    if (status != CM_SUCCESS) {
        keepAlive.clear();
        return status;
    }
    const uint64_t t0 = nowNs();
    execute();
    const uint64_t t1 = nowNs();
    keepAlive.clear();
    return finish(event, wantEvent, t1 - t0);
}

/// Copies what the task's kernels need into the scratch (under the table
/// lock), so that nothing the caller changes or destroys afterwards reaches
/// the run.
int CpuQueue::snapshot(CmTask* task, const CmThreadSpace* ts, const CmThreadGroupSpace* tgs, bool grouped) {
    std::lock_guard<std::mutex> g(dev.tableLock());
    launches.clear();
    const CpuTask* t = dev.findTask(task);
    if (!t)
        return CM_INVALID_ARG_VALUE;
    const CpuThreadSpace* queueSpace = nullptr;
    if (ts && !(queueSpace = dev.findThreadSpace(ts)))
        return CM_INVALID_THREAD_SPACE;
    const CmThreadGroupSpace* queueGroups = nullptr;
    if (tgs && !(queueGroups = dev.findGroupSpace(tgs)))
        return CM_INVALID_THREAD_GROUP_SPACE;
    try {
        const size_t n = t->entries().size();
        while (argPool.size() < n)
            argPool.push_back(std::make_unique<kernels::KernelArgs>());
        launches.reserve(n);
        runs.reserve(n); // plan() then never allocates
        for (size_t i = 0; i < n; ++i) {
            const CpuTask::Entry& e = t->entries()[i];
            const CpuKernel* k = dev.findKernel(e.kernel);
            if (!k || k->id() != e.kernelId)
                return CM_INVALID_ARG_VALUE; // destroyed since it was added
            unsigned width = 0, height = 0;
            if (grouped) {
                const CmThreadGroupSpace* space = queueGroups;
                if (k->groupSpace()) {
                    space = dev.findGroupSpace(k->groupSpace());
                    if (!space || space->id() != k->groupSpaceId())
                        return CM_INVALID_THREAD_GROUP_SPACE;
                }
                if (!space)
                    return CM_INVALID_KERNEL_THREADGROUPSPACE;
                width = space->globalWidth();
                height = space->globalHeight();
            } else {
                const CpuThreadSpace* space = queueSpace;
                if (k->threadSpace()) {
                    space = dev.findThreadSpace(k->threadSpace());
                    if (!space || space->id() != k->threadSpaceId())
                        return CM_INVALID_THREAD_SPACE;
                }
                if (!space)
                    return CM_KERNEL_THREADSPACE_NOT_SET;
                width = space->width();
                height = space->height();
            }
            kernels::KernelArgs& args = *argPool[i];
            // Filled in place: the footprint is large enough not to be built twice.
            Launch& l = launches.emplace_back();
            l.fn = k->fn();
            l.row = k->row();
            l.code = k->code();
            l.args = &args;
            l.width = static_cast<int>(width);
            l.height = static_cast<int>(height);
            if (int status = bindArgs(*k, args, l.footprint))
                return status;
        }
    } catch (const std::bad_alloc&) {
        return CM_OUT_OF_HOST_MEMORY;
    }
    return CM_SUCCESS;
}

/// A declared row reach with its step taken from the launch's Int argument where it names one.
kernels::RowReach CpuQueue::resolveReach(const CpuKernel& kernel, kernels::RowReach reach) {
    if (reach.stepArg < 0)
        return reach;
    if (reach.stepArg >= kernel.argCount() || kernel.slot(reach.stepArg).cls != CpuKernel::ArgClass::Bytes)
        return reach.withStep(0);
    int32_t value = 0;
    std::memcpy(&value, kernel.slot(reach.stepArg).bytes, sizeof value);
    return reach.withStep(value);
}

/// Resolves the kernel's arguments into the views its device form reads and,
/// where the kernel's argument roles are known, what the launch touches.
int CpuQueue::bindArgs(const CpuKernel& kernel, kernels::KernelArgs& out, LaunchFootprint& footprint) {
    out = kernels::KernelArgs{};
    out.count = kernel.argCount();
    const kernels::KernelSpec* roles = kernel.roles(); // null for interpreted kernels
    if (roles)
        footprint.start();
    else
        footprint.setUnknown();
    for (int j = 0; j < kernel.argCount(); ++j) {
        const CpuKernel::ArgSlot& s = kernel.slot(j);
        if (!s.set)
            return CM_NOT_SET_KERNEL_ARGUMENT;
        kernels::ArgValue& v = out.arg[j];
        switch (s.cls) {
        case CpuKernel::ArgClass::Surface:
        case CpuKernel::ArgClass::SurfaceArray3: {
            const int n = s.cls == CpuKernel::ArgClass::Surface ? 1 : 3;
            for (int k = 0; k < n; ++k) {
                const SurfaceTable::Entry* e = dev.surfaceTable().find(s.index[k]);
                if (!e)
                    return CM_INVALID_ARG_VALUE; // destroyed after the argument was set
                v.surf[k] = e->storage->view();
                keepAlive.push_back(e->storage);
                if (roles)
                    footprint.add(v.surf[k], e->storage->data(), e->storage->layout().size, roles->args[j].access,
                                  roles->args[j].planes, resolveReach(kernel, roles->args[j].rows));
            }
            break;
        }
        case CpuKernel::ArgClass::Sampler: {
            const CpuSampler* sampler = dev.findSampler(s.index[0]);
            if (!sampler)
                return CM_INVALID_ARG_VALUE;
            v.sampler = sampler->state();
            break;
        }
        case CpuKernel::ArgClass::Bytes: std::memcpy(v.bytes, s.bytes, s.hostSize); break;
        }
    }
    return CM_SUCCESS;
}

/// Kernels of a task run in its order, each seeing what the ones before it
/// wrote. Two launches whose footprints do not conflict compute the same
/// whichever runs first, or both at once; so each launch joins the earliest
/// run after the last run holding a launch it conflicts with (a later run
/// where that one is full), and the workers wait for one another once per
/// run rather than once per kernel. A launch whose footprint is unknown
/// conflicts with every other, so none moves past it.
void CpuQueue::plan() {
    runs.clear();
    const int64_t maxItems = INT_MAX;
    for (size_t i = 0; i < launches.size(); ++i) {
        const Launch& l = launches[i];
        if (l.inert())
            continue; // a kernel without arguments and without a device form does nothing
        const int64_t threads = int64_t(l.width) * l.height;
        size_t first = runs.size();
        while (first > 0) {
            const Run& r = runs[first - 1];
            bool conflict = false;
            for (int m = 0; m < r.count && !conflict; ++m)
                conflict = l.footprint.conflicts(launches[r.members[m]].footprint);
            if (conflict)
                break;
            --first;
        }
        size_t at = first;
        while (at < runs.size() && (runs[at].count == Run::MAX_LAUNCHES || runs[at].threads + threads > maxItems))
            ++at;
        if (at == runs.size())
            runs.emplace_back();
        Run& r = runs[at];
        r.members[r.count++] = static_cast<uint32_t>(i);
        r.threads += threads;
    }
}

void CpuQueue::execute() {
    const CpuDevice::RowWindow window = dev.rowWindow();
    if (window.begin >= 0)
        return runWindow(window.begin, window.end);
    if (canFlow())
        return flow();
    plan();
    for (const Run& r : runs) {
        if (r.count > 1) {
            runTogether(r);
            continue;
        }
        const Launch& l = launches[r.members[0]];
        RangeContext context{l.fn, l.row, l.args, l.width, l.code.get()};
        // A row schedule works best on whole rows: once every worker can have
        // a row, chunks are bands of whole thread rows.
        const int grain = l.row && l.height >= static_cast<int>(dev.pool().activeWorkers()) ? l.width : 1;
        dev.pool().run(l.width * l.height, runRange, &context, grain);
    }
}

void CpuQueue::runTogether(const Run& run) {
    static_assert(Run::MAX_LAUNCHES <= std::tuple_size_v<decltype(GroupContext::parts)>);
    GroupContext group;
    const int workers = static_cast<int>(dev.pool().activeWorkers());
    for (int m = 0; m < run.count; ++m) {
        const Launch& l = launches[run.members[m]];
        GroupContext::Part& p = group.parts[group.count++];
        p.range = RangeContext{l.fn, l.row, l.args, l.width, l.code.get()};
        p.height = l.height;
        p.wholeRows = l.row && l.height >= workers;
    }
    group.items = run.threads;
    dev.pool().run(static_cast<int>(group.items), runGroupRange, &group, 1);
}

void CpuQueue::runRows(const Launch& l, int t0, int t1) {
    RangeContext context{l.fn, l.row, l.args, l.width, l.code.get()};
    if (t0 < t1)
        runRange(&context, t0 * l.width, t1 * l.width);
}

void CpuQueue::runWindow(int begin, int end) {
    for (const Launch& l : launches)
        if (!l.inert())
            runRows(l, std::min(begin, l.height), std::min(end, l.height));
}

bool CpuQueue::canFlow() const {
    const int workers = static_cast<int>(dev.pool().activeWorkers());
    if (!dev.bandFlow() || workers < 2 || workers > MAX_BANDS || launches.size() < 2)
        return false;
    for (const Launch& l : launches)
        if (!l.inert() && !l.footprint.isKnown())
            return false;
    return true;
}

/// A band b of launch k covers its thread rows [h b / B, h (b + 1) / B) of
/// its h rows, for B bands. Launch k's band may run once every band of an
/// earlier launch j whose bytes meet it through a pair of conflicting ranges
/// has done j. The band bytes of every range are tabled here, an empty band
/// carrying the end of the band before it, so that the ends grow with the
/// band and the first band that can meet a range is found by bisection.
void CpuQueue::planFlow() {
    const size_t n = launches.size();
    flowDeps.clear();
    flowDepStart.assign(n + 1, 0);
    flowTableStart.assign(n + 1, 0);
    flowTable.clear();
    for (size_t k = 0; k < n; ++k) {
        const Launch& l = launches[k];
        flowDepStart[k] = static_cast<uint32_t>(flowDeps.size());
        flowTableStart[k] = static_cast<uint32_t>(flowTable.size());
        if (l.inert())
            continue;
        for (int a = 0; a < l.footprint.rangeCount(); ++a) {
            uintptr_t lastEnd = 0;
            for (int b = 0; b < bands; ++b) {
                LaunchFootprint::Bytes x = l.footprint.bandBytes(a, l.bandRow(b, bands), l.bandRow(b + 1, bands));
                if (x.empty())
                    x = {lastEnd, lastEnd};
                lastEnd = x.end;
                flowTable.push_back(x);
            }
        }
        for (size_t j = 0; j < k; ++j) {
            const Launch& e = launches[j];
            if (e.inert())
                continue;
            for (int a = 0; a < l.footprint.rangeCount(); ++a)
                for (int c = 0; c < e.footprint.rangeCount(); ++c)
                    if (l.footprint.rangesConflict(a, e.footprint, c))
                        flowDeps.push_back(
                            {static_cast<uint32_t>(j), static_cast<uint16_t>(a), static_cast<uint16_t>(c)});
        }
    }
    flowDepStart[n] = static_cast<uint32_t>(flowDeps.size());
    flowTableStart[n] = static_cast<uint32_t>(flowTable.size());
}

namespace {

constexpr uint64_t BAND_BUSY = uint64_t(1) << 31;

constexpr uint64_t bandWord(uint32_t flow, bool busy, int done) {
    return uint64_t(flow) << 32 | (busy ? BAND_BUSY : 0) | static_cast<uint32_t>(done);
}
constexpr uint32_t wordFlow(uint64_t w) { return static_cast<uint32_t>(w >> 32); }
constexpr bool wordBusy(uint64_t w) { return (w & BAND_BUSY) != 0; }
constexpr int wordDone(uint64_t w) { return static_cast<int>(w & (BAND_BUSY - 1)); }

} // namespace

/// A thread's wait for one band's progress word to move. It spins while the
/// wait stays short, as the band's thread is then most likely running, and
/// naps once it has gone on for long or this thread lost its core meanwhile
/// (the machine's cores are shared: spinning on would keep the core from the
/// thread waited for). A band left unmoved for STEAL_AFTER may be taken over.
class CpuQueue::FlowWait {
public:
    using Clock = std::chrono::steady_clock;
    /// A band whose word has not moved for this long may be run by another thread.
    static constexpr int STEAL_AFTER_MICROSECONDS = 50;
    /// The same while the pool is contended (threads lose their cores).
    static constexpr int CONTENDED_STEAL_AFTER_MICROSECONDS = 10;
    /// Spinning ends once the word has not moved for this long while the
    /// pool is calm and a thread runs the band's next launch (a long launch
    /// of a large frame on few threads)...
    static constexpr int BUSY_SPIN_MICROSECONDS = 2000;
    /// ... or while nobody does (its thread waits for another band, or is not there);
    static constexpr int SPIN_MICROSECONDS = 200;
    /// ... or for this long while the pool is contended;
    static constexpr int CONTENDED_SPIN_MICROSECONDS = 20;
    /// then the thread naps this long between looks.
    static constexpr int NAP_MICROSECONDS = 50;

    FlowWait(ThreadPool& pool, uint64_t word) : pool(pool), seen(word), since(Clock::now()), last(since) {
        calm = !pool.contended();
    }
    /// Looks at the word again after a pause. \return the word
    uint64_t next(const std::atomic<uint64_t>& a) {
        if (napping) {
            std::this_thread::sleep_for(std::chrono::microseconds(NAP_MICROSECONDS));
        } else {
            ThreadPool::cpuRelax();
            if (++spins % 64 == 0) {
                const Clock::time_point t = Clock::now();
                if (t - last > std::chrono::microseconds(ThreadPool::PREEMPTED_MICROSECONDS)) {
                    pool.notePreempted();
                    calm = false;
                    napping = true;
                }
                last = t;
                const int spinUs = !calm            ? CONTENDED_SPIN_MICROSECONDS
                                   : wordBusy(seen) ? BUSY_SPIN_MICROSECONDS
                                                    : SPIN_MICROSECONDS;
                if (t - since > std::chrono::microseconds(spinUs))
                    napping = true;
            }
        }
        const uint64_t w = a.load(std::memory_order_acquire);
        if (w != seen) {
            seen = w;
            since = last = Clock::now();
            napping = false;
        }
        return w;
    }
    /// Whether the word has stood still long enough for another thread to take the band's next launch.
    bool stalled() {
        const Clock::time_point t = Clock::now();
        return t - since >
               std::chrono::microseconds(calm ? STEAL_AFTER_MICROSECONDS : CONTENDED_STEAL_AFTER_MICROSECONDS);
    }
    /// Starts the wait anew (the thread made progress of its own).
    void restart(uint64_t word) {
        seen = word;
        since = last = Clock::now();
        napping = false;
    }

private:
    ThreadPool& pool;
    uint64_t seen;
    Clock::time_point since; ///< when the word last moved (or the wait began)
    Clock::time_point last;  ///< the last look at the clock
    int spins = 0;
    bool calm = true;
    bool napping = false;
};

void CpuQueue::flow() {
    if (!bandProgress)
        bandProgress = std::make_unique<BandProgress[]>(MAX_BANDS);
    bands = static_cast<int>(dev.pool().activeWorkers()); // the same in the pool's run below
    planFlow();
    // Threads late for an earlier flow may still look at the band words: they
    // see another flow's number there and leave. The words go out after the
    // plan, the head after the words.
    if (++flowNumber == 0)
        flowNumber = 1;
    for (int b = 0; b < bands; ++b)
        bandProgress[b].word.store(bandWord(flowNumber, false, 0), std::memory_order_release);
    flowHead.store(uint64_t(flowNumber) << 32 | uint64_t(bands) << 16 | launches.size(), std::memory_order_release);
    dev.pool().runPerWorker(
        [](void* queue, int begin, int end) {
            for (int b = begin; b < end; ++b)
                static_cast<CpuQueue*>(queue)->flowWorker(b);
        },
        this, ThreadPool::Join::Caller);
}

void CpuQueue::flowWorker(int home) {
    const uint64_t head = flowHead.load(std::memory_order_acquire);
    const uint32_t flow = static_cast<uint32_t>(head >> 32);
    const int count = static_cast<int>((head >> 16) & 0xffff);
    const int steps = static_cast<int>(head & 0xffff);
    // The home band first, then the others (each done by its own thread,
    // unless it stands still): the thread returns once all are done.
    for (int k = 0; k < count; ++k)
        if (!helpUntil(flow, (home + k) % count, steps, home))
            return;
}

bool CpuQueue::helpUntil(uint32_t flow, int e, int target, int home) {
    const std::atomic<uint64_t>& a = bandProgress[e].word;
    uint64_t w = a.load(std::memory_order_acquire);
    FlowWait wait(dev.pool(), w);
    for (;;) {
        if (wordFlow(w) != flow)
            return false; // a later flow: this one is over
        if (wordDone(w) >= target)
            return true;
        if (!wordBusy(w) && (e == home || wait.stalled())) {
            int needBand = 0, needDone = 0;
            switch (tryStep(flow, e, w, home, needBand, needDone)) {
            case Step::Ran:
                w = a.load(std::memory_order_acquire);
                wait.restart(w);
                continue;
            case Step::Blocked:
                if (!helpUntil(flow, needBand, needDone, home))
                    return false;
                w = a.load(std::memory_order_acquire);
                wait.restart(w);
                continue;
            case Step::Lost: continue; // w holds the word as it is now
            }
        }
        w = wait.next(a);
    }
}

CpuQueue::Step CpuQueue::tryStep(uint32_t flow, int b, uint64_t& word, int home, int& needBand, int& needDone) {
    std::atomic<uint64_t>& a = bandProgress[b].word;
    const int k = wordDone(word);
    if (!a.compare_exchange_strong(word, bandWord(flow, true, k), std::memory_order_acq_rel, std::memory_order_acquire))
        return Step::Lost;
    // Launch k of band b is this thread's until its word moves on: the flow
    // cannot end meanwhile, so its plan stays as it is.
    const Launch& l = launches[static_cast<size_t>(k)];
    const int t0 = l.bandRow(b, bands);
    const int t1 = l.bandRow(b + 1, bands);
    if (!l.inert() && t0 < t1) {
        std::array<int, MAX_BANDS> need;
        bandNeeds(static_cast<size_t>(k), b, need.data());
        for (int e = 0; e < bands; ++e)
            if (e != b && need[e] >= 0 && wordDone(bandProgress[e].word.load(std::memory_order_acquire)) <= need[e]) {
                // Given back rather than held while waiting: a thread that
                // loses its core while it waits holds nothing up.
                a.store(bandWord(flow, false, k), std::memory_order_release);
                needBand = e;
                needDone = need[e] + 1;
                return Step::Blocked;
            }
        runRows(l, t0, t1);
    }
    a.store(bandWord(flow, false, k + 1), std::memory_order_release);
    if (b != home) {
        dev.noteBandSteal();
        dev.pool().noteLate();
    }
    return Step::Ran;
}

void CpuQueue::bandNeeds(size_t k, int b, int* need) const {
    std::fill_n(need, bands, -1);
    for (uint32_t d = flowDepStart[k]; d < flowDepStart[k + 1]; ++d) {
        const FlowDep& dep = flowDeps[d];
        const LaunchFootprint::Bytes x = flowTable[flowTableStart[k] + dep.a * bands + b];
        if (x.empty())
            continue;
        const LaunchFootprint::Bytes* row = &flowTable[flowTableStart[dep.j] + dep.c * bands];
        // The first band whose bytes end past x.begin, then on while bands begin before x.end.
        int lo = 0, hi = bands;
        while (lo < hi) {
            const int mid = (lo + hi) / 2;
            if (row[mid].end > x.begin)
                hi = mid;
            else
                lo = mid + 1;
        }
        for (int e = lo; e < bands && (row[e].empty() || row[e].begin < x.end); ++e)
            if (!row[e].empty())
                need[e] = std::max(need[e], static_cast<int>(dep.j));
    }
}

int CpuQueue::finish(CmEvent*& event, bool wantEvent, uint64_t ns) {
    if (!wantEvent)
        return CM_SUCCESS;
    return dev.addEvent(ns, event);
}

/// \brief Releases an event and clears the caller's handle.
/// \return CM_NULL_POINTER for null, CM_INVALID_ARG_VALUE for an event this device does not hold
INT CpuQueue::DestroyEvent(CmEvent*& pEvent) {
    if (int fault = dev.enterCall())
        return fault;
    if (!pEvent)
        return CM_NULL_POINTER;
    if (int status = dev.removeEvent(pEvent))
        return status;
    pEvent = nullptr;
    return CM_SUCCESS;
}

/// The checks every copy starts with: the call counted (it may be a planted
/// fault), the caller's event cleared (wantEvent: whether it asked for one),
/// both operands given and the option blocking or not.
int CpuQueue::startCopy(CmEvent*& event, bool& wantEvent, bool operandsGiven, UINT option) {
    if (int fault = dev.enterCall()) {
        clearEvent(event);
        return fault;
    }
    wantEvent = event != CM_NO_EVENT;
    clearEvent(event);
    if (!operandsGiven)
        return CM_NULL_POINTER;
    if (option != CM_FASTCOPY_OPTION_NONBLOCKING && option != CM_FASTCOPY_OPTION_BLOCKING)
        return CM_INVALID_ARG_VALUE;
    return CM_SUCCESS;
}

/// \brief Copies pInputSurface into pOutputSurface; blocking or not, it is complete on return.
/// \return CM_NULL_POINTER for a null surface, CM_INVALID_ARG_VALUE for an
///         unknown surface or an option other than 0 and 1,
///         CM_GPUCOPY_INVALID_SURFACES when the formats differ,
///         CM_GPUCOPY_INVALID_SIZE when the sizes differ
INT CpuQueue::EnqueueCopyGPUToGPU(CmSurface2D* pOutputSurface, CmSurface2D* pInputSurface, UINT option,
                                  CmEvent*& pEvent) {
    bool wantEvent = false;
    if (int status = startCopy(pEvent, wantEvent, pOutputSurface && pInputSurface, option))
        return status;
    std::lock_guard<std::mutex> run(runLock);
    std::shared_ptr<SurfaceStorage> dst, src;
    {
        std::lock_guard<std::mutex> g(dev.tableLock());
        const CpuSurface2D* d = dev.findSurface2D(pOutputSurface);
        const CpuSurface2D* s = dev.findSurface2D(pInputSurface);
        if (!d || !s)
            return CM_INVALID_ARG_VALUE;
        dst = d->storage();
        src = s->storage();
    }
    const SurfaceLayout& dl = dst->layout();
    const SurfaceLayout& sl = src->layout();
    if (dl.format != sl.format)
        return CM_GPUCOPY_INVALID_SURFACES;
    if (dl.width != sl.width || dl.height != sl.height)
        return CM_GPUCOPY_INVALID_SIZE;
    const uint64_t t0 = nowNs();
    if (dst != src)
        std::memcpy(dst->data(), src->data(), dl.size);
    const uint64_t t1 = nowNs();
    return finish(pEvent, wantEvent, t1 - t0);
}

/// \brief Copies size bytes of host memory from pSrcSysMem to pDstSysMem; blocking
/// or not, it is complete on return. A large copy is shared among the workers.
/// \return CM_NULL_POINTER for a null pointer, CM_INVALID_ARG_VALUE for an
///         option other than 0 and 1 or ranges that overlap without being the same
INT CpuQueue::EnqueueCopyCPUToCPU(unsigned char* pDstSysMem, unsigned char* pSrcSysMem, UINT size, UINT option,
                                  CmEvent*& pEvent) {
    bool wantEvent = false;
    if (int status = startCopy(pEvent, wantEvent, pDstSysMem && pSrcSysMem, option))
        return status;
    const auto dst = reinterpret_cast<uintptr_t>(pDstSysMem);
    const auto src = reinterpret_cast<uintptr_t>(pSrcSysMem);
    if (dst != src && dst < src + size && src < dst + size)
        return CM_INVALID_ARG_VALUE;
    std::lock_guard<std::mutex> run(runLock);
    const uint64_t t0 = nowNs();
    if (dst != src && size > 0) {
        HostCopy copy{pDstSysMem, pSrcSysMem, size};
        const size_t pieces = (size + HostCopy::COPY_PIECE - 1) / HostCopy::COPY_PIECE;
        // The pool keeps runs of a few pieces on the calling thread.
        dev.pool().run(static_cast<int>(pieces), copyPieces, &copy);
    }
    const uint64_t t1 = nowNs();
    return finish(pEvent, wantEvent, t1 - t0);
}

INT CpuQueue::EnqueueCopyCPUToGPU(CmSurface2D*, const unsigned char*, CmEvent*&) { return dev.notImplemented(); }
INT CpuQueue::EnqueueCopyGPUToCPU(CmSurface2D*, unsigned char*, CmEvent*&) { return dev.notImplemented(); }
INT CpuQueue::EnqueueInitSurface2D(CmSurface2D*, const DWORD, CmEvent*&) { return dev.notImplemented(); }
INT CpuQueue::EnqueueCopyCPUToGPUFullStride(CmSurface2D*, const unsigned char*, const UINT, const UINT, const UINT,
                                            CmEvent*&) {
    return dev.notImplemented();
}
INT CpuQueue::EnqueueCopyGPUToCPUFullStride(CmSurface2D*, unsigned char*, const UINT, const UINT, const UINT,
                                            CmEvent*&) {
    return dev.notImplemented();
}
INT CpuQueue::EnqueueCopyCPUToGPUFullStrideDup(CmSurface2D*, const unsigned char*, const UINT, const UINT, const UINT,
                                               CmEvent*&) {
    return dev.notImplemented();
}
INT CpuQueue::EnqueueCopyGPUToCPUFullStrideDup(CmSurface2D*, unsigned char*, const UINT, const UINT, const UINT,
                                               CmEvent*&) {
    return dev.notImplemented();
}
INT CpuQueue::EnqueueWithHints(CmTask*, CmEvent*&, UINT) { return dev.notImplemented(); }
INT CpuQueue::EnqueueVebox(CmVebox*, CmEvent*&) { return dev.notImplemented(); }
INT CpuQueue::EnqueueFast(CmTask*, CmEvent*&, const CmThreadSpace*) { return dev.notImplemented(); }
INT CpuQueue::DestroyEventFast(CmEvent*&) { return dev.notImplemented(); }
INT CpuQueue::EnqueueWithGroupFast(CmTask*, CmEvent*&, const CmThreadGroupSpace*) { return dev.notImplemented(); }
int32_t CpuQueue::EnqueueReadBuffer(CmBuffer*, size_t, const unsigned char*, uint64_t, CmEvent*, CmEvent*&, unsigned) {
    return dev.notImplemented();
}
int32_t CpuQueue::EnqueueWriteBuffer(CmBuffer*, size_t, const unsigned char*, uint64_t, CmEvent*, CmEvent*&, unsigned) {
    return dev.notImplemented();
}
INT CpuQueue::SetResidentGroupAndParallelThreadNum(uint32_t, uint32_t) { return dev.notImplemented(); }

} // namespace zel5::cpu
