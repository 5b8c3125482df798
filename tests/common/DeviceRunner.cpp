/*
 * Runs single kernels on a CPU device and checks that they touch no more of their surfaces than
 * their specs declare. Opening creates the device, loads a container and makes the queue; the add
 * functions then turn packed bytes into device objects, and the position of each in items is the
 * handle that run and read take. run binds the arguments, enqueues and waits; where specToCheck
 * admits the kernel, role checks surround that run and reach checks repeat the task afterwards on
 * part of its thread rows. Errors from opening and adding collect in firstError, while run returns
 * a status of its own.
 */
#include "tests/common/DeviceRunner.h"

#include "kernels/container/Container.h"
#include "kernels/container/IsaCode.h"
#include "kernels/KernelInterface.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace zel5::test {

namespace {

// Alignment of user memory for SurfaceUP items, and the unit its size is rounded up to.
constexpr size_t PAGE = 4096;

/// Bytes per pixel of the main plane (0: a format the runner does not know).
int elementBytes(uint32_t format) {
    switch (format) {
    case CM_SURFACE_FORMAT_NV12:
    case CM_SURFACE_FORMAT_A8:
    case VA_CM_FMT_L8:
    case CM_SURFACE_FORMAT_R8_UINT: return 1;
    case CM_SURFACE_FORMAT_R16_UINT:
    case CM_SURFACE_FORMAT_R16_SINT: return 2;
    case CM_SURFACE_FORMAT_R32F:
    case CM_SURFACE_FORMAT_R32_UINT:
    case CM_SURFACE_FORMAT_R32_SINT:
    case CM_SURFACE_FORMAT_A8R8G8B8:
    case CM_SURFACE_FORMAT_X8R8G8B8:
    case CM_SURFACE_FORMAT_A8B8G8R8: return 4;
    default: return 0;
    }
}

/// Rows of packed data: NV12 carries its half-height chroma plane below the luma.
int packedRows(int height, uint32_t format) { return format == CM_SURFACE_FORMAT_NV12 ? height + height / 2 : height; }

} // namespace

// What stands behind a handle. kind tells which of the object pointers is set. The struct has no
// destructor, so the device objects and memory are released by ~DeviceRunner, or by the add
// function that fails before the item reaches items.
struct DeviceRunner::Item {
    enum class Kind { Surface, SurfaceUP, Buffer, Sampler, SamplerSurface } kind;
    int width = 0;
    int height = 0;
    uint32_t format = 0;
    size_t rowBytes = 0; ///< packed bytes per row
    int rows = 0;        ///< packed rows
    // For images, pitch and physical come from GetSurface2DInfo. A buffer keeps pitch 0 and has
    // its byte count as physical, so code that divides by pitch must leave buffers out.
    unsigned pitch = 0;
    size_t physical = 0;
    CmSurface2D* surface = nullptr;
    CmSurface2DUP* surfaceUP = nullptr;
    CmBuffer* buffer = nullptr;
    CmSampler* sampler = nullptr;
    // Set for surfaces, buffers and sampler surfaces alike, so a non-null index does not tell a
    // plain surface from a sampler view; kind does.
    SurfaceIndex* index = nullptr;
    SamplerIndex* samplerIndex = nullptr;
    void* memory = nullptr; ///< page-aligned user memory of SurfaceUP items
};

/// \brief Opens a CPU device with the library's container.
DeviceRunner::DeviceRunner(unsigned workers) {
    cpu::DeviceOptions options;
    options.workers = workers;
    open(options, {});
}

/// \brief Opens a CPU device with options and a container of the caller's (empty: the library's).
DeviceRunner::DeviceRunner(const cpu::DeviceOptions& options, std::span<const uint8_t> container) {
    open(options, container);
}

void DeviceRunner::open(const cpu::DeviceOptions& options, std::span<const uint8_t> container) {
    interpreting = cpu::resolveInterpret(options);
    // Has to be worked out before container is redirected below. It is true when the caller
    // brought neither a container nor extra kernels; otherwise a caller's kernel could be held to
    // the spec that findKernelSpec finds under the same name.
    libraryKernels = container.empty() && options.extraKernels.empty();
    // Declared at function scope because container may become a view of it, and those bytes must
    // live until LoadProgram has returned.
    std::vector<uint8_t> built;
    if (container.empty()) {
        container = {isa_code, ISA_CODE_SIZE};
        if (container.empty()) { // a build whose embedded container is still a placeholder
            built = container::buildContainer();
            container = built;
        }
    }
    if (fail(cpu::createCpuDevice(dev, options)))
        return;
    // A failed load is recorded but does not stop the queue from being created; run tests device,
    // program and queue itself before it uses them.
    fail(dev->LoadProgram(const_cast<uint8_t*>(container.data()), static_cast<UINT>(container.size()), program,
                          "-nojitter"));
    fail(dev->CreateQueue(queue));
}

