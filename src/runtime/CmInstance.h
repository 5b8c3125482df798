#pragma once

#include "src/runtime/KernelArgList.h"
#include "zel5/zel5_export.h"

#include <cm_rt.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zel5 {

/// The process-wide gateway to the CM runtime: owns the device (when it made
/// it), the loaded kernel program, the single in-order queue and the default
/// task, and keeps the tasks of all stages by name.
class ZEL5_EXPORT CmInstance {
public:
    static CmInstance* getInstance(CmDevice* device = nullptr);
    static void destroyInstance();

    explicit CmInstance(CmDevice* device);
    ~CmInstance();
    CmInstance(const CmInstance&) = delete;
    CmInstance& operator=(const CmInstance&) = delete;

    // Tasks and kernels.
    void createTask(const std::string& name, CmTask*& task);
    void resetTask(CmTask*& task);
    CmTask* findTaskByName(const std::string& name);
    std::string findNameByTask(CmTask*& task);
    CmKernel* createKernel(const std::string& name);
    int destroyKernel(CmKernel*& kernel);
    int updateKernelArg(CmKernel*& kernel, const KernelArgList& args, CmThreadSpace*& space);
    int queueKernel(CmKernel*& kernel, CmTask*& task);
    int queueKernel(CmKernel*& kernel, const KernelArgList& args, CmThreadSpace*& space);

    // Submission.
    void queueTask(bool wait, CmTask* task);
    int queueTask(CmEvent*& event, CmTask* task);
    void waitForTaskFinish(CmEvent*& event, CmTask* task);
    void executeKernel(CmKernel*& kernel, const KernelArgList& args, CmThreadSpace*& space, bool wait);
    void executeKernel(const std::string& name, const KernelArgList& args, int width, int height, bool wait);
    int executeKernelWithGroup(CmKernel* kernel, const KernelArgList& args, CmThreadGroupSpace* groups);

    // Surfaces, buffers, samplers and thread spaces.
    int createSurface2DUP(unsigned width, unsigned height, _VA_CM_FORMAT format, void* sysMem, CmSurface2DUP*& surface);
    int destroySurface2DUP(CmSurface2DUP*& surface);
    int createSurface2D(unsigned width, unsigned height, _VA_CM_FORMAT format, CmSurface2D*& surface);
    int destroySurface(CmSurface2D*& surface);
    int createBuffer(unsigned size, CmBuffer*& buffer);
    int destroySurface(CmBuffer*& buffer);
    int createBufferUP(unsigned size, void* sysMem, CmBufferUP*& buffer);
    int destroyBufferUP(CmBufferUP*& buffer);
    int getSurface2DInfo(unsigned width, unsigned height, _VA_CM_FORMAT format, unsigned& pitch,
                         unsigned& physicalSize);
    int createSampler2DSurfaceIdx(CmSurface2D* surface, SurfaceIndex*& index);
    int createSampler2DSurfaceIdx(CmSurface2DUP* surface, SurfaceIndex*& index);
    int destroySampler2DSurface(SurfaceIndex*& index);
    int createBilinearSampler(CmSampler*& sampler, SamplerIndex*& index);
    int destroyBilinearSampler(CmSampler*& sampler);
    int createThreadSpace(unsigned width, unsigned height, CmThreadSpace*& space);
    int destroyThreadSpace(CmThreadSpace*& space);
    int createThreadGroupSpace(unsigned threadWidth, unsigned threadHeight, unsigned groupWidth, unsigned groupHeight,
                               CmThreadGroupSpace*& space);
    int destroyThreadGroupSpace(CmThreadGroupSpace*& space);

    // Copies and files.
    CmEvent* nonblockCopyCmSurface(CmSurface2D* src, CmSurface2D* dst);
    bool blockCopyCmSurface(CmSurface2D* src, CmSurface2D* dst);
    void copyHostMemory(unsigned char* dst, const unsigned char* src, size_t size);
    std::string loadFile(const std::string& path);

