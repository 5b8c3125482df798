// The interpreter's rules where the kernels lean on them: conversions with and
// without saturation, predicated moves and selects, and media blocks that
// replicate the plane's edge and drop writes outside it.

#include "cpudevice/interp/VisaInterpreter.h"
#include "visa/VisaBuilder.h"
#include "visa/VisaCodec.h"

#include <gtest/gtest.h>

#include <cm_rt.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace zel5::visa {
namespace {

constexpr kernels::ArgSpec ONE_SURFACE[] = {{kernels::ArgKind::Surface, "out"}};
constexpr kernels::KernelSpec PROBE{"probe", ONE_SURFACE};

/// Runs a one-thread kernel whose description stores 16-bit results into an 8 x 1 plane.
std::vector<int16_t> runProbe(void (*describe)(KernelBuilder&)) {
    KernelBuilder k(PROBE, 0);
    describe(k);
    const KernelObject object = encodeKernel(k.finish());
    std::string error;
    const auto program = cpu::interp::VisaProgram::load(object.bytes, &error);
    EXPECT_TRUE(program) << error;
    std::vector<int16_t> out(8, 0x5555);
    kernels::KernelArgs args;
    args.count = 1;
    kernels::Plane& p = args.arg[0].surf[0].plane;
    p.data = reinterpret_cast<uint8_t*>(out.data());
    p.widthBytes = p.pitch = 16;
    p.height = 1;
    p.unit = 2;
    if (program)
        program->run(args, 0, 0);
    return out;
}

TEST(VisaInterpreter, ConversionsKeepLowBitsOrSaturate) {
    const std::vector<int16_t> got = runProbe([](KernelBuilder& k) {
        const Var out = k.decl(Type::W, 8), b = k.decl(Type::UB, 1, Align::Byte), f = k.decl(Type::F, 4);
        k.mov(1, d(b), id(300)); // low 8 bits: 44
        k.mov(1, d(out, 0), s(b));
        k.mov(1, sat(d(b)), id(300)); // clamped: 255
        k.mov(1, d(out, 1), s(b));
        k.mov(1, d(out, 2), id(-40000)); // low 16 bits: 25536
        k.mov(1, sat(d(out, 3)), id(-40000));
        k.mov(1, d(f, 0), fimm(-2.75f));
        k.mov(1, d(f, 1), fimm(1e9f));
        k.mov(1, d(f, 2), fimm(std::numeric_limits<float>::quiet_NaN()));
        k.mov(3, d(out, 4), v(f));          // truncated towards zero, clamped, NaN as 0
        k.mov(1, sat(d(f, 3)), fimm(1.5f)); // a saturated float stays in 0 .. 1
        k.mul(1, d(f, 3), s(f, 3), fimm(100.0f));
        k.mov(1, d(out, 7), s(f, 3));
        k.mediaStore(k.surface(0), 0, id(0), id(0), 16, 1, out);
    });
    EXPECT_EQ(got, (std::vector<int16_t>{44, 255, 25536, -32768, -2, 32767, 0, 100}));
}

TEST(VisaInterpreter, PredicatesChooseAndEnableChannels) {
    const std::vector<int16_t> got = runProbe([](KernelBuilder& k) {
        const Var out = k.decl(Type::W, 8), x = k.decl(Type::W, 8);
        const Pred p = k.pred(8);
        for (int i = 0; i < 8; ++i)
            k.mov(1, d(x, i), iw(static_cast<int16_t>(i - 4)));
        k.cmp(8, Rel::Lt, p, v(x), iw(0));
        k.sel(8, d(out), iw(-1), v(x), when(p)); // the predicate chooses
        k.mov(8, d(out), iw(7), unless(p));      // ... or enables
        k.mediaStore(k.surface(0), 0, id(0), id(0), 16, 1, out);
    });
    EXPECT_EQ(got, (std::vector<int16_t>{-1, -1, -1, -1, 7, 7, 7, 7}));
}

TEST(VisaInterpreter, MediaBlocksReplicateEdgesAndDropOutsideWrites) {
    // An 8 x 1 plane of 16-bit values 0 .. 7, read from x = -2 and written back from x = 3.
    const std::vector<int16_t> shifted = runProbe([](KernelBuilder& k) {
        const Var in = k.decl(Type::W, 8), out = k.decl(Type::W, 8);
        for (int i = 0; i < 8; ++i)
            k.mov(1, d(out, i), iw(static_cast<int16_t>(i)));
        k.mediaStore(k.surface(0), 0, id(0), id(0), 16, 1, out);
        k.mediaLoad(k.surface(0), 0, id(-4), id(-3), 16, 1, in); // x -2, -1 repeat element 0
        k.mediaStore(k.surface(0), 0, id(6), id(5), 16, 1, in);  // rows past the plane: dropped
        k.mediaStore(k.surface(0), 0, id(6), id(0), 16, 1, in);  // from x = 3: five fit
    });
    EXPECT_EQ(shifted, (std::vector<int16_t>{0, 1, 2, 0, 0, 0, 1, 2}));
}

} // namespace
} // namespace zel5::visa