// Two passes over items, because a sampler view may have a higher or lower place than other
// objects but must go before the surface it views. The loops need no test of dev: the add
// functions refuse to work without a device, so items is empty then.
DeviceRunner::~DeviceRunner() {
    for (Item* it : items) {
        // Sampler surfaces and samplers go before the surfaces they view.
        if (it->kind == Item::Kind::SamplerSurface)
            dev->DestroySamplerSurface(it->index);
        if (it->sampler)
            dev->DestroySampler(it->sampler);
    }
    for (Item* it : items) {
        if (it->surface)
            dev->DestroySurface(it->surface);
        if (it->surfaceUP)
            dev->DestroySurface2DUP(it->surfaceUP);
        if (it->buffer)
            dev->DestroySurface(it->buffer);
        // The user memory goes after DestroySurface2DUP, since the surface lies over it. For other
        // kinds the pointer is null and free does nothing.
        std::free(it->memory);
        delete it;
    }
    if (program)
        dev->DestroyProgram(program);
    // The device goes last, as the calls above are made through it.
    if (dev)
        cpu::destroyCpuDevice(dev);
}

// Records the first failure and hands the status back, so a call can be wrapped and tested in one
// expression. Later failures leave firstError as it is, which keeps the root cause rather than its
// consequences.
int DeviceRunner::fail(int status) {
    if (status != CM_SUCCESS && firstError == CM_SUCCESS)
        firstError = status;
    return status;
}

// Null for a handle out of range, including the -1 of a failed add. Such a handle can therefore be
// passed on: run answers CM_INVALID_ARG_VALUE and read returns nothing.
const DeviceRunner::Item* DeviceRunner::item(int handle) const {
    if (handle < 0 || static_cast<size_t>(handle) >= items.size())
        return nullptr;
    return items[handle];
}

// Common path of addSurface and addSurfaceUP: lays the packed rows out at the device's pitch,
// creates the surface and appends the item. Nothing is appended on failure, so handles given out
// earlier keep their meaning.
int DeviceRunner::addImage(int width, int height, uint32_t format, std::span<const uint8_t> packed, bool userMemory) {
    if (!dev)
        return -1;
    const int e = elementBytes(format);
    if (e == 0 || width <= 0 || height <= 0) {
        fail(CM_INVALID_ARG_VALUE);
        return -1;
    }
    auto it = std::make_unique<Item>();
    it->kind = userMemory ? Item::Kind::SurfaceUP : Item::Kind::Surface;
    it->width = width;
    it->height = height;
    it->format = format;
    it->rowBytes = static_cast<size_t>(width) * e;
    it->rows = packedRows(height, format);
    // Empty data means a zero-filled surface; other data must match exactly. An NV12 image of 96 x
    // 64 has 64 + 32 rows of 96 bytes, so 9216 bytes.
    if (!packed.empty() && packed.size() != it->rowBytes * it->rows) {
        fail(CM_INVALID_ARG_SIZE);
        return -1;
    }
    UINT pitch = 0, physical = 0;
    if (fail(dev->GetSurface2DInfo(width, height, static_cast<CM_SURFACE_FORMAT>(format), pitch, physical)))
        return -1;
    it->pitch = pitch;
    it->physical = physical;
    // The packed rows laid out at the device's pitch.
    std::vector<uint8_t> staging(physical, 0);
    // Row r goes to r * pitch and the padding stays zero. For NV12 this puts the first chroma row
    // at height * pitch, the offset at which the role and reach checks split the planes.
    if (!packed.empty())
        for (int r = 0; r < it->rows; ++r)
            std::memcpy(staging.data() + static_cast<size_t>(r) * pitch, packed.data() + r * it->rowBytes,
                        it->rowBytes);
    const auto fmt = static_cast<CM_SURFACE_FORMAT>(format);
    if (userMemory) {
        // aligned_alloc wants a size that is a multiple of the alignment, so 5000 bytes become
        // 9095 / 4096 * 4096 = 8192. Only the first physical bytes are filled and read back.
        it->memory = std::aligned_alloc(PAGE, (physical + PAGE - 1) / PAGE * PAGE);
        if (!it->memory) {
            fail(CM_OUT_OF_HOST_MEMORY);
            return -1;
        }
        std::memcpy(it->memory, staging.data(), physical);
        if (fail(dev->CreateSurface2DUP(width, height, fmt, it->memory, it->surfaceUP)) ||
            fail(it->surfaceUP->GetIndex(it->index))) {
            std::free(it->memory);
            return -1;
        }
    } else {
        if (fail(dev->CreateSurface2D(width, height, fmt, it->surface)))
            return -1;
        if (fail(it->surface->WriteSurface(staging.data(), nullptr, staging.size())) ||
            fail(it->surface->GetIndex(it->index))) {
            // The item is not in items yet, so the destructor would not find this surface.
            dev->DestroySurface(it->surface);
            return -1;
        }
    }
    // From here the destructor owns the item, and its place in the vector is the handle.
    items.push_back(it.release());
    return static_cast<int>(items.size()) - 1;
}

