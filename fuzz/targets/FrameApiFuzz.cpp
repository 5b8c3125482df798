// Fuzz target: the exported frame API driven by a script of calls. The input
// is read as a sequence of operations on small frames: host-memory frames of
// any size and stride, surfaces of any size, format and alignment, frames on
// either slot with any pair of surfaces, adaptive updates, record fields set
// to extreme values, null records, sequence restarts, the bounded copy, new
// pipelines on the same runtime and teardown. With OLD set in the
// environment, run_tnr_frame runs the legacy pipeline. Between inputs the
// pipelines, surfaces and counters are reset and the runtime is kept, so
// that hundreds of inputs run a second.
//
// Besides the sanitizers, two invariants are checked on every frame: a frame
// the library must refuse leaves the caller's output untouched, and a frame
// it takes writes nothing between the end of a row and its stride.

#include "FuzzScript.h"
#include "FuzzTargets.h"
#include "tests/common/TestRecords.h"

#include "src/api/GlobalCounters.h"
#include "src/pipelines/default/TNR2.h"
#include "zel5/zel5_params.h"
#include "zel5/zel5_tnr.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace zel5::fuzz {
namespace {

constexpr unsigned char GUARD = 0x99;
/// Frames larger than this are only ever offered with sizes the library must refuse.
constexpr uint64_t MAX_REAL_BYTES = 1u << 18;
/// A frame the library must refuse is offered at most this much memory: it may touch none of it.
constexpr uint64_t MAX_REFUSED_BYTES = 1u << 16;
constexpr int MAX_OPS = 48;
constexpr int MAX_FRAMES = 16;

/// Frame sides: mostly small and valid, some odd, zero, negative, beyond the
/// device's limit or large enough to overflow 32-bit byte counts.
int pickSide(Script& s) {
    static constexpr int SIDES[] = {2,       4,       6,     8,     10,    16,      18,    24, 32, 34,
                                    40,      48,      64,    66,    1,     3,       17,    0,  -2, -1,
                                    INT_MIN, INT_MAX, 16384, 16386, 65536, 1 << 20, 46342, 8,  16, 32};
    const uint8_t b = s.byte();
    if (b < 2 * std::size(SIDES)) {
        return SIDES[b % std::size(SIDES)];
    }
    return (b % 36) * 2 + 2;
}

/// Record values: the extremes a caller may pass by mistake, or any word.
int32_t pickValue(Script& s) {
    static constexpr int32_t VALUES[] = {0,   1,    -1,   2,     0xffff, INT32_MAX, INT32_MIN, 255,     256,
                                         257, 4095, 4096, 65535, 65536,  1024,      -256,      1 << 20, -(1 << 20)};
    const uint8_t b = s.byte();
    if (b < 3 * std::size(VALUES)) {
        return VALUES[b % std::size(VALUES)];
    }
    return s.word();
}

uint64_t nv12Bytes(int64_t w, int64_t h) { return static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * 3 / 2; }

/// What the library must accept as a frame size here (small frames only reach it as valid ones).
bool validSize(int w, int h) { return w > 0 && h > 0 && w % 2 == 0 && h % 2 == 0 && w <= 16384 && h <= 16384; }

struct PoolSurface {
    unsigned char* base = nullptr; ///< page-aligned allocation; the surface may start past it
    unsigned char* mem = nullptr;
    size_t bytes = 0;
    CmSurface2DUP* surface = nullptr;
    int width = 0;
    int height = 0;
    bool nv12 = false;
};

struct Rig {
    tnr_scale_1_0_t scale{};
    zel5_ims_1_0_t ims{};
    zel5_bc_1_0_t bc{};
    zel5_blend_1_0_t blend{};
    bool nullRecord[4] = {};
    std::array<PoolSurface, 4> pool{};
    bool legacy = std::getenv("OLD") != nullptr;

    Rig() {
        test::setWorkingCoeffs(bc);
        test::setGlobalProtection(bc);
        bc.do_update = 1;
        ims.update_limit = 4;
        ims.update_coeff = 16;
        blend.max_recursive_similarity = 10;
    }
    ~Rig() {
        for (PoolSurface& p : pool) {
            release(p, true);
        }
    }

