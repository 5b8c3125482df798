#pragma once

// Runs single kernels through the real CPU device, through the CM runtime
// interfaces only: wraps test planes as surfaces, sets the arguments by
// position, enqueues on a thread space, waits and reads the planes back.

#include "cpudevice/CpuDevice.h"

#include <cm_rt.h>

#include <cstdint>
#include <span>
#include <variant>
#include <vector>

namespace zel5::test {

/// Argument kinds a test passes by position.
struct Surf {
    int handle;
}; ///< a surface or buffer created by the runner
struct Surf3 {
    int h0, h1, h2;
}; ///< a surface[3] argument
struct SamplerArg {
    int handle;
}; ///< a sampler created by addSampler
struct SamplerSurf {
    int handle;
}; ///< the sampler view of a surface (addSamplerSurface)
struct I32 {
    int32_t v;
};
struct U32 {
    uint32_t v;
};
struct F32 {
    float v;
};
struct I32x16 {
    int32_t v[16];
};
using RunArg = std::variant<Surf, Surf3, SamplerArg, SamplerSurf, I32, U32, F32, I32x16>;

class DeviceRunner {
public:
    /// A device with the library's kernel container.
    /// \param workers worker threads of the device (0: ZEL5_DEVICE_THREADS, else all cores)
    explicit DeviceRunner(unsigned workers = 0);
    /// A device with other options (extra device forms) and another container
    /// (empty span: the library's).
    DeviceRunner(const cpu::DeviceOptions& options, std::span<const uint8_t> container);
    ~DeviceRunner();
    DeviceRunner(const DeviceRunner&) = delete;
    DeviceRunner& operator=(const DeviceRunner&) = delete;

    /// A 2-D surface (CreateSurface2D) of width x height pixels in format,
    /// filled from packed rows (width x element bytes per row; NV12: the luma
    /// rows then the height / 2 chroma rows). An empty span leaves it zeroed.
    /// Returns a handle, or -1 on failure (status() tells why).
    int addSurface(int width, int height, uint32_t format, std::span<const uint8_t> packed);
    /// The same over page-aligned user memory (CreateSurface2DUP).
    int addSurfaceUP(int width, int height, uint32_t format, std::span<const uint8_t> packed);
    /// A linear buffer (CreateBuffer) holding bytes.
    int addBuffer(std::span<const uint8_t> bytes);
    /// The bilinear, clamping sampler the library uses.
    int addSampler();
    /// A sampler surface over the surface of handle.
    int addSamplerSurface(int surfaceHandle);

    /// Packed contents of a surface or buffer (same layout as given); empty for a bad handle.
    std::vector<uint8_t> read(int handle) const;

    /// Runs kernel name once over a threadsW x threadsH thread space and waits.
    /// With role checks on (the default) a library kernel run by its device
    /// form is held to its declared argument roles: an argument declared
    /// read-only must come back unchanged, and the other plane of an NV12
    /// argument declared to touch one plane is filled with a pattern for the
    /// run (so that reading it shows in the results), must keep that pattern,
    /// and gets its contents back afterwards.
    /// Where the kernel declares the row reach of its arguments, the middle
    /// third of its thread rows is run again on its own: from the surfaces as
    /// they were before the run it may change only rows inside its declared
    /// reach, and with every row outside the reach of the surfaces it names
    /// filled with other bytes it must write the same (the results of the
    /// whole run are put back afterwards).
    /// \return the first non-zero CM status met, else CM_SUCCESS; CM_FAILURE
    ///         when the kernel broke its roles or its reach (what it did is printed).
    int run(const char* name, std::span<const RunArg> args, unsigned threadsW, unsigned threadsH);
    /// Turns the role checks of run() on or off (benchmarks time runs without them).
    void setRoleChecks(bool on) { checkRoles = on; }

    /// First non-zero status of construction and the add* calls, else CM_SUCCESS.
    int status() const { return firstError; }
    CmDevice* device() const { return dev; }

private:
    struct Item;
    void open(const cpu::DeviceOptions& options, std::span<const uint8_t> container);
    int fail(int status);
    int addImage(int width, int height, uint32_t format, std::span<const uint8_t> packed, bool userMemory);
    const Item* item(int handle) const;
    /// The item of handle where it has storage to look at (a surface or buffer), else null.
    const Item* storedItem(int handle) const;
    /// The declared roles of kernel name when run() checks them for these arguments, else null.
    const kernels::KernelSpec* specToCheck(const char* name, std::span<const RunArg> args) const;
    /// Whole storage of an item, pitch padding included (empty for samplers or on failure).
    std::vector<uint8_t> rawBytes(const Item& it) const;
    int writeRawBytes(const Item& it, const std::vector<uint8_t>& bytes);
    struct RoleCheck;
    void prepareRoleChecks(const char* name, std::span<const RunArg> args, std::vector<RoleCheck>& checks);
    int finishRoleChecks(const char* name, std::vector<RoleCheck>& checks);
    struct ReachCheck;
    void prepareReachChecks(const char* name, std::span<const RunArg> args, unsigned threadsH,
                            std::vector<ReachCheck>& checks);
    int finishReachChecks(const char* name, CmTask* task, unsigned threadsH, std::vector<ReachCheck>& checks);

    CmDevice* dev = nullptr;
    CmProgram* program = nullptr;
    CmQueue* queue = nullptr;
    std::vector<Item*> items;
    int firstError = CM_SUCCESS;
    bool interpreting = false;
    bool libraryKernels = false; ///< the library's container and device forms, none of a test's own
    bool checkRoles = true;
};

} // namespace zel5::test
