#pragma once

// Factory of the CPU device: an in-process implementation of the CM runtime
// interfaces (CmDevice and the objects it creates) that runs every kernel's
// thread space on a pool of worker threads.
//
// Conventions of the device, for every method:
// - a null pointer argument returns CM_NULL_POINTER; a non-null handle the
//   device did not create, or has destroyed, returns CM_INVALID_ARG_VALUE and
//   is never dereferenced;
// - a failed call does no work; handles it would have produced are set to null;
// - methods outside the subset this library needs return CM_NOT_IMPLEMENTED.
// Limits: 2-D surfaces 1 .. 16384 pixels per side (NV12 even in both),
// linear buffers 1 byte .. 1 GiB, thread spaces 1 .. 16384 threads per side,
// thread-group spaces up to 16384 threads per side in all, 256 kernels per task.

#include "cpudevice/HandleTable.h"
#include "cpudevice/SurfaceTable.h"
#include "kernels/KernelRegistry.h"

#include <cm_rt.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <unordered_map>
#include <vector>

namespace zel5::cpu {

struct DeviceOptions {
    /// Worker threads; 0 takes ZEL5_DEVICE_THREADS from the environment, else
    /// the cores the process may use (affinity mask, cgroup CPU quota).
    unsigned workers = 0;
    /// Device forms consulted before the kernel registry (tests bind kernels of their own).
    /// The array must outlive the device.
    std::span<const kernels::KernelBinding> extraKernels = {};
    /// Run every kernel not bound in extraKernels from its vISA byte code in the
    /// loaded container (the interpreter) instead of its device form;
    /// ZEL5_DEVICE_INTERPRET=1 in the environment turns it on as well.
    bool interpret = false;
    /// Run a task's launches band by band, each band of a launch waiting only
    /// for the bands of earlier launches it depends on, rather than one launch
    /// (or one run of independent launches) at a time. Off, the workers meet
    /// after every run (the results are the same either way).
    bool bandFlow = true;
};

/// Whether a device made with these options interprets its kernels.
bool resolveInterpret(const DeviceOptions& options);

/// Fault injection for robustness tests: the device counts every call of its
/// runtime interface methods; the call numbered failAtCall (1-based, counted
/// from the device's creation, so callCount() + k is the k-th call from now;
/// 0 = never) returns status instead of doing its work.
struct FaultPlan {
    uint64_t failAtCall = 0;
    int status = CM_FAILURE;
};
void setFaultPlan(CmDevice* device, const FaultPlan& plan);
/// Number of interface calls the device has counted so far.
uint64_t callCount(CmDevice* device);
/// Runs the device's worker pool has made so far: one per kernel launch, or
/// one for launches of a task that ran together.
uint64_t poolRuns(CmDevice* device);
/// Launches of band-by-band tasks that a thread other than the band's own
/// ran (the band's thread stood still: it had lost its core or not started).
uint64_t bandSteals(CmDevice* device);
/// For the kernel tests: while set, every launch runs only its thread rows
/// [begin, end) (all of its threads again after clearRowWindow), on the
/// submitting thread. \return false for a device that is not a CPU device
bool setRowWindow(CmDevice* device, int begin, int end);
bool clearRowWindow(CmDevice* device);

/// Creates a CPU device. \return CM_SUCCESS or a negative CM status.
int createCpuDevice(CmDevice*& device, const DeviceOptions& options = {});

/// Destroys a device made by createCpuDevice and everything it still owns; clears the handle.
int destroyCpuDevice(CmDevice*& device);

/// Worker count a device made with these options gets.
unsigned resolveWorkers(const DeviceOptions& options);
/// Whether that count is the default one (neither the options nor
/// ZEL5_DEVICE_THREADS set it): the device's pool then runs with fewer of its
/// workers while it finds them late (they lose their cores to other work).
bool adaptiveWorkers(const DeviceOptions& options);

class CpuQueue;
class CpuKernel;
class CpuTask;
class CpuEvent;
class CpuSurface2D;
class CpuSurface2DUP;
class CpuBuffer;
class CpuBufferUP;
class CpuSampler;
class CpuThreadSpace;
class ThreadPool;

/// The device: owns every object it creates and releases what is left when
/// it is destroyed. One lock guards all of its object tables and object state;
/// the queue serialises execution.
class CpuDevice final : public CmDevice {
public:
    CpuDevice(const DeviceOptions& options, unsigned workers, bool adaptive = false);
    ~CpuDevice();
    CpuDevice(const CpuDevice&) = delete;
    CpuDevice& operator=(const CpuDevice&) = delete;

