// Blend-control kernels on the similarity grid of a 1920 x 1080 frame
// (480 x 270): reference and device form (through the CPU device with one
// worker) side by side. Inputs come from running the reference chain once on
// a random similarity map, so the filters see realistic confidences.

#include "kernels/blendcontrol/BlendControl.h"
#include "kernels/blendcontrol/BlendControlRef.h"
#include "BenchSupport.h"
#include "tests/common/DeviceRunner.h"
#include "tests/kernels/common/KernelCheck.h"

#include <benchmark/benchmark.h>

#include <cm_rt.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

namespace zel5 {
namespace {

using namespace bench;

using namespace kernels::blendcontrol;
using test::DeviceRunner;
using test::I32;
using test::RunArg;
using test::Surf;
using test::Surf3;

// Keeps one table of kernels and registers two benchmarks per entry, one ending in /ref and one in
// /device. An entry pairs a lambda that calls the reference function with one that turns the same
// planes and constants into device arguments. Both sides read one shared Chain, computed once and
// const from then on. Reference results go to an Outputs local to the benchmark, device results to
// surfaces of its own DeviceRunner. Registration runs in the initializer of REGISTERED, so a new
// kernel needs just a new table entry.
constexpr int W = 480;
constexpr int H = 270;

/// The planes of one frame's blend-control chain, as the default stage produces them.
struct Chain {
    Plane16 sim{W, H}, norm{W, H}, flag{W, H}, clamp0{W, H}, agg1{W, H}, agg2{W, H}, clamp1{W, H}, clamp2{W, H};
    Plane16 box5{W, H}, align{W, H}, minConf{W, H}, boxedFlag{W, H};
    Plane8 recIn{W, H};

