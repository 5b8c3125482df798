#include "src/runtime/CmInstance.h"

#include "src/api/GlobalCounters.h"
#include "cpudevice/CpuDevice.h"
#include "src/diagnostics/Logger.h"
#include "zel5/zel5.h"
#include "src/diagnostics/Timer.h"
#include "kernels/container/IsaCode.h"
#include "src/runtime/CmStatus.h"
#include "src/runtime/HardwareDevice.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>

namespace zel5 {

namespace {

/// Every wait on the GPU is bounded by this time-out.
constexpr DWORD WAIT_TIMEOUT_MS = 2000;

/// The GPU generation the kernel container carries native code for.
constexpr const char* TARGET_NAME = "GEN11LP";

void logAlways(const std::string& text) { Logger::getLogger()->LogMsg(1, text); }

/// True when an event handle refers to a real event object.
bool hasEvent(const CmEvent* event) { return event != nullptr && event != CM_NO_EVENT; }

} // namespace

CmInstance* CmInstance::inst = nullptr;
std::mutex CmInstance::mLock;

/// \brief The singleton; replaces it when a different device is given.
/// \param device caller's device, or null to use (or create) the instance's own
CmInstance* CmInstance::getInstance(CmDevice* device) {
    std::lock_guard<std::mutex> lock(mLock);
    if (inst != nullptr && device != nullptr && device != inst->device) {
        delete inst;
        inst = nullptr;
    }
    if (inst == nullptr) {
        inst = new CmInstance(device);
    }
    return inst;
}

/// \brief Destroys the singleton (if any); the next getInstance builds a new one.
void CmInstance::destroyInstance() {
    std::lock_guard<std::mutex> lock(mLock);
    delete inst;
    inst = nullptr;
}

/// \brief Opens the runtime: device (created when none is given), program, default task, queue.
/// What fails to be made is made again by a later call (ready()).
CmInstance::CmInstance(CmDevice* givenDevice) : device(givenDevice), ownsDevice(givenDevice == nullptr) {
    Timer timer("CmInstance");
    std::lock_guard<std::mutex> lock(retryLock);
    complete();
}

namespace {

std::atomic<std::chrono::milliseconds::rep> retryFirstMs{1000};
std::atomic<std::chrono::milliseconds::rep> retryLongestMs{60000};

} // namespace

void CmInstance::setRetryInterval(std::chrono::milliseconds first, std::chrono::milliseconds longest) {
    retryFirstMs.store(first.count());
    retryLongestMs.store(std::max(first, longest).count());
}

/// \brief Makes what is missing of device, program, default task and queue, in
/// that order, and publishes what exists. Called with retryLock held. A
/// failure is logged by its status check; the line after it says what the
/// runtime lacks and when it tries again.
void CmInstance::complete() {
    lastAttempt = std::chrono::steady_clock::now();
    if (device == nullptr && ownsDevice) {
        CM_CHK(openDevice(device)); // the GPU when it works, else the CPU device
    }
    if (device != nullptr && program == nullptr) {
        Timer loadTimer("CmLoadProgram");
        // The container is only read; the runtime interface takes it as void*.
        void* code = const_cast<unsigned char*>(isa_code);
        const auto size = static_cast<UINT>(ISA_CODE_SIZE);
        if (traceOn(TRACE_JIT)) {
            logAlways(std::string("CM LoadProgram nojitter is *not* enabled for target ") + TARGET_NAME);
            CM_CHK(device->LoadProgram(code, size, program, nullptr));
        } else {
            logAlways(std::string("CM LoadProgram nojitter is enabled for target ") + TARGET_NAME);
            CM_CHK(device->LoadProgram(code, size, program, "-nojitter"));
        }
    }
    if (program != nullptr && defaultTask == nullptr) {
        Timer taskTimer("CmCreateTask");
        makeDefaultTask();
    }
    if (program != nullptr && queue == nullptr) {
        Timer queueTimer("CmCreateQueue");
        CM_CHK(device->CreateQueue(queue));
    }
    const bool whole = device != nullptr && program != nullptr && defaultTask != nullptr && queue != nullptr;
    have.store(whole ? Have::Everything : device != nullptr ? Have::Device : Have::Nothing, std::memory_order_release);
    if (whole) {
        if (failedAttempts > 0) {
            logAlways("CmInstance: the runtime is complete after " + std::to_string(failedAttempts + 1) + " attempts");
        }
        failedAttempts = 0;
        return;
    }
    ++failedAttempts;
    const char* missing = device == nullptr        ? "no device could be opened"
                          : program == nullptr     ? "the kernel program could not be loaded"
                          : defaultTask == nullptr ? "the default task could not be created"
                                                   : "the queue could not be created";
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nextWait());
    logAlways(std::string("CmInstance: ") + missing + "; frames are skipped, the next attempt in " +
              std::to_string(wait.count()) + " ms");
}

