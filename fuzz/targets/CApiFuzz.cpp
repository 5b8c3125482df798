// Fuzz target of the C interface (zel5.h): the input is a script of calls on
// up to four handles at once: create and destroy, settings by key (every key
// of the table with good and bad values, unknown keys, texts from the input,
// long and empty ones, null ones), frames of any size from 2 x 2 (odd ones
// too) and below, padded strides, planes apart or following each other,
// in == out, null planes, frames of different sizes, the scaled output at any
// size, and restarts. The handles live for one input; the device is started
// once per process, by the first input.
//
// Invariants besides the sanitizers: every status is one of the named codes;
// a caller's fault (null handle, frame or plane, a size below 2 x 2, a stride
// shorter than its row, frames of different sizes) gives ZEL5_EINVAL; a frame
// the device can take is taken; a refused call writes nothing into any frame;
// a taken one leaves its input alone (unless in == out) and writes nothing
// between a row's end and its stride; a known key with a value it takes is
// taken, with one it does not take refused with ZEL5_EVALUE, an unknown key
// refused with ZEL5_EKEY; every refusal logs a line, and every line reaches
// the log callback whole (no line break) at a named level.

#include "FuzzScript.h"
#include "FuzzTargets.h"

#include "integration/Settings.h"
#include "zel5/zel5.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace zel5::fuzz {
namespace {

constexpr int HANDLES = 4;
constexpr int MAX_OPS = 64;
constexpr int MAX_FRAMES = 12;
constexpr uint8_t GUARD = 0xA5;
/// The device's widest and tallest frame.
constexpr int DEVICE_SIDE = 16384;

void check(bool holds) {
    if (!holds) {
        std::abort();
    }
}

// --- the log callback ---------------------------------------------------

std::atomic<int> linesLogged{0};
std::atomic<int> refusalLines{0};
/// The call whose refusal lines are counted ("zel5_denoiser_set refused: ").
std::atomic<const char*> refusalPrefix{""};

void onLine(void*, int level, const char* line) {
    check(line != nullptr && level >= ZEL5_LOG_ERROR && level <= ZEL5_LOG_DEBUG);
    check(std::strchr(line, '\n') == nullptr && std::strchr(line, '\r') == nullptr);
    linesLogged.fetch_add(1);
    const char* prefix = refusalPrefix.load();
    if (std::strncmp(line, prefix, std::strlen(prefix)) == 0) {
        refusalLines.fetch_add(1);
    }
}

bool named(int status) {
    return status <= ZEL5_OK && status >= ZEL5_EINTERNAL && std::strcmp(zel5_strerror(status), "unknown status") != 0;
}

/// Checks a call's status and that a failure said why: the call's own
/// "<call> refused: " line for a refusal, any line for a device or internal
/// failure (out of memory may leave none).
void checkStatus(int status, int linesBefore, int refusalsBefore) {
    check(named(status));
    switch (status) {
    case ZEL5_OK:
    case ZEL5_ENOMEM: break;
    case ZEL5_EDEVICE:
    case ZEL5_EINTERNAL: check(linesLogged.load() > linesBefore); break;
    default: check(refusalLines.load() > refusalsBefore); break;
    }
}

// --- frames ---------------------------------------------------------------

/// Frame sides: mostly small, odd ones included; below 2; and sides at the
/// device's limit, which the picker pairs with a short other side.
int pickSide(Script& s) {
    static constexpr int SIDES[] = {2,  3,  4,  5,       6,     7,     8,     9,     15,    16,   17, 18,
                                    31, 32, 33, 34,      48,    63,    64,    65,    66,    96,   97, 1,
                                    0,  -1, -2, INT_MIN, 16382, 16383, 16384, 16385, 16386, 32768};
    const uint8_t b = s.byte();
    if (b < 2 * std::size(SIDES)) {
        return SIDES[b % std::size(SIDES)];
    }
    return b % 127 + 2;
}

/// A frame size: a side at the device's limit goes with a short other side,
/// so that no frame takes more than a few hundred kilobytes.
std::pair<int, int> pickSize(Script& s) {
    // One statement per read: the order of the script's reads is fixed.
    int w = pickSide(s);
    int h = pickSide(s);
    if (w > 128) {
        h = std::min(h, 4);
    } else if (h > 128) {
        w = std::min(w, 4);
    }
    return {w, h};
}

/// Bytes past a row: mostly none, some a few, some many.
ptrdiff_t pickPad(Script& s) {
    static constexpr ptrdiff_t PADS[] = {0, 0, 0, 0, 1, 2, 3, 7, 16, 64};
    return PADS[s.byte() % std::size(PADS)];
}

ptrdiff_t chromaRowBytes(int w) { return (static_cast<ptrdiff_t>(w) + 1) / 2 * 2; }
int chromaRows(int h) { return (h + 1) / 2; }

/// A frame in memory of its exact extent: the last row ends at the last
/// byte, so a read or write past it is a sanitizer report.
struct Frame {
    zel5_frame view{};
    std::vector<uint8_t> yMem;
    std::vector<uint8_t> uvMem; ///< empty when the chroma follows the luma in yMem
    /// The caller made a mistake the interface must refuse (size, stride, null plane).
    bool fault = false;