    // Hooks of the objects this device created.
    /// Counts one interface call. \return 0, or the fault status when this call is to fail
    int enterCall();
    /// Counts one call of a method this device does not provide. \return CM_NOT_IMPLEMENTED (or the fault status)
    int notImplemented();
    void setFaultPlan(const FaultPlan& plan);
    uint64_t calls() const { return callCounter.load(); }
    std::mutex& tableLock() { return tables; }
    ThreadPool& pool() { return *workerPool; }
    bool bandFlow() const { return flowBands; }
    void noteBandSteal() { stolenBandSteps.fetch_add(1, std::memory_order_relaxed); }
    uint64_t bandSteals() const { return stolenBandSteps.load(std::memory_order_relaxed); }
    /// Thread rows every launch is held to, or begin < 0 for all of them.
    struct RowWindow {
        int begin = -1;
        int end = -1;
    };
    RowWindow rowWindow() const { return window; }
    void setRowWindow(RowWindow w) { window = w; }
    // Lookups; the caller holds tableLock().
    SurfaceTable& surfaceTable() { return surfaceIndices; }
    const CpuSampler* findSampler(uint32_t index) const;
    const CpuThreadSpace* findThreadSpace(const CmThreadSpace* ts) const { return threadSpaces.find(ts); }
    const CmThreadGroupSpace* findGroupSpace(const CmThreadGroupSpace* tgs) const { return groupSpaces.find(tgs); }
    const CpuKernel* findKernel(const CmKernel* kernel) const { return kernelObjects.find(kernel); }
    const CpuTask* findTask(const CmTask* task) const { return tasks.find(task); }
    const CpuSurface2D* findSurface2D(const CmSurface2D* s) const { return surfaces2D.find(s); }
    // Events (they take the lock themselves).
    int addEvent(uint64_t executionNs, CmEvent*& event);
    int removeEvent(CmEvent* event);

