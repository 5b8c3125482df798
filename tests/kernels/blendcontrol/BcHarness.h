#pragma once

// Test-side view of one kernel launch: surfaces as packed rows of a given
// element kind, arguments by position (surface, surface[3] or int), a runner
// that launches the kernel's device form over a thread space, and an adapter
// that hands the same surfaces to a reference as RefPlanes.

#include "kernels/RefPlane.h"
#include "kernels/blendcontrol/BlendControl.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

namespace zel5::test {

enum class Kind { U16, U8, S8 };

inline int elemBytes(Kind k) { return k == Kind::U16 ? 2 : 1; }

struct TestSurface {
    Kind kind = Kind::U16;
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bytes; ///< packed rows, width x element bytes each

    TestSurface() = default;
    TestSurface(Kind k, int w, int h, uint8_t fill)
        : kind(k), width(w), height(h), bytes(size_t(w) * h * elemBytes(k), fill) {}
};

template <class T> kernels::RefPlane<T> toPlane(const TestSurface& s) {
    kernels::RefPlane<T> p(s.width, s.height);
    std::memcpy(p.px.data(), s.bytes.data(), s.bytes.size());
    return p;
}
template <class T> void fromPlane(TestSurface& s, const kernels::RefPlane<T>& p) {
    std::memcpy(s.bytes.data(), p.px.data(), s.bytes.size());
}

struct SurfArg {
    int i;
};
struct Surf3Arg {
    int i, j, k;
};
struct IntArg {
    int32_t v;
};
using Arg = std::variant<SurfArg, Surf3Arg, IntArg>;

/// Runs kernel name through the CPU device over grid with the given device
/// workers (1, or 0 for all cores), its surfaces created as device surfaces or
/// over user memory, and returns the surfaces afterwards. Fails the current
/// test (and returns the input) when a surface or the launch fails.
std::vector<TestSurface> runOnDevice(const char* name, const std::vector<TestSurface>& surfaces,
                                     const std::vector<Arg>& args, kernels::blendcontrol::ThreadGrid grid,
                                     unsigned workers, bool userMemory);

/// The surfaces of a launch as RefPlanes, addressed by argument position the way a kernel sees them.
class RefCall {
public:
    using Plane16 = kernels::RefPlane<uint16_t>;
    using Plane8 = kernels::RefPlane<uint8_t>;
    using BinPlane = kernels::RefPlane<int8_t>;

    RefCall(std::vector<TestSurface>& surfaces, const std::vector<Arg>& args) : surfs(surfaces), args(args) {
        for (const TestSurface& s : surfaces) {
            if (s.kind == Kind::U16)
                planes.emplace_back(toPlane<uint16_t>(s));
            else if (s.kind == Kind::U8)
                planes.emplace_back(toPlane<uint8_t>(s));
            else
                planes.emplace_back(toPlane<int8_t>(s));
        }
    }
    /// Writes the planes back into the surfaces.
    void finish() {
        for (size_t i = 0; i < planes.size(); ++i)
            std::visit([&](const auto& p) { fromPlane(surfs[i], p); }, planes[i]);
    }

    Plane16& p16(int arg) { return std::get<Plane16>(planes[surface(arg, 0)]); }
    Plane8& p8(int arg) { return std::get<Plane8>(planes[surface(arg, 0)]); }
    std::array<const Plane16*, 3> array16(int arg) {
        return {&std::get<Plane16>(planes[surface(arg, 0)]), &std::get<Plane16>(planes[surface(arg, 1)]),
                &std::get<Plane16>(planes[surface(arg, 2)])};
    }
    std::array<BinPlane*, 3> binArray(int arg) {
        return {&std::get<BinPlane>(planes[surface(arg, 0)]), &std::get<BinPlane>(planes[surface(arg, 1)]),
                &std::get<BinPlane>(planes[surface(arg, 2)])};
    }
    int32_t i32(int arg) const { return std::get<IntArg>(args[arg]).v; }

private:
    int surface(int arg, int k) const {
        if (const auto* s = std::get_if<SurfArg>(&args[arg]))
            return s->i;
        const auto& a = std::get<Surf3Arg>(args[arg]);
        return k == 0 ? a.i : k == 1 ? a.j : a.k;
    }
    std::vector<TestSurface>& surfs;
    const std::vector<Arg>& args;
    std::vector<std::variant<Plane16, Plane8, BinPlane>> planes;
};

/// Empty when equal, else the first differing element of two surfaces of the same shape.
inline std::string firstSurfaceDifference(const TestSurface& want, const TestSurface& got) {
    if (want.width != got.width || want.height != got.height || want.bytes.size() != got.bytes.size())
        return "size differs";
    const int e = elemBytes(want.kind);
    for (size_t i = 0; i < want.bytes.size(); i += e) {
        if (std::memcmp(&want.bytes[i], &got.bytes[i], e) == 0)
            continue;
        auto value = [&](const TestSurface& s) -> long {
            if (s.kind == Kind::U16) {
                uint16_t v;
                std::memcpy(&v, &s.bytes[i], 2);
                return v;
            }
            return s.kind == Kind::U8 ? long(s.bytes[i]) : long(static_cast<int8_t>(s.bytes[i]));
        };
        const size_t el = i / e;
        return "at (" + std::to_string(el % want.width) + ", " + std::to_string(el / want.width) + "): want " +
               std::to_string(value(want)) + ", got " + std::to_string(value(got));
    }
    return {};
}

} // namespace zel5::test