/// The wait after the last failed attempt: the first interval, doubled per further failure, up to the longest.
std::chrono::milliseconds CmInstance::nextWait() const {
    const auto first = retryFirstMs.load();
    const auto longest = retryLongestMs.load();
    auto wait = first;
    for (unsigned i = 1; i < failedAttempts && wait < longest; ++i) {
        wait *= 2;
    }
    return std::chrono::milliseconds(std::min(wait, longest));
}

bool CmInstance::ready() { return reach(Have::Everything); }

/// \brief True when at least need exists; otherwise, when the retry interval has
/// passed since the last attempt, one more attempt to make what is missing.
bool CmInstance::reach(Have need) {
    if (static_cast<int>(have.load(std::memory_order_acquire)) >= static_cast<int>(need)) {
        return true;
    }
    std::lock_guard<std::mutex> lock(retryLock);
    if (static_cast<int>(have.load(std::memory_order_acquire)) < static_cast<int>(need) &&
        std::chrono::steady_clock::now() - lastAttempt >= nextWait()) {
        complete();
    }
    return static_cast<int>(have.load(std::memory_order_acquire)) >= static_cast<int>(need);
}

/// \brief Creates and registers the default task "Defalut", as createTask would.
void CmInstance::makeDefaultTask() {
    CmTask* task = nullptr;
    {
        std::lock_guard<std::mutex> lock(mapLock);
        CM_CHK(device->CreateTask(task));
        logAlways("creating task for Defalut");
        if (task == nullptr) {
            return;
        }
        tasksByName.emplace("Defalut", task);
    }
    defaultTask = task;
    resetTask(defaultTask);
}

/// \brief Releases program and device when this instance created the device; the
/// device takes every task, kernel, surface and the queue with it.
CmInstance::~CmInstance() {
    if (!ownsDevice) {
        logAlways("Ignore CmInstance self destruction");
    } else if (device != nullptr) {
        if (program != nullptr) {
            CM_CHK(device->DestroyProgram(program));
        }
        CM_CHK(closeDevice(device));
    }
    {
        std::lock_guard<std::mutex> lock(mapLock);
        tasksByName.clear();
        kernelNames.clear();
        taskMarks.clear();
    }
    userSurfaces.clear();
}

/// \brief The status of work refused on a missing handle (logged) or by an
/// unusable instance (counted as a failure of the frame, not logged: the
/// attempt to make the runtime logged why, once per retry interval).
int CmInstance::refuse() const {
    if (!isUsable()) {
        cmNoteFailure();
        return CM_NULL_POINTER;
    }
    return CM_CHK(CM_NULL_POINTER);
}

