// Interim runner: calls the registered device form directly over the thread
// space with hand-built arguments, on 1 or on many host threads.

#include "BcHarness.h"

#include "kernels/ExecModel.h"
#include "kernels/KernelRegistry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace zel5::test {

std::vector<TestSurface> runOnDevice(const char* name, const std::vector<TestSurface>& surfaces,
                                     const std::vector<Arg>& args, kernels::blendcontrol::ThreadGrid grid,
                                     unsigned workers) {
    std::vector<TestSurface> out = surfaces;
    const kernels::KernelFn fn = kernels::findDeviceKernel(name);
    if (!fn) {
        ADD_FAILURE() << "no device form for " << name;
        return out;
    }
    auto view = [&](int i) {
        kernels::SurfaceView v;
        TestSurface& s = out[i];
        const int e = elemBytes(s.kind);
        v.plane = {s.bytes.data(), s.width * e, s.height, s.width * e, e};
        v.width = s.width;
        v.height = s.height;
        return v;
    };
    kernels::KernelArgs ka;
    ka.count = static_cast<int>(args.size());
    for (size_t n = 0; n < args.size(); ++n) {
        if (const auto* s = std::get_if<SurfArg>(&args[n])) {
            ka.arg[n].surf[0] = view(s->i);
        } else if (const auto* s3 = std::get_if<Surf3Arg>(&args[n])) {
            ka.arg[n].surf[0] = view(s3->i);
            ka.arg[n].surf[1] = view(s3->j);
            ka.arg[n].surf[2] = view(s3->k);
        } else {
            const int32_t v = std::get<IntArg>(args[n]).v;
            std::memcpy(ka.arg[n].bytes, &v, 4);
        }
    }
    const unsigned n = workers == 0 ? std::max(2u, std::thread::hardware_concurrency()) : workers;
    auto work = [&](unsigned id) {
        for (int ty = static_cast<int>(id); ty < grid.h; ty += static_cast<int>(n))
            for (int tx = 0; tx < grid.w; ++tx)
                fn(ka, tx, ty);
    };
    std::vector<std::thread> pool;
    for (unsigned id = 1; id < n; ++id)
        pool.emplace_back(work, id);
    work(0);
    for (auto& t : pool)
        t.join();
    return out;
}

} // namespace zel5::test