    // State, for the stages and for diagnostics.
    CmDevice* getDevice() const { return device; }
    CmProgram* getProgram() const { return program; }
    CmQueue* getQueue() const { return queue; }
    CmTask* getDefaultTask() const { return defaultTask; }
    bool ownsTheDevice() const { return ownsDevice; }
    /// False while the device, the program, the default task or the queue is
    /// missing (its creation failed); work that needs it is then refused.
    bool isUsable() const { return have.load(std::memory_order_acquire) == Have::Everything; }
    /// True when the runtime can take work. When it cannot, whatever failed to
    /// be made (the device, the program, the default task, the queue) is made
    /// again, at most once per retry interval: a later frame recovers from a
    /// passing failure, and a broken installation logs once per interval, not
    /// once per call. Frames that find the runtime unusable are refused quietly.
    bool ready();
    /// Waits between attempts to make a missing runtime object: first after
    /// the failed one, doubled after each further failure up to longest.
    /// Applies to the attempts still due. Defaults: 1 s, 60 s.
    static void setRetryInterval(std::chrono::milliseconds first, std::chrono::milliseconds longest);
    /// Name a kernel was created with, "" for a kernel not made by createKernel.
    std::string kernelName(CmKernel* kernel) const;

    /// Size and format a surface over user memory was created with.
    struct SurfaceDesc {
        unsigned width;
        unsigned height;
        _VA_CM_FORMAT format;
    };
    /// The runtime interfaces give no way to ask a surface for its size, so the
    /// instance records every surface createSurface2DUP made until it is destroyed.
    /// \return true and its description for a live surface made by createSurface2DUP
    bool surface2DUPDesc(const CmSurface2DUP* surface, SurfaceDesc& desc) const;

private:
    /// What of the runtime exists: work on surfaces needs the device, kernels,
    /// tasks and submissions need everything.
    enum class Have : int { Nothing, Device, Everything };

    bool reach(Have need);
    void complete();
    void makeDefaultTask();
    std::chrono::milliseconds nextWait() const;
    int refuse() const;
    void recordKernelTime(CmEvent*& event, CmTask* task);
    void markTask(const CmTask* task);
    bool failedSinceMark(const CmTask* task) const;
    bool submissionRefused(CmTask* task);

    CmDevice* device = nullptr;
    bool ownsDevice = false;
    /// Published after device, program, default task and queue are written
    /// (under retryLock); read before any of them is used.
    std::atomic<Have> have{Have::Nothing};
    /// Serialises the attempts to make what is missing; guards the fields below.
    std::mutex retryLock;
    std::chrono::steady_clock::time_point lastAttempt;
    /// Failed attempts since the runtime was last complete.
    unsigned failedAttempts = 0;
    /// Set once the queue has refused a host-memory copy: copies are then made here.
    std::atomic<bool> hostCopyRefused{false};
    CmTask* defaultTask = nullptr;
    CmQueue* queue = nullptr;
    CmProgram* program = nullptr;
    /// Guards tasksByName and kernelNames: stages of pipelines driven from
    /// different threads create and look up their tasks and kernels at once.
    mutable std::mutex mapLock;
    std::map<std::string, CmTask*> tasksByName;
    std::map<CmKernel*, std::string> kernelNames;
    /// Per task, the calling thread and its failure count (cmFailureCount) when
    /// the task was last reset or submitted: a task whose thread has met a
    /// failing call since then was built by a failed set-up and is not submitted.
    struct TaskMark {
        std::thread::id thread;
        uint64_t failures;
    };
    std::map<const CmTask*, TaskMark> taskMarks;
    mutable std::mutex surfaceLock; ///< guards userSurfaces: callers wrap frames from any thread
    std::map<const CmSurface2DUP*, SurfaceDesc> userSurfaces;

    static CmInstance* inst;
    static std::mutex mLock;
};

} // namespace zel5