/// \brief A device surface filled from packed rows. \return the handle, or -1
int DeviceRunner::addSurface(int width, int height, uint32_t format, std::span<const uint8_t> packed) {
    return addImage(width, height, format, packed, false);
}

/// \brief A surface over page-aligned runner memory filled from packed rows. \return the handle, or -1
int DeviceRunner::addSurfaceUP(int width, int height, uint32_t format, std::span<const uint8_t> packed) {
    return addImage(width, height, format, packed, true);
}

/// \brief A linear buffer holding bytes. \return the handle, or -1
int DeviceRunner::addBuffer(std::span<const uint8_t> bytes) {
    if (!dev)
        return -1;
    auto it = std::make_unique<Item>();
    it->kind = Item::Kind::Buffer;
    // A buffer is described as a single row of all its bytes. Its pitch and format stay 0.
    it->width = static_cast<int>(bytes.size());
    it->height = 1;
    it->rowBytes = bytes.size();
    it->rows = 1;
    it->physical = bytes.size();
    if (fail(dev->CreateBuffer(static_cast<UINT>(bytes.size()), it->buffer)))
        return -1;
    if (fail(it->buffer->WriteSurface(bytes.data(), nullptr, bytes.size())) || fail(it->buffer->GetIndex(it->index))) {
        dev->DestroySurface(it->buffer);
        return -1;
    }
    items.push_back(it.release());
    return static_cast<int>(items.size()) - 1;
}

/// \brief The sampler the library creates: linear filtering, clamped addressing. \return the handle, or -1
int DeviceRunner::addSampler() {
    if (!dev)
        return -1;
    auto it = std::make_unique<Item>();
    it->kind = Item::Kind::Sampler;
    const CM_SAMPLER_STATE state{CM_TEXTURE_FILTER_TYPE_LINEAR, CM_TEXTURE_FILTER_TYPE_LINEAR, CM_TEXTURE_ADDRESS_CLAMP,
                                 CM_TEXTURE_ADDRESS_CLAMP, CM_TEXTURE_ADDRESS_CLAMP};
    if (fail(dev->CreateSampler(state, it->sampler)))
        return -1;
    // A sampler fills samplerIndex and leaves index null; run tells a usable sampler handle by
    // that.
    if (fail(it->sampler->GetIndex(it->samplerIndex))) {
        dev->DestroySampler(it->sampler);
        return -1;
    }
    items.push_back(it.release());
    return static_cast<int>(items.size()) - 1;
}

/// \brief The sampler view of a runner surface. \return the handle, or -1
int DeviceRunner::addSamplerSurface(int surfaceHandle) {
    const Item* s = item(surfaceHandle);
    // Only items that hold a 2D surface can be viewed, so buffers, samplers and other views are
    // refused along with bad handles.
    if (!dev || !s || (!s->surface && !s->surfaceUP)) {
        fail(CM_INVALID_ARG_VALUE);
        return -1;
    }
    auto it = std::make_unique<Item>();
    // surface and surfaceUP stay null in the view's item, so the destructor's second pass does not
    // destroy the viewed surface twice.
    it->kind = Item::Kind::SamplerSurface;
    const int status = s->surface ? dev->CreateSamplerSurface2D(s->surface, it->index)
                                  : dev->CreateSamplerSurface2DUP(s->surfaceUP, it->index);
    if (fail(status))
        return -1;
    items.push_back(it.release());
    return static_cast<int>(items.size()) - 1;
}

// The item's whole storage, pitch padding included. User memory is copied directly, other items go
// through ReadSurface. A failed read gives an empty vector, which the checks recognise by its
// size.
std::vector<uint8_t> DeviceRunner::rawBytes(const Item& it) const {
    std::vector<uint8_t> bytes(it.physical);
    if (it.surfaceUP) {
        std::memcpy(bytes.data(), it.memory, it.physical);
        return bytes;
    }
    const int status = it.surface  ? it.surface->ReadSurface(bytes.data(), nullptr, bytes.size())
                       : it.buffer ? it.buffer->ReadSurface(bytes.data(), nullptr, bytes.size())
                                   : CM_FAILURE;
    return status == CM_SUCCESS ? bytes : std::vector<uint8_t>{};
}