/// \brief Creates the task of that name, or hands back the existing one; resets it either way.
void CmInstance::createTask(const std::string& name, CmTask*& task) {
    // Before the map lock: an attempt to complete the runtime registers the default task.
    const bool usable = ready();
    {
        // Find and create under one lock, so that two stages asking for one
        // name at once get one task.
        std::lock_guard<std::mutex> lock(mapLock);
        auto found = tasksByName.find(name);
        if (found != tasksByName.end()) {
            logAlways("task for " + name + " has been created");
            task = found->second;
        } else {
            task = nullptr;
            if (!usable) {
                refuse();
                return;
            }
            CM_CHK(device->CreateTask(task));
            logAlways("creating task for " + name);
            if (task == nullptr) {
                // Nothing is registered, so a later call tries again; a reset here would
                // hand out the default task under this name.
                return;
            }
            tasksByName.emplace(name, task);
        }
    }
    resetTask(task);
}

/// \brief Empties a task (null: the default task, written back) and sets its turbo property.
void CmInstance::resetTask(CmTask*& task) {
    if (task == nullptr) {
        task = defaultTask;
    }
    if (task == nullptr) {
        refuse();
        return;
    }
    // A failed reset or property change is logged like every other failing
    // call, so that the frame it belongs to is known to have failed.
    CM_CHK(task->Reset());
    if (traceOn(TRACE_TURBO)) {
        logAlways("Enable CM turbo mode");
    } else {
        logAlways("Disable CM turbo mode by clear task->SetProperty()");
        CM_TASK_CONFIG config{};
        CM_CHK(task->SetProperty(config));
    }
    markTask(task);
}

/// \brief Remembers that task was just reset or submitted by the calling thread.
void CmInstance::markTask(const CmTask* task) {
    std::lock_guard<std::mutex> lock(mapLock);
    taskMarks[task] = TaskMark{std::this_thread::get_id(), cmFailureCount()};
}

/// \return true when the calling thread met a failing call since it last reset or
/// submitted task and since its current frame began
bool CmInstance::failedSinceMark(const CmTask* task) const {
    std::lock_guard<std::mutex> lock(mapLock);
    auto found = taskMarks.find(task);
    if (found == taskMarks.end() || found->second.thread != std::this_thread::get_id()) {
        return false;
    }
    return cmFailureCount() != std::max(found->second.failures, cmFrameStart());
}

/// \brief Refuses to submit a task built while a runtime call failed: its
/// kernels may lack arguments, thread spaces or whole kernels, and would write
/// part of their outputs or another frame's. The refusal is logged; the next
/// submission of the task is judged afresh.
/// \return true when the task is not to be submitted
bool CmInstance::submissionRefused(CmTask* task) {
    if (!failedSinceMark(task)) {
        return false;
    }
    logAlways("Task " + findNameByTask(task) + " not submitted: a runtime call failed while it was set up");
    markTask(task);
    return true;
}

/// \return the task registered under name, or null after a message on
/// standard output (the log callback's, when one is set)
CmTask* CmInstance::findTaskByName(const std::string& name) {
    {
        std::lock_guard<std::mutex> lock(mapLock);
        auto found = tasksByName.find(name);
        if (found != tasksByName.end()) {
            return found->second;
        }
    }
    Logger::writeOutput("Task " + name + " does not exist\n", ZEL5_LOG_WARNING);
    return nullptr;
}

/// \return the first name (in name order) registered for task, "unknown" when none
std::string CmInstance::findNameByTask(CmTask*& task) {
    std::lock_guard<std::mutex> lock(mapLock);
    for (const auto& [name, known] : tasksByName) {
        if (known == task) {
            return name;
        }
    }
    return "unknown";
}

/// \brief Creates a new kernel of the program on every call.
/// \return the kernel, null when creation failed
CmKernel* CmInstance::createKernel(const std::string& name) {
    if (!ready()) {
        refuse();
        return nullptr;
    }
    CmKernel* kernel = nullptr;
    CM_CHK(device->CreateKernel(program, name.c_str(), kernel, nullptr));
    if (kernel != nullptr) {
        std::lock_guard<std::mutex> lock(mapLock);
        kernelNames[kernel] = name;
    }
    return kernel;
}

