// Every bad call the device refuses, and the status it refuses it with. Each
// case runs on a fresh device; bogus handles point at test memory that the
// device must never dereference.

#include "tests/cpudevice/TestDevice.h"

#include <functional>

namespace zel5::cpu::test {
namespace {

// One row of the table: BadCallTest gives call a fresh device and compares the status it returns
// with expected. Any setup happens inside call, and the refused call comes last so that its status
// is the one returned.
struct BadCall {
    // Also becomes the test's name suffix, so it must be unique in the table and hold only
    // letters, digits and underscores, as GoogleTest requires.
    const char* name;
    int expected;
    std::function<int(TestDevice&)> call;
};

int bogusStorage[8];
// Gives the same non-null address for every handle type, so it gets past null checks and has to be
// caught by the lookup of known handles. That is why bogus handles expect CM_INVALID_ARG_VALUE and
// null ones CM_NULL_POINTER.
template <class T> T* bogus() { return reinterpret_cast<T*>(bogusStorage); }

constexpr auto A8 = CM_SURFACE_FORMAT_A8;
constexpr auto NV12 = CM_SURFACE_FORMAT_NV12;

// Checks the handle as well as the status, so a refusal that still hands out a surface fails the
// case. A surface that is created is left to the device.
int create2D(TestDevice& d, unsigned w, unsigned h, CM_SURFACE_FORMAT f) {
    CmSurface2D* s = nullptr;
    const int status = d.dev->CreateSurface2D(w, h, f, s);
    EXPECT_EQ(s != nullptr, status == CM_SUCCESS) << "handle set exactly on success";
    return status;
}

int create2DUP(TestDevice& d, unsigned w, unsigned h, CM_SURFACE_FORMAT f, size_t offset, bool null = false) {
    // Static, so the memory outlives every device that is given a pointer into it. The offset
    // spoils the alignment on purpose: 64 bytes past a page start is not a multiple of 4096. With
    // null set, the offset is ignored.
    static PageMemory mem(1 << 20);
    CmSurface2DUP* s = nullptr;
    const int status = d.dev->CreateSurface2DUP(w, h, f, null ? nullptr : mem.data() + offset, s);
    EXPECT_EQ(s != nullptr, status == CM_SUCCESS);
    return status;
}

int createBufferUP(TestDevice& d, unsigned size, size_t offset, bool null = false) {
    static PageMemory mem(1 << 16);
    CmBufferUP* b = nullptr;
    return d.dev->CreateBufferUP(size, null ? nullptr : mem.data() + offset, b);
}

/// t_add with its three arguments set and a 1 x 1 thread space.
CmKernel* readyAdd(TestDevice& d, CmSurface2D* src, CmSurface2D* dst) {
    // No thread space is associated here. Callers that want to get past that check add their own,
    // and EnqueueWithoutThreadSpace relies on its absence.
    CmKernel* k = d.kernel("t_add");
    TestDevice::arg(k, 0, TestDevice::index(src));
    TestDevice::arg(k, 1, TestDevice::index(dst));
    TestDevice::arg(k, 2, int32_t{1});
    return k;
}

// For refused submissions only: it expects the event to stay null, so a task that is accepted
// would fail here as well as on its status.
int enqueue(TestDevice& d, CmTask* t) {
    CmEvent* ev = nullptr;
    const int status = d.queue->Enqueue(t, ev);
    EXPECT_EQ(ev, nullptr) << "a refused submission returns no event";
    return status;
}

// Each row is meant to be wrong in one respect only, with everything else valid, so that the
// status can come from just one check. Keep to that when adding rows: a second mistake would make
// the result depend on the order of the device's checks.
const BadCall CASES[] = {
    // Surfaces: sizes, formats, user memory.
    {"Width0", CM_INVALID_WIDTH, [](TestDevice& d) { return create2D(d, 0, 8, A8); }},
    {"WidthAboveLimit", CM_INVALID_WIDTH, [](TestDevice& d) { return create2D(d, 16385, 8, A8); }},
    {"Height0", CM_INVALID_HEIGHT, [](TestDevice& d) { return create2D(d, 8, 0, A8); }},
    {"HeightAboveLimit", CM_INVALID_HEIGHT,
     [](TestDevice& d) { return create2D(d, 8, 16385, CM_SURFACE_FORMAT_R32F); }},
    {"Nv12OddWidth", CM_INVALID_WIDTH, [](TestDevice& d) { return create2D(d, 7, 8, NV12); }},
    {"Nv12OddHeight", CM_INVALID_HEIGHT, [](TestDevice& d) { return create2D(d, 8, 7, NV12); }},
    {"FormatYuy2", CM_SURFACE_FORMAT_NOT_SUPPORTED,
     [](TestDevice& d) { return create2D(d, 8, 8, CM_SURFACE_FORMAT_YUY2); }},
    {"FormatUnknown", CM_SURFACE_FORMAT_NOT_SUPPORTED,
     [](TestDevice& d) { return create2D(d, 8, 8, static_cast<CM_SURFACE_FORMAT>(12345)); }},
    {"InfoWidth0", CM_INVALID_WIDTH,
     [](TestDevice& d) {
         // No surface is created; the query must apply the same width rule as creation does.
         UINT pitch = 0, size = 0;
         return d.dev->GetSurface2DInfo(0, 8, A8, pitch, size);
     }},
    {"UpNullMemory", CM_NULL_POINTER, [](TestDevice& d) { return create2DUP(d, 64, 8, A8, 0, true); }},
    {"UpUnaligned", CM_SYSTEM_MEMORY_NOT_4KPAGE_ALIGNED, [](TestDevice& d) { return create2DUP(d, 64, 8, A8, 64); }},
    {"UpWidth0", CM_INVALID_WIDTH, [](TestDevice& d) { return create2DUP(d, 0, 8, A8, 0); }},
    {"UpFormat", CM_SURFACE_FORMAT_NOT_SUPPORTED,
     [](TestDevice& d) { return create2DUP(d, 8, 8, CM_SURFACE_FORMAT_P010, 0); }},
    {"BufferSize0", CM_INVALID_WIDTH,
     [](TestDevice& d) {
         CmBuffer* b = nullptr;
         return d.dev->CreateBuffer(0, b);
     }},
    {"BufferAboveLimit", CM_INVALID_WIDTH,
     [](TestDevice& d) {
         // One byte over 1 GiB. Buffers have a single dimension, so a bad size is reported with
         // the width status, for zero as well.
         CmBuffer* b = nullptr;
         return d.dev->CreateBuffer((1u << 30) + 1, b);
     }},
    {"BufferUpNullMemory", CM_NULL_POINTER, [](TestDevice& d) { return createBufferUP(d, 64, 0, true); }},
    {"BufferUpUnaligned", CM_SYSTEM_MEMORY_NOT_4KPAGE_ALIGNED, [](TestDevice& d) { return createBufferUP(d, 64, 1); }},
    {"ReadSurfaceNull", CM_NULL_POINTER,
     [](TestDevice& d) { return d.surface(8, 8, A8)->ReadSurface(nullptr, nullptr); }},
    {"ReadSurfaceShort", CM_INVALID_ARG_SIZE,
     [](TestDevice& d) {
         // An 8 x 8 surface at one byte per pixel holds 64 bytes, so 63 is the largest size that
         // is too short.
         uint8_t small[63];
         return d.surface(8, 8, A8)->ReadSurface(small, nullptr, sizeof small);
     }},
    {"WriteBufferShort", CM_INVALID_ARG_SIZE,
     [](TestDevice& d) {
         // One byte less than the 16 byte buffer. The stated size must be refused before the copy,
         // since reading 16 bytes would run off the array.
         uint8_t small[15];
         return d.buffer(16)->WriteSurface(small, nullptr, sizeof small);
     }},

    // Handles: null, unknown, destroyed.
    {"DestroyNullSurface", CM_NULL_POINTER,
     [](TestDevice& d) {
         // The destroy calls take the handle by reference in order to clear it, so even a null has
         // to be held in a variable.
         CmSurface2D* s = nullptr;
         return d.dev->DestroySurface(s);
     }},
    {"DestroyBogusSurface", CM_INVALID_ARG_VALUE,
     [](TestDevice& d) {
         CmSurface2D* s = bogus<CmSurface2D>();
         return d.dev->DestroySurface(s);
     }},
    {"DestroySurfaceTwice", CM_INVALID_ARG_VALUE,
     [](TestDevice& d) {
         CmSurface2D* s = d.surface(8, 8, A8);
         // A successful destroy sets s to null, and a second call with s would only test the null
         // check. The copy keeps the old address, which the device must no longer recognise.
         CmSurface2D* copy = s;
         EXPECT_EQ(d.dev->DestroySurface(s), CM_SUCCESS);
         return d.dev->DestroySurface(copy);
     }},
    {"SamplerSurfaceOfNull", CM_NULL_POINTER,
     [](TestDevice& d) {
         SurfaceIndex* i = nullptr;
         return d.dev->CreateSamplerSurface2D(nullptr, i);
     }},
    {"SamplerSurfaceOfBogus", CM_INVALID_ARG_VALUE,
     [](TestDevice& d) {
         SurfaceIndex* i = nullptr;
         return d.dev->CreateSamplerSurface2DUP(bogus<CmSurface2DUP>(), i);
     }},
    {"DestroySamplerSurfaceGivenSurfaceIndex", CM_INVALID_ARG_VALUE,
     [](TestDevice& d) {
         // A surface's own index has the same C++ type as a sampler view's, so only the device's
         // records can tell them apart. Accepting it here would release an index that the surface
         // still owns.
         SurfaceIndex* i = TestDevice::index(d.surface(8, 8, A8));
         return d.dev->DestroySamplerSurface(i);
     }},
    {"SamplerBadFilter", CM_INVALID_ARG_VALUE,
     [](TestDevice& d) {
         // Only the first filter is out of range; the second filter and the three address modes
         // are valid, so a check of just one field cannot be satisfied by accident.
         CM_SAMPLER_STATE st{static_cast<CM_TEXTURE_FILTER_TYPE>(99), CM_TEXTURE_FILTER_TYPE_LINEAR,
                             CM_TEXTURE_ADDRESS_CLAMP, CM_TEXTURE_ADDRESS_CLAMP, CM_TEXTURE_ADDRESS_CLAMP};
         CmSampler* s = nullptr;
         return d.dev->CreateSampler(st, s);
     }},
    {"DestroyNullEvent", CM_NULL_POINTER,
     [](TestDevice& d) {
         CmEvent* e = nullptr;
         return d.queue->DestroyEvent(e);
     }},
    {"DestroyBogusEvent", CM_INVALID_ARG_VALUE,
     [](TestDevice& d) {
         CmEvent* e = bogus<CmEvent>();
         return d.queue->DestroyEvent(e);
     }},
    {"DestroyNoEvent", CM_INVALID_ARG_VALUE,
     [](TestDevice& d) {
         // The marker is handled as an unknown event rather than as null, which shows in the
         // status: DestroyNullEvent expects CM_NULL_POINTER.
         CmEvent* e = CM_NO_EVENT;
         return d.queue->DestroyEvent(e);
     }},

    // Programs and kernels.
    {"LoadProgramNull", CM_NULL_POINTER,
     [](TestDevice& d) {
         CmProgram* p = nullptr;
         // The size is not zero, so the null pointer is the only thing wrong.
         return d.dev->LoadProgram(nullptr, 100, p);
     }},
    {"LoadProgramEmpty", CM_INVALID_COMMON_ISA,
     [](TestDevice& d) {
         CmProgram* p = nullptr;
         // The pointer is valid and only the size is zero, which keeps this apart from the null
         // case above: an empty container is a bad container, not a bad pointer.
         uint8_t b[1] = {0};
         return d.dev->LoadProgram(b, 0, p);
     }},
    {"LoadProgramGarbage", CM_INVALID_COMMON_ISA,
     [](TestDevice& d) {
         CmProgram* p = nullptr;
         uint8_t b[100];
         // A fixed fill instead of uninitialised bytes keeps the input the same in every run.
         std::memset(b, 0x5A, sizeof b);
         const int status = d.dev->LoadProgram(b, sizeof b, p);
         EXPECT_EQ(p, nullptr);
         return status;
     }},
    {"KernelUnknownName", CM_INVALID_ARG_VALUE,
     [](TestDevice& d) {
         CmKernel* k = nullptr;
         return d.dev->CreateKernel(d.program, "t_nope", k);
     }},
    {"KernelNameIsCaseSensitive", CM_INVALID_ARG_VALUE,
     [](TestDevice& d) {
         CmKernel* k = nullptr;
         return d.dev->CreateKernel(d.program, "T_ADD", k);
     }},
    {"KernelNullProgram", CM_NULL_POINTER,
     [](TestDevice& d) {
         CmKernel* k = nullptr;
         return d.dev->CreateKernel(nullptr, "t_add", k);
     }},
    {"KernelBogusProgram", CM_INVALID_ARG_VALUE,
     [](TestDevice& d) {
         CmKernel* k = nullptr;
         return d.dev->CreateKernel(bogus<CmProgram>(), "t_add", k);
     }},
    {"KernelNullName", CM_NULL_POINTER,
     [](TestDevice& d) {
         CmKernel* k = nullptr;
         return d.dev->CreateKernel(d.program, nullptr, k);
     }},
    {"KernelWithArgumentsWithoutDeviceForm", CM_NOT_IMPLEMENTED,
     [](TestDevice& d) {
         CmKernel* k = nullptr;
         // This name gets a different status from an unknown one such as t_nope, so a caller can
         // tell a kernel that exists but cannot run here from a misspelt name.
         return d.dev->CreateKernel(d.program, "t_unbound", k);
     }},
    {"ArgIndexPastList", CM_INVALID_ARG_INDEX,
     [](TestDevice& d) {
         // The kernel takes arguments 0 to 2, so 3 is the first index past the list. The size and
         // the value are those of a valid scalar.
         const int32_t v = 0;
         return d.kernel("t_add")->SetKernelArg(3, 4, &v);
     }},
    {"ArgScalarSize", CM_INVALID_ARG_SIZE,
     [](TestDevice& d) {
         // The argument takes 4 bytes. The value really has 8, so the size is refused for not
         // matching and not for lack of data.
         const int64_t v = 0;
         return d.kernel("t_add")->SetKernelArg(2, 8, &v);
     }},
    {"ArgSurfaceSize", CM_INVALID_ARG_SIZE,
     [](TestDevice& d) {
         SurfaceIndex* i = TestDevice::index(d.surface(8, 8, A8));
         return d.kernel("t_add")->SetKernelArg(0, 4, i);
     }},
    {"ArgSurfaceArraySize", CM_INVALID_ARG_SIZE,
     [](TestDevice& d) {
         // Argument 6 takes several surfaces, so the size of a single SurfaceIndex is too small,
         // although the same size is accepted for a single surface argument.
         SurfaceIndex* i = TestDevice::index(d.surface(8, 8, A8));
         return d.kernel("t_args")->SetKernelArg(6, sizeof(SurfaceIndex), i);
     }},
    {"ArgNullValue", CM_INVALID_ARG_VALUE,
     [](TestDevice& d) { return d.kernel("t_add")->SetKernelArg(2, 4, nullptr); }},
    {"ArgUnknownSurfaceIndex", CM_INVALID_ARG_VALUE,
     [](TestDevice& d) {
         // Built by hand with a number that this short-lived device has not given out, so the
         // object is well formed and only its value is unknown.
         const SurfaceIndex i(999999);
         return d.kernel("t_add")->SetKernelArg(0, sizeof i, &i);
     }},
    {"ArgUnknownSamplerIndex", CM_INVALID_ARG_VALUE,
     [](TestDevice& d) {
         const SamplerIndex i(999);
         return d.kernel("t_args")->SetKernelArg(5, sizeof i, &i);
     }},
    {"ArgStaleSurfaceIndex", CM_INVALID_ARG_VALUE,
     [](TestDevice& d) {
         CmSurface2D* s = d.surface(8, 8, A8);
         // Copied by value before the surface is destroyed, because the test must not read the
         // original index object afterwards. The copy still carries the old number.
         const SurfaceIndex copy(*TestDevice::index(s));
         d.dev->DestroySurface(s);
         d.surface(8, 8, A8); // a new surface never takes the old index
         return d.kernel("t_add")->SetKernelArg(0, sizeof copy, &copy);
     }},
    {"AssociateNullSpace", CM_NULL_POINTER,
     [](TestDevice& d) {
         CmThreadSpace* ts = nullptr;
         return d.kernel("t_add")->AssociateThreadSpace(ts);
     }},
    {"AssociateBogusSpace", CM_INVALID_ARG_VALUE,
     [](TestDevice& d) {
         CmThreadSpace* ts = bogus<CmThreadSpace>();
         return d.kernel("t_add")->AssociateThreadSpace(ts);
     }},
    {"ThreadSpaceWidth0", CM_INVALID_THREAD_SPACE,
     [](TestDevice& d) {
         CmThreadSpace* ts = nullptr;
         return d.dev->CreateThreadSpace(0, 4, ts);
     }},
    {"ThreadSpaceAboveLimit", CM_INVALID_THREAD_SPACE,
     [](TestDevice& d) {
         // Only the height is over the limit: 16385 is one more than 16384, as in the surface
         // cases.
         CmThreadSpace* ts = nullptr;
         return d.dev->CreateThreadSpace(4, 16385, ts);
     }},
    {"GroupSpaceZero", CM_INVALID_THREAD_GROUP_SPACE,
     [](TestDevice& d) {
         CmThreadGroupSpace* g = nullptr;
         return d.dev->CreateThreadGroupSpace(8, 8, 0, 1, g);
     }},
    {"GroupSpaceAboveLimit", CM_INVALID_THREAD_GROUP_SPACE,
     [](TestDevice& d) {
         // The third number is one above 128 while the first sits exactly on it.
         CmThreadGroupSpace* g = nullptr;
         return d.dev->CreateThreadGroupSpace(128, 1, 129, 1, g);
     }},

    // Tasks and submission.
    {"AddNullKernel", CM_NULL_POINTER,
     [](TestDevice& d) {
         CmTask* t = d.task({});
         return t->AddKernel(nullptr);
     }},
    {"AddBogusKernel", CM_INVALID_ARG_VALUE,
     [](TestDevice& d) {
         CmTask* t = d.task({});
         return t->AddKernel(bogus<CmKernel>());
     }},
    {"EnqueueNullTask", CM_NULL_POINTER, [](TestDevice& d) { return enqueue(d, nullptr); }},
    {"EnqueueBogusTask", CM_INVALID_ARG_VALUE, [](TestDevice& d) { return enqueue(d, bogus<CmTask>()); }},
    {"EnqueueArgumentUnset", CM_NOT_SET_KERNEL_ARGUMENT,
     [](TestDevice& d) {
         // Arguments 0 and 2 are set and 1 is left out, so a check that looked only at the first
         // or the last argument would miss the gap. The thread space is in place so that it cannot
         // be the reason for the refusal.
         CmKernel* k = d.kernel("t_add");
         TestDevice::arg(k, 0, TestDevice::index(d.surface(8, 8, A8)));
         TestDevice::arg(k, 2, int32_t{1});
         CmThreadSpace* ts = d.space(1, 1);
         k->AssociateThreadSpace(ts);
         return enqueue(d, d.task({k}));
     }},
    {"EnqueueWithoutThreadSpace", CM_KERNEL_THREADSPACE_NOT_SET,
     [](TestDevice& d) {
         CmKernel* k = readyAdd(d, d.surface(8, 8, A8), d.surface(8, 8, A8));
         return enqueue(d, d.task({k}));
     }},
    {"EnqueueDestroyedThreadSpace", CM_INVALID_THREAD_SPACE,
     [](TestDevice& d) {
         CmKernel* k = readyAdd(d, d.surface(8, 8, A8), d.surface(8, 8, A8));
         CmThreadSpace* ts = d.space(1, 1);
         k->AssociateThreadSpace(ts);
         // The kernel keeps its association after the space is gone. Enqueue must notice that, and
         // it reports an invalid space here, not a missing one as in the case above.
         d.dev->DestroyThreadSpace(ts);
         return enqueue(d, d.task({k}));
     }},
    {"EnqueueStaleSurface", CM_INVALID_ARG_VALUE,
     [](TestDevice& d) {
         // Named so that it can be destroyed after the kernel has accepted it. A check made when
         // the argument is set is not enough; the index must be looked up again on submission.
         CmSurface2D* dst = d.surface(8, 8, A8);
         CmKernel* k = readyAdd(d, d.surface(8, 8, A8), dst);
         CmThreadSpace* ts = d.space(1, 1);
         k->AssociateThreadSpace(ts);
         d.dev->DestroySurface(dst);
         return enqueue(d, d.task({k}));
     }},
    {"EnqueueStaleSamplerSurface", CM_INVALID_ARG_VALUE,
     [](TestDevice& d) {
         CmSurface2D* src = d.surface(8, 8, A8);
         SurfaceIndex* view = nullptr;
         EXPECT_EQ(d.dev->CreateSamplerSurface2D(src, view), CM_SUCCESS);
         CmKernel* k = readyAdd(d, src, d.surface(8, 8, A8));
         // Replaces the surface's own index that readyAdd put in argument 0, so the kernel reaches
         // the surface only through its view.
         TestDevice::arg(k, 0, view);
         CmThreadSpace* ts = d.space(1, 1);
         k->AssociateThreadSpace(ts);
         d.dev->DestroySurface(src); // takes its sampler view with it
         return enqueue(d, d.task({k}));
     }},
    {"EnqueueDestroyedKernel", CM_INVALID_ARG_VALUE,
     [](TestDevice& d) {
         CmKernel* k = readyAdd(d, d.surface(8, 8, A8), d.surface(8, 8, A8));
         CmThreadSpace* ts = d.space(1, 1);
         k->AssociateThreadSpace(ts);
         // The task is built while the kernel is alive and still lists it after the destroy, so
         // enqueue has to check the kernels inside a task as well as the task itself.
         CmTask* t = d.task({k});
         d.dev->DestroyKernel(k);
         d.kernel("t_add"); // may land at the same address; must not pass for the old one
         return enqueue(d, t);
     }},
    {"EnqueueDestroyedTask", CM_INVALID_ARG_VALUE,
     [](TestDevice& d) {
         CmTask* t = d.task({});
         // The destroy clears t, so the copy is needed to submit the old address and not a null.
         CmTask* copy = t;
         d.dev->DestroyTask(t);
         return enqueue(d, copy);
     }},
    {"EnqueueWithGroupNoGroupSpace", CM_INVALID_KERNEL_THREADGROUPSPACE,
     [](TestDevice& d) {
         CmKernel* k = readyAdd(d, d.surface(8, 8, A8), d.surface(8, 8, A8));
         CmEvent* ev = nullptr;
         // Calls the queue directly because the enqueue helper has no group space to pass. The
         // null group space gets a status of its own here, not CM_NULL_POINTER.
         return d.queue->EnqueueWithGroup(d.task({k}), ev, nullptr);
     }},
    {"CopyNullSurface", CM_NULL_POINTER,
     [](TestDevice& d) {
         CmEvent* ev = nullptr;
         return d.queue->EnqueueCopyGPUToGPU(d.surface(8, 8, A8), nullptr, 0, ev);
     }},
    {"CopySizeMismatch", CM_GPUCOPY_INVALID_SIZE,
     [](TestDevice& d) {
         CmEvent* ev = nullptr;
         // The widths and formats agree and only the heights differ, 8 against 6.
         return d.queue->EnqueueCopyGPUToGPU(d.surface(8, 8, A8), d.surface(8, 6, A8), 1, ev);
     }},
    {"CopyFormatMismatch", CM_GPUCOPY_INVALID_SURFACES,
     [](TestDevice& d) {
         CmEvent* ev = nullptr;
         // Both formats use one byte per pixel, so the two surfaces are equal in size and only the
         // format check can refuse the copy.
         return d.queue->EnqueueCopyGPUToGPU(d.surface(8, 8, A8), d.surface(8, 8, CM_SURFACE_FORMAT_R8_UINT), 1, ev);
     }},
    {"CopyBadOption", CM_INVALID_ARG_VALUE,
     [](TestDevice& d) {
         CmEvent* ev = nullptr;
         // The surfaces match in size and format, which leaves the option value 2 as the only
         // mistake; the other copy cases pass 0 or 1.
         return d.queue->EnqueueCopyGPUToGPU(d.surface(8, 8, A8), d.surface(8, 8, A8), 2, ev);
     }},
    {"HostCopyNull", CM_NULL_POINTER,
     [](TestDevice& d) {
         static unsigned char bytes[64];
         CmEvent* ev = nullptr;
         return d.queue->EnqueueCopyCPUToCPU(bytes, nullptr, 64, 1, ev);
     }},
    {"HostCopyBadOption", CM_INVALID_ARG_VALUE,
     [](TestDevice& d) {
         static unsigned char bytes[128];
         CmEvent* ev = nullptr;
         // The two halves, bytes 0 to 63 and 64 to 127, do not touch, so the overlap check cannot
         // be what refuses this call.
         return d.queue->EnqueueCopyCPUToCPU(bytes, bytes + 64, 64, 2, ev);
     }},
    {"HostCopyOverlap", CM_INVALID_ARG_VALUE,
     [](TestDevice& d) {
         static unsigned char bytes[128];
         CmEvent* ev = nullptr;
         // The ranges are bytes 1 to 64 and 0 to 63, which share 63 bytes. Both lie inside the
         // array, so overlap is the only problem.
         return d.queue->EnqueueCopyCPUToCPU(bytes + 1, bytes, 64, 1, ev);
     }},

    // Outside the subset the device provides.
    {"Surface3D", CM_NOT_IMPLEMENTED,
     [](TestDevice& d) {
         CmSurface3D* s = nullptr;
         return d.dev->CreateSurface3D(8, 8, 8, A8, s);
     }},
    {"InitSurface", CM_NOT_IMPLEMENTED, [](TestDevice& d) { return d.surface(8, 8, A8)->InitSurface(0, nullptr); }},
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failure messages;
// without it the struct would be shown as raw bytes.
void PrintTo(const BadCall& c, std::ostream* os) { *os << c.name; }

class BadCallTest : public ::testing::TestWithParam<BadCall> {};

TEST_P(BadCallTest, IsRefusedWithItsStatus) {
    // A new device for every row keeps stale handles, used indices and leftover objects of one
    // case from affecting the next.
    TestDevice d;
    EXPECT_EQ(GetParam().call(d), GetParam().expected);
}

// ValuesIn copies the rows, and the lambda makes names that end in the case name, such as
// Device/BadCallTest.IsRefusedWithItsStatus/Width0, so one case can be chosen with a filter.
INSTANTIATE_TEST_SUITE_P(Device, BadCallTest, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<BadCall>& info) { return std::string(info.param.name); });

} // namespace
} // namespace zel5::cpu::test
