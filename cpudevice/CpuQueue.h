#pragma once

#include "cpudevice/LaunchFootprint.h"
#include "cpudevice/SurfaceStorage.h"
#include "cpudevice/interp/VisaInterpreter.h"
#include "kernels/ExecModel.h"

#include <cm_rt.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace zel5::cpu {

class CpuDevice;

/// The device's one in-order queue. Enqueue runs the task to completion before
/// it returns: kernels in the order they were added, every thread of a kernel
/// before the next kernel starts, tasks in submission order. Concurrent
/// submissions from several threads are serialised. Where what the kernels
/// touch is known, they run with the same results but fewer waits: launches
/// that do not depend on each other in one run of the pool, and, with the
/// rows each argument reaches declared, band by band (a band of a kernel
/// starting once the bands it depends on are done). Copies (surface to surface,
/// host memory to host memory) run in the same order, a large one shared
/// among the workers.
class CpuQueue final : public CmQueue {
public:
    explicit CpuQueue(CpuDevice& device) : dev(device) {}
    ~CpuQueue() = default;

    INT Enqueue(CmTask* pTask, CmEvent*& pEvent, const CmThreadSpace* pTS = nullptr) override;
    INT DestroyEvent(CmEvent*& pEvent) override;
    INT EnqueueWithGroup(CmTask* pTask, CmEvent*& pEvent, const CmThreadGroupSpace* pTGS = nullptr) override;
    INT EnqueueCopyCPUToGPU(CmSurface2D* pSurface, const unsigned char* pSysMem, CmEvent*& pEvent) override;
    INT EnqueueCopyGPUToCPU(CmSurface2D* pSurface, unsigned char* pSysMem, CmEvent*& pEvent) override;
    INT EnqueueInitSurface2D(CmSurface2D* pSurface, const DWORD initValue, CmEvent*& pEvent) override;
    INT EnqueueCopyGPUToGPU(CmSurface2D* pOutputSurface, CmSurface2D* pInputSurface, UINT option,
                            CmEvent*& pEvent) override;
    INT EnqueueCopyCPUToCPU(unsigned char* pDstSysMem, unsigned char* pSrcSysMem, UINT size, UINT option,
                            CmEvent*& pEvent) override;
    INT EnqueueCopyCPUToGPUFullStride(CmSurface2D* pSurface, const unsigned char* pSysMem, const UINT widthStride,
                                      const UINT heightStride, const UINT option, CmEvent*& pEvent) override;
    INT EnqueueCopyGPUToCPUFullStride(CmSurface2D* pSurface, unsigned char* pSysMem, const UINT widthStride,
                                      const UINT heightStride, const UINT option, CmEvent*& pEvent) override;
    INT EnqueueCopyCPUToGPUFullStrideDup(CmSurface2D* pSurface, const unsigned char* pSysMem, const UINT widthStride,
                                         const UINT heightStride, const UINT option, CmEvent*& pEvent) override;
    INT EnqueueCopyGPUToCPUFullStrideDup(CmSurface2D* pSurface, unsigned char* pSysMem, const UINT widthStride,
                                         const UINT heightStride, const UINT option, CmEvent*& pEvent) override;
    INT EnqueueWithHints(CmTask* pTask, CmEvent*& pEvent, UINT hints = 0) override;
    INT EnqueueVebox(CmVebox* pVebox, CmEvent*& pEvent) override;
    INT EnqueueFast(CmTask* task, CmEvent*& event, const CmThreadSpace* threadSpace = nullptr) override;
    INT DestroyEventFast(CmEvent*& event) override;
    INT EnqueueWithGroupFast(CmTask* task, CmEvent*& event,
                             const CmThreadGroupSpace* threadGroupSpace = nullptr) override;
    int32_t EnqueueReadBuffer(CmBuffer* buffer, size_t offset, const unsigned char* sysMem, uint64_t sysMemSize,
                              CmEvent* wait_event, CmEvent*& event, unsigned option) override;
    int32_t EnqueueWriteBuffer(CmBuffer* buffer, size_t offset, const unsigned char* sysMem, uint64_t sysMemSize,
                               CmEvent* wait_event, CmEvent*& event, unsigned option) override;
    INT SetResidentGroupAndParallelThreadNum(uint32_t residentGroupNum, uint32_t parallelThreadNum) override;

private:
    /// One kernel of a snapshot task.
    struct Launch {
        kernels::KernelFn fn;
        kernels::KernelRowFn row;                        ///< fn's row schedule, or null
        std::shared_ptr<const interp::VisaProgram> code; ///< interpreted instead of fn when set
        const kernels::KernelArgs* args;
        int width;
        int height;
        LaunchFootprint footprint; ///< what it reads and writes, for sharing a run
        /// Runs no thread: no device form, or an empty thread space.
        bool inert() const { return (!fn && !code) || width <= 0 || height <= 0; }
        /// First thread row of band b of bands (band b ends where b + 1 begins).
        int bandRow(int b, int bands) const { return static_cast<int>(int64_t(height) * b / bands); }
    };

