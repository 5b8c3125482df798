#pragma once

// Creation and release of the kernels and thread spaces a stage holds through
// the runtime instance.

#include "src/runtime/CmInstance.h"

#include <cm_rt.h>

#include <initializer_list>

namespace zel5 {

void destroyKernels(std::initializer_list<CmKernel**> kernels);
void destroyThreadSpaces(std::initializer_list<CmThreadSpace**> spaces);
void setArgsAndAddToTask(CmKernel*& kernel, const KernelArgList& args, CmThreadSpace*& space, CmTask*& task,
                         bool addToTask);

/// Creates a thread space of an extent (anything with unsigned width and height);
/// a failure is logged by the runtime and leaves the handle null.
template <typename ExtentT> void createSpace(const ExtentT& extent, CmThreadSpace*& space) {
    CmInstance::getInstance()->createThreadSpace(extent.width, extent.height, space);
}

} // namespace zel5