    bool operator==(const Frame& o) const { return yMem == o.yMem && uvMem == o.uvMem; }
};

/// A frame of the given size whose layout (strides, planes, faults) the script picks.
Frame makeFrame(Script& s, int w, int h) {
    Frame f;
    const uint8_t flags = s.byte();
    ptrdiff_t yStride = w + pickPad(s);
    ptrdiff_t uvStride = chromaRowBytes(w) + pickPad(s);
    const bool shortStride = (flags & 0x0f) == 1;
    const bool negativeStride = (flags & 0x0f) == 2;
    const bool nullY = (flags & 0x0f) == 3;
    const bool nullUv = (flags & 0x0f) == 4;
    const bool follows = (flags & 0x30) == 0x30;
    if (shortStride) {
        // One or two bytes short of the row.
        if (flags & 0x40) {
            yStride = w - 1 - (flags >> 7);
        } else {
            uvStride = chromaRowBytes(w) - 1 - (flags >> 7);
        }
    }
    if (negativeStride) {
        (flags & 0x40 ? yStride : uvStride) *= -1;
    }
    f.fault = w < 2 || h < 2 || shortStride || negativeStride || nullY || nullUv;
    f.view.width = w;
    f.view.height = h;
    if (w < 2 || h < 2 || yStride < w || uvStride < chromaRowBytes(w)) {
        // Nothing the interface may touch: a little memory for the planes to point at.
        f.yMem.assign(64, GUARD);
        f.uvMem.assign(64, GUARD);
        f.view.y = nullY ? nullptr : f.yMem.data();
        f.view.uv = nullUv ? nullptr : f.uvMem.data();
        f.view.y_stride = yStride;
        f.view.uv_stride = uvStride;
        return f;
    }
    const size_t yBytes = static_cast<size_t>(yStride) * static_cast<size_t>(h - 1) + static_cast<size_t>(w);
    const size_t uvBytes =
        static_cast<size_t>(uvStride) * static_cast<size_t>(chromaRows(h) - 1) + static_cast<size_t>(chromaRowBytes(w));
    if (follows && yStride >= chromaRowBytes(w)) {
        // One block at one stride, the chroma rows after the luma rows.
        uvStride = yStride;
        f.yMem.assign(static_cast<size_t>(yStride) * static_cast<size_t>(h + chromaRows(h) - 1) +
                          static_cast<size_t>(chromaRowBytes(w)),
                      GUARD);
        f.view.uv = f.yMem.data() + static_cast<size_t>(yStride) * static_cast<size_t>(h);
    } else {
        f.yMem.assign(yBytes, GUARD);
        f.uvMem.assign(uvBytes, GUARD);
        f.view.uv = f.uvMem.data();
    }
    f.view.y = f.yMem.data();
    f.view.y_stride = yStride;
    f.view.uv_stride = uvStride;
    if (nullY) {
        f.view.y = nullptr;
    }
    if (nullUv) {
        f.view.uv = nullptr;
    }
    return f;
}

/// Fills the picture (not the padding) with a textured noisy scene of the script's seed.
void fillPicture(Frame& f, Script& s) {
    const unsigned seed = s.byte();
    const zel5_frame& v = f.view;
    uint32_t state = seed * 2654435761u + 1;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 24;
    };
    auto fillRows = [&](uint8_t* plane, ptrdiff_t stride, ptrdiff_t bytes, int rows, int base) {
        if (plane == nullptr || stride < bytes) {
            return;
        }
        for (int r = 0; r < rows; ++r) {
            for (ptrdiff_t x = 0; x < bytes; ++x) {
                plane[r * stride + x] = static_cast<uint8_t>(base + ((x + r) * (seed | 1) % 64) + next() % 16);
            }
        }
    };
    if (f.fault || v.width < 2 || v.height < 2) {
        return;
    }
    fillRows(v.y, v.y_stride, v.width, v.height, 60);
    fillRows(v.uv, v.uv_stride, chromaRowBytes(v.width), chromaRows(v.height), 100);
}