    int submit(CmTask* task, CmEvent*& event, const CmThreadSpace* ts, const CmThreadGroupSpace* tgs, bool grouped);
    int snapshot(CmTask* task, const CmThreadSpace* ts, const CmThreadGroupSpace* tgs, bool grouped);
    int bindArgs(const class CpuKernel& kernel, kernels::KernelArgs& out, LaunchFootprint& footprint);
    static kernels::RowReach resolveReach(const class CpuKernel& kernel, kernels::RowReach reach);
    /// Launches that go to the workers as one run of the pool, by position in launches.
    struct Run {
        static constexpr int MAX_LAUNCHES = 8;
        std::array<uint32_t, MAX_LAUNCHES> members{};
        int count = 0;
        int64_t threads = 0; ///< of all members
    };
    /// Sorts the launches into runs: each as early as the launches it depends on allow.
    void plan();
    void execute();
    void runTogether(const Run& run);
    /// Whether the launches can run band by band: more than one worker, and
    /// what every launch touches known.
    bool canFlow() const;
    /// For each launch, the ranges of earlier launches it depends on, and the
    /// bytes every band of every launch touches through each of its ranges.
    void planFlow();
    /// The launches band by band (see flowWorker).
    void flow();
    /// One thread's part of the band flow, from its home band on: every
    /// band's launches in task order, each once the bands of earlier
    /// launches it depends on are done. A band's next launch is claimed by
    /// one thread at a time, by the band's home thread at once and by any
    /// other once the band has not moved for a while (its thread may have
    /// lost its core, or not have started), so that no thread holds the
    /// task up while it does not run. Returns once every band is done.
    void flowWorker(int home);
    class FlowWait;
    /// What a thread's try of a band's next launch came to.
    enum class Step { Ran, Blocked, Lost };
    /// Runs bands' launches (band e's first) until band e has done target
    /// launches. \return false when the flow is over (a thread late for it)
    bool helpUntil(uint32_t flow, int e, int target, int home);
    /// Claims band b's next launch (b's progress word was word), and runs
    /// it when the bands it depends on are done; else gives it back and
    /// names the first band it waits for and the launches that band must
    /// have done. Lost: another thread changed the word first (word reread).
    Step tryStep(uint32_t flow, int b, uint64_t& word, int home, int& needBand, int& needDone);
    /// need[e] for every band e: the last launch of band e that launch k's
    /// share of band b depends on (-1 for none).
    void bandNeeds(size_t k, int b, int* need) const;
    /// Only rows [begin, end) of every launch, on this thread (the row window).
    void runWindow(int begin, int end);
    /// Thread rows [t0, t1) of launch l, on this thread.
    static void runRows(const Launch& l, int t0, int t1);
    /// Most bands (workers) a task runs band by band with; more workers run launch by launch.
    static constexpr int MAX_BANDS = 64;
    /// A range of an earlier launch j that range a of a launch meets with one of them written.
    struct FlowDep {
        uint32_t j;
        uint16_t a;
        uint16_t c; ///< the range of launch j
    };
    /// Each band's progress, on a line of its own: the flow's number (bits
    /// 32-63), whether a thread runs the band's next launch (bit 31) and the
    /// launches the band has done (bits 0-30).
    struct alignas(64) BandProgress {
        std::atomic<uint64_t> word{0};
    };
    int startCopy(CmEvent*& event, bool& wantEvent, bool operandsGiven, UINT option);
    int finish(CmEvent*& event, bool wantEvent, uint64_t ns);

    CpuDevice& dev;
    std::mutex runLock; ///< one submission at a time, in arrival order of the lock
    // Scratch of the submission being run, kept between submissions so that
    // steady-state submissions allocate nothing.
    std::vector<std::unique_ptr<kernels::KernelArgs>> argPool;
    std::vector<Launch> launches;
    std::vector<Run> runs;
    std::vector<FlowDep> flowDeps;
    std::vector<uint32_t> flowDepStart;   ///< launch k's dependencies: [start[k], start[k + 1])
    std::vector<uint32_t> flowTableStart; ///< launch k's band bytes: range a, band b at start[k] + a * bands + b
    std::vector<LaunchFootprint::Bytes> flowTable;
    std::unique_ptr<BandProgress[]> bandProgress;
    int bands = 0;
    uint32_t flowNumber = 0; ///< of the last flow
    /// The current flow for threads joining it: its number (bits 32-63), its
    /// bands (16-31) and its launches (0-15); written once its bands are set.
    std::atomic<uint64_t> flowHead{0};
    std::vector<std::shared_ptr<SurfaceStorage>> keepAlive; ///< storage the running task uses
};

} // namespace zel5::cpu