    INT CreateBuffer(UINT size, CmBuffer*& pSurface) override;
    INT CreateSurface2D(UINT width, UINT height, CM_SURFACE_FORMAT format, CmSurface2D*& pSurface) override;
    INT CreateSurface3D(UINT width, UINT height, UINT depth, CM_SURFACE_FORMAT format, CmSurface3D*& pSurface) override;
    INT CreateSurface2D(VASurfaceID iVASurface, CmSurface2D*& pSurface) override;
    INT CreateSurface2D(VASurfaceID* iVASurface, const UINT surfaceCount, CmSurface2D** pSurface) override;
    INT DestroySurface(CmBuffer*& pSurface) override;
    INT DestroySurface(CmSurface2D*& pSurface) override;
    INT DestroySurface(CmSurface3D*& pSurface) override;
    INT CreateQueue(CmQueue*& pQueue) override;
    INT LoadProgram(void* pCommonISACode, const UINT size, CmProgram*& pProgram,
                    const char* options = nullptr) override;
    INT CreateKernel(CmProgram* pProgram, const char* kernelName, CmKernel*& pKernel,
                     const char* options = nullptr) override;
    INT CreateKernel(CmProgram* pProgram, const char* kernelName, const void* fncPnt, CmKernel*& pKernel,
                     const char* options = nullptr) override;
    INT CreateSampler(const CM_SAMPLER_STATE& sampleState, CmSampler*& pSampler) override;
    INT DestroyKernel(CmKernel*& pKernel) override;
    INT DestroySampler(CmSampler*& pSampler) override;
    INT DestroyProgram(CmProgram*& pProgram) override;
    INT DestroyThreadSpace(CmThreadSpace*& pTS) override;
    INT CreateTask(CmTask*& pTask) override;
    INT DestroyTask(CmTask*& pTask) override;
    INT GetCaps(CM_DEVICE_CAP_NAME capName, size_t& capValueSize, void* pCapValue) override;
    INT CreateThreadSpace(UINT width, UINT height, CmThreadSpace*& pTS) override;
    INT CreateBufferUP(UINT size, void* pSystMem, CmBufferUP*& pSurface) override;
    INT DestroyBufferUP(CmBufferUP*& pSurface) override;
    INT GetSurface2DInfo(UINT width, UINT height, CM_SURFACE_FORMAT format, UINT& pitch, UINT& physicalSize) override;
    INT CreateSurface2DUP(UINT width, UINT height, CM_SURFACE_FORMAT format, void* pSysMem,
                          CmSurface2DUP*& pSurface) override;
    INT DestroySurface2DUP(CmSurface2DUP*& pSurface) override;
    INT CreateVmeSurfaceG7_5(CmSurface2D* pCurSurface, CmSurface2D** pForwardSurface, CmSurface2D** pBackwardSurface,
                             const UINT surfaceCountForward, const UINT surfaceCountBackward,
                             SurfaceIndex*& pVmeIndex) override;
    INT DestroyVmeSurfaceG7_5(SurfaceIndex*& pVmeIndex) override;
    INT CreateSampler8x8(const CM_SAMPLER_8X8_DESCR& smplDescr, CmSampler8x8*& psmplrState) override;
    INT DestroySampler8x8(CmSampler8x8*& pSampler) override;
    INT CreateSampler8x8Surface(CmSurface2D* p2DSurface, SurfaceIndex*& pDIIndex,
                                CM_SAMPLER8x8_SURFACE surf_type = CM_VA_SURFACE,
                                CM_SURFACE_ADDRESS_CONTROL_MODE address_mode = CM_SURFACE_CLAMP) override;
    INT DestroySampler8x8Surface(SurfaceIndex*& pDIIndex) override;
    INT CreateThreadGroupSpace(UINT thrdSpaceWidth, UINT thrdSpaceHeight, UINT grpSpaceWidth, UINT grpSpaceHeight,
                               CmThreadGroupSpace*& pTGS) override;
    INT DestroyThreadGroupSpace(CmThreadGroupSpace*& pTGS) override;
    INT SetL3Config(const L3ConfigRegisterValues* l3_c) override;
    INT SetSuggestedL3Config(L3_SUGGEST_CONFIG l3_s_c) override;
    INT SetCaps(CM_DEVICE_CAP_NAME capName, size_t capValueSize, void* pCapValue) override;
    INT CreateSamplerSurface2D(CmSurface2D* p2DSurface, SurfaceIndex*& pSamplerSurfaceIndex) override;
    INT CreateSamplerSurface3D(CmSurface3D* p3DSurface, SurfaceIndex*& pSamplerSurfaceIndex) override;
    INT DestroySamplerSurface(SurfaceIndex*& pSamplerSurfaceIndex) override;
    INT InitPrintBuffer(size_t printbufsize = 1048576) override;
    INT FlushPrintBuffer() override;
    INT CreateVebox(CmVebox*& pVebox) override;
    INT DestroyVebox(CmVebox*& pVebox) override;
    INT GetVaDpy(VADisplay*& pva_dpy) override;
    INT CreateVaSurface2D(UINT width, UINT height, CM_SURFACE_FORMAT format, VASurfaceID& iVASurface,
                          CmSurface2D*& pSurface) override;
    INT CreateBufferSVM(UINT size, void*& pSystMem, uint32_t accessFlag, CmBufferSVM*& pSurface) override;
    INT DestroyBufferSVM(CmBufferSVM*& pSurface) override;
    INT CreateSamplerSurface2DUP(CmSurface2DUP* p2DUPSurface, SurfaceIndex*& pSamplerSurfaceIndex) override;
    INT CloneKernel(CmKernel*& pKernelDest, CmKernel* pKernelSrc) override;
    INT CreateSurface2DAlias(CmSurface2D* p2DSurface, SurfaceIndex*& aliasSurfaceIndex) override;
    INT CreateHevcVmeSurfaceG10(CmSurface2D* pCurSurface, CmSurface2D** pForwardSurface, CmSurface2D** pBackwardSurface,
                                const UINT surfaceCountForward, const UINT surfaceCountBackward,
                                SurfaceIndex*& pVmeIndex) override;
    INT DestroyHevcVmeSurfaceG10(SurfaceIndex*& pVmeIndex) override;
    INT CreateSamplerEx(const CM_SAMPLER_STATE_EX& sampleState, CmSampler*& pSampler) override;
    INT FlushPrintBufferIntoFile(const char* filename) override;
    INT CreateThreadGroupSpaceEx(UINT thrdSpaceWidth, UINT thrdSpaceHeight, UINT thrdSpaceDepth, UINT grpSpaceWidth,
                                 UINT grpSpaceHeight, UINT grpSpaceDepth, CmThreadGroupSpace*& pTGS) override;
    INT CreateSampler8x8SurfaceEx(CmSurface2D* p2DSurface, SurfaceIndex*& pDIIndex,
                                  CM_SAMPLER8x8_SURFACE surf_type = CM_VA_SURFACE,
                                  CM_SURFACE_ADDRESS_CONTROL_MODE address_mode = CM_SURFACE_CLAMP,
                                  CM_FLAG* pFlag = nullptr) override;
    INT CreateSamplerSurface2DEx(CmSurface2D* p2DSurface, SurfaceIndex*& pSamplerSurfaceIndex,
                                 CM_FLAG* pFlag = nullptr) override;
    INT CreateBufferAlias(CmBuffer* pBuffer, SurfaceIndex*& pAliasIndex) override;
    INT SetVmeSurfaceStateParam(SurfaceIndex* pVmeIndex, CM_VME_SURFACE_STATE_PARAM* pSSParam) override;
    int32_t GetVISAVersion(uint32_t& majorVersion, uint32_t& minorVersion) override;
    int32_t CreateQueueEx(CmQueue*& pQueue, CM_QUEUE_CREATE_OPTION QueueCreateOption) override;
    INT CreateBufferStateless(size_t size, uint32_t option, void* sysMem,
                              CmBufferStateless*& pBufferStateless) override;
    INT DestroyBufferStateless(CmBufferStateless*& pSurface) override;
    int32_t DispatchTask() override;
    INT CreateSurface2DStateless(uint32_t width, uint32_t height, uint32_t& pitch,
                                 CmSurface2DStateless*& pSurface) override;
    int32_t DestroySurface2DStateless(CmSurface2DStateless*& pSurface) override;

private:
    template <class Handle, class Impl>
    int addSurface(HandleTable<Handle, Impl>& table, SurfaceKind kind, std::shared_ptr<SurfaceStorage> storage,
                   Handle*& out);
    template <class Handle, class Impl> int destroySurface(HandleTable<Handle, Impl>& table, Handle*& handle);
    template <class Handle, class Impl>
    int addSamplerSurface(HandleTable<Handle, Impl>& table, const Handle* surface, SurfaceIndex*& out);
    template <class Handle, class Impl> int destroyObject(HandleTable<Handle, Impl>& table, Handle*& handle);

