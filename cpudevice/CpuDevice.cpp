#include "cpudevice/CpuDevice.h"

#include "cpudevice/CmProgram.h"
#include "cpudevice/CmThreadGroupSpace.h"
#include "cpudevice/CoreBudget.h"
#include "cpudevice/CpuBuffer.h"
#include "cpudevice/CpuBufferUP.h"
#include "cpudevice/CpuEvent.h"
#include "cpudevice/CpuKernel.h"
#include "cpudevice/CpuQueue.h"
#include "cpudevice/CpuSampler.h"
#include "cpudevice/CpuSurface2D.h"
#include "cpudevice/CpuSurface2DUP.h"
#include "cpudevice/CpuTask.h"
#include "cpudevice/CpuThreadSpace.h"
#include "cpudevice/ThreadPool.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <system_error>
#include <thread>

namespace zel5::cpu {

namespace {

/// Largest thread space side (and largest global side of a thread-group space).
constexpr unsigned MAX_THREAD_SPACE_SIDE = 16384;
/// Upper bound on ZEL5_DEVICE_THREADS.
constexpr unsigned MAX_WORKERS = 256;
/// User memory must start on a page.
constexpr uintptr_t PAGE_SIZE = 4096;

/// Devices alive in this process, so that the free functions refuse foreign handles.
std::mutex& registryLock() {
    static std::mutex m;
    return m;
}
std::unordered_map<const CmDevice*, CpuDevice*>& registry() {
    static std::unordered_map<const CmDevice*, CpuDevice*> r;
    return r;
}
CpuDevice* findDevice(const CmDevice* device) {
    std::lock_guard<std::mutex> g(registryLock());
    auto it = registry().find(device);
    return it == registry().end() ? nullptr : it->second;
}

bool validFilter(int f) { return f >= CM_TEXTURE_FILTER_TYPE_NONE && f <= CM_TEXTURE_FILTER_TYPE_CONVOLUTIONMONO; }
bool validAddress(int a) { return a >= CM_TEXTURE_ADDRESS_WRAP && a <= CM_TEXTURE_ADDRESS_MIRRORONCE; }

} // namespace

namespace {

/// The worker count set explicitly (options, else ZEL5_DEVICE_THREADS in 1 .. 256), or 0.
unsigned explicitWorkers(const DeviceOptions& options) {
    if (options.workers > 0)
        return std::min(options.workers, MAX_WORKERS);
    if (const char* env = std::getenv("ZEL5_DEVICE_THREADS")) {
        char* end = nullptr;
        const unsigned long n = std::strtoul(env, &end, 10);
        if (end != env && *end == '\0' && n >= 1 && n <= MAX_WORKERS)
            return static_cast<unsigned>(n);
    }
    return 0;
}

} // namespace

/// \brief Worker count: options.workers, else ZEL5_DEVICE_THREADS (1 .. 256), else
/// the cores the process may use (its affinity mask and cgroup CPU quota).
unsigned resolveWorkers(const DeviceOptions& options) {
    const unsigned n = explicitWorkers(options);
    return n > 0 ? n : std::min(availableCores(), MAX_WORKERS);
}

bool adaptiveWorkers(const DeviceOptions& options) { return explicitWorkers(options) == 0; }

/// \brief Interpretation: options.interpret, or ZEL5_DEVICE_INTERPRET=1.
bool resolveInterpret(const DeviceOptions& options) {
    if (options.interpret)
        return true;
    const char* env = std::getenv("ZEL5_DEVICE_INTERPRET");
    return env && std::string_view(env) == "1";
}

/// \brief Creates a device with its worker pool. \return CM_SUCCESS, or CM_FAILURE when threads cannot start
int createCpuDevice(CmDevice*& device, const DeviceOptions& options) {
    device = nullptr;
    try {
        auto dev = std::make_unique<CpuDevice>(options, resolveWorkers(options), adaptiveWorkers(options));
        std::lock_guard<std::mutex> g(registryLock());
        registry().emplace(static_cast<CmDevice*>(dev.get()), dev.get());
        device = dev.release();
        return CM_SUCCESS;
    } catch (const std::bad_alloc&) {
        return CM_OUT_OF_HOST_MEMORY;
    } catch (const std::system_error&) {
        return CM_FAILURE;
    }
}

/// \brief Destroys a device of createCpuDevice with all it owns and clears the handle.
/// \return CM_NULL_POINTER for null, CM_INVALID_ARG_VALUE for a device not made by createCpuDevice
int destroyCpuDevice(CmDevice*& device) {
    if (!device)
        return CM_NULL_POINTER;
    CpuDevice* dev = nullptr;
    {
        std::lock_guard<std::mutex> g(registryLock());
        auto it = registry().find(device);
        if (it == registry().end())
            return CM_INVALID_ARG_VALUE;
        dev = it->second;
        registry().erase(it);
    }
    delete dev;
    device = nullptr;
    return CM_SUCCESS;
}

/// \brief Arms the fault plan of a CPU device (ignored for other handles).
void setFaultPlan(CmDevice* device, const FaultPlan& plan) {
    if (CpuDevice* dev = findDevice(device))
        dev->setFaultPlan(plan);
}

/// \brief Interface calls counted so far by a CPU device (0 for other handles).
uint64_t callCount(CmDevice* device) {
    const CpuDevice* dev = findDevice(device);
    return dev ? dev->calls() : 0;
}

uint64_t poolRuns(CmDevice* device) {
    CpuDevice* dev = findDevice(device);
    return dev ? dev->pool().runs() : 0;
}

uint64_t bandSteals(CmDevice* device) {
    CpuDevice* dev = findDevice(device);
    return dev ? dev->bandSteals() : 0;
}

bool setRowWindow(CmDevice* device, int begin, int end) {
    CpuDevice* dev = findDevice(device);
    if (dev)
        dev->setRowWindow({std::max(begin, 0), std::max(end, 0)});
    return dev != nullptr;
}

bool clearRowWindow(CmDevice* device) {
    CpuDevice* dev = findDevice(device);
    if (dev)
        dev->setRowWindow({});
    return dev != nullptr;
}

CpuDevice::CpuDevice(const DeviceOptions& options, unsigned workers, bool adaptive)
    : extraKernels(options.extraKernels), interpretKernels(resolveInterpret(options)), flowBands(options.bandFlow),
      workerPool(std::make_unique<ThreadPool>(workers, adaptive)) {
    spareEvents.reserve(MAX_SPARE_EVENTS);
}

CpuDevice::~CpuDevice() = default;

int CpuDevice::enterCall() {
    const uint64_t n = callCounter.fetch_add(1) + 1;
    if (n == failAtCall.load())
        return failStatus.load();
    return CM_SUCCESS;
}

int CpuDevice::notImplemented() {
    if (int fault = enterCall())
        return fault;
    return CM_NOT_IMPLEMENTED;
}

void CpuDevice::setFaultPlan(const FaultPlan& plan) {
    failStatus.store(plan.status);
    failAtCall.store(plan.failAtCall);
}

const CpuSampler* CpuDevice::findSampler(uint32_t index) const {
    auto it = samplersByIndex.find(index);
    return it == samplersByIndex.end() ? nullptr : it->second;
}

/// \brief Records a finished event. \return CM_SUCCESS or CM_OUT_OF_HOST_MEMORY
int CpuDevice::addEvent(uint64_t executionNs, CmEvent*& event) {
    std::lock_guard<std::mutex> g(tables);
    try {
        if (!spareEvents.empty()) {
            HandleTable<CmEvent, CpuEvent>::Node node = std::move(spareEvents.back());
            spareEvents.pop_back();
            node.mapped()->restart(executionNs);
            event = events.insert(std::move(node));
            return CM_SUCCESS;
        }
        event = events.add(std::make_unique<CpuEvent>(*this, executionNs));
        return CM_SUCCESS;
    } catch (const std::bad_alloc&) {
        event = nullptr;
        return CM_OUT_OF_HOST_MEMORY;
    }
}

/// \brief Releases an event. \return CM_INVALID_ARG_VALUE when this device does not hold it
int CpuDevice::removeEvent(CmEvent* event) {
    HandleTable<CmEvent, CpuEvent>::Node gone;
    std::lock_guard<std::mutex> g(tables);
    gone = events.extract(event);
    if (gone.empty())
        return CM_INVALID_ARG_VALUE;
    if (spareEvents.size() < MAX_SPARE_EVENTS)
        spareEvents.push_back(std::move(gone));
    return CM_SUCCESS;
}

// ---- Programs and kernels ------------------------------------------------

/// \brief Parses and validates a kernel container; kernels are then created from it by name.
/// The options ("-nojitter" or none) make no difference on this device.
/// \return CM_NULL_POINTER for null code, CM_INVALID_COMMON_ISA for an empty or damaged container
INT CpuDevice::LoadProgram(void* pCommonISACode, const UINT size, CmProgram*& pProgram, const char*) {
    pProgram = nullptr;
    if (int fault = enterCall())
        return fault;
    if (!pCommonISACode)
        return CM_NULL_POINTER;
    if (size == 0)
        return CM_INVALID_COMMON_ISA;
    try {
        container::ContainerInfo info;
        if (!container::parseContainer({static_cast<const uint8_t*>(pCommonISACode), size}, info))
            return CM_INVALID_COMMON_ISA;
        // The interpreter runs kernels from the byte code, so the program keeps a copy.
        std::vector<uint8_t> bytes;
        if (interpretKernels)
            bytes.assign(static_cast<const uint8_t*>(pCommonISACode),
                         static_cast<const uint8_t*>(pCommonISACode) + size);
        auto program = std::make_unique<CmProgram>(std::move(info), std::move(bytes));
        std::lock_guard<std::mutex> g(tables);
        pProgram = programs.add(std::move(program));
        return CM_SUCCESS;
    } catch (const std::bad_alloc&) {
        return CM_OUT_OF_HOST_MEMORY;
    }
}

/// \brief Releases a program; kernels created from it keep working.
INT CpuDevice::DestroyProgram(CmProgram*& pProgram) {
    if (int fault = enterCall())
        return fault;
    return destroyObject(programs, pProgram);
}

/// \brief Creates a new kernel (no reuse by name) from a loaded program.
/// Its arguments follow the container's input records; it runs the device
/// form bound to its name (DeviceOptions::extraKernels first, then the kernel
/// registry, or on an interpreting device its byte code in the program). A
/// kernel without a device form can be created only when it has no arguments,
/// and then does nothing.
/// \return CM_NULL_POINTER for a null program or name, CM_INVALID_ARG_VALUE for
///         an unknown program or a name the container lacks, CM_NOT_IMPLEMENTED
///         when the kernel has arguments but no device form, or the status of
///         an argument layout the device cannot run; CM_INVALID_COMMON_ISA when
///         an interpreting device cannot run the kernel's byte code
INT CpuDevice::CreateKernel(CmProgram* pProgram, const char* kernelName, CmKernel*& pKernel, const char*) {
    pKernel = nullptr;
    if (int fault = enterCall())
        return fault;
    if (!pProgram || !kernelName)
        return CM_NULL_POINTER;
    const size_t nameLength = strnlen(kernelName, CM_MAX_KERNEL_NAME_SIZE_IN_BYTE + 1);
    if (nameLength > CM_MAX_KERNEL_NAME_SIZE_IN_BYTE)
        return CM_INVALID_ARG_VALUE;
    const std::string_view name(kernelName, nameLength);
    try {
        std::lock_guard<std::mutex> g(tables);
        const CmProgram* program = programs.find(pProgram);
        if (!program)
            return CM_INVALID_ARG_VALUE;
        const container::KernelInfo* info = program->findKernel(kernelName);
        if (!info)
            return CM_INVALID_ARG_VALUE;
        CpuKernel::ArgSlots slots;
        int count = 0;
        if (int status = CpuKernel::describeArgs(*info, slots, count))
            return status;
        kernels::KernelFn fn = nullptr;
        kernels::KernelRowFn row = nullptr;
        const kernels::KernelSpec* roles = nullptr;
        for (const kernels::KernelBinding& b : extraKernels)
            if (b.name && name == b.name) {
                fn = b.fn;
                row = b.row;
                roles = b.roles;
                break;
            }
        // A test's own binding wins; otherwise an interpreting device runs the byte code.
        if (!fn && interpretKernels) {
            std::shared_ptr<const interp::VisaProgram> code = program->visaProgram(*info);
            if (!code)
                return CM_INVALID_COMMON_ISA;
            pKernel = kernelObjects.add(
                std::make_unique<CpuKernel>(*this, nextObjectId++, std::string(name), nullptr, slots, count, code));
            return CM_SUCCESS;
        }
        if (!fn) {
            const kernels::DeviceForm form = kernels::findDeviceForm(name);
            fn = form.fn;
            row = form.row;
            roles = kernels::findKernelSpec(name);
        }
        if (!fn && count > 0)
            return CM_NOT_IMPLEMENTED;
        // Roles hold only for the arguments they were written for.
        if (roles && !CpuKernel::matches(*roles, slots, count))
            roles = nullptr;
        pKernel = kernelObjects.add(std::make_unique<CpuKernel>(*this, nextObjectId++, std::string(name), fn, slots,
                                                                count, nullptr, row, roles));
        return CM_SUCCESS;
    } catch (const std::bad_alloc&) {
        return CM_OUT_OF_HOST_MEMORY;
    }
}

/// \brief Releases a kernel. A task that still lists it fails at Enqueue.
INT CpuDevice::DestroyKernel(CmKernel*& pKernel) {
    if (int fault = enterCall())
        return fault;
    return destroyObject(kernelObjects, pKernel);
}

// ---- Tasks and queue -----------------------------------------------------

/// \brief Creates an empty task.
INT CpuDevice::CreateTask(CmTask*& pTask) {
    pTask = nullptr;
    if (int fault = enterCall())
        return fault;
    try {
        std::lock_guard<std::mutex> g(tables);
        pTask = tasks.add(std::make_unique<CpuTask>(*this));
        return CM_SUCCESS;
    } catch (const std::bad_alloc&) {
        return CM_OUT_OF_HOST_MEMORY;
    }
}

/// \brief Releases a task.
INT CpuDevice::DestroyTask(CmTask*& pTask) {
    if (int fault = enterCall())
        return fault;
    return destroyObject(tasks, pTask);
}

/// \brief The device's single in-order queue (the same object on every call).
INT CpuDevice::CreateQueue(CmQueue*& pQueue) {
    pQueue = nullptr;
    if (int fault = enterCall())
        return fault;
    try {
        std::lock_guard<std::mutex> g(tables);
        if (!queue)
            queue = std::make_unique<CpuQueue>(*this);
        pQueue = queue.get();
        return CM_SUCCESS;
    } catch (const std::bad_alloc&) {
        return CM_OUT_OF_HOST_MEMORY;
    }
}

// ---- Thread spaces -------------------------------------------------------

/// \brief A width x height thread space. \return CM_INVALID_THREAD_SPACE for a side of 0 or above 16384
INT CpuDevice::CreateThreadSpace(UINT width, UINT height, CmThreadSpace*& pTS) {
    pTS = nullptr;
    if (int fault = enterCall())
        return fault;
    if (width == 0 || height == 0 || width > MAX_THREAD_SPACE_SIDE || height > MAX_THREAD_SPACE_SIDE)
        return CM_INVALID_THREAD_SPACE;
    try {
        std::lock_guard<std::mutex> g(tables);
        pTS = threadSpaces.add(std::make_unique<CpuThreadSpace>(*this, nextObjectId++, width, height));
        return CM_SUCCESS;
    } catch (const std::bad_alloc&) {
        return CM_OUT_OF_HOST_MEMORY;
    }
}

/// \brief Releases a thread space; kernels associated with it fail at Enqueue until re-associated.
INT CpuDevice::DestroyThreadSpace(CmThreadSpace*& pTS) {
    if (int fault = enterCall())
        return fault;
    return destroyObject(threadSpaces, pTS);
}

/// \brief grpSpaceWidth x grpSpaceHeight groups of thrdSpaceWidth x thrdSpaceHeight threads.
/// \return CM_INVALID_THREAD_GROUP_SPACE for a zero extent or a global side above 16384
INT CpuDevice::CreateThreadGroupSpace(UINT thrdSpaceWidth, UINT thrdSpaceHeight, UINT grpSpaceWidth,
                                      UINT grpSpaceHeight, CmThreadGroupSpace*& pTGS) {
    pTGS = nullptr;
    if (int fault = enterCall())
        return fault;
    const uint64_t w = uint64_t{thrdSpaceWidth} * grpSpaceWidth;
    const uint64_t h = uint64_t{thrdSpaceHeight} * grpSpaceHeight;
    if (w == 0 || h == 0 || w > MAX_THREAD_SPACE_SIDE || h > MAX_THREAD_SPACE_SIDE)
        return CM_INVALID_THREAD_GROUP_SPACE;
    try {
        std::lock_guard<std::mutex> g(tables);
        pTGS = groupSpaces.add(std::make_unique<CmThreadGroupSpace>(nextObjectId++, thrdSpaceWidth, thrdSpaceHeight,
                                                                    grpSpaceWidth, grpSpaceHeight));
        return CM_SUCCESS;
    } catch (const std::bad_alloc&) {
        return CM_OUT_OF_HOST_MEMORY;
    }
}

/// \brief Releases a thread-group space.
INT CpuDevice::DestroyThreadGroupSpace(CmThreadGroupSpace*& pTGS) {
    if (int fault = enterCall())
        return fault;
    return destroyObject(groupSpaces, pTGS);
}

// ---- Surfaces and buffers ------------------------------------------------

template <class Handle, class Impl>
int CpuDevice::addSurface(HandleTable<Handle, Impl>& table, SurfaceKind kind, std::shared_ptr<SurfaceStorage> storage,
                          Handle*& out) {
    if (!storage)
        return CM_SURFACE_ALLOCATION_FAILURE;
    std::lock_guard<std::mutex> g(tables);
    const uint32_t index = surfaceIndices.add(kind, storage);
    if (index == 0)
        return CM_EXCEED_SURFACE_AMOUNT;
    try {
        out = table.add(std::make_unique<Impl>(*this, index, std::move(storage)));
        return CM_SUCCESS;
    } catch (const std::bad_alloc&) {
        surfaceIndices.remove(index);
        return CM_OUT_OF_HOST_MEMORY;
    }
}

template <class Handle, class Impl> int CpuDevice::destroySurface(HandleTable<Handle, Impl>& table, Handle*& handle) {
    if (!handle)
        return CM_NULL_POINTER;
    std::unique_ptr<Impl> gone; // freed after the lock is released
    {
        std::lock_guard<std::mutex> g(tables);
        gone = table.take(handle);
        if (!gone)
            return CM_INVALID_ARG_VALUE;
        surfaceIndices.remove(gone->index());
    }
    handle = nullptr;
    return CM_SUCCESS;
}

template <class Handle, class Impl> int CpuDevice::destroyObject(HandleTable<Handle, Impl>& table, Handle*& handle) {
    if (!handle)
        return CM_NULL_POINTER;
    std::unique_ptr<Impl> gone;
    {
        std::lock_guard<std::mutex> g(tables);
        gone = table.take(handle);
        if (!gone)
            return CM_INVALID_ARG_VALUE;
    }
    handle = nullptr;
    return CM_SUCCESS;
}

/// \brief A width x height surface in format, zeroed, rows at the pitch GetSurface2DInfo reports.
/// \return CM_SURFACE_FORMAT_NOT_SUPPORTED, CM_INVALID_WIDTH, CM_INVALID_HEIGHT
///         (see surfaceLayout) or CM_SURFACE_ALLOCATION_FAILURE
INT CpuDevice::CreateSurface2D(UINT width, UINT height, CM_SURFACE_FORMAT format, CmSurface2D*& pSurface) {
    pSurface = nullptr;
    if (int fault = enterCall())
        return fault;
    SurfaceLayout layout;
    if (int status = surfaceLayout(width, height, format, layout))
        return status;
    return addSurface(surfaces2D, SurfaceKind::Surface2D, SurfaceStorage::allocate(layout), pSurface);
}

/// \brief A surface over caller memory of at least pitch x rows bytes (GetSurface2DInfo),
/// used in place: host writes before a submission are seen by its kernels and
/// their writes are in the memory when the submission returns.
/// \return CM_NULL_POINTER for null memory, CM_SYSTEM_MEMORY_NOT_4KPAGE_ALIGNED,
///         or the layout status of CreateSurface2D
INT CpuDevice::CreateSurface2DUP(UINT width, UINT height, CM_SURFACE_FORMAT format, void* pSysMem,
                                 CmSurface2DUP*& pSurface) {
    pSurface = nullptr;
    if (int fault = enterCall())
        return fault;
    if (!pSysMem)
        return CM_NULL_POINTER;
    if (reinterpret_cast<uintptr_t>(pSysMem) % PAGE_SIZE != 0)
        return CM_SYSTEM_MEMORY_NOT_4KPAGE_ALIGNED;
    SurfaceLayout layout;
    if (int status = surfaceLayout(width, height, format, layout))
        return status;
    return addSurface(surfaces2DUP, SurfaceKind::Surface2DUP, SurfaceStorage::wrap(layout, pSysMem), pSurface);
}

/// \brief A linear buffer of size bytes, zeroed. \return CM_INVALID_WIDTH for 0 or more than 1 GiB
INT CpuDevice::CreateBuffer(UINT size, CmBuffer*& pSurface) {
    pSurface = nullptr;
    if (int fault = enterCall())
        return fault;
    SurfaceLayout layout;
    if (int status = bufferLayout(size, layout))
        return status;
    return addSurface(buffers, SurfaceKind::Buffer, SurfaceStorage::allocate(layout), pSurface);
}

/// \brief A linear buffer over caller memory of size bytes, used in place.
/// \return CM_NULL_POINTER, CM_SYSTEM_MEMORY_NOT_4KPAGE_ALIGNED or CM_INVALID_WIDTH
INT CpuDevice::CreateBufferUP(UINT size, void* pSystMem, CmBufferUP*& pSurface) {
    pSurface = nullptr;
    if (int fault = enterCall())
        return fault;
    if (!pSystMem)
        return CM_NULL_POINTER;
    if (reinterpret_cast<uintptr_t>(pSystMem) % PAGE_SIZE != 0)
        return CM_SYSTEM_MEMORY_NOT_4KPAGE_ALIGNED;
    SurfaceLayout layout;
    if (int status = bufferLayout(size, layout))
        return status;
    return addSurface(buffersUP, SurfaceKind::BufferUP, SurfaceStorage::wrap(layout, pSystMem), pSurface);
}

/// \brief Releases a surface; its index and its sampler-surface indices become stale.
INT CpuDevice::DestroySurface(CmSurface2D*& pSurface) {
    if (int fault = enterCall())
        return fault;
    return destroySurface(surfaces2D, pSurface);
}

/// \brief Releases a buffer; its index becomes stale.
INT CpuDevice::DestroySurface(CmBuffer*& pSurface) {
    if (int fault = enterCall())
        return fault;
    return destroySurface(buffers, pSurface);
}

/// \brief Releases a user-memory surface (the memory stays the caller's).
INT CpuDevice::DestroySurface2DUP(CmSurface2DUP*& pSurface) {
    if (int fault = enterCall())
        return fault;
    return destroySurface(surfaces2DUP, pSurface);
}

/// \brief Releases a user-memory buffer (the memory stays the caller's).
INT CpuDevice::DestroyBufferUP(CmBufferUP*& pSurface) {
    if (int fault = enterCall())
        return fault;
    return destroySurface(buffersUP, pSurface);
}

/// \brief Layout of a surface: pitch = width x bytes per pixel (packed rows),
/// physical size = pitch x rows (NV12: height + height / 2 rows).
/// \return the layout status of CreateSurface2D
INT CpuDevice::GetSurface2DInfo(UINT width, UINT height, CM_SURFACE_FORMAT format, UINT& pitch, UINT& physicalSize) {
    if (int fault = enterCall())
        return fault;
    SurfaceLayout layout;
    if (int status = surfaceLayout(width, height, format, layout))
        return status;
    pitch = layout.pitch;
    physicalSize = static_cast<UINT>(layout.size);
    return CM_SUCCESS;
}

// ---- Samplers and sampler surfaces ---------------------------------------

/// \brief A sampler with the given state (filters and addressing are only stored).
/// \return CM_INVALID_ARG_VALUE for a filter or addressing mode the runtime does not define
INT CpuDevice::CreateSampler(const CM_SAMPLER_STATE& sampleState, CmSampler*& pSampler) {
    pSampler = nullptr;
    if (int fault = enterCall())
        return fault;
    const kernels::SamplerState state{sampleState.minFilterType, sampleState.magFilterType, sampleState.addressU,
                                      sampleState.addressV, sampleState.addressW};
    if (!validFilter(state.minFilter) || !validFilter(state.magFilter) || !validAddress(state.addressU) ||
        !validAddress(state.addressV) || !validAddress(state.addressW))
        return CM_INVALID_ARG_VALUE;
    try {
        std::lock_guard<std::mutex> g(tables);
        if (nextSamplerIndex == UINT32_MAX)
            return CM_EXCEED_SAMPLER_AMOUNT;
        const uint32_t index = nextSamplerIndex;
        auto sampler = std::make_unique<CpuSampler>(*this, index, state);
        const CpuSampler* raw = sampler.get();
        samplersByIndex.emplace(index, raw);
        try {
            pSampler = samplers.add(std::move(sampler));
        } catch (const std::bad_alloc&) {
            samplersByIndex.erase(index);
            throw;
        }
        ++nextSamplerIndex;
        return CM_SUCCESS;
    } catch (const std::bad_alloc&) {
        return CM_OUT_OF_HOST_MEMORY;
    }
}

/// \brief Releases a sampler; its index becomes stale.
INT CpuDevice::DestroySampler(CmSampler*& pSampler) {
    if (int fault = enterCall())
        return fault;
    if (!pSampler)
        return CM_NULL_POINTER;
    std::unique_ptr<CpuSampler> gone;
    {
        std::lock_guard<std::mutex> g(tables);
        gone = samplers.take(pSampler);
        if (!gone)
            return CM_INVALID_ARG_VALUE;
        samplersByIndex.erase(gone->index());
    }
    pSampler = nullptr;
    return CM_SUCCESS;
}

template <class Handle, class Impl>
int CpuDevice::addSamplerSurface(HandleTable<Handle, Impl>& table, const Handle* surface, SurfaceIndex*& out) {
    if (!surface)
        return CM_NULL_POINTER;
    try {
        std::lock_guard<std::mutex> g(tables);
        const Impl* s = table.find(surface);
        if (!s)
            return CM_INVALID_ARG_VALUE;
        const uint32_t index = surfaceIndices.add(SurfaceKind::SamplerSurface, s->storage(), s->index());
        if (index == 0)
            return CM_EXCEED_SURFACE_AMOUNT;
        try {
            out = samplerSurfaceIndices.add(std::make_unique<SurfaceIndex>(index));
        } catch (const std::bad_alloc&) {
            surfaceIndices.remove(index);
            throw;
        }
        return CM_SUCCESS;
    } catch (const std::bad_alloc&) {
        return CM_OUT_OF_HOST_MEMORY;
    }
}

/// \brief A sampler view of a surface: a new index over the same storage,
/// stale once the surface is destroyed.
INT CpuDevice::CreateSamplerSurface2D(CmSurface2D* p2DSurface, SurfaceIndex*& pSamplerSurfaceIndex) {
    pSamplerSurfaceIndex = nullptr;
    if (int fault = enterCall())
        return fault;
    return addSamplerSurface(surfaces2D, p2DSurface, pSamplerSurfaceIndex);
}

/// \brief A sampler view of a user-memory surface (as CreateSamplerSurface2D).
INT CpuDevice::CreateSamplerSurface2DUP(CmSurface2DUP* p2DUPSurface, SurfaceIndex*& pSamplerSurfaceIndex) {
    pSamplerSurfaceIndex = nullptr;
    if (int fault = enterCall())
        return fault;
    return addSamplerSurface(surfaces2DUP, p2DUPSurface, pSamplerSurfaceIndex);
}

/// \brief Releases a sampler-surface index (also after its surface is gone) and clears the handle.
/// \return CM_NULL_POINTER for null, CM_INVALID_ARG_VALUE for an index that is not a sampler surface of this device
INT CpuDevice::DestroySamplerSurface(SurfaceIndex*& pSamplerSurfaceIndex) {
    if (int fault = enterCall())
        return fault;
    if (!pSamplerSurfaceIndex)
        return CM_NULL_POINTER;
    std::unique_ptr<SurfaceIndex> gone;
    {
        std::lock_guard<std::mutex> g(tables);
        gone = samplerSurfaceIndices.take(pSamplerSurfaceIndex);
        if (!gone)
            return CM_INVALID_ARG_VALUE;
        surfaceIndices.remove(gone->get_data());
    }
    pSamplerSurfaceIndex = nullptr;
    return CM_SUCCESS;
}

// ---- Not provided by this device -----------------------------------------

INT CpuDevice::CreateSurface3D(UINT, UINT, UINT, CM_SURFACE_FORMAT, CmSurface3D*&) { return notImplemented(); }
INT CpuDevice::CreateSurface2D(VASurfaceID, CmSurface2D*&) { return notImplemented(); }
INT CpuDevice::CreateSurface2D(VASurfaceID*, const UINT, CmSurface2D**) { return notImplemented(); }
INT CpuDevice::DestroySurface(CmSurface3D*&) { return notImplemented(); }
INT CpuDevice::CreateKernel(CmProgram*, const char*, const void*, CmKernel*&, const char*) { return notImplemented(); }
INT CpuDevice::GetCaps(CM_DEVICE_CAP_NAME, size_t&, void*) { return notImplemented(); }
INT CpuDevice::CreateVmeSurfaceG7_5(CmSurface2D*, CmSurface2D**, CmSurface2D**, const UINT, const UINT,
                                    SurfaceIndex*&) {
    return notImplemented();
}
INT CpuDevice::DestroyVmeSurfaceG7_5(SurfaceIndex*&) { return notImplemented(); }
INT CpuDevice::CreateSampler8x8(const CM_SAMPLER_8X8_DESCR&, CmSampler8x8*&) { return notImplemented(); }
INT CpuDevice::DestroySampler8x8(CmSampler8x8*&) { return notImplemented(); }
INT CpuDevice::CreateSampler8x8Surface(CmSurface2D*, SurfaceIndex*&, CM_SAMPLER8x8_SURFACE,
                                       CM_SURFACE_ADDRESS_CONTROL_MODE) {
    return notImplemented();
}
INT CpuDevice::DestroySampler8x8Surface(SurfaceIndex*&) { return notImplemented(); }
INT CpuDevice::SetL3Config(const L3ConfigRegisterValues*) { return notImplemented(); }
INT CpuDevice::SetSuggestedL3Config(L3_SUGGEST_CONFIG) { return notImplemented(); }
INT CpuDevice::SetCaps(CM_DEVICE_CAP_NAME, size_t, void*) { return notImplemented(); }
INT CpuDevice::CreateSamplerSurface3D(CmSurface3D*, SurfaceIndex*&) { return notImplemented(); }
INT CpuDevice::InitPrintBuffer(size_t) { return notImplemented(); }
INT CpuDevice::FlushPrintBuffer() { return notImplemented(); }
INT CpuDevice::CreateVebox(CmVebox*&) { return notImplemented(); }
INT CpuDevice::DestroyVebox(CmVebox*&) { return notImplemented(); }
INT CpuDevice::GetVaDpy(VADisplay*&) { return notImplemented(); }
INT CpuDevice::CreateVaSurface2D(UINT, UINT, CM_SURFACE_FORMAT, VASurfaceID&, CmSurface2D*&) {
    return notImplemented();
}
INT CpuDevice::CreateBufferSVM(UINT, void*&, uint32_t, CmBufferSVM*&) { return notImplemented(); }
INT CpuDevice::DestroyBufferSVM(CmBufferSVM*&) { return notImplemented(); }
INT CpuDevice::CloneKernel(CmKernel*&, CmKernel*) { return notImplemented(); }
INT CpuDevice::CreateSurface2DAlias(CmSurface2D*, SurfaceIndex*&) { return notImplemented(); }
INT CpuDevice::CreateHevcVmeSurfaceG10(CmSurface2D*, CmSurface2D**, CmSurface2D**, const UINT, const UINT,
                                       SurfaceIndex*&) {
    return notImplemented();
}
INT CpuDevice::DestroyHevcVmeSurfaceG10(SurfaceIndex*&) { return notImplemented(); }
INT CpuDevice::CreateSamplerEx(const CM_SAMPLER_STATE_EX&, CmSampler*&) { return notImplemented(); }
INT CpuDevice::FlushPrintBufferIntoFile(const char*) { return notImplemented(); }
INT CpuDevice::CreateThreadGroupSpaceEx(UINT, UINT, UINT, UINT, UINT, UINT, CmThreadGroupSpace*&) {
    return notImplemented();
}
INT CpuDevice::CreateSampler8x8SurfaceEx(CmSurface2D*, SurfaceIndex*&, CM_SAMPLER8x8_SURFACE,
                                         CM_SURFACE_ADDRESS_CONTROL_MODE, CM_FLAG*) {
    return notImplemented();
}
INT CpuDevice::CreateSamplerSurface2DEx(CmSurface2D*, SurfaceIndex*&, CM_FLAG*) { return notImplemented(); }
INT CpuDevice::CreateBufferAlias(CmBuffer*, SurfaceIndex*&) { return notImplemented(); }
INT CpuDevice::SetVmeSurfaceStateParam(SurfaceIndex*, CM_VME_SURFACE_STATE_PARAM*) { return notImplemented(); }
int32_t CpuDevice::GetVISAVersion(uint32_t&, uint32_t&) { return notImplemented(); }
int32_t CpuDevice::CreateQueueEx(CmQueue*&, CM_QUEUE_CREATE_OPTION) { return notImplemented(); }
INT CpuDevice::CreateBufferStateless(size_t, uint32_t, void*, CmBufferStateless*&) { return notImplemented(); }
INT CpuDevice::DestroyBufferStateless(CmBufferStateless*&) { return notImplemented(); }
int32_t CpuDevice::DispatchTask() { return notImplemented(); }
INT CpuDevice::CreateSurface2DStateless(uint32_t, uint32_t, uint32_t&, CmSurface2DStateless*&) {
    return notImplemented();
}
int32_t CpuDevice::DestroySurface2DStateless(CmSurface2DStateless*&) { return notImplemented(); }

} // namespace zel5::cpu