int CmInstance::destroyKernel(CmKernel*& kernel) {
    if (!ready()) {
        return refuse();
    }
    {
        std::lock_guard<std::mutex> lock(mapLock);
        kernelNames.erase(kernel);
    }
    return CM_CHK(device->DestroyKernel(kernel));
}

std::string CmInstance::kernelName(CmKernel* kernel) const {
    std::lock_guard<std::mutex> lock(mapLock);
    auto found = kernelNames.find(kernel);
    return found == kernelNames.end() ? std::string() : found->second;
}

/// \brief Sets argument i to args[i] for every entry, then associates the thread space.
/// \return the status of the association
int CmInstance::updateKernelArg(CmKernel*& kernel, const KernelArgList& args, CmThreadSpace*& space) {
    if (kernel == nullptr || args.overflowed()) {
        return refuse();
    }
    for (size_t i = 0; i < args.size(); ++i) {
        CM_CHK(kernel->SetKernelArg(static_cast<UINT>(i), static_cast<size_t>(args[i].first), args[i].second));
    }
    return CM_CHK(kernel->AssociateThreadSpace(space));
}

/// \brief Adds kernel and a synchronisation point after it, so that the next kernel
/// of the task sees its results. A null task means the default task (written back).
/// \return the first failing status, else 0
int CmInstance::queueKernel(CmKernel*& kernel, CmTask*& task) {
    if (task == nullptr) {
        task = defaultTask;
    }
    if (task == nullptr) {
        return refuse();
    }
    const int added = CM_CHK(task->AddKernel(kernel));
    const int synced = CM_CHK(task->AddSync());
    return added != CM_SUCCESS ? added : synced;
}

/// \brief Sets arguments and thread space, then adds kernel and a synchronisation point to the default task.
int CmInstance::queueKernel(CmKernel*& kernel, const KernelArgList& args, CmThreadSpace*& space) {
    const int updated = updateKernelArg(kernel, args, space);
    const int queued = queueKernel(kernel, defaultTask);
    return updated != CM_SUCCESS ? updated : queued;
}

/// Waits are done; releases the event and, with the kernel trace bit, records its GPU time.
void CmInstance::recordKernelTime(CmEvent*& event, CmTask* task) {
    if (!traceOn(TRACE_KERNEL)) {
        CM_CHK(queue->DestroyEvent(event));
        event = nullptr;
        return;
    }
    UINT64 ns = 0;
    CM_CHK(event->GetExecutionTime(ns));
    CM_CHK(queue->DestroyEvent(event));
    event = nullptr;
    const uint64_t us = ns / 1000;
    if (task != defaultTask) {
        Logger::getLogger()->LogTimer("Kernel_" + findNameByTask(task), us);
    }
    // Pipelines on different threads add their times at once.
    std::atomic_ref<uint64_t>(totalKernelUs).fetch_add(us, std::memory_order_relaxed);
}

/// \brief Submits task. Without waiting and without kernel timing no event is created.
void CmInstance::queueTask(bool wait, CmTask* task) {
    if (!ready() || queue == nullptr) {
        refuse();
        return;
    }
    if (submissionRefused(task)) {
        return;
    }
    if (!wait && !traceOn(TRACE_KERNEL)) {
        CmEvent* none = CM_NO_EVENT;
        CM_CHK(queue->Enqueue(task, none, nullptr));
        markTask(task);
        return;
    }
    CmEvent* event = nullptr;
    CM_CHK(queue->Enqueue(task, event, nullptr));
    if (hasEvent(event)) {
        CM_CHK(event->WaitForTaskFinished(WAIT_TIMEOUT_MS));
        recordKernelTime(event, task);
    }
    markTask(task);
}

/// \brief Non-blocking submission; the runtime's event comes back in event.
int CmInstance::queueTask(CmEvent*& event, CmTask* task) {
    if (!ready() || queue == nullptr) {
        return refuse();
    }
    if (submissionRefused(task)) {
        event = nullptr;
        return CM_FAILURE;
    }
    const int status = CM_CHK(queue->Enqueue(task, event, nullptr));
    markTask(task);
    return status;
}

