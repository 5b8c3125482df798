// Bad input through every exported function, one table per function family.
// For every row: no crash and no undefined behaviour (the suite also runs
// under AddressSanitizer and UndefinedBehaviorSanitizer), a logged reason,
// and the caller's memory untouched where the call is refused. The program
// runs twice, the second time with OLD set (run_tnr_frame then drives the
// legacy pipeline).

#include "RobustnessSupport.h"

#include "src/api/GlobalCounters.h"
#include "src/pipelines/legacy/Scaler.h"
#include "src/pipelines/default/TNR2.h"

#include <gtest/gtest.h>

#include <climits>

namespace zel5::test {
namespace {

constexpr int W = 32;
constexpr int H = 16;
// Fill value for memory that a refused call must not write. A changed byte afterwards shows that
// the call touched it.
constexpr unsigned char GUARD = 0x5a;

/// Starts every case from a library without pipelines. With OLD set the
/// legacy pipeline lives for the process and keeps the runtime's objects, so
/// the runtime is not torn down under it; ctest runs each case in a process of its own.
void freshLibrary() {
    // Tearing down without an instance is logged as an error and returns -1, so one is made first
    // to give destroy_tnr_inst something to release. The slots are empty afterwards.
    if (std::getenv("OLD") == nullptr) {
        TNR2::getInstance(nullptr);
        destroy_tnr_inst();
    }
    // The counters are globals outside the pipelines. They are cleared by hand because the refusal
    // tests expect exactly 0 after a refused frame.
    frameCount = 0;
    frameSequence[0] = frameSequence[1] = 0;
}

// True when each byte equals value, and also for an empty span.
bool untouched(std::span<const unsigned char> bytes, unsigned char value) {
    return std::all_of(bytes.begin(), bytes.end(), [value](unsigned char c) { return c == value; });
}

// ---- run_tnr_frame -------------------------------------------------------

struct HostCase {
    // Becomes part of the generated test name, so it must be unique in the table and made of
    // letters, digits or underscores.
    const char* name;
    int width, height, stride;
    bool nullIn, nullOut;
};

// Each row aims at one reason for refusal and keeps the other values plausible. 16386 is even, so
// it cannot be refused as odd. 46342 squared is 2147580964, just above INT_MAX, and 65536 squared
// is 2^32, which would wrap to 0 in 32 bits. INT_MAX - 1 is the largest even int.
const HostCase HOST_CASES[] = {
    {"NullInput", W, H, W, true, false},
    {"NullOutput", W, H, W, false, true},
    {"NullBoth", W, H, W, true, true},
    {"ZeroWidth", 0, H, W, false, false},
    {"ZeroHeight", W, 0, W, false, false},
    {"NegativeWidth", -W, H, W, false, false},
    {"NegativeHeight", W, -2, W, false, false},
    {"MinimumInt", INT_MIN, INT_MIN, W, false, false},
    {"OddWidth", W + 1, H, W + 1, false, false},
    {"OddHeight", W, H + 1, W, false, false},
    {"OnePixel", 1, 1, 1, false, false},
    {"WiderThanTheDevice", 16386, 2, 16386, false, false},
    {"TallerThanTheDevice", 2, 16386, 2, false, false},
    {"PixelCountPast32Bits", 46342, 46342, 46342, false, false},
    {"ByteCountPast32Bits", 65536, 65536, 65536, false, false},
    {"MaximumInt", INT_MAX - 1, 2, INT_MAX - 1, false, false},
    {"StrideBelowWidth", W, H, W - 2, false, false},
    {"ZeroStride", W, H, 0, false, false},
    {"NegativeStride", W, H, -W, false, false},
};

class HostFrameRefusal : public testing::TestWithParam<HostCase> {};

// Runs one bad call on a fresh library and then compares everything the caller owns with its state
// before: the output bytes, the input bytes and the blend-control record.
TEST_P(HostFrameRefusal, IsLoggedAndLeavesTheCallerAlone) {
    const HostCase& c = GetParam();
    freshLibrary();
    Records rec;
    // The memory holds one W x H frame: larger claims must be refused before anything touches it.
    PageMemory in(nv12Bytes(W, H));
    PageMemory out(nv12Bytes(W, H));
    fillFrame(in.data(), W, H, W, 3, 0);
    const std::vector<unsigned char> input = in.copy();
    std::fill_n(out.data(), out.bytes(), GUARD);
    // Snapshot of the record, because an accepted frame may have its first-frame marker written
    // into it. A refused one must leave all its bytes alone.
    const zel5_bc_1_0_t bcBefore = rec.bc;
    // Starts at -1 so that the 0 expected below has to come from the call itself.
    int result = -1;
    const std::string log = captureStdout([&] {
        result = run_tnr_frame(c.width, c.height, c.stride, c.nullIn ? nullptr : in.data(),
                               c.nullOut ? nullptr : out.data(), &rec.scale, &rec.ims, &rec.bc, &rec.blend);
    });
    // A refused frame also returns 0, so the return value cannot tell refusal from success. The
    // log line, the guard bytes and the frame counter do that.
    EXPECT_EQ(result, 0);
    EXPECT_NE(log.find("ERROR"), std::string::npos) << log;
    EXPECT_TRUE(untouched(out.span(), GUARD));
    EXPECT_EQ(in.copy(), input);
    EXPECT_EQ(frameCount, 0u);
    EXPECT_EQ(std::memcmp(&bcBefore, &rec.bc, sizeof bcBefore), 0) << "the record was written";
}

INSTANTIATE_TEST_SUITE_P(RunTnrFrame, HostFrameRefusal, testing::ValuesIn(HOST_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- run_zel5us_frame ----------------------------------------------------

/// Surfaces a caller may hand over: good ones, another size, another format,
/// destroyed, never made, null.
struct SurfaceRig {
    // The destructor body runs before the members are released, so the surfaces are destroyed
    // while the memory under them is still there.
    PageMemory goodInMem{nv12Bytes(W, H)};
    PageMemory goodOutMem{nv12Bytes(W, H)};
    PageMemory smallMem{nv12Bytes(W / 2, H)};
    PageMemory largeMem{nv12Bytes(W * 2, H * 2)};
    // This format takes four bytes per pixel instead of the one and a half of NV12.
    PageMemory otherFormatMem{static_cast<size_t>(W) * H * 4};
    PageMemory goneMem{nv12Bytes(W, H)};
    CmSurface2DUP* goodIn = nullptr;
    CmSurface2DUP* goodOut = nullptr;
    CmSurface2DUP* small = nullptr;
    CmSurface2DUP* large = nullptr;
    CmSurface2DUP* otherFormat = nullptr;
    CmSurface2DUP* gone = nullptr;
    CmSurface2DUP* none = nullptr;
    CmSurface2DUP* neverMade = nullptr;
    int dummy = 0;

    SurfaceRig() {
        EXPECT_EQ(createCmSurface2DUP(W, H, VA_CM_FMT_NV12, goodInMem.data(), goodIn), 0);
        EXPECT_EQ(createCmSurface2DUP(W, H, VA_CM_FMT_NV12, goodOutMem.data(), goodOut), 0);
        EXPECT_EQ(createCmSurface2DUP(W / 2, H, VA_CM_FMT_NV12, smallMem.data(), small), 0);
        EXPECT_EQ(createCmSurface2DUP(W * 2, H * 2, VA_CM_FMT_NV12, largeMem.data(), large), 0);
        EXPECT_EQ(createCmSurface2DUP(W, H, VA_CM_FMT_A8R8G8B8, otherFormatMem.data(), otherFormat), 0);
        EXPECT_EQ(createCmSurface2DUP(W, H, VA_CM_FMT_NV12, goneMem.data(), gone), 0);
        // Destroying a surface sets the handle passed in to null. Going through a copy leaves the
        // old address in gone, which is the stale handle the InputDestroyed row needs.
        CmSurface2DUP* doomed = gone;
        EXPECT_EQ(destroyCMSurface2DUP(doomed), 0);
        // A non-null address that never belonged to a surface. It points at a member of the rig,
        // so it is real memory for as long as the rig lives.
        neverMade = reinterpret_cast<CmSurface2DUP*>(&dummy);
        fillFrame(goodInMem.data(), W, H, W, 5, 0);
    }
    ~SurfaceRig() {
        // Releases the surfaces that are still alive. The stale, null and foreign handles are left
        // out, since destroying them is an error. A failed creation in the constructor does not
        // stop the test, hence the null check.
        for (CmSurface2DUP** s : {&goodIn, &goodOut, &small, &large, &otherFormat}) {
            if (*s != nullptr) {
                destroyCMSurface2DUP(*s);
            }
        }
    }
};

struct SurfaceCase {
    const char* name;
    int width, height, slot;
    // Pointers to members, because the table is built before any rig exists. Each test applies
    // them to its own rig with rig.*c.in and rig.*c.out.
    CmSurface2DUP* SurfaceRig::*in;
    CmSurface2DUP* SurfaceRig::*out;
};

// Slots 0 and 1 are the valid ones, so -1 and 2 are the nearest values outside. In the size rows
// one side, either a surface or the claimed frame, disagrees with the rest; 32x16 surfaces against
// a 64x32 frame is one example.
const SurfaceCase SURFACE_CASES[] = {
    {"SlotMinusOne", W, H, -1, &SurfaceRig::goodIn, &SurfaceRig::goodOut},
    {"SlotTwo", W, H, 2, &SurfaceRig::goodIn, &SurfaceRig::goodOut},
    {"SlotMinimumInt", W, H, INT_MIN, &SurfaceRig::goodIn, &SurfaceRig::goodOut},
    {"SlotMaximumInt", W, H, INT_MAX, &SurfaceRig::goodIn, &SurfaceRig::goodOut},
    {"NullInput", W, H, 0, &SurfaceRig::none, &SurfaceRig::goodOut},
    {"NullOutput", W, H, 1, &SurfaceRig::goodIn, &SurfaceRig::none},
    {"InputSmallerThanFrame", W, H, 0, &SurfaceRig::small, &SurfaceRig::goodOut},
    {"OutputLargerThanFrame", W, H, 0, &SurfaceRig::goodIn, &SurfaceRig::large},
    {"FrameLargerThanSurfaces", W * 2, H * 2, 0, &SurfaceRig::goodIn, &SurfaceRig::goodOut},
    {"OutputOfAnotherFormat", W, H, 1, &SurfaceRig::goodIn, &SurfaceRig::otherFormat},
    {"InputDestroyed", W, H, 0, &SurfaceRig::gone, &SurfaceRig::goodOut},
    {"OutputNeverMade", W, H, 0, &SurfaceRig::goodIn, &SurfaceRig::neverMade},
    {"OddFrameSize", W - 1, H - 1, 0, &SurfaceRig::goodIn, &SurfaceRig::goodOut},
    {"ZeroFrameSize", 0, 0, 1, &SurfaceRig::goodIn, &SurfaceRig::goodOut},
    {"NegativeFrameSize", -W, -H, 0, &SurfaceRig::goodIn, &SurfaceRig::goodOut},
    {"ByteCountPast32Bits", 65536, 65536, 0, &SurfaceRig::goodIn, &SurfaceRig::goodOut},
};

class SurfaceFrameRefusal : public testing::TestWithParam<SurfaceCase> {};

// Separates two kinds of refusal: a bad slot number, reported by the return value, and a bad frame
// on a valid slot, reported in the log.
TEST_P(SurfaceFrameRefusal, IsLoggedAndLeavesTheCallerAlone) {
    const SurfaceCase& c = GetParam();
    freshLibrary();
    SurfaceRig rig;
    Records rec;
    // Every live surface that a row can name as output is guarded, so a write to the wrong one
    // would show as well.
    std::fill_n(rig.goodOutMem.data(), rig.goodOutMem.bytes(), GUARD);
    std::fill_n(rig.largeMem.data(), rig.largeMem.bytes(), GUARD);
    std::fill_n(rig.otherFormatMem.data(), rig.otherFormatMem.bytes(), GUARD);
    const std::vector<unsigned char> input = rig.goodInMem.copy();
    const bool badSlot = c.slot < 0 || c.slot > 1;
    // The slots are compared with this snapshot rather than with null, so the check holds whatever
    // freshLibrary left in them.
    TNR2* const slotsBefore[2] = {gTnrInstance[0], gTnrInstance[1]};
    int result = 0;
    const std::string log = captureStdout([&] {
        result = run_zel5us_frame(c.width, c.height, c.width, rig.*c.in, rig.*c.out, &rec.scale, &rec.ims, &rec.bc,
                                  &rec.blend, true, c.slot);
    });
    // With a valid slot the call returns 0 even though the frame is refused; -1 is kept for an
    // index outside 0 and 1.
    EXPECT_EQ(result, badSlot ? -1 : 0);
    if (badSlot) {
        // An invalid slot creates nothing and changes nothing.
        EXPECT_EQ(gTnrInstance[0], slotsBefore[0]);
        EXPECT_EQ(gTnrInstance[1], slotsBefore[1]);
    } else {
        EXPECT_NE(log.find("ERROR"), std::string::npos) << log;
        // Indexing by slot is possible in this branch alone: for a bad slot such as INT_MIN it
        // would read outside the two-element array.
        EXPECT_EQ(frameSequence[c.slot], 0u);
    }
    EXPECT_TRUE(untouched(rig.goodOutMem.span(), GUARD));
    EXPECT_TRUE(untouched(rig.largeMem.span(), GUARD));
    EXPECT_TRUE(untouched(rig.otherFormatMem.span(), GUARD));
    EXPECT_EQ(rig.goodInMem.copy(), input);
}

INSTANTIATE_TEST_SUITE_P(RunZel5usFrame, SurfaceFrameRefusal, testing::ValuesIn(SURFACE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- createCmSurface2DUP / destroyCMSurface2DUP -------------------------

struct CreateCase {
    const char* name;
    unsigned width, height;
    _VA_CM_FORMAT format;
    // Added to page-aligned memory to produce a misaligned pointer. The nonzero offsets in the
    // table, 1, 16 and 2048, are all smaller than a page.
    size_t offset; ///< bytes past a page boundary
    bool nullMemory;
};

// The offset rows have a valid size and format, so alignment is the one thing left to refuse. The
// size rows use offset 0 for the same reason. 65536 x 65536 claims far more memory than the test
// owns and must be turned down from the numbers alone.
const CreateCase CREATE_CASES[] = {
    {"NullMemory", W, H, VA_CM_FMT_NV12, 0, true},
    {"OneByteOffPage", W, H, VA_CM_FMT_NV12, 1, false},
    {"SixteenBytesOffPage", W, H, VA_CM_FMT_NV12, 16, false},
    {"HalfPageOff", W, H, VA_CM_FMT_NV12, 2048, false},
    {"ZeroWidth", 0, H, VA_CM_FMT_NV12, 0, false},
    {"ZeroHeight", W, 0, VA_CM_FMT_NV12, 0, false},
    {"OddNV12Width", W + 1, H, VA_CM_FMT_NV12, 0, false},
    {"OddNV12Height", W, H + 1, VA_CM_FMT_NV12, 0, false},
    {"WiderThanTheDevice", 16386, 2, VA_CM_FMT_NV12, 0, false},
    {"ByteCountPast32Bits", 65536, 65536, VA_CM_FMT_NV12, 0, false},
    {"MaximumUnsigned", UINT_MAX, UINT_MAX, VA_CM_FMT_NV12, 0, false},
    {"UnknownFormat", W, H, VA_CM_FMT_UNKNOWN, 0, false},
    {"MadeUpFormat", W, H, static_cast<_VA_CM_FORMAT>(12345), 0, false},
};

class SurfaceCreation : public testing::TestWithParam<CreateCase> {};

TEST_P(SurfaceCreation, IsRefusedWithAStatusAndNoHandle) {
    const CreateCase& c = GetParam();
    freshLibrary();
    PageMemory mem(2 * static_cast<size_t>(getpagesize()) + nv12Bytes(W, H + 2));
    std::fill_n(mem.data(), mem.bytes(), GUARD);
    CmSurface2DUP* surface = reinterpret_cast<CmSurface2DUP*>(&mem); // a stale value the call must clear
    int status = 0;
    const std::string log = captureStdout([&] {
        status =
            createCmSurface2DUP(c.width, c.height, c.format, c.nullMemory ? nullptr : mem.data() + c.offset, surface);
    });
    EXPECT_NE(status, 0);
    EXPECT_EQ(surface, nullptr);
    EXPECT_NE(log.find("CM-ERROR"), std::string::npos) << log;
    EXPECT_TRUE(untouched(mem.span(), GUARD));
}

INSTANTIATE_TEST_SUITE_P(CreateCmSurface2DUP, SurfaceCreation, testing::ValuesIn(CREATE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SurfaceDestruction, NullForeignAndRepeatedHandlesAreRefused) {
    freshLibrary();
    PageMemory mem(nv12Bytes(W, H));
    CmSurface2DUP* surface = nullptr;
    ASSERT_EQ(createCmSurface2DUP(W, H, VA_CM_FMT_NV12, mem.data(), surface), 0);
    // Keeps the address after the first destroy has set surface to null, so the loop can try to
    // destroy the same surface a second time.
    CmSurface2DUP* copy = surface;
    ASSERT_EQ(destroyCMSurface2DUP(surface), 0);
    EXPECT_EQ(surface, nullptr);
    int notASurface = 0;
    CmSurface2DUP* foreign = reinterpret_cast<CmSurface2DUP*>(&notASurface);
    CmSurface2DUP* none = nullptr;
    // The three handles are null, already destroyed and never created. Each must give a nonzero
    // status and a logged error without being followed as a surface.
    for (CmSurface2DUP** handle : {&none, &copy, &foreign}) {
        const std::string log = captureStdout([&] { EXPECT_NE(destroyCMSurface2DUP(*handle), 0); });
        EXPECT_NE(log.find("CM-ERROR"), std::string::npos) << log;
    }
    // The foreign handle points at this int, so a changed value would mean that the call wrote
    // through it.
    EXPECT_EQ(notASurface, 0);
}

// ---- slots, updates, teardown ---------------------------------------------

TEST(SlotFunctions, InvalidIndicesCreateNothing) {
    freshLibrary();
    // Takes the neighbours of the valid range 0 to 1 and both ends of int. Lookup answers null and
    // the update answers -1, whether or not it is enforced.
    for (int index : {-1, 2, 3, INT_MIN, INT_MAX}) {
        EXPECT_EQ(getTnrInstance(index), nullptr) << index;
        EXPECT_EQ(zel5usParamUpdate(0, true, index), -1) << index;
        EXPECT_EQ(zel5usParamUpdate(INT_MIN, false, index), -1) << index;
    }
    // Checked before slot 0 is used below, so that an instance found here could have come from the
    // invalid indices alone.
    EXPECT_EQ(gTnrInstance[0], nullptr);
    EXPECT_EQ(gTnrInstance[1], nullptr);
    // Keys at the extremes on a slot without frames: nothing is pending, nothing breaks.
    for (int key : {INT_MIN, -1, INT_MAX}) {
        EXPECT_EQ(zel5usParamUpdate(key, true, 0), 0);
    }
}

TEST(Teardown, WithoutAnInstanceIsLoggedAndRepeatable) {
    freshLibrary();
    // The second round shows that a failed teardown leaves the library in the same state: the
    // result and the message are the same again.
    for (int i = 0; i < 2; ++i) {
        int result = 0;
        const std::string log = captureStdout([&] { result = destroy_tnr_inst(); });
        EXPECT_EQ(result, -1);
        EXPECT_NE(log.find("Try to destroy TNR NULL pointer"), std::string::npos) << log;
    }
}

// ---- Scaler (exported for callers) ------------------------------------------

TEST(ScalerInput, BadGeometryAndNullFramesAreRefused) {
    freshLibrary();
    Scaler scaler;
    const scaler_params_t good{{0, 0, 0, 0}, W, H, W / 2, H / 2, {3, 1}};
    struct Case {
        const char* name;
        int inW, inH, outW, outH;
    };
    const Case cases[] = {{"zero", 0, H, W, H},
                          {"negative", W, -H, W, H},
                          {"odd", W + 1, H, W, H},
                          {"beyond the device", 16386, 2, W, H},
                          {"minimum int", INT_MIN, H, W, H},
                          {"zero output", W, H, 0, 0}};
    for (const Case& c : cases) {
        scaler_params_t p = good;
        p.in_width = c.inW;
        p.in_height = c.inH;
        p.out_width = c.outW;
        p.out_height = c.outH;
        int status = 0;
        const std::string log = captureStdout([&] { status = scaler.setParams(p); });
        EXPECT_NE(status, 0) << c.name;
        EXPECT_NE(log.find("refused"), std::string::npos) << c.name << ": " << log;
    }
    ASSERT_EQ(scaler.setParams(good), 0);
    PageMemory out(nv12Bytes(W / 2, H / 2));
    std::fill_n(out.data(), out.bytes(), GUARD);
    EXPECT_NE(scaler.realize(nullptr, out.data(), true), 0);
    EXPECT_NE(scaler.realize(static_cast<unsigned char*>(nullptr), nullptr, true), 0);
    EXPECT_TRUE(untouched(out.span(), GUARD));
}

// ---- record fields at extreme values -----------------------------------------

struct RecordCase {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*set)(Records&);
};

// Each entry changes fields of an otherwise normal record. Unlike the tables above, these are not
// refusals: the frames must still complete and stay within the bounds of a blend.
const RecordCase RECORD_CASES[] = {
    {"UpdateLimitNegative", [](Records& r) { r.ims.update_limit = -7; }},
    {"UpdateLimitHuge", [](Records& r) { r.ims.update_limit = INT32_MAX; }},
    {"UpdateLimitMinimum", [](Records& r) { r.ims.update_limit = INT32_MIN; }},
    {"UpdateCoeffNegative", [](Records& r) { r.ims.update_coeff = INT32_MIN; }},
    {"UpdateCoeffHuge", [](Records& r) { r.ims.update_coeff = INT32_MAX; }},
    {"SimilarityParamsExtreme",
     [](Records& r) {
         for (int i = 0; i < 16; ++i) {
             // Neighbouring classes get opposite extremes, so a difference between two of them
             // does not fit in 32 bits.
             r.ims.d_ml[i] = i % 2 ? INT32_MAX : INT32_MIN;
             // The period of three against the period of two above pairs the extremes in all four
             // combinations: indices 0 to 3 give MIN with MAX, MAX with MIN, MIN with MIN and MAX
             // with MAX.
             r.ims.d_slopes[i] = i % 3 ? INT32_MIN : INT32_MAX;
             // Runs from 0 down to -1500000 at index 15.
             r.ims.d_top[i] = -i * 100000;
             r.ims.outofbounds[i] = INT32_MIN + i;
         }
     }},
    {"CoeffsNegative", [](Records& r) { r.bc.coeffs[0] = r.bc.coeffs[1] = r.bc.coeffs[2] = INT32_MIN; }},
    {"CoeffsHuge", [](Records& r) { r.bc.coeffs[0] = r.bc.coeffs[1] = r.bc.coeffs[2] = INT32_MAX; }},
    {"TuneSensitivityNegative", [](Records& r) { r.bc.tune_sensitivity = INT32_MIN; }},
    {"TuneSensitivityHuge", [](Records& r) { r.bc.tune_sensitivity = INT32_MAX; }},
    {"ProtectionLutUnordered",
     [](Records& r) {
         // 200, 20, 100 is neither rising nor falling, so code that expects ordered thresholds
         // meets both a step down and a step up.
         r.bc.global_protection_lut[0] = 200;
         r.bc.global_protection_lut[1] = 20;
         r.bc.global_protection_lut[2] = 100;
     }},
    {"ProtectionLutExtreme",
     [](Records& r) {
         // The distance from INT32_MIN to INT32_MAX is 2^32 - 1, too large for a signed 32-bit
         // difference. The extreme slopes put the same strain on products.
         r.bc.global_protection_lut[0] = INT32_MIN;
         r.bc.global_protection_lut[1] = INT32_MAX;
         r.bc.global_protection_lut[2] = INT32_MIN;
         r.bc.global_protection_slopes[0] = INT32_MAX;
         r.bc.global_protection_slopes[1] = INT32_MIN;
     }},
    {"MaxRecursiveSimilarityHuge", [](Records& r) { r.blend.max_recursive_similarity = INT32_MAX; }},
    {"MaxRecursiveSimilarityNegative", [](Records& r) { r.blend.max_recursive_similarity = INT32_MIN; }},
    {"FirstFrameTwo", [](Records& r) { r.bc.is_first_frame = 2; }},
    {"FirstFrameNegative", [](Records& r) { r.bc.is_first_frame = -1; }},
    {"FirstFrameHuge", [](Records& r) { r.bc.is_first_frame = INT32_MAX; }},
    {"DoUpdateNegative", [](Records& r) { r.bc.do_update = INT32_MIN; }},
    {"EveryWordMinusOne",
     [](Records& r) {
         // Setting all bytes to 0xff makes each 32-bit integer field -1. This is the one entry
         // that also changes the scale record.
         std::memset(&r.ims, 0xff, sizeof r.ims);
         std::memset(&r.bc, 0xff, sizeof r.bc);
         std::memset(&r.blend, 0xff, sizeof r.blend);
         std::memset(&r.scale, 0xff, sizeof r.scale);
     }},
};

/// True when every byte of out lies between the same bytes of cur and ref:
/// a blend of the two can give nothing else.
bool between(std::span<const unsigned char> cur, std::span<const unsigned char> ref, std::span<const unsigned char> out,
             size_t& at) {
    for (at = 0; at < out.size(); ++at) {
        if (out[at] < std::min(cur[at], ref[at]) || out[at] > std::max(cur[at], ref[at])) {
            return false;
        }
    }
    return true;
}

class ExtremeRecord : public testing::TestWithParam<RecordCase> {};

/// Frames with the field at its extreme still complete (both styles) and stay
/// blends of the current frame and the reference; adaptive updates run on them.
TEST_P(ExtremeRecord, FramesCompleteAsBlendsOfFrameAndReference) {
    const RecordCase& c = GetParam();
    freshLibrary();
    Records rec;
    c.set(rec);
    PageMemory in(nv12Bytes(W, H));
    PageMemory out(nv12Bytes(W, H));
    CmSurface2DUP* inSurface = nullptr;
    CmSurface2DUP* outSurface = nullptr;
    ASSERT_EQ(createCmSurface2DUP(W, H, VA_CM_FMT_NV12, in.data(), inSurface), 0);
    ASSERT_EQ(createCmSurface2DUP(W, H, VA_CM_FMT_NV12, out.data(), outSurface), 0);
    for (int style = 0; style < 2; ++style) {
        std::vector<unsigned char> previous;
        for (int t = 0; t < 6; ++t) {
            fillFrame(in.data(), W, H, W, 9, t);
            std::fill_n(out.data(), out.bytes(), GUARD);
            Records frameRec = rec;
            if (style == 0) {
                run_tnr_frame(W, H, W, in.data(), out.data(), &frameRec.scale, &frameRec.ims, &frameRec.bc,
                              &frameRec.blend);
            } else {
                run_zel5us_frame(W, H, W, inSurface, outSurface, &frameRec.scale, &frameRec.ims, &frameRec.bc,
                                 &frameRec.blend, t % 2 == 0, 0);
                zel5usParamUpdate(t, false, 0);
            }
            const std::vector<unsigned char> current = in.copy();
            const std::vector<unsigned char> result = out.copy();
            size_t at = 0;
            if (t == 0) {
                EXPECT_EQ(result, current) << "style " << style << ": a first frame comes back as it went in";
            } else {
                EXPECT_TRUE(between(current, previous, result, at))
                    << "style " << style << " frame " << t << " byte " << at << ": " << int(result[at]) << " outside "
                    << int(current[at]) << " .. " << int(previous[at]);
            }
            previous = result;
        }
    }
    EXPECT_EQ(destroyCMSurface2DUP(inSurface), 0);
    EXPECT_EQ(destroyCMSurface2DUP(outSurface), 0);
}

INSTANTIATE_TEST_SUITE_P(Records, ExtremeRecord, testing::ValuesIn(RECORD_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace zel5::test
