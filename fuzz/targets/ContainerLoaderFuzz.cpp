// Fuzz target: any byte string handed to the program loader of the CPU
// device. An accepted container must agree with the validating reader, and
// every kernel it declares must survive creation, arguments of any size and a
// launch over a small NV12 surface.

#include "FuzzTargets.h"

#include "cpudevice/CpuDevice.h"
#include "kernels/container/Container.h"

#include <cm_rt.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace zel5::fuzz {
namespace {

/// One device for the whole run, with a surface, a sampler, a task and a queue
/// that launches can use (creating a device per input would spend the run on threads).
struct LoaderRig {
    CmDevice* device = nullptr;
    CmQueue* queue = nullptr;
    CmTask* task = nullptr;
    CmThreadSpace* space = nullptr;
    CmSurface2D* surface = nullptr;
    SurfaceIndex* surfaceIndex = nullptr;
    CmSampler* sampler = nullptr;
    SamplerIndex* samplerIndex = nullptr;

    LoaderRig() {
        cpu::DeviceOptions options;
        options.workers = 1;
        if (cpu::createCpuDevice(device, options) != CM_SUCCESS || device == nullptr ||
            device->CreateQueue(queue) != CM_SUCCESS || device->CreateTask(task) != CM_SUCCESS ||
            device->CreateThreadSpace(1, 1, space) != CM_SUCCESS ||
            device->CreateSurface2D(16, 16, CM_SURFACE_FORMAT_NV12, surface) != CM_SUCCESS ||
            surface->GetIndex(surfaceIndex) != CM_SUCCESS) {
            std::abort();
        }
        CM_SAMPLER_STATE state{};
        state.minFilterType = CM_TEXTURE_FILTER_TYPE_LINEAR;
        state.magFilterType = CM_TEXTURE_FILTER_TYPE_LINEAR;
        state.addressU = CM_TEXTURE_ADDRESS_CLAMP;
        state.addressV = CM_TEXTURE_ADDRESS_CLAMP;
        state.addressW = CM_TEXTURE_ADDRESS_CLAMP;
        if (device->CreateSampler(state, sampler) != CM_SUCCESS || sampler->GetIndex(samplerIndex) != CM_SUCCESS) {
            std::abort();
        }
    }
};

LoaderRig& rig() {
    static LoaderRig r;
    return r;
}

/// Gives every argument a value of each plausible size (most are refused), the
/// real surface or sampler index where one is expected, then launches once.
void exerciseKernel(LoaderRig& r, CmKernel* kernel, const container::KernelInfo& info) {
    alignas(16) std::array<unsigned char, 256> value{};
    for (size_t i = 0; i < info.inputs.size() + 1; ++i) {
        const container::InputRecord* in = i < info.inputs.size() ? &info.inputs[i] : nullptr;
        value.fill(0);
        // The host hands over the index objects themselves; the device reads their bytes.
        if (in != nullptr && in->kind == 2) {
            for (size_t k = 0; k < 3; ++k) {
                std::memcpy(value.data() + k * sizeof(SurfaceIndex), static_cast<const void*>(r.surfaceIndex),
                            sizeof(SurfaceIndex));
            }
        } else if (in != nullptr && in->kind == 1) {
            std::memcpy(value.data(), static_cast<const void*>(r.samplerIndex), sizeof(SamplerIndex));
        } else {
            // Small scalars keep loops that a kernel bounds by an argument short.
            for (size_t k = 0; k < value.size(); k += 4) {
                value[k] = 1;
            }
        }
        const size_t sizes[] = {in != nullptr ? in->size : 4u, 4, 16, 48, 64, 0, 255};
        for (size_t size : sizes) {
            kernel->SetKernelArg(static_cast<UINT>(i), size, value.data());
        }
    }
    kernel->AssociateThreadSpace(r.space);
    r.task->Reset();
    if (r.task->AddKernel(kernel) != CM_SUCCESS) {
        return;
    }
    CmEvent* event = nullptr;
    if (r.queue->Enqueue(r.task, event, nullptr) == CM_SUCCESS && event != nullptr && event != CM_NO_EVENT) {
        event->WaitForTaskFinished(2000);
        r.queue->DestroyEvent(event);
    }
    r.task->Reset();
}

} // namespace

int containerLoader(std::span<const uint8_t> bytes) {
    LoaderRig& r = rig();
    // The loader gets its own copy, exactly as long as the input, so that a
    // read past the end is caught and the input itself cannot be written.
    std::vector<uint8_t> code(bytes.begin(), bytes.end());
    container::ContainerInfo info;
    const bool valid = container::parseContainer(code, info);

    CmProgram* program = nullptr;
    const int status = r.device->LoadProgram(code.empty() ? nullptr : code.data(), static_cast<UINT>(code.size()),
                                             program, "-nojitter");
    if ((status == CM_SUCCESS) != valid || (status == CM_SUCCESS) != (program != nullptr)) {
        std::abort(); // the loader and the validating reader disagree
    }
    if (program == nullptr) {
        return 0;
    }
    for (const container::KernelInfo& k : info.kernels) {
        CmKernel* kernel = nullptr;
        if (r.device->CreateKernel(program, k.name.c_str(), kernel, nullptr) == CM_SUCCESS && kernel != nullptr) {
            exerciseKernel(r, kernel, k);
            r.device->DestroyKernel(kernel);
        }
    }
    if (r.device->DestroyProgram(program) != CM_SUCCESS) {
        std::abort();
    }
    return 0;
}

} // namespace zel5::fuzz