/// \brief Packed contents (rows without the pitch padding). \return empty for a bad handle or a failed read
std::vector<uint8_t> DeviceRunner::read(int handle) const {
    const Item* it = item(handle);
    if (!it || (!it->surface && !it->surfaceUP && !it->buffer))
        return {};
    std::vector<uint8_t> laid = rawBytes(*it);
    // A buffer has no padding to strip, so its raw bytes are already the packed ones.
    if (laid.empty() || it->buffer)
        return laid;
    std::vector<uint8_t> packed(it->rowBytes * it->rows);
    for (int r = 0; r < it->rows; ++r)
        std::memcpy(packed.data() + r * it->rowBytes, laid.data() + static_cast<size_t>(r) * it->pitch, it->rowBytes);
    return packed;
}

/// One surface a role check watches: what it held before the run, the byte
/// range the kernel may change, and the pattern put where it may not look.
struct DeviceRunner::RoleCheck {
    int handle = -1;
    int arg = -1;                             ///< first argument position naming it
    bool readOnly = true;                     ///< every argument naming it is declared read-only
    std::optional<kernels::ArgPlanes> planes; ///< what the naming arguments declare (All where they differ)
    // Whole storage with padding, taken before the pattern goes in.
    std::vector<uint8_t> before;
    // Half-open byte range [hiddenBegin, hiddenEnd) in the item's storage.
    size_t hiddenBegin = 0, hiddenEnd = 0; ///< the plane the kernel may not touch (empty: none)
    uint8_t pattern = 0;
};

// Counterpart of rawBytes. For user memory it copies physical bytes whatever the vector's size, so
// bytes must hold at least that many.
int DeviceRunner::writeRawBytes(const Item& it, const std::vector<uint8_t>& bytes) {
    if (it.surfaceUP) {
        std::memcpy(it.memory, bytes.data(), it.physical);
        return CM_SUCCESS;
    }
    if (it.surface)
        return it.surface->WriteSurface(bytes.data(), nullptr, bytes.size());
    return it.buffer ? it.buffer->WriteSurface(bytes.data(), nullptr, bytes.size()) : CM_FAILURE;
}

namespace {

/// Calls fn(handle, position) for every surface the arguments name (each of a surface array's three).
template <class Fn> void forEachSurface(std::span<const RunArg> args, Fn fn) {
    // Scalars, samplers and sampler surfaces are passed over. One handle may be reported several
    // times, by different arguments or within one array; checkFor folds these into one check.
    for (size_t i = 0; i < args.size(); ++i) {
        if (const auto* s = std::get_if<Surf>(&args[i]))
            fn(s->handle, i);
        else if (const auto* s3 = std::get_if<Surf3>(&args[i]))
            for (int h : {s3->h0, s3->h1, s3->h2})
                fn(h, i);
    }
}

/// The check of handle, added (named first by argument pos) where there is none yet.
template <class Check> Check& checkFor(std::vector<Check>& checks, int handle, size_t pos) {
    // The reference returned points into the vector, and the next check added may move it, so
    // callers use it only within one callback.
    auto found = std::find_if(checks.begin(), checks.end(), [&](const Check& c) { return c.handle == handle; });
    if (found != checks.end())
        return *found;
    Check& c = checks.emplace_back();
    c.handle = handle;
    c.arg = static_cast<int>(pos);
    return c;
}

} // namespace

const kernels::KernelSpec* DeviceRunner::specToCheck(const char* name, std::span<const RunArg> args) const {
    const kernels::KernelSpec* entry = kernels::findKernelSpec(name);
    // The argument counts must agree because the checks look up entry->args by the position of the
    // run's argument. A null result turns both kinds of check off for the run.
    if (!checkRoles || interpreting || !libraryKernels || !entry || entry->args.size() != args.size())
        return nullptr;
    return entry;
}

// The item if it has contents that rawBytes and writeRawBytes can move; null for samplers, sampler
// views and bad handles.
const DeviceRunner::Item* DeviceRunner::storedItem(int handle) const {
    const Item* it = item(handle);
    return it && (it->surface || it->surfaceUP || it->buffer) ? it : nullptr;
}

