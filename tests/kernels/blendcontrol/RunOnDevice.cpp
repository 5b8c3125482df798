// Launches a kernel through the real CPU device: surfaces created through the
// runtime interfaces, arguments set by position, one task, wait, read back.

#include "BcHarness.h"

#include "tests/common/DeviceRunner.h"

#include <gtest/gtest.h>

namespace zel5::test {

namespace {

uint32_t formatOf(Kind k) { return k == Kind::U16 ? CM_SURFACE_FORMAT_R16_UINT : CM_SURFACE_FORMAT_A8; }

} // namespace

// Each failure is recorded without stopping the caller, which then gets the input surfaces back
// unchanged. A comparison after a failed launch therefore sees the initial bytes, not partial
// results.
std::vector<TestSurface> runOnDevice(const char* name, const std::vector<TestSurface>& surfaces,
                                     const std::vector<Arg>& args, kernels::blendcontrol::ThreadGrid grid,
                                     unsigned workers, bool userMemory) {
    DeviceRunner runner(workers);
    std::vector<int> handles;
    for (const TestSurface& s : surfaces) {
        const int h = userMemory ? runner.addSurfaceUP(s.width, s.height, formatOf(s.kind), s.bytes)
                                 : runner.addSurface(s.width, s.height, formatOf(s.kind), s.bytes);
        if (h < 0) {
            ADD_FAILURE() << name << ": surface " << s.width << " x " << s.height << " not created, status "
                          << runner.status();
            return surfaces;
        }
        // Handles are pushed in surface order, so handles[i] belongs to surfaces[i]. The argument
        // translation and the read-back below both index by that rule.
        handles.push_back(h);
    }
    std::vector<RunArg> runArgs;
    // The order of args is kept, because the kernel receives its arguments by position. Surface
    // arguments carry an index into surfaces, which is replaced here by the device handle.
    for (const Arg& a : args) {
        if (const auto* s = std::get_if<SurfArg>(&a))
            runArgs.push_back(Surf{handles[s->i]});
        else if (const auto* s3 = std::get_if<Surf3Arg>(&a))
            runArgs.push_back(Surf3{handles[s3->i], handles[s3->j], handles[s3->k]});
        else
            runArgs.push_back(I32{std::get<IntArg>(a).v});
    }
    const int status = runner.run(name, runArgs, static_cast<unsigned>(grid.w), static_cast<unsigned>(grid.h));
    if (status != CM_SUCCESS) {
        ADD_FAILURE() << name << ": launch failed with status " << status;
        return surfaces;
    }
    // Copying the inputs keeps each size and kind. The loop then replaces the bytes of every
    // surface, inputs included, so a kernel that writes to one of its sources shows up too.
    std::vector<TestSurface> out = surfaces;
    for (size_t i = 0; i < out.size(); ++i)
        out[i].bytes = runner.read(handles[i]);
    return out;
}

} // namespace zel5::test