/// Whether the bytes between each row's end and its stride are still GUARD.
bool paddingUntouched(const Frame& f) {
    const zel5_frame& v = f.view;
    auto rowsClean = [](const uint8_t* plane, ptrdiff_t stride, ptrdiff_t bytes, int rows) {
        for (int r = 0; r + 1 < rows; ++r) {
            const uint8_t* pad = plane + r * stride + bytes;
            if (std::any_of(pad, plane + (r + 1) * stride, [](uint8_t b) { return b != GUARD; })) {
                return false;
            }
        }
        return true;
    };
    return rowsClean(v.y, v.y_stride, v.width, v.height) &&
           rowsClean(v.uv, v.uv_stride, chromaRowBytes(v.width), chromaRows(v.height));
}

/// A side the device takes once the interface has padded it to even.
bool deviceTakes(int side) { return side + side % 2 <= DEVICE_SIDE; }

// --- the script's operations ---------------------------------------------

struct Rig {
    std::array<zel5_denoiser*, HANDLES> handles{};
    int frames = 0;

    ~Rig() {
        for (zel5_denoiser*& d : handles) {
            zel5_denoiser_destroy(d);
            d = nullptr;
        }
    }
    zel5_denoiser*& slot(Script& s) { return handles[s.byte() % HANDLES]; }
};

void create(Rig& rig, Script& s) {
    const uint8_t b = s.byte();
    if (b % 16 == 15) {
        refusalPrefix = "zel5_denoiser_create refused: ";
        const int lines = linesLogged.load();
        const int refusals = refusalLines.load();
        const int status = zel5_denoiser_create(nullptr);
        check(status == ZEL5_EINVAL);
        checkStatus(status, lines, refusals);
        return;
    }
    zel5_denoiser*& d = rig.handles[b % HANDLES];
    zel5_denoiser_destroy(d);
    d = reinterpret_cast<zel5_denoiser*>(&rig); // must be overwritten
    const int status = zel5_denoiser_create(&d);
    check(named(status));
    check(status == ZEL5_OK ? d != nullptr : d == nullptr);
}

/// A value of a record field the field takes: its count of elements in range.
std::string goodFieldValue(const integration::FieldKey& key, Script& s) {
    std::string text;
    for (int i = 0; i < key.field->count; ++i) {
        const uint8_t b = s.byte();
        const int64_t span = key.field->max - key.field->min;
        const int64_t v = b % 4 == 0 ? key.field->min
                          : b % 4 == 1
                              ? key.field->max
                              : key.field->min + static_cast<int64_t>(static_cast<uint32_t>(s.word())) % (span + 1);
        text += (i > 0 ? (b & 0x80 ? " , " : ",") : "") + std::to_string(v);
    }
    return text;
}

/// A value the record field does not take: out of range, a wrong count, not a number.
std::string badFieldValue(const integration::FieldKey& key, Script& s) {
    std::string good = goodFieldValue(key, s);
    switch (s.byte() % 6) {
    case 0: return std::to_string(key.field->max + 1 + s.byte());
    case 1: return std::to_string(key.field->min - 1 - s.byte());
    case 2: return good + ",0";
    case 3: return key.field->count > 1 ? good.substr(0, good.rfind(',')) : good + ",1";
    case 4: return good + "x";
    default: return "";
    }
}

std::string longText(Script& s) {
    const std::string unit = s.text(16);
    std::string t;
    const size_t n = 256 + s.byte() * 32;
    while (t.size() < n) {
        t += unit.empty() ? std::string("9") : unit;
    }
    return t;
}

/// A key with a value: what the interface must answer, or 1 for any named status.
struct KeyValue {
    std::string key;
    std::string value;
    int expected = 1;
};