/// \brief Waits for an event of queueTask(event, task), releases it (handle cleared)
/// and records the GPU time under the task's name with the kernel trace bit.
void CmInstance::waitForTaskFinish(CmEvent*& event, CmTask* task) {
    if (!hasEvent(event)) {
        return;
    }
    if (!ready() || queue == nullptr) {
        refuse();
        return;
    }
    CM_CHK(event->WaitForTaskFinished(WAIT_TIMEOUT_MS));
    recordKernelTime(event, task);
}

/// \brief Runs one kernel alone in the default task.
void CmInstance::executeKernel(CmKernel*& kernel, const KernelArgList& args, CmThreadSpace*& space, bool wait) {
    resetTask(defaultTask);
    queueKernel(kernel, args, space);
    queueTask(wait, defaultTask);
}

/// \brief Creates kernel name and a width x height thread space and runs it in the
/// default task; the thread space is released afterwards, the kernel is kept.
void CmInstance::executeKernel(const std::string& name, const KernelArgList& args, int width, int height, bool wait) {
    CmKernel* kernel = createKernel(name);
    CmThreadSpace* space = nullptr;
    createThreadSpace(static_cast<unsigned>(width), static_cast<unsigned>(height), space);
    resetTask(defaultTask);
    queueKernel(kernel, args, space);
    queueTask(wait, defaultTask);
    destroyThreadSpace(space);
}

/// \brief Runs one kernel on a thread-group space in the default task and waits; not timed.
/// \return the status of the submission
int CmInstance::executeKernelWithGroup(CmKernel* kernel, const KernelArgList& args, CmThreadGroupSpace* groups) {
    if (!ready() || queue == nullptr || defaultTask == nullptr) {
        return refuse();
    }
    resetTask(defaultTask);
    if (kernel == nullptr) {
        refuse();
    } else {
        for (size_t i = 0; i < args.size(); ++i) {
            CM_CHK(kernel->SetKernelArg(static_cast<UINT>(i), static_cast<size_t>(args[i].first), args[i].second));
        }
    }
    CM_CHK(defaultTask->AddKernel(kernel));
    CmEvent* event = nullptr;
    const int status = CM_CHK(queue->EnqueueWithGroup(defaultTask, event, groups));
    if (hasEvent(event)) {
        CM_CHK(event->WaitForTaskFinished(WAIT_TIMEOUT_MS));
        CM_CHK(queue->DestroyEvent(event));
    }
    return status;
}

int CmInstance::createSurface2DUP(unsigned width, unsigned height, _VA_CM_FORMAT format, void* sysMem,
                                  CmSurface2DUP*& surface) {
    if (!reach(Have::Device)) {
        return refuse();
    }
    const int status = CM_CHK(device->CreateSurface2DUP(width, height, format, sysMem, surface));
    if (status == CM_SUCCESS && surface != nullptr) {
        std::lock_guard<std::mutex> lock(surfaceLock);
        userSurfaces.insert_or_assign(surface, SurfaceDesc{width, height, format});
    }
    return status;
}

int CmInstance::destroySurface2DUP(CmSurface2DUP*& surface) {
    if (!reach(Have::Device)) {
        return refuse();
    }
    const CmSurface2DUP* target = surface;
    const int status = CM_CHK(device->DestroySurface2DUP(surface));
    if (status == CM_SUCCESS) {
        std::lock_guard<std::mutex> lock(surfaceLock);
        userSurfaces.erase(target);
    }
    return status;
}

/// \brief Size and format of a live surface made by createSurface2DUP.
/// \return false for a surface this instance did not make or has destroyed
bool CmInstance::surface2DUPDesc(const CmSurface2DUP* surface, SurfaceDesc& desc) const {
    std::lock_guard<std::mutex> lock(surfaceLock);
    auto found = userSurfaces.find(surface);
    if (found == userSurfaces.end()) {
        return false;
    }
    desc = found->second;
    return true;
}