    // The calls follow the data: the first yields norm, flag and clamp0, the next two read norm,
    // removeHolesRef needs all three clamp planes and box5, and minFilter7x7Ref needs align. A
    // call moved ahead of its producer would filter a plane that is not filled yet.
    Chain() {
        std::mt19937 rng(2026);
        test::fillRandom(sim, rng, 0, 4095);
        test::fillRandom(recIn, rng, 8, 80);
        imsNormalizeMultClamp0Ref(sim, norm, flag, 67, clamp0, 770);
        boxFilter3x3MultClamp1Ref(norm, agg1, 9, 3, clamp1, 451);
        boxFilter9x9MultClamp2Ref(norm, agg2, 9, 6, clamp2, 374);
        boxFilter5x5Ref(clamp0, box5, 14, 0);
        removeHolesRef({&clamp0, &clamp1, &clamp2}, box5, align);
        minFilter7x7Ref(align, minConf, 9);
        boxFilter3x3Ref(flag, boxedFlag, 3, 0);
    }
};

// Built on the first call, which comes from benchCases during static initialization; a
// function-local static is ready at that moment whatever the order of other globals.
const Chain& chain() {
    static const Chain c;
    return c;
}

/// Reference outputs, reused across iterations.
struct Outputs {
    Plane16 a{W, H}, b{W, H}, c{W, H}, d{W, H};
    Plane8 rec{W, H};
    BinPlane bins0{W, H}, bins1{W, H}, bins2{W, H};
};

int add16(DeviceRunner& r) { return addPlane(r, Plane16(W, H)); }
int add8(DeviceRunner& r) { return addPlane(r, Plane8(W, H)); }

// The name serves twice: run looks the kernel up by it, and the benchmark name is made from it.
// The block sets how many threads the device launch gets.
struct BenchCase {
    const char* name;
    BlockSize block;
    std::function<void(Outputs&)> reference;
    // Takes the runner because the surfaces must belong to the runner that later launches the
    // kernel.
    std::function<std::vector<RunArg>(DeviceRunner&)> deviceArgs;
};

std::vector<BenchCase> benchCases() {
    // Capturing c by reference binds the lambdas to the static Chain itself, not to this local
    // name, so they stay valid after the function returns.
    const Chain& c = chain();
    return {
        {"bc_imsNormalize_multclamp0", NORMALIZE_BLOCK,
         [&c](Outputs& o) { imsNormalizeMultClamp0Ref(c.sim, o.a, o.b, 67, o.c, 770); },
         [&c](DeviceRunner& r) -> std::vector<RunArg> {
             // The constants repeat those of the reference call above. Change them in both places,
             // or the two timings no longer describe the same work.
             return {Surf{addPlane(r, c.sim)}, Surf{add16(r)}, Surf{add16(r)}, I32{67}, Surf{add16(r)}, I32{770}};
         }},
        {"bc_imsNormalize", NORMALIZE_BLOCK, [&c](Outputs& o) { imsNormalizeRef(c.sim, o.a, o.b, 67); },
         [&c](DeviceRunner& r) -> std::vector<RunArg> {
             return {Surf{addPlane(r, c.sim)}, Surf{add16(r)}, Surf{add16(r)}, I32{67}};
         }},
        {"bc_boxfilter3x3", BOX3_BLOCK, [&c](Outputs& o) { boxFilter3x3Ref(c.flag, o.a, 3, 0); },
         [&c](DeviceRunner& r) -> std::vector<RunArg> {
             return {Surf{addPlane(r, c.flag)}, Surf{add16(r)}, I32{3}, I32{0}};
         }},
        {"bc_boxfilter5x5", BOX5_BLOCK, [&c](Outputs& o) { boxFilter5x5Ref(c.clamp0, o.a, 14, 0); },
         [&c](DeviceRunner& r) -> std::vector<RunArg> {
             return {Surf{addPlane(r, c.clamp0)}, Surf{add16(r)}, I32{14}, I32{0}};
         }},
        {"bc_boxfilter9x9", BOX9_BLOCK, [&c](Outputs& o) { boxFilter9x9Ref(c.norm, o.a, 9, 6); },
         [&c](DeviceRunner& r) -> std::vector<RunArg> {
             return {Surf{addPlane(r, c.norm)}, Surf{add16(r)}, I32{9}, I32{6}};
         }},
        {"bc_boxfilter3x3_multclamp1", BOX3_BLOCK,
         [&c](Outputs& o) { boxFilter3x3MultClamp1Ref(c.norm, o.a, 9, 3, o.b, 451); },
         [&c](DeviceRunner& r) -> std::vector<RunArg> {
             return {Surf{addPlane(r, c.norm)}, Surf{add16(r)}, I32{9}, I32{3}, Surf{add16(r)}, I32{451}};
         }},
        {"bc_boxfilter9x9_multclamp2", BOX9_BLOCK,
         [&c](Outputs& o) { boxFilter9x9MultClamp2Ref(c.norm, o.a, 9, 6, o.b, 374); },
         [&c](DeviceRunner& r) -> std::vector<RunArg> {
             return {Surf{addPlane(r, c.norm)}, Surf{add16(r)}, I32{9}, I32{6}, Surf{add16(r)}, I32{374}};
         }},
        {"bc_multClamp", MULTCLAMP_BLOCK, [&c](Outputs& o) { multClampRef(c.agg1, o.a, 451); },
         [&c](DeviceRunner& r) -> std::vector<RunArg> {
             return {Surf{addPlane(r, c.agg1)}, Surf{add16(r)}, I32{451}};
         }},
        {"bc_boxfilter5x5_removeHoles", BOX5_BLOCK,
         [&c](Outputs& o) {
             boxFilter5x5RemoveHolesRef(c.clamp0, 14, 0, {&c.clamp0, &c.clamp1, &c.clamp2}, o.a);
         },
         [&c](DeviceRunner& r) -> std::vector<RunArg> {
             // clamp0 is both the filter input and the first of the three maps, so one surface is
             // created and passed twice, as the reference call passes one plane twice.
             const int m0 = addPlane(r, c.clamp0);
             // The first add16 surface has no counterpart in the reference call, which returns a
             // single plane.
             return {Surf{m0},
                     Surf{add16(r)},
                     I32{14},
                     I32{0},
                     Surf3{m0, addPlane(r, c.clamp1), addPlane(r, c.clamp2)},
                     Surf{add16(r)}};
         }},
        {"bc_removeholes", REMOVEHOLES_BLOCK,
         [&c](Outputs& o) {
             removeHolesRef({&c.clamp0, &c.clamp1, &c.clamp2}, c.box5, o.a);
         },
         [&c](DeviceRunner& r) -> std::vector<RunArg> {
             return {Surf3{addPlane(r, c.clamp0), addPlane(r, c.clamp1), addPlane(r, c.clamp2)},
                     Surf{addPlane(r, c.box5)}, Surf{add16(r)}};
         }},
        {"bc_minfilter7x7", MIN7_BLOCK, [&c](Outputs& o) { minFilter7x7Ref(c.align, o.a, 9); },
         [&c](DeviceRunner& r) -> std::vector<RunArg> {
             return {Surf{addPlane(r, c.align)}, Surf{add16(r)}, I32{9}};
         }},
        {"bc_maxfilter3x3", MAX3_BLOCK, [&c](Outputs& o) { maxFilter3x3Ref(c.minConf, o.a); },
         [&c](DeviceRunner& r) -> std::vector<RunArg> {
             // The device list ends with a 9 for which maxFilter3x3Ref has no parameter.
             return {Surf{addPlane(r, c.minConf)}, Surf{add16(r)}, I32{9}};
         }},
        {"bc_maxfilter3x3_recsim", MAX3_BLOCK,
         [&c](Outputs& o) { maxFilter3x3RecSimRef(c.minConf, o.a, c.recIn, 200, o.rec, 0); },
         [&c](DeviceRunner& r) -> std::vector<RunArg> {
             return {Surf{addPlane(r, c.minConf)},
                     Surf{add16(r)},
                     I32{9},
                     Surf{addPlane(r, c.recIn)},
                     I32{200},
                     Surf{add8(r)},
                     I32{0}};
         }},
        {"bc_recsim", RECSIM_BLOCK, [&c](Outputs& o) { recSimRef(c.recIn, c.align, o.rec, 0); },
         [&c](DeviceRunner& r) -> std::vector<RunArg> {
             return {Surf{addPlane(r, c.recIn)}, Surf{addPlane(r, c.align)}, Surf{add8(r)}, I32{0}};
         }},
        {"bc_statcollect", STAT_BLOCK,
         [&c](Outputs& o) {
             statCollectRef(c.flag, c.boxedFlag, {&c.norm, &c.agg1, &c.agg2}, {&o.bins0, &o.bins1, &o.bins2}, 1);
         },
         [&c](DeviceRunner& r) -> std::vector<RunArg> {
             // Adds a new surface per call, so the three outputs do not share one.
             auto bins = [&r] { return addPlane(r, BinPlane(W, H)); };
             return {Surf{addPlane(r, c.flag)}, Surf{addPlane(r, c.boxedFlag)},
                     Surf3{addPlane(r, c.norm), addPlane(r, c.agg1), addPlane(r, c.agg2)},
                     Surf3{bins(), bins(), bins()}, I32{1}};
         }},
    };
}

// Hides the two-argument bench::pixels in this namespace and credits an iteration with the whole
// grid, 480 * 270 = 129600 items. The cast keeps the product in 64 bits; 32 bits would overflow
// after about 16570 iterations.
void pixels(benchmark::State& st) { st.SetItemsProcessed(static_cast<int64_t>(st.iterations()) * W * H); }

bool registerAll() {
    // Static because the registered lambdas hold references to its elements and run long after
    // this function has returned.
    static const std::vector<BenchCase> cases = benchCases();
    for (const BenchCase& bc : cases) {
        benchmark::RegisterBenchmark((std::string("BM_") + bc.name + "/ref").c_str(), [&bc](benchmark::State& st) {
            Outputs o;
            for (auto _ : st) {
                bc.reference(o);
                // Nothing reads o afterwards, so the compiler is told that memory is observed and
                // must keep the writes.
                benchmark::ClobberMemory();
            }
            pixels(st);
        })->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark((std::string("BM_") + bc.name + "/device").c_str(), [&bc](benchmark::State& st) {
            DeviceRunner r(1);
            r.setRoleChecks(false);
            // Surfaces are created once, ahead of the loop, which leaves the launches alone in the
            // measured time.
            const std::vector<RunArg> args = bc.deviceArgs(r);
            const ThreadGrid g = gridFor(bc.block, W, H);
            for (auto _ : st)
                if (r.run(bc.name, args, g.w, g.h) != CM_SUCCESS) {
                    st.SkipWithError("kernel run failed");
                    // SkipWithError does not leave the loop by itself.
                    break;
                }
            pixels(st);
        })->Unit(benchmark::kMicrosecond);
    }
    return true;
}

// The bool exists to give registerAll a place to run before main. The reference chain is therefore
// computed at program start even if a filter selects none of these benchmarks.
const bool REGISTERED = registerAll();

} // namespace
} // namespace zel5
