#pragma once

#include "cpudevice/interp/VisaInterpreter.h"
#include "kernels/ExecModel.h"
#include "kernels/KernelInterface.h"
#include "kernels/container/Container.h"

#include <cm_rt.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace zel5::cpu {

class CpuDevice;

/// A kernel created from a loaded container: its argument layout (from the
/// container's input records), the values set so far, its thread space and
/// the device form that runs one thread.
class CpuKernel final : public CmKernel {
public:
    /// How the host passes an argument.
    enum class ArgClass : uint8_t {
        Surface,       ///< one SurfaceIndex object
        SurfaceArray3, ///< three SurfaceIndex objects
        Sampler,       ///< one SamplerIndex object
        Bytes,         ///< a scalar or an int array, as raw bytes
    };
    struct ArgSlot {
        ArgClass cls = ArgClass::Bytes;
        uint16_t hostSize = 0; ///< bytes SetKernelArg must be given
        bool set = false;
        uint32_t index[3] = {}; ///< surface or sampler indices
        alignas(8) uint8_t bytes[64] = {};
    };
    using ArgSlots = std::array<ArgSlot, kernels::KernelArgs::MAX_ARGS>;

    /// Argument layout of a container kernel.
    /// \return CM_SUCCESS, CM_EXCEED_KERNEL_ARG_AMOUNT, CM_EXCEED_KERNEL_ARG_SIZE_IN_BYTE or CM_INVALID_COMMON_ISA
    static int describeArgs(const container::KernelInfo& info, ArgSlots& slots, int& count);
    /// Whether an interface-table entry lists the arguments of this layout: as many, each of the same class.
    static bool matches(const kernels::KernelSpec& entry, const ArgSlots& slots, int count);

    /// \param fn device form; null runs nothing (only for kernels without arguments)
    /// \param code byte code to interpret instead of a device form (null: run fn)
    /// \param row the device form's row schedule, or null
    /// \param roles the argument roles fn keeps to, or null (nothing known)
    CpuKernel(CpuDevice& device, uint64_t id, std::string name, kernels::KernelFn fn, const ArgSlots& slots, int count,
              std::shared_ptr<const interp::VisaProgram> code = nullptr, kernels::KernelRowFn row = nullptr,
              const kernels::KernelSpec* roles = nullptr)
        : dev(device), mId(id), mName(std::move(name)), mFn(fn), mRow(row), mSlots(slots), mCount(count),
          mCode(std::move(code)), mRoles(roles) {}
    ~CpuKernel() = default;

    uint64_t id() const { return mId; }
    const std::string& name() const { return mName; }
    kernels::KernelFn fn() const { return mFn; }
    /// Row schedule of fn, or null.
    kernels::KernelRowFn row() const { return mRow; }
    /// The byte code this kernel runs on an interpreting device, else null.
    const std::shared_ptr<const interp::VisaProgram>& code() const { return mCode; }
    int argCount() const { return mCount; }
    /// What the device form does with each argument (the interface table's ArgSpec per
    /// position), or null when that is not known: the kernel is interpreted, or
    /// its form declares nothing, or the container lists other arguments.
    const kernels::KernelSpec* roles() const { return mRoles; }
    const ArgSlot& slot(int i) const { return mSlots[i]; }
    const CmThreadSpace* threadSpace() const { return ts; }
    uint64_t threadSpaceId() const { return tsId; }
    const CmThreadGroupSpace* groupSpace() const { return tgs; }
    uint64_t groupSpaceId() const { return tgsId; }

    INT SetThreadCount(UINT count) override;
    INT SetKernelArg(UINT index, size_t size, const void* pValue) override;
    INT SetThreadArg(UINT threadId, UINT index, size_t size, const void* pValue) override;
    INT SetStaticBuffer(UINT index, const void* pValue) override;
    INT SetSurfaceBTI(SurfaceIndex* pSurface, UINT BTIndex) override;
    INT AssociateThreadSpace(CmThreadSpace*& pTS) override;
    INT AssociateThreadGroupSpace(CmThreadGroupSpace*& pTGS) override;
    INT SetSamplerBTI(SamplerIndex* pSampler, UINT nIndex) override;
    INT DeAssociateThreadSpace(CmThreadSpace*& pTS) override;
    INT DeAssociateThreadGroupSpace(CmThreadGroupSpace*& pTGS) override;
    INT QuerySpillSize(unsigned int& spillSize) override;
    INT SetKernelArgPointer(UINT index, size_t size, const void* pValue) override;

private:
    CpuDevice& dev;
    uint64_t mId;
    std::string mName;
    kernels::KernelFn mFn;
    kernels::KernelRowFn mRow;
    ArgSlots mSlots;
    int mCount;
    std::shared_ptr<const interp::VisaProgram> mCode;
    const kernels::KernelSpec* mRoles;
    const CmThreadSpace* ts = nullptr;
    uint64_t tsId = 0;
    const CmThreadGroupSpace* tgs = nullptr;
    uint64_t tgsId = 0;
};

/// The index number inside a SurfaceIndex or SamplerIndex object's bytes
/// (read from the bytes, so that no virtual call is made on caller memory).
uint32_t indexFromBytes(const void* object);

} // namespace zel5::cpu