int CmInstance::createSurface2D(unsigned width, unsigned height, _VA_CM_FORMAT format, CmSurface2D*& surface) {
    if (!reach(Have::Device)) {
        return refuse();
    }
    return CM_CHK(device->CreateSurface2D(width, height, format, surface));
}

int CmInstance::destroySurface(CmSurface2D*& surface) {
    if (!reach(Have::Device)) {
        return refuse();
    }
    return CM_CHK(device->DestroySurface(surface));
}

int CmInstance::createBuffer(unsigned size, CmBuffer*& buffer) {
    if (!reach(Have::Device)) {
        return refuse();
    }
    return CM_CHK(device->CreateBuffer(size, buffer));
}

int CmInstance::destroySurface(CmBuffer*& buffer) {
    if (!reach(Have::Device)) {
        return refuse();
    }
    return CM_CHK(device->DestroySurface(buffer));
}

int CmInstance::createBufferUP(unsigned size, void* sysMem, CmBufferUP*& buffer) {
    if (!reach(Have::Device)) {
        return refuse();
    }
    return CM_CHK(device->CreateBufferUP(size, sysMem, buffer));
}

int CmInstance::destroyBufferUP(CmBufferUP*& buffer) {
    if (!reach(Have::Device)) {
        return refuse();
    }
    return CM_CHK(device->DestroyBufferUP(buffer));
}

/// \brief Pitch and physical size the runtime would give a 2-D surface.
int CmInstance::getSurface2DInfo(unsigned width, unsigned height, _VA_CM_FORMAT format, unsigned& pitch,
                                 unsigned& physicalSize) {
    if (!reach(Have::Device)) {
        return refuse();
    }
    UINT runtimePitch = pitch;
    UINT runtimeSize = physicalSize;
    const int status = CM_CHK(device->GetSurface2DInfo(width, height, format, runtimePitch, runtimeSize));
    pitch = runtimePitch;
    physicalSize = runtimeSize;
    return status;
}

int CmInstance::createSampler2DSurfaceIdx(CmSurface2D* surface, SurfaceIndex*& index) {
    if (!reach(Have::Device)) {
        return refuse();
    }
    return CM_CHK(device->CreateSamplerSurface2D(surface, index));
}

int CmInstance::createSampler2DSurfaceIdx(CmSurface2DUP* surface, SurfaceIndex*& index) {
    if (!reach(Have::Device)) {
        return refuse();
    }
    return CM_CHK(device->CreateSamplerSurface2DUP(surface, index));
}

int CmInstance::destroySampler2DSurface(SurfaceIndex*& index) {
    if (!reach(Have::Device)) {
        return refuse();
    }
    return CM_CHK(device->DestroySamplerSurface(index));
}

/// \brief Bilinear sampler clamping at the edges in every direction.
/// \return 0, or the creation failure (reported on standard error only)
int CmInstance::createBilinearSampler(CmSampler*& sampler, SamplerIndex*& index) {
    if (!reach(Have::Device)) {
        return refuse();
    }
    CM_SAMPLER_STATE state;
    state.minFilterType = CM_TEXTURE_FILTER_TYPE_LINEAR;
    state.magFilterType = CM_TEXTURE_FILTER_TYPE_LINEAR;
    state.addressU = CM_TEXTURE_ADDRESS_CLAMP;
    state.addressV = CM_TEXTURE_ADDRESS_CLAMP;
    state.addressW = CM_TEXTURE_ADDRESS_CLAMP;
    const int status = device->CreateSampler(state, sampler);
    if (status != CM_SUCCESS) {
        // Reported on standard error only, but counted as a failure of the frame.
        std::cerr << "Error: CM CreateSampler fail \n";
        cmNoteFailure();
        return status;
    }
    return CM_CHK(sampler->GetIndex(index));
}