KeyValue pickSetting(Script& s) {
    using integration::Settings;
    const auto& fields = Settings::fieldKeys();
    const uint8_t kind = s.byte();
    const uint8_t which = s.byte();
    static const char* const PRESETS[] = {"auto", "stage-defaults", "recommended", " auto", "recommended\t"};
    static const char* const BAD_PRESETS[] = {"", "Auto", "none", "auto2", "stage_defaults", "recommended,"};
    static const char* const SWITCHES[] = {"on", "off", " on ", "off\t"};
    static const char* const BAD_SWITCHES[] = {"", "1", "0", "ON", "yes", "of", "onn", "on off"};
    static const char* const BAD_STRENGTHS[] = {"",     "-1",   "401", "1e2",  "50%",
                                                "0x10", "1 00", "+",   "-0x1", "99999999999999999999999"};
    static const char* const BAD_THREADS[] = {"-1", "257", "two", "", "1.5", "18446744073709551617"};
    static const char* const UNKNOWN[] = {"",
                                          "Preset",
                                          "spatial ",
                                          " motion",
                                          "bc.",
                                          "bc.coefs",
                                          "ims",
                                          "bc",
                                          "blend.",
                                          "motion.on",
                                          "preset=auto",
                                          "ims.update_limit.x",
                                          "spatial-strength",
                                          "thread"};
    switch (kind % 8) {
    case 0:
    case 1:
        // A key of the table with a value it takes.
        switch (which % 6) {
        case 0: return {"preset", PRESETS[s.byte() % std::size(PRESETS)], ZEL5_OK};
        case 1: return {"spatial", SWITCHES[s.byte() % std::size(SWITCHES)], ZEL5_OK};
        case 2: return {"motion", SWITCHES[s.byte() % std::size(SWITCHES)], ZEL5_OK};
        case 3: {
            const bool plus = s.byte() & 1;
            const int32_t n = (s.word() & 0x7fffffff) % 401;
            return {"spatial_strength", (plus ? " +" : "") + std::to_string(n), ZEL5_OK};
        }
        case 4: return {"threads", "0", ZEL5_OK};
        default: {
            const integration::FieldKey& key = fields[s.byte() % fields.size()];
            return {key.name(), goodFieldValue(key, s), ZEL5_OK};
        }
        }
    case 2:
        // A key of the table with a value it does not take.
        switch (which % 7) {
        case 0: return {"preset", BAD_PRESETS[s.byte() % std::size(BAD_PRESETS)], ZEL5_EVALUE};
        case 1: return {"spatial", BAD_SWITCHES[s.byte() % std::size(BAD_SWITCHES)], ZEL5_EVALUE};
        case 2: return {"motion", BAD_SWITCHES[s.byte() % std::size(BAD_SWITCHES)], ZEL5_EVALUE};
        case 3: return {"spatial_strength", BAD_STRENGTHS[s.byte() % std::size(BAD_STRENGTHS)], ZEL5_EVALUE};
        case 4: return {"threads", BAD_THREADS[s.byte() % std::size(BAD_THREADS)], ZEL5_EVALUE};
        case 5: return {"bc.is_first_frame", s.byte() & 1 ? "0" : "1", ZEL5_EVALUE};
        default: {
            const integration::FieldKey& key = fields[s.byte() % fields.size()];
            return {key.name(), badFieldValue(key, s), ZEL5_EVALUE};
        }
        }
    case 3: return {UNKNOWN[which % std::size(UNKNOWN)], s.text(32), ZEL5_EKEY};
    case 4: {
        // A known key with a value from the input, or a long one.
        static const char* const KEYS[] = {"preset", "spatial", "spatial_strength", "motion", "threads"};
        std::string key =
            which % 2 ? std::string(KEYS[which / 2 % std::size(KEYS)]) : fields[which / 2 % fields.size()].name();
        return {std::move(key), which & 0x80 ? longText(s) : s.text(48)};
    }
    case 5: return {which & 1 ? longText(s) : s.text(48), s.text(48)};
    default: {
        // A key and a value, both from the input.
        std::string key = s.text(32);
        return {std::move(key), s.text(64)};
    }
    }
}

void set(Rig& rig, Script& s) {
    zel5_denoiser* d = rig.slot(s);
    const uint8_t nulls = s.byte();
    const KeyValue kv = pickSetting(s);
    const char* key = nulls % 16 == 1 ? nullptr : kv.key.c_str();
    const char* value = nulls % 16 == 2 ? nullptr : kv.value.c_str();
    refusalPrefix = "zel5_denoiser_set refused: ";
    const int lines = linesLogged.load();
    const int refusals = refusalLines.load();
    const int status = zel5_denoiser_set(d, key, value);
    checkStatus(status, lines, refusals);
    if (d == nullptr || key == nullptr || value == nullptr) {
        check(status == ZEL5_EINVAL);
    } else if (kv.expected != 1 && std::strlen(key) == kv.key.size() && std::strlen(value) == kv.value.size()) {
        check(status == kv.expected);
    } else {
        check(status != ZEL5_EINVAL);
    }
}

