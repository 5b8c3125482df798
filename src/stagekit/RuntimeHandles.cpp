#include "src/stagekit/RuntimeHandles.h"

namespace zel5 {

/// \brief Destroys each kernel that exists, in the given order, and clears its handle.
void destroyKernels(std::initializer_list<CmKernel**> kernels) {
    CmInstance* runtime = CmInstance::getInstance();
    for (CmKernel** kernel : kernels) {
        if (*kernel != nullptr) {
            runtime->destroyKernel(*kernel);
            *kernel = nullptr;
        }
    }
}

/// \brief Destroys each thread space that exists, in the given order, and clears its handle.
void destroyThreadSpaces(std::initializer_list<CmThreadSpace**> spaces) {
    CmInstance* runtime = CmInstance::getInstance();
    for (CmThreadSpace** space : spaces) {
        if (*space != nullptr) {
            runtime->destroyThreadSpace(*space);
            *space = nullptr;
        }
    }
}

/// \brief Sets a kernel's arguments and thread space and, when addToTask is set
/// (the first realization after construction or reset), adds it to the task.
/// Without a task (its creation failed) nothing is added: the runtime would take
/// a null task for its default task.
void setArgsAndAddToTask(CmKernel*& kernel, const KernelArgList& args, CmThreadSpace*& space, CmTask*& task,
                         bool addToTask) {
    CmInstance* runtime = CmInstance::getInstance();
    runtime->updateKernelArg(kernel, args, space);
    if (addToTask && task != nullptr) {
        runtime->queueKernel(kernel, task);
    }
}

} // namespace zel5