// Merges the roles of the arguments naming a surface, saves its bytes and fills an NV12 plane that
// none of them declares with a pattern. Whenever this has added checks, finishRoleChecks must
// follow, as it puts the plane back.
void DeviceRunner::prepareRoleChecks(const char* name, std::span<const RunArg> args, std::vector<RoleCheck>& checks) {
    const kernels::KernelSpec* entry = specToCheck(name, args);
    if (!entry)
        return;
    forEachSurface(args, [&](int handle, size_t pos) {
        if (!storedItem(handle))
            return;
        RoleCheck& found = checkFor(checks, handle, pos);
        const kernels::ArgSpec& role = entry->args[pos];
        // One argument with other access clears the flag for good, whatever the order of the
        // arguments.
        found.readOnly = found.readOnly && role.access == kernels::ArgAccess::Read;
        // The first argument sets the planes and a differing one turns them into All, which hides
        // nothing. Luma followed by Chroma gives All, and a further Luma leaves it at All.
        found.planes = !found.planes || *found.planes == role.planes ? role.planes : kernels::ArgPlanes::All;
    });
    // The start value moves on with each patterned surface, so neighbours in the list differ: 0x5B
    // is 91, and the next is 91 * 5 + 17 = 472, which is 216 in a byte.
    uint8_t pattern = 0x5B;
    for (RoleCheck& c : checks) {
        const Item& it = *item(c.handle);
        c.before = rawBytes(it);
        const bool nv12 = it.format == CM_SURFACE_FORMAT_NV12 && !it.buffer;
        const size_t lumaBytes = static_cast<size_t>(it.pitch) * static_cast<size_t>(it.height);
        if (nv12 && c.planes == kernels::ArgPlanes::Luma) {
            // With a pitch of 128 and a height of 64 the luma plane is bytes 0 to 8191; the hidden
            // range starts at 8192 and runs to the end of the storage.
            c.hiddenBegin = lumaBytes;
            c.hiddenEnd = it.physical;
        } else if (nv12 && c.planes == kernels::ArgPlanes::Chroma) {
            c.hiddenBegin = 0;
            c.hiddenEnd = lumaBytes;
        }
        // The size test skips surfaces whose first read failed, as there would be nothing to
        // restore them from.
        if (c.hiddenBegin < c.hiddenEnd && c.before.size() == it.physical) {
            c.pattern = pattern;
            pattern = static_cast<uint8_t>(pattern * 5 + 17);
            std::vector<uint8_t> hidden = c.before;
            // The value depends on the offset, so bytes next to each other differ: with pattern
            // 91, offset 0 holds 91 and offset 1 holds 98. finishRoleChecks computes the same
            // formula again and has to stay in step with it.
            for (size_t b = c.hiddenBegin; b < c.hiddenEnd; ++b)
                hidden[b] = static_cast<uint8_t>(c.pattern + b * 7);
            writeRawBytes(it, hidden);
        }
    }
}

int DeviceRunner::finishRoleChecks(const char* name, std::vector<RoleCheck>& checks) {
    int status = CM_SUCCESS;
    for (RoleCheck& c : checks) {
        const Item& it = *item(c.handle);
        std::vector<uint8_t> after = rawBytes(it);
        if (after.size() != c.before.size())
            continue;
        for (size_t b = 0; b < after.size(); ++b) {
            const bool hidden = b >= c.hiddenBegin && b < c.hiddenEnd;
            // A hidden byte must still hold the pattern and a byte of a read-only surface its old
            // value. Visible bytes of a writable surface are not judged.
            const uint8_t want = hidden ? static_cast<uint8_t>(c.pattern + b * 7) : c.before[b];
            if ((hidden || c.readOnly) && after[b] != want) {
                std::fprintf(stderr, "%s: argument %d %s at byte %zu (row %zu), which its roles say it leaves alone\n",
                             name, c.arg,
                             hidden ? "wrote the plane it is declared not to touch" : "declared read-only was written",
                             b, it.pitch ? b / it.pitch : 0);
                status = CM_FAILURE;
                // One message per surface is enough; leaving the loop still lets the restore below
                // run.
                break;
            }
        }
        // Only the hidden range is taken from before. The rest of after is what the kernel wrote,
        // which read must still return.
        if (c.hiddenBegin < c.hiddenEnd) {
            // The plane the kernel did not touch gets its contents back.
            for (size_t b = c.hiddenBegin; b < c.hiddenEnd; ++b)
                after[b] = c.before[b];
            writeRawBytes(it, after);
        }
    }
    return status;
}

/// One surface the reach check looks at: the rows of its planes (0 the main
/// or luma plane, 1 the chroma plane of NV12) that the checked thread rows
/// may touch by the declared reaches of the arguments naming it.
struct DeviceRunner::ReachCheck {
    int handle = -1;
    int arg = -1;      ///< first argument position naming it
    bool known = true; ///< every argument naming it declares its reach on a plane with rows
    bool written = false;
    int lo[2] = {INT_MAX, INT_MAX}; ///< touched rows [lo, hi) of each plane; none where hi <= lo
    int hi[2] = {0, 0};
    // Storage before the run, after the first windowed run, and after the full run. full is what
    // the surface holds again in the end.
    std::vector<uint8_t> before, windowed, full;
};

namespace {

/// The thread rows a reach check runs on their own: the middle third of threadsH (at least 3).
void reachWindow(unsigned threadsH, int& t0, int& t1) {
    // Eight thread rows give t0 = 2 and t1 = 5, so rows 2 to 4 run. Preparing and finishing both
    // call this with the same threadsH and so agree on the window.
    t0 = static_cast<int>(threadsH / 3);
    t1 = std::max(t0 + 1, static_cast<int>(2 * threadsH / 3));
}

} // namespace