void process(Rig& rig, Script& s, bool withScaled) {
    zel5_denoiser* d = rig.slot(s);
    const uint8_t how = s.byte();
    const auto [w, h] = pickSize(s);
    Frame in = makeFrame(s, w, h);
    fillPicture(in, s);
    const bool inPlace = how % 4 == 1;
    const bool otherSize = how % 8 == 2;
    const auto [outW, outH] = otherSize ? pickSize(s) : std::pair{w, h};
    Frame outFrame = inPlace ? Frame{} : makeFrame(s, outW, outH);
    Frame& out = inPlace ? in : outFrame;
    Frame scaled;
    bool nullScaled = false;
    if (withScaled) {
        nullScaled = how / 8 % 8 == 7;
        const auto [scaledW, scaledH] = pickSize(s);
        scaled = makeFrame(s, std::min(scaledW, 200), std::min(scaledH, 200));
    }
    const bool nullIn = how / 64 == 1 && how % 2 == 0;
    const bool nullOut = how / 64 == 2 && how % 2 == 0;
    const Frame inBefore = in;
    const Frame outBefore = out;
    const Frame scaledBefore = scaled;

    const bool sizesDiffer = out.view.width != in.view.width || out.view.height != in.view.height;
    const bool fault = d == nullptr || nullIn || nullOut || in.fault || out.fault || sizesDiffer ||
                       (withScaled && (nullScaled || scaled.fault));
    refusalPrefix = withScaled ? "zel5_denoiser_process_scaled refused: " : "zel5_denoiser_process refused: ";
    const int lines = linesLogged.load();
    const int refusals = refusalLines.load();
    const zel5_frame* i = nullIn ? nullptr : &in.view;
    const zel5_frame* o = nullOut ? nullptr : &out.view;
    const int status = withScaled ? zel5_denoiser_process_scaled(d, i, o, nullScaled ? nullptr : &scaled.view)
                                  : zel5_denoiser_process(d, i, o);
    checkStatus(status, lines, refusals);
    if (fault) {
        check(status == ZEL5_EINVAL);
    } else if (!withScaled && deviceTakes(w) && deviceTakes(h)) {
        check(status == ZEL5_OK);
    }
    if (status != ZEL5_OK) {
        check(in == inBefore && out == outBefore && scaled == scaledBefore);
        return;
    }
    check(inPlace || in == inBefore);
    check(paddingUntouched(out));
    check(!withScaled || paddingUntouched(scaled));
}

void restart(Rig& rig, Script& s) {
    zel5_denoiser* d = rig.slot(s);
    refusalPrefix = "zel5_denoiser_restart refused: ";
    const int lines = linesLogged.load();
    const int refusals = refusalLines.load();
    const int status = zel5_denoiser_restart(d);
    checkStatus(status, lines, refusals);
    check(status == (d == nullptr ? ZEL5_EINVAL : ZEL5_OK));
}

/// \brief Starts the process's device with its default worker count (the
/// fuzz programs ask for two), so that no input's "threads" setting decides
/// it for all later ones.
bool startDevice() {
    zel5_denoiser* d = nullptr;
    check(zel5_denoiser_create(&d) == ZEL5_OK);
    std::vector<uint8_t> y(16 * 16, 80);
    std::vector<uint8_t> uv(16 * 8, 128);
    zel5_frame f{16, 16, y.data(), 16, uv.data(), 16};
    check(zel5_denoiser_process(d, &f, &f) == ZEL5_OK);
    zel5_denoiser_destroy(d);
    return true;
}

} // namespace

int cApi(std::span<const uint8_t> bytes) {
    zel5_set_log_callback(&onLine, nullptr);
    static const bool started = startDevice();
    (void)started;
    Script s(bytes);
    {
        Rig rig;
        for (int op = 0; op < MAX_OPS && s.more() && rig.frames < MAX_FRAMES; ++op) {
            switch (s.byte() % 8) {
            case 0: create(rig, s); break;
            case 1: {
                zel5_denoiser*& d = rig.slot(s);
                zel5_denoiser_destroy(d);
                d = nullptr;
                break;
            }
            case 2:
            case 3: set(rig, s); break;
            case 4:
                process(rig, s, false);
                ++rig.frames;
                break;
            case 5:
                process(rig, s, true);
                ++rig.frames;
                break;
            case 6: restart(rig, s); break;
            default: check(named(zel5_denoiser_restart(nullptr)) && std::strlen(zel5_version()) > 0); break;
            }
        }
    }
    zel5_set_log_callback(nullptr, nullptr);
    return 0;
}

} // namespace zel5::fuzz