    std::span<const kernels::KernelBinding> extraKernels;
    bool interpretKernels = false;
    bool flowBands = true;
    RowWindow window; ///< written between submissions only (the kernel tests)
    std::atomic<uint64_t> callCounter{0};
    std::atomic<uint64_t> stolenBandSteps{0};
    std::atomic<uint64_t> failAtCall{0};
    std::atomic<int> failStatus{CM_FAILURE};

    std::mutex tables;
    uint64_t nextObjectId = 1;
    uint32_t nextSamplerIndex = 1;
    SurfaceTable surfaceIndices;
    HandleTable<CmProgram, CmProgram> programs;
    HandleTable<CmKernel, CpuKernel> kernelObjects;
    HandleTable<CmTask, CpuTask> tasks;
    HandleTable<CmThreadSpace, CpuThreadSpace> threadSpaces;
    HandleTable<CmThreadGroupSpace, CmThreadGroupSpace> groupSpaces;
    HandleTable<CmSurface2D, CpuSurface2D> surfaces2D;
    HandleTable<CmSurface2DUP, CpuSurface2DUP> surfaces2DUP;
    HandleTable<CmBuffer, CpuBuffer> buffers;
    HandleTable<CmBufferUP, CpuBufferUP> buffersUP;
    HandleTable<CmSampler, CpuSampler> samplers;
    std::unordered_map<uint32_t, const CpuSampler*> samplersByIndex;
    /// Sampler-surface index objects; they outlive their surface (then stale) until DestroySamplerSurface.
    HandleTable<SurfaceIndex, SurfaceIndex> samplerSurfaceIndices;
    HandleTable<CmEvent, CpuEvent> events;
    /// Released events kept for the next submissions, so that a steady stream
    /// of submissions with events allocates nothing.
    std::vector<HandleTable<CmEvent, CpuEvent>::Node> spareEvents;
    static constexpr size_t MAX_SPARE_EVENTS = 8;
    std::unique_ptr<CpuQueue> queue;
    std::unique_ptr<ThreadPool> workerPool; ///< last member: its threads stop first
};

} // namespace zel5::cpu