void DeviceRunner::prepareReachChecks(const char* name, std::span<const RunArg> args, unsigned threadsH,
                                      std::vector<ReachCheck>& checks) {
    const kernels::KernelSpec* entry = specToCheck(name, args);
    // Leaves checks empty, on which finishReachChecks returns success without running anything.
    if (!entry || threadsH < 3)
        return;
    int t0 = 0, t1 = 0;
    reachWindow(threadsH, t0, t1);
    bool anyKnown = false;
    forEachSurface(args, [&](int handle, size_t pos) {
        const Item* it = storedItem(handle);
        if (!it)
            return;
        ReachCheck& found = checkFor(checks, handle, pos);
        const kernels::ArgSpec& role = entry->args[pos];
        kernels::RowReach reach = role.rows;
        // The reach may depend on a step passed to the kernel as an argument. stepArg is that
        // argument's position; if it lies past the arguments or is not an I32, the step is taken
        // as 0.
        if (reach.stepArg >= 0) {
            const auto* v =
                static_cast<size_t>(reach.stepArg) < args.size() ? std::get_if<I32>(&args[reach.stepArg]) : nullptr;
            reach = reach.withStep(v ? v->v : 0);
        }
        // Set before the early return below, so it also holds for surfaces whose reach is not
        // known.
        found.written = found.written || role.access != kernels::ArgAccess::Read;
        const bool nv12 = it->format == CM_SURFACE_FORMAT_NV12 && !it->buffer;
        int plane = 0, rows = it->height;
        if (nv12 && role.planes == kernels::ArgPlanes::Chroma) {
            plane = 1;
            rows = it->height / 2;
        }
        // No row range can be given for an undeclared reach, a buffer, an NV12 argument covering
        // both planes, or a plane without rows, such as the chroma of a one-row image. The surface
        // stays in the list to be saved and restored but is not judged. Leaving buffers out also
        // keeps their pitch of 0 away from the row division.
        if (!reach.known() || it->buffer || (nv12 && role.planes == kernels::ArgPlanes::All) || rows <= 0) {
            found.known = false;
            return;
        }
        anyKnown = true;
        int y0 = 0, y1 = 0;
        reach.rowsFor(t0, t1, rows, y0, y1);
        // Arguments sharing a surface widen one range that spans them: [2, 5) and [4, 9) give [2,
        // 9), and a gap between two ranges counts as inside.
        found.lo[plane] = std::min(found.lo[plane], y0);
        found.hi[plane] = std::max(found.hi[plane], y1);
    });
    // With no surface to judge, the extra runs would show nothing.
    if (!anyKnown) {
        checks.clear();
        return;
    }
    for (ReachCheck& c : checks)
        c.before = rawBytes(*item(c.handle));
}

