/*
 * Carries the id and extent of a thread space to the code that reads them through the getters.
 * They are set in the constructor and have no setter, so they stay fixed for the object's
 * lifetime.
 */
#pragma once

#include <cm_rt.h>

#include <cstdint>

namespace zel5::cpu {

// A forward declaration is enough because only a reference is held; the .cpp includes the full
// type to call it.
class CpuDevice;

/// A width x height thread space: thread (tx, ty) for tx < width, ty < height.
/// Threads have no dependencies; only the extent matters on this device.
class CpuThreadSpace final : public CmThreadSpace {
public:
    CpuThreadSpace(CpuDevice& device, uint64_t id, unsigned width, unsigned height)
        : dev(device), mId(id), mWidth(width), mHeight(height) {}
    ~CpuThreadSpace() = default;

    uint64_t id() const { return mId; }
    unsigned width() const { return mWidth; }
    unsigned height() const { return mHeight; }

    INT AssociateThread(UINT x, UINT y, CmKernel* pKernel, UINT threadId) override;
    INT SelectThreadDependencyPattern(CM_DEPENDENCY_PATTERN pattern) override;
    INT AssociateThreadWithMask(UINT x, UINT y, CmKernel* pKernel, UINT threadId, BYTE nDependencyMask) override;
    INT SetThreadSpaceColorCount(UINT colorCount) override;
    INT SelectMediaWalkingPattern(CM_WALKING_PATTERN pattern) override;
    INT Set26ZIDispatchPattern(CM_26ZI_DISPATCH_PATTERN pattern) override;
    INT Set26ZIMacroBlockSize(UINT width, UINT height) override;
    INT SetMediaWalkerGroupSelect(CM_MW_GROUP_SELECT groupSelect) override;
    INT SelectMediaWalkingParameters(CM_WALKING_PARAMETERS paramaters) override;
    INT SelectThreadDependencyVectors(CM_DEPENDENCY dependVectors) override;
    INT SetThreadSpaceOrder(UINT threadCount, PCM_THREAD_PARAM pThreadSpaceOrder) override;

private:
    // Held by reference, so the device must outlive this object.
    CpuDevice& dev;
    uint64_t mId;
    unsigned mWidth;
    unsigned mHeight;
};

} // namespace zel5::cpu