    tnr_scale_1_0_t* scaleRecord() { return nullRecord[0] ? nullptr : &scale; }
    zel5_ims_1_0_t* imsRecord() { return nullRecord[1] ? nullptr : &ims; }
    zel5_bc_1_0_t* bcRecord() { return nullRecord[2] ? nullptr : &bc; }
    zel5_blend_1_0_t* blendRecord() { return nullRecord[3] ? nullptr : &blend; }

    /// Releases a pool entry; runtimeAlive false when teardown took the surface already.
    static void release(PoolSurface& p, bool runtimeAlive) {
        if (p.surface != nullptr && runtimeAlive) {
            if (destroyCMSurface2DUP(p.surface) != 0 || p.surface != nullptr) {
                std::abort();
            }
        }
        std::free(p.base);
        p = PoolSurface{};
    }
};

void fill(unsigned char* p, size_t n, Script& s) {
    const uint8_t seed = s.byte();
    for (size_t i = 0; i < n; ++i) {
        p[i] = static_cast<unsigned char>((i * 7 + seed * (i / 64 + 1)) & 0xff);
    }
}

void hostFrame(Rig& rig, Script& s) {
    const int w = pickSide(s);
    const int h = pickSide(s);
    const int strideStep = static_cast<int8_t>(s.byte()) % 16;
    const uint8_t flags = s.byte();
    const int64_t stride64 = static_cast<int64_t>(w) + strideStep;
    const int stride = static_cast<int>(std::clamp<int64_t>(stride64, INT_MIN, INT_MAX));
    const bool valid = validSize(w, h) && stride >= w && (flags & 3) == 0;
    // Rows are stride bytes apart; the chroma rows follow the luma rows.
    const uint64_t frameBytes = valid ? static_cast<uint64_t>(stride) * (h + h / 2) : 0;
    if (frameBytes > MAX_REAL_BYTES) {
        return;
    }
    // A refused frame is offered with a buffer of what its size suggests, capped.
    const uint64_t bufferBytes =
        valid ? frameBytes : std::min<uint64_t>(MAX_REFUSED_BYTES, w > 0 && h > 0 ? nv12Bytes(w, h) : 16);
    std::vector<unsigned char> in(std::max<uint64_t>(bufferBytes, 1));
    std::vector<unsigned char> out(in.size(), GUARD);
    fill(in.data(), in.size(), s);
    run_tnr_frame(w, h, stride, (flags & 1) ? nullptr : in.data(), (flags & 2) ? nullptr : out.data(),
                  rig.scaleRecord(), rig.imsRecord(), rig.bcRecord(), rig.blendRecord());
    if (!valid) {
        if (std::any_of(out.begin(), out.end(), [](unsigned char c) { return c != GUARD; })) {
            std::abort(); // a refused frame wrote into the caller's output
        }
        return;
    }
    for (int row = 0; row < h + h / 2; ++row) {
        const unsigned char* pad = out.data() + static_cast<size_t>(row) * stride + w;
        if (std::any_of(pad, pad + (stride - w), [](unsigned char c) { return c != GUARD; })) {
            std::abort(); // bytes between the row's end and its stride were written
        }
    }
}

PoolSurface* pickSurface(Rig& rig, Script& s) {
    const uint8_t b = s.byte();
    return b % 5 == 4 ? nullptr : &rig.pool[b % 5];
}

void surfaceFrame(Rig& rig, Script& s) {
    static constexpr int SLOTS[] = {0, 1, 0, 1, 0, 1, -1, 2, INT_MAX, INT_MIN};
    const int slot = SLOTS[s.byte() % std::size(SLOTS)];
    PoolSurface* in = pickSurface(rig, s);
    PoolSurface* out = pickSurface(rig, s);
    const uint8_t sizeChoice = s.byte();
    int w = 0;
    int h = 0;
    if (sizeChoice < 200 && in != nullptr) {
        // Mostly the size of the input surface, so that frames are taken.
        w = in->width;
        h = in->height;
    } else {
        w = pickSide(s);
        h = pickSide(s);
    }
    const bool force = s.byte() & 1;
    CmSurface2DUP* inSurface = in != nullptr ? in->surface : nullptr;
    CmSurface2DUP* outSurface = out != nullptr ? out->surface : nullptr;
    const auto fits = [w, h](const PoolSurface* p) {
        return p != nullptr && p->surface != nullptr && p->nv12 && p->width == w && p->height == h;
    };
    const bool valid = slot >= 0 && slot <= 1 && validSize(w, h) && fits(in) && fits(out);
    std::vector<unsigned char> before;
    if (out != nullptr && out->mem != nullptr) {
        if (in != nullptr && in->mem != nullptr && in != out) {
            fill(in->mem, in->bytes, s);
        }
        before.assign(out->mem, out->mem + out->bytes);
    }
    const int result = run_zel5us_frame(w, h, w, inSurface, outSurface, rig.scaleRecord(), rig.imsRecord(),
                                        rig.bcRecord(), rig.blendRecord(), force, slot);
    if ((slot < 0 || slot > 1) != (result == -1)) {
        std::abort();
    }
    if (!valid && !before.empty() && !std::equal(before.begin(), before.end(), out->mem)) {
        std::abort(); // a refused frame wrote into the caller's output surface
    }
}

void createSurface(Rig& rig, Script& s) {
    PoolSurface& p = rig.pool[s.byte() % rig.pool.size()];
    Rig::release(p, true);
    const int w = pickSide(s);
    const int h = pickSide(s);
    const uint8_t flags = s.byte();
    static constexpr _VA_CM_FORMAT OTHER_FORMATS[] = {VA_CM_FMT_A8R8G8B8, VA_CM_FMT_A8, VA_CM_FMT_P8, VA_CM_FMT_UNKNOWN,
                                                      static_cast<_VA_CM_FORMAT>(12345)};
    const bool nv12 = (flags & 0x30) != 0x30;
    const _VA_CM_FORMAT format = nv12 ? VA_CM_FMT_NV12 : OTHER_FORMATS[flags % std::size(OTHER_FORMATS)];
    const size_t offset = (flags & 0xc0) == 0xc0 ? 1 + (flags & 15) * 16 : 0;
    // Enough memory for any format of that size (16 bytes a pixel at most);
    // sizes too large to allocate are offered only where the device must refuse them.
    const bool allocatable =
        w > 0 && h > 0 && static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * 16 <= MAX_REAL_BYTES;
    const bool deviceRefuses = w <= 0 || h <= 0 || w > 16384 || h > 16384;
    if (!allocatable && !deviceRefuses) {
        return;
    }
    const size_t bytes = allocatable ? static_cast<size_t>(w) * static_cast<size_t>(h) * (nv12 ? 3 : 32) / 2 : 64;
    void* base = nullptr;
    if (posix_memalign(&base, static_cast<size_t>(getpagesize()), bytes + offset) != 0) {
        return;
    }
    p.base = static_cast<unsigned char*>(base);
    p.mem = p.base + offset;
    p.bytes = bytes;
    fill(p.mem, p.bytes, s);
    const bool nullMemory = (flags & 0x0f) == 0x0f;
    const int status = createCmSurface2DUP(static_cast<unsigned>(w), static_cast<unsigned>(h), format,
                                           nullMemory ? nullptr : p.mem, p.surface);
    if ((status == 0) != (p.surface != nullptr)) {
        std::abort();
    }
    if (status == 0 && (offset != 0 || nullMemory || deviceRefuses)) {
        std::abort(); // misaligned, null or impossible memory was accepted
    }
    p.width = w;
    p.height = h;
    p.nv12 = format == VA_CM_FMT_NV12;
}

void setRecordField(Rig& rig, Script& s) {
    const uint8_t which = s.byte();
    const int32_t value = pickValue(s);
    const uint8_t index = s.byte();
    // The records are plain int32 arrays of fixed layout.
    auto setWord = [value, index](auto& record) {
        constexpr size_t words = sizeof(record) / sizeof(int32_t);
        std::memcpy(reinterpret_cast<unsigned char*>(&record) + (index % words) * sizeof(int32_t), &value,
                    sizeof value);
    };
    switch (which % 4) {
    case 0: setWord(rig.scale); break;
    case 1: setWord(rig.ims); break;
    case 2: setWord(rig.bc); break;
    default: setWord(rig.blend); break;
    }
}

void boundedCopy(Script& s) {
    std::array<unsigned char, 256> buffer{};
    for (size_t i = 0; i < buffer.size(); ++i) {
        buffer[i] = static_cast<unsigned char>(i);
    }
    const size_t d = s.byte() % buffer.size();
    const size_t sIndex = s.byte() % buffer.size();
    const size_t dmax = s.byte() % (buffer.size() - d + 1);
    const size_t smax = s.byte() % (buffer.size() - sIndex + 1);
    const uint8_t nulls = s.byte();
    std::array<unsigned char, 256> before = buffer;
    unsigned char* dest = (nulls & 7) == 1 ? nullptr : buffer.data() + d;
    const unsigned char* src = (nulls & 7) == 2 ? nullptr : buffer.data() + sIndex;
    const int r = memcpy_s(dest, dmax, src, smax);
    if (r == 0) {
        if (dest == nullptr || src == nullptr || smax > dmax ||
            !std::equal(before.begin() + sIndex, before.begin() + sIndex + smax, dest)) {
            std::abort();
        }
    } else if (r != -1 || before != buffer) {
        std::abort();
    }
}

/// Tears the library down to a fresh state (the default pipeline must exist for that).
bool tearDown(Rig& rig) {
    TNR2::getInstance(nullptr);
    if (destroy_tnr_inst() != 0) {
        std::abort();
    }
    for (PoolSurface& p : rig.pool) {
        Rig::release(p, false);
    }
    frameCount = 0;
    return true;
}

/// \brief Returns the library to the state of a process that has made its
/// runtime and nothing else: the pool's surfaces, the slot instances, the
/// default pipeline and the frame counters go; the runtime, its device and
/// its program stay.
void resetLibrary(Rig& rig) {
    for (PoolSurface& p : rig.pool) {
        Rig::release(p, true);
    }
    for (int slot = 0; slot < 2; ++slot) {
        delete gTnrInstance[slot];
        gTnrInstance[slot] = nullptr;
        frameSequence[slot] = 0;
    }
    TNR2::destroyInstanceKeepingRuntime();
    frameCount = 0;
}

} // namespace

