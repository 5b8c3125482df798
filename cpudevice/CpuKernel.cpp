#include "cpudevice/CpuKernel.h"

#include "cpudevice/CmThreadGroupSpace.h"
#include "cpudevice/CpuDevice.h"
#include "cpudevice/CpuThreadSpace.h"

#include <cstring>
#include <mutex>

namespace zel5::cpu {

namespace {

// Input-record kinds of the container.
constexpr uint8_t INPUT_GENERAL = 0;
constexpr uint8_t INPUT_SAMPLER = 1;
constexpr uint8_t INPUT_SURFACE = 2;

/// Byte offset of the index inside a SurfaceIndex object, found once from a
/// probe object (a vtable pointer comes first on every ABI this builds on).
size_t indexOffset() {
    static const size_t offset = [] {
        constexpr unsigned PROBE = 0xA5C3E1F7u;
        const SurfaceIndex probe(PROBE);
        unsigned char bytes[sizeof(SurfaceIndex)];
        std::memcpy(bytes, static_cast<const void*>(&probe), sizeof bytes);
        for (size_t o = 0; o + 4 <= sizeof bytes; ++o) {
            unsigned v;
            std::memcpy(&v, bytes + o, 4);
            if (v == PROBE)
                return o;
        }
        return sizeof(void*);
    }();
    return offset;
}

static_assert(sizeof(SurfaceIndex) == 16 && sizeof(SamplerIndex) == 16, "kernel arguments carry 16-byte index objects");

} // namespace

uint32_t indexFromBytes(const void* object) {
    uint32_t v;
    std::memcpy(&v, static_cast<const unsigned char*>(object) + indexOffset(), 4);
    return v;
}

/// \brief Derives the host argument layout from a kernel's input records:
/// kind 2 with 4 payload bytes is one surface (16 host bytes), with 12 bytes
/// three surfaces (48); kind 1 is a sampler (16); kind 0 is a scalar or int
/// array passed as its payload bytes.
int CpuKernel::describeArgs(const container::KernelInfo& info, ArgSlots& slots, int& count) {
    if (info.inputs.size() > slots.size())
        return CM_EXCEED_KERNEL_ARG_AMOUNT;
    slots = {};
    count = static_cast<int>(info.inputs.size());
    for (int i = 0; i < count; ++i) {
        const container::InputRecord& in = info.inputs[i];
        ArgSlot& s = slots[i];
        if (in.kind == INPUT_SURFACE && in.size == 4) {
            s.cls = ArgClass::Surface;
            s.hostSize = sizeof(SurfaceIndex);
        } else if (in.kind == INPUT_SURFACE && in.size == 12) {
            s.cls = ArgClass::SurfaceArray3;
            s.hostSize = 3 * sizeof(SurfaceIndex);
        } else if (in.kind == INPUT_SAMPLER && in.size == 4) {
            s.cls = ArgClass::Sampler;
            s.hostSize = sizeof(SamplerIndex);
        } else if (in.kind == INPUT_GENERAL && in.size > 0) {
            if (in.size > sizeof(s.bytes))
                return CM_EXCEED_KERNEL_ARG_SIZE_IN_BYTE;
            s.cls = ArgClass::Bytes;
            s.hostSize = in.size;
        } else {
            return CM_INVALID_COMMON_ISA;
        }
    }
    return CM_SUCCESS;
}

bool CpuKernel::matches(const kernels::KernelSpec& entry, const ArgSlots& slots, int count) {
    if (entry.args.size() != static_cast<size_t>(count))
        return false;
    for (int i = 0; i < count; ++i) {
        ArgClass want = ArgClass::Bytes;
        switch (entry.args[i].kind) {
        case kernels::ArgKind::Surface: want = ArgClass::Surface; break;
        case kernels::ArgKind::SurfaceArray3: want = ArgClass::SurfaceArray3; break;
        case kernels::ArgKind::Sampler: want = ArgClass::Sampler; break;
        default: break;
        }
        if (slots[i].cls != want)
            return false;
    }
    return true;
}

/// \brief Copies argument index at once, so the caller's value may be a temporary.
/// Surface and sampler indices must name live objects now; Enqueue checks
/// again, since they may be destroyed in between.
/// \return CM_INVALID_ARG_INDEX past the container's argument list,
///         CM_INVALID_ARG_VALUE for a null value or an unknown index,
///         CM_INVALID_ARG_SIZE when size differs from the argument's host size
INT CpuKernel::SetKernelArg(UINT index, size_t size, const void* pValue) {
    if (int fault = dev.enterCall())
        return fault;
    if (index >= static_cast<UINT>(mCount))
        return CM_INVALID_ARG_INDEX;
    if (!pValue)
        return CM_INVALID_ARG_VALUE;
    ArgSlot& s = mSlots[index];
    if (size != s.hostSize)
        return CM_INVALID_ARG_SIZE;
    std::lock_guard<std::mutex> g(dev.tableLock());
    const auto* bytes = static_cast<const unsigned char*>(pValue);
    switch (s.cls) {
    case ArgClass::Surface:
    case ArgClass::SurfaceArray3: {
        const int n = s.cls == ArgClass::Surface ? 1 : 3;
        uint32_t idx[3] = {};
        for (int k = 0; k < n; ++k) {
            idx[k] = indexFromBytes(bytes + k * sizeof(SurfaceIndex));
            if (!dev.surfaceTable().find(idx[k]))
                return CM_INVALID_ARG_VALUE;
        }
        std::memcpy(s.index, idx, sizeof idx);
        break;
    }
    case ArgClass::Sampler: {
        const uint32_t idx = indexFromBytes(bytes);
        if (!dev.findSampler(idx))
            return CM_INVALID_ARG_VALUE;
        s.index[0] = idx;
        break;
    }
    case ArgClass::Bytes: std::memcpy(s.bytes, bytes, size); break;
    }
    s.set = true;
    return CM_SUCCESS;
}

/// \brief Runs this kernel over pTS at Enqueue (the space must still exist then).
/// \return CM_NULL_POINTER for null, CM_INVALID_ARG_VALUE for a space this device does not know
INT CpuKernel::AssociateThreadSpace(CmThreadSpace*& pTS) {
    if (int fault = dev.enterCall())
        return fault;
    if (!pTS)
        return CM_NULL_POINTER;
    std::lock_guard<std::mutex> g(dev.tableLock());
    const CpuThreadSpace* space = dev.findThreadSpace(pTS);
    if (!space)
        return CM_INVALID_ARG_VALUE;
    ts = pTS;
    tsId = space->id();
    return CM_SUCCESS;
}

/// \brief Runs this kernel over pTGS at EnqueueWithGroup.
/// \return CM_NULL_POINTER for null, CM_INVALID_ARG_VALUE for a space this device does not know
INT CpuKernel::AssociateThreadGroupSpace(CmThreadGroupSpace*& pTGS) {
    if (int fault = dev.enterCall())
        return fault;
    if (!pTGS)
        return CM_NULL_POINTER;
    std::lock_guard<std::mutex> g(dev.tableLock());
    const CmThreadGroupSpace* space = dev.findGroupSpace(pTGS);
    if (!space)
        return CM_INVALID_ARG_VALUE;
    tgs = pTGS;
    tgsId = space->id();
    return CM_SUCCESS;
}

/// \brief Drops the association with pTS. \return CM_INVALID_ARG_VALUE when pTS is not the associated space
INT CpuKernel::DeAssociateThreadSpace(CmThreadSpace*& pTS) {
    if (int fault = dev.enterCall())
        return fault;
    std::lock_guard<std::mutex> g(dev.tableLock());
    if (!pTS || pTS != ts)
        return CM_INVALID_ARG_VALUE;
    ts = nullptr;
    tsId = 0;
    return CM_SUCCESS;
}

/// \brief Drops the association with pTGS. \return CM_INVALID_ARG_VALUE when pTGS is not the associated space
INT CpuKernel::DeAssociateThreadGroupSpace(CmThreadGroupSpace*& pTGS) {
    if (int fault = dev.enterCall())
        return fault;
    std::lock_guard<std::mutex> g(dev.tableLock());
    if (!pTGS || pTGS != tgs)
        return CM_INVALID_ARG_VALUE;
    tgs = nullptr;
    tgsId = 0;
    return CM_SUCCESS;
}

INT CpuKernel::SetThreadCount(UINT) { return dev.notImplemented(); }
INT CpuKernel::SetThreadArg(UINT, UINT, size_t, const void*) { return dev.notImplemented(); }
INT CpuKernel::SetStaticBuffer(UINT, const void*) { return dev.notImplemented(); }
INT CpuKernel::SetSurfaceBTI(SurfaceIndex*, UINT) { return dev.notImplemented(); }
INT CpuKernel::SetSamplerBTI(SamplerIndex*, UINT) { return dev.notImplemented(); }
INT CpuKernel::QuerySpillSize(unsigned int&) { return dev.notImplemented(); }
INT CpuKernel::SetKernelArgPointer(UINT, size_t, const void*) { return dev.notImplemented(); }

} // namespace zel5::cpu