// Runs the task twice more on the middle thread rows alone. The first run starts from the original
// surfaces, and a byte changed outside a declared reach is a failure. The second starts with the
// rows outside the reaches altered; if the rows inside then come out differently, the kernel read
// something it did not declare. The results of the full run are put back at the end.
int DeviceRunner::finishReachChecks(const char* name, CmTask* task, unsigned threadsH,
                                    std::vector<ReachCheck>& checks) {
    if (checks.empty())
        return CM_SUCCESS;
    int status = CM_SUCCESS;
    int t0 = 0, t1 = 0;
    reachWindow(threadsH, t0, t1);
    // Plane and row of byte b of an item's storage (plane -1: past its planes).
    auto where = [](const Item& it, size_t b, int& plane, int& row) {
        // With pitch 128 and height 64, byte 8320 lies 128 past the luma plane: plane 1, row 1. On
        // a surface that is not NV12 the same byte would get plane -1.
        const size_t luma = static_cast<size_t>(it.pitch) * static_cast<size_t>(it.height);
        plane = b < luma ? 0 : 1;
        row = static_cast<int>((plane == 0 ? b : b - luma) / it.pitch);
        if (plane == 1 && (it.format != CM_SURFACE_FORMAT_NV12 || row >= it.height / 2))
            plane = -1;
    };
    auto inside = [](const ReachCheck& c, int plane, int row) {
        // The plane test comes first, as -1 would index before the arrays. Bytes past the planes
        // thus count as outside the reach.
        return plane >= 0 && row >= c.lo[plane] && row < c.hi[plane];
    };
    // Enqueues the finished task again and waits for it; the event is released whether or not the
    // wait succeeded.
    auto runWindow = [&](const char* what) {
        CmEvent* event = nullptr;
        int s = queue->Enqueue(task, event);
        if (s == CM_SUCCESS && event)
            s = event->WaitForTaskFinished(CM_MAX_TIMEOUT_MS);
        if (event)
            queue->DestroyEvent(event);
        if (s != CM_SUCCESS)
            std::fprintf(stderr, "%s: the reach check's run %s failed (%d)\n", name, what, s);
        return s;
    };
    // Has to come before the surfaces are rolled back, or the results of the full run would be
    // lost.
    for (ReachCheck& c : checks)
        c.full = rawBytes(*item(c.handle));
    // The window is set on the device, not on the task, so it stays in force for later runs until
    // it is cleared. There is no early return between here and that call.
    cpu::setRowWindow(dev, t0, t1);
    // The checked rows alone, from the surfaces as they were before the run.
    for (ReachCheck& c : checks)
        writeRawBytes(*item(c.handle), c.before);
    status = runWindow("on the surfaces as they were");
    for (ReachCheck& c : checks) {
        const Item& it = *item(c.handle);
        c.windowed = rawBytes(it);
        // windowed is stored before this test because the second pass compares against it.
        if (status != CM_SUCCESS || !c.known || c.windowed.size() != c.before.size())
            continue;
        for (size_t b = 0; b < c.before.size(); ++b) {
            int plane = 0, row = 0;
            where(it, b, plane, row);
            if (c.windowed[b] != c.before[b] && !inside(c, plane, row)) {
                std::fprintf(stderr,
                             "%s: thread rows %d .. %d wrote row %d of plane %d of argument %d, outside its "
                             "declared reach\n",
                             name, t0, t1 - 1, row, plane, c.arg);
                status = CM_FAILURE;
                break;
            }
        }
    }
    // Again with every row outside the reach of each surface changed: what the rows write must not move.
    if (status == CM_SUCCESS) {
        // A fixed seed makes the altered bytes the same from run to run. It carries on from
        // surface to surface, and the top byte is used because the low bits of such a generator
        // repeat after few steps.
        uint32_t seed = 0x9E3779B9u;
        for (ReachCheck& c : checks) {
            const Item& it = *item(c.handle);
            // Starts from the original bytes, which also undoes what the first windowed run wrote,
            // on surfaces of unknown reach too.
            std::vector<uint8_t> changed = c.before;
            if (c.known)
                for (size_t b = 0; b < changed.size(); ++b) {
                    int plane = 0, row = 0;
                    where(it, b, plane, row);
                    // A plane that no argument gave rows for is left as it was, as are bytes past
                    // the planes.
                    if (plane >= 0 && c.hi[plane] > c.lo[plane] && !inside(c, plane, row)) {
                        seed = seed * 1664525u + 1013904223u;
                        changed[b] = static_cast<uint8_t>(seed >> 24);
                    }
                }
            writeRawBytes(it, changed);
        }
        status = runWindow("on the changed surfaces");
        for (ReachCheck& c : checks) {
            // Surfaces that are not written are skipped: their rows inside the reach were not
            // altered, so they have no output to compare.
            if (status != CM_SUCCESS || !c.known || !c.written)
                continue;
            const Item& it = *item(c.handle);
            const std::vector<uint8_t> got = rawBytes(it);
            for (size_t b = 0; b < got.size() && b < c.windowed.size(); ++b) {
                int plane = 0, row = 0;
                where(it, b, plane, row);
                // The comparison is with the first windowed run, not the full one, where other
                // thread rows may have written to the same place.
                if (inside(c, plane, row) && got[b] != c.windowed[b]) {
                    std::fprintf(stderr,
                                 "%s: thread rows %d .. %d wrote row %d of plane %d of argument %d "
                                 "differently once rows outside the declared reaches were changed\n",
                                 name, t0, t1 - 1, row, plane, c.arg);
                    status = CM_FAILURE;
                    break;
                }
            }
        }
    }
    // Cleared on failure as well, so that the next run covers its whole thread space. The full
    // run's results then go back for read to find.
    cpu::clearRowWindow(dev);
    for (ReachCheck& c : checks)
        writeRawBytes(*item(c.handle), c.full);
    return status;
}