int frameApi(std::span<const uint8_t> bytes) {
    Script s(bytes);
    Rig rig;
    int frames = 0;
    bool tornDown = false;
    for (int op = 0; op < MAX_OPS && s.more() && frames < MAX_FRAMES; ++op) {
        const uint8_t code = s.byte();
        switch (code % 11) {
        case 0:
            hostFrame(rig, s);
            ++frames;
            break;
        case 1:
            surfaceFrame(rig, s);
            ++frames;
            break;
        case 2: createSurface(rig, s); break;
        case 3: Rig::release(rig.pool[s.byte() % rig.pool.size()], true); break;
        case 4: {
            const int key = static_cast<int8_t>(s.byte());
            const uint8_t b = s.byte();
            zel5usParamUpdate(key, b & 1, (b >> 1) % 4 - 1);
            break;
        }
        case 5: setRecordField(rig, s); break;
        case 6: {
            const uint8_t b = s.byte();
            rig.nullRecord[b % 4] = !rig.nullRecord[b % 4];
            break;
        }
        case 7: {
            static constexpr int32_t FIRST[] = {1, 0, 1, 0, 0xffff, 2, -1};
            rig.bc.is_first_frame = FIRST[s.byte() % std::size(FIRST)];
            break;
        }
        case 8:
            if (code != 8 || tornDown) {
                // New pipelines on the same runtime; a whole teardown (a new
                // device) is the one code 8, once per input: it costs more
                // than the rest of an input.
                resetLibrary(rig);
            } else if (!rig.legacy) {
                tornDown = true;
                tearDown(rig);
            } else if (destroy_tnr_inst() != -1) {
                // Teardown with OLD leaves everything alone: there is no default pipeline.
                std::abort();
            }
            break;
        case 9: boundedCopy(s); break;
        default:
            if (get_tnr_version() == nullptr) {
                std::abort();
            }
            print_perf_info();
            break;
        }
    }
    // The next input starts from a library without pipelines, surfaces or
    // counters, on the runtime this one leaves: making a device per input
    // would cost more than the input itself. (The legacy pipeline lives for
    // the process; its sequences restart with the first frame's record.)
    resetLibrary(rig);
    return 0;
}

} // namespace zel5::fuzz
