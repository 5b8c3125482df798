// The hardware path: the vendor runtime is loaded with dlopen, so that the
// library also works where it is absent, and is used only for a container
// whose every kernel was generated, finalised and checked at build time.

#include "src/runtime/HardwareDevice.h"

#include "cpudevice/CpuDevice.h"
#include "src/diagnostics/Logger.h"
#include "kernels/container/IsaCode.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

namespace zel5 {

namespace {

constexpr const char* VENDOR_RUNTIME = "libigfxcmrt.so.7";

using CreateFn = INT (*)(CmDevice*&, UINT&, VADisplay);
using DestroyFn = INT (*)(CmDevice*&);

/// The vendor runtime's entry points and the one device made through it.
struct Vendor {
    std::mutex lock;
    void* library = nullptr;
    DestroyFn destroy = nullptr;
    CmDevice* device = nullptr;
};
Vendor& vendor() {
    static Vendor v;
    return v;
}

void logLine(const std::string& text) { Logger::getLogger()->LogMsg(1, text); }

/// A vendor device that has loaded the container, or null with the reason.
CmDevice* tryVendor(std::string& why) {
    if (!ISA_CODE_FINALIZED) {
        why = "the kernel container carries no checked native code";
        return nullptr;
    }
    Vendor& v = vendor();
    if (!v.library)
        v.library = dlopen(VENDOR_RUNTIME, RTLD_NOW | RTLD_LOCAL);
    if (!v.library) {
        const char* e = dlerror();
        why = std::string(VENDOR_RUNTIME) + " cannot be loaded (" + (e ? e : "unknown") + ")";
        return nullptr;
    }
    const auto create = reinterpret_cast<CreateFn>(dlsym(v.library, "CreateCmDevice"));
    v.destroy = reinterpret_cast<DestroyFn>(dlsym(v.library, "DestroyCmDevice"));
    if (!create || !v.destroy) {
        why = std::string(VENDOR_RUNTIME) + " lacks CreateCmDevice or DestroyCmDevice";
        return nullptr;
    }
    CmDevice* device = nullptr;
    UINT version = 0;
    if (const INT status = create(device, version, nullptr); status != CM_SUCCESS || !device) {
        why = "the GPU runtime creates no device (status " + std::to_string(status) + ")";
        return nullptr;
    }
    // The container must load with its native code before the device is kept.
    CmProgram* program = nullptr;
    const INT status = device->LoadProgram(const_cast<unsigned char*>(isa_code), static_cast<UINT>(ISA_CODE_SIZE),
                                           program, "-nojitter");
    if (status != CM_SUCCESS || !program) {
        v.destroy(device);
        why = "the GPU runtime does not load the kernel container (status " + std::to_string(status) + ")";
        return nullptr;
    }
    device->DestroyProgram(program);
    return device;
}

} // namespace

/// \brief Vendor device when it works, else the CPU device (one log line).
int openDevice(CmDevice*& device) {
    Vendor& v = vendor();
    std::lock_guard<std::mutex> g(v.lock);
    std::string why;
    if (!v.device) {
        if (CmDevice* d = tryVendor(why)) {
            v.device = d;
            device = d;
            logLine("Kernels run on the GPU through " + std::string(VENDOR_RUNTIME));
            return CM_SUCCESS;
        }
    } else {
        why = "the GPU device is in use by another runtime instance";
    }
    logLine("No GPU: " + why + "; kernels run on the CPU device");
    return cpu::createCpuDevice(device);
}

/// \brief Destroys a device of openDevice.
int closeDevice(CmDevice*& device) {
    Vendor& v = vendor();
    {
        std::lock_guard<std::mutex> g(v.lock);
        if (device && device == v.device) {
            const INT status = v.destroy(device);
            v.device = nullptr;
            device = nullptr;
            return status;
        }
    }
    return cpu::destroyCpuDevice(device);
}

} // namespace zel5