int CmInstance::destroyBilinearSampler(CmSampler*& sampler) {
    if (!reach(Have::Device)) {
        return refuse();
    }
    return CM_CHK(device->DestroySampler(sampler));
}

int CmInstance::createThreadSpace(unsigned width, unsigned height, CmThreadSpace*& space) {
    if (!reach(Have::Device)) {
        return refuse();
    }
    return CM_CHK(device->CreateThreadSpace(width, height, space));
}

int CmInstance::destroyThreadSpace(CmThreadSpace*& space) {
    if (!reach(Have::Device)) {
        return refuse();
    }
    return CM_CHK(device->DestroyThreadSpace(space));
}

int CmInstance::createThreadGroupSpace(unsigned threadWidth, unsigned threadHeight, unsigned groupWidth,
                                       unsigned groupHeight, CmThreadGroupSpace*& space) {
    if (!reach(Have::Device)) {
        return refuse();
    }
    return CM_CHK(device->CreateThreadGroupSpace(threadWidth, threadHeight, groupWidth, groupHeight, space));
}

int CmInstance::destroyThreadGroupSpace(CmThreadGroupSpace*& space) {
    if (!reach(Have::Device)) {
        return refuse();
    }
    return CM_CHK(device->DestroyThreadGroupSpace(space));
}

/// \brief Queues a copy of src into dst without waiting.
/// \return the copy's event (the caller waits for and releases it), null on failure
CmEvent* CmInstance::nonblockCopyCmSurface(CmSurface2D* src, CmSurface2D* dst) {
    if (!ready() || queue == nullptr) {
        refuse();
        return nullptr;
    }
    CmEvent* event = nullptr;
    CM_CHK(queue->EnqueueCopyGPUToGPU(dst, src, 0, event));
    return event;
}

/// \brief Copies src into dst and returns when the copy is done.
/// \return true when the copy failed
bool CmInstance::blockCopyCmSurface(CmSurface2D* src, CmSurface2D* dst) {
    if (!ready() || queue == nullptr) {
        refuse();
        return true;
    }
    CmEvent* event = nullptr;
    const int status = CM_CHK(queue->EnqueueCopyGPUToGPU(dst, src, 1, event));
    if (hasEvent(event)) {
        // The copy has completed; nobody else holds the event, so it is released here.
        CM_CHK(queue->DestroyEvent(event));
    }
    return status != CM_SUCCESS;
}

/// \brief Copies size bytes of host memory from src to dst (ranges that do not
/// overlap) and returns when the copy is done. The queue makes the copy, so
/// that the device can share it among its threads; where the queue refuses
/// (a runtime without host copies, or one that wants other buffers), the copy
/// is made here, and from then on without asking the queue: a refusal would
/// otherwise be logged again every frame.
void CmInstance::copyHostMemory(unsigned char* dst, const unsigned char* src, size_t size) {
    if (size == 0) {
        return;
    }
    if (isUsable() && queue != nullptr && size <= UINT_MAX && !hostCopyRefused.load(std::memory_order_relaxed)) {
        CmEvent* event = nullptr;
        // The queue takes the source as a non-const pointer; it only reads it.
        const int status = CM_CHK(queue->EnqueueCopyCPUToCPU(
            dst, const_cast<unsigned char*>(src), static_cast<UINT>(size), CM_FASTCOPY_OPTION_BLOCKING, event));
        if (hasEvent(event)) {
            CM_CHK(queue->DestroyEvent(event));
        }
        if (status == CM_SUCCESS) {
            return;
        }
        hostCopyRefused.store(true, std::memory_order_relaxed);
    }
    std::memcpy(dst, src, size);
}

/// \brief The whole file as bytes; ends the process when it cannot be opened.
std::string CmInstance::loadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) {
        std::cerr << "Error: cannot open " << path << ".\n";
        std::exit(1);
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace zel5
