/*
 * Answers the scheduling and dependency calls of a thread space with whatever dev.notImplemented()
 * returns. The parameters are unnamed because none is read, and no body touches the stored id or
 * extent, so the returned INT is all a caller gets.
 */
#include "cpudevice/CpuThreadSpace.h"

#include "cpudevice/CpuDevice.h"

namespace zel5::cpu {

INT CpuThreadSpace::AssociateThread(UINT, UINT, CmKernel*, UINT) { return dev.notImplemented(); }
INT CpuThreadSpace::SelectThreadDependencyPattern(CM_DEPENDENCY_PATTERN) { return dev.notImplemented(); }
INT CpuThreadSpace::AssociateThreadWithMask(UINT, UINT, CmKernel*, UINT, BYTE) { return dev.notImplemented(); }
INT CpuThreadSpace::SetThreadSpaceColorCount(UINT) { return dev.notImplemented(); }
INT CpuThreadSpace::SelectMediaWalkingPattern(CM_WALKING_PATTERN) { return dev.notImplemented(); }
INT CpuThreadSpace::Set26ZIDispatchPattern(CM_26ZI_DISPATCH_PATTERN) { return dev.notImplemented(); }
INT CpuThreadSpace::Set26ZIMacroBlockSize(UINT, UINT) { return dev.notImplemented(); }
INT CpuThreadSpace::SetMediaWalkerGroupSelect(CM_MW_GROUP_SELECT) { return dev.notImplemented(); }
INT CpuThreadSpace::SelectMediaWalkingParameters(CM_WALKING_PARAMETERS) { return dev.notImplemented(); }
INT CpuThreadSpace::SelectThreadDependencyVectors(CM_DEPENDENCY) { return dev.notImplemented(); }
// The pointer is never dereferenced, so null gets the same answer as a filled array.
INT CpuThreadSpace::SetThreadSpaceOrder(UINT, PCM_THREAD_PARAM) { return dev.notImplemented(); }

} // namespace zel5::cpu