/// \brief Creates kernel name, sets args by position, runs it over a threadsW x threadsH
/// thread space in a task of its own, waits and releases what it created.
/// \return the first non-zero status met, else CM_SUCCESS
int DeviceRunner::run(const char* name, std::span<const RunArg> args, unsigned threadsW, unsigned threadsH) {
    // If opening failed, the caller gets the error recorded then instead of a general one.
    if (!dev || !program || !queue)
        return firstError != CM_SUCCESS ? firstError : CM_FAILURE;
    CmKernel* kernel = nullptr;
    CmThreadSpace* space = nullptr;
    CmTask* task = nullptr;
    CmEvent* event = nullptr;
    int status = dev->CreateKernel(program, name, kernel);
    // Keeps the first failing status and tells whether everything has succeeded so far. In an &&
    // chain it stops further steps, while the cleanup calls still run and cannot hide an earlier
    // error.
    auto keep = [&status](int s) {
        if (status == CM_SUCCESS)
            status = s;
        return status == CM_SUCCESS;
    };
    auto surfaceIndex = [this](int handle) -> SurfaceIndex* {
        const Item* it = item(handle);
        // Sampler views have an index too, so without the test of kind one could be bound as a
        // plain surface.
        return it && it->kind != Item::Kind::Sampler && it->kind != Item::Kind::SamplerSurface ? it->index : nullptr;
    };
    // The status test also keeps the loop from using kernel when CreateKernel has failed.
    for (size_t i = 0; i < args.size() && status == CM_SUCCESS; ++i) {
        const UINT pos = static_cast<UINT>(i);
        const RunArg& a = args[i];
        if (const auto* s = std::get_if<Surf>(&a)) {
            SurfaceIndex* idx = surfaceIndex(s->handle);
            keep(idx ? kernel->SetKernelArg(pos, sizeof(SurfaceIndex), idx) : CM_INVALID_ARG_VALUE);
        } else if (const auto* s3 = std::get_if<Surf3>(&a)) {
            SurfaceIndex* i0 = surfaceIndex(s3->h0);
            SurfaceIndex* i1 = surfaceIndex(s3->h1);
            SurfaceIndex* i2 = surfaceIndex(s3->h2);
            if (!i0 || !i1 || !i2) {
                keep(CM_INVALID_ARG_VALUE);
                break;
            }
            // The three indices are copied side by side because the array is passed as one
            // argument of three times the size.
            const SurfaceIndex three[3] = {*i0, *i1, *i2};
            keep(kernel->SetKernelArg(pos, sizeof three, three));
        } else if (const auto* sa = std::get_if<SamplerArg>(&a)) {
            const Item* it = item(sa->handle);
            keep(it && it->samplerIndex ? kernel->SetKernelArg(pos, sizeof(SamplerIndex), it->samplerIndex)
                                        : CM_INVALID_ARG_VALUE);
        } else if (const auto* ss = std::get_if<SamplerSurf>(&a)) {
            const Item* it = item(ss->handle);
            keep(it && it->kind == Item::Kind::SamplerSurface
                     ? kernel->SetKernelArg(pos, sizeof(SurfaceIndex), it->index)
                     : CM_INVALID_ARG_VALUE);
        } else if (const auto* v = std::get_if<I32>(&a)) {
            keep(kernel->SetKernelArg(pos, sizeof v->v, &v->v));
        } else if (const auto* u = std::get_if<U32>(&a)) {
            keep(kernel->SetKernelArg(pos, sizeof u->v, &u->v));
        } else if (const auto* f = std::get_if<F32>(&a)) {
            keep(kernel->SetKernelArg(pos, sizeof f->v, &f->v));
        } else if (const auto* arr = std::get_if<I32x16>(&a)) {
            keep(kernel->SetKernelArg(pos, sizeof arr->v, arr->v));
        }
    }
    // Reach checks are prepared first: they save the surfaces as the caller filled them, and
    // prepareRoleChecks then overwrites hidden planes with its pattern.
    std::vector<ReachCheck> reach;
    if (status == CM_SUCCESS)
        prepareReachChecks(name, args, threadsH, reach);
    std::vector<RoleCheck> checks;
    if (status == CM_SUCCESS)
        prepareRoleChecks(name, args, checks);
    // Each step needs the one before it, so the first failure ends the chain. The wait must be
    // over before the checks read the surfaces.
    if (status == CM_SUCCESS && keep(dev->CreateThreadSpace(threadsW, threadsH, space)) &&
        keep(kernel->AssociateThreadSpace(space)) && keep(dev->CreateTask(task)) && keep(task->AddKernel(kernel)) &&
        keep(queue->Enqueue(task, event)) && event)
        keep(event->WaitForTaskFinished(CM_MAX_TIMEOUT_MS));
    // Runs even when the kernel failed, since the hidden planes still hold the pattern. It must
    // also precede the reach checks, which save the surfaces as the full run's result.
    if (!checks.empty())
        keep(finishRoleChecks(name, checks));
    // Needs the task once more, so it comes before DestroyTask.
    if (status == CM_SUCCESS && task)
        keep(finishReachChecks(name, task, threadsH, reach));
    // Released in reverse order of creation. Null pointers mark steps that were not reached, and a
    // failed release is reported if nothing failed before it.
    if (event)
        keep(queue->DestroyEvent(event));
    if (task)
        keep(dev->DestroyTask(task));
    if (space)
        keep(dev->DestroyThreadSpace(space));
    if (kernel)
        keep(dev->DestroyKernel(kernel));
    return status;
}

} // namespace zel5::test
