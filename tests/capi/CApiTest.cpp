// The C interface through the shared library: the table of bad calls (each
// a named status, nothing written), its frames against the shared denoiser
// (every stage, by default) and against the frame entry point (the temporal
// filter alone), settings changed between frames, odd sizes, the scaled
// output and the status texts.
#include "CApiSupport.h"

#include "integration/Denoiser.h"
#include "integration/Records.h"
#include "integration/Settings.h"
#include "zel5/zel5_tnr.h"
#include "zel5/zel5_version.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <string>

namespace zel5::capi::test {
namespace {

// One row of the bad-call table. The name also becomes the test's suffix, so it has to be unique
// and made of letters and digits only, and the call returns the status to compare with expected.
struct BadCall {
    const char* name;
    int expected;
    /// Makes the call with a fresh handle (or none) on guard-filled frames.
    std::function<int(zel5_denoiser* d, Frame& in, Frame& out, Frame& scaled)> call;
};

// Most rows spoil one field of otherwise good views through the two helpers below. The others
// write the call out because they pass a null argument, use frames of their own or call another
// function.
std::vector<BadCall> badCalls() {
    // The change edits local views only, never the Frame behind them. The planes therefore keep
    // their full size and content, and the test can still compare every byte after a row has
    // nulled a pointer or shrunk a size.
    auto process = [](auto change) {
        return [change](zel5_denoiser* d, Frame& in, Frame& out, Frame&) {
            zel5_frame i = in.view();
            zel5_frame o = out.view();
            change(i, o);
            return zel5_denoiser_process(d, &i, &o);
        };
    };
    // Input and output stay valid here, so a refusal can only come from the scaled frame. The test
    // then also shows that the good output was not written before the scaled one was checked.
    auto scaledWith = [](auto change) {
        return [change](zel5_denoiser* d, Frame& in, Frame& out, Frame& scaled) {
            zel5_frame i = in.view();
            zel5_frame o = out.view();
            zel5_frame s = scaled.view();
            change(s);
            return zel5_denoiser_process_scaled(d, &i, &o, &s);
        };
    };
    return {
        {"NullHandle", ZEL5_EINVAL,
         [](zel5_denoiser*, Frame& in, Frame& out, Frame&) {
             zel5_frame i = in.view();
             zel5_frame o = out.view();
             return zel5_denoiser_process(nullptr, &i, &o);
         }},
        {"NullInput", ZEL5_EINVAL,
         [](zel5_denoiser* d, Frame&, Frame& out, Frame&) {
             zel5_frame o = out.view();
             return zel5_denoiser_process(d, nullptr, &o);
         }},
        {"NullOutput", ZEL5_EINVAL,
         [](zel5_denoiser* d, Frame& in, Frame&, Frame&) {
             zel5_frame i = in.view();
             return zel5_denoiser_process(d, &i, nullptr);
         }},
        {"NullLuma", ZEL5_EINVAL, process([](zel5_frame& i, zel5_frame&) { i.y = nullptr; })},
        {"NullChroma", ZEL5_EINVAL, process([](zel5_frame&, zel5_frame& o) { o.uv = nullptr; })},
        {"WidthOne", ZEL5_EINVAL, process([](zel5_frame& i, zel5_frame& o) { i.width = o.width = 1; })},
        {"HeightZero", ZEL5_EINVAL, process([](zel5_frame& i, zel5_frame& o) { i.height = o.height = 0; })},
        {"NegativeSize", ZEL5_EINVAL, process([](zel5_frame& i, zel5_frame& o) { i.width = o.width = -64; })},
        {"LumaStrideShort", ZEL5_EINVAL, process([](zel5_frame& i, zel5_frame&) { i.y_stride = i.width - 1; })},
        {"ChromaStrideShortOfOddRow", ZEL5_EINVAL, process([](zel5_frame& i, zel5_frame& o) {
             // 63 columns: 32 pairs, 64 bytes a chroma row.
             i.width = o.width = 63;
             // One byte short of the 64 needed. A check against the width alone would let 63
             // through, which is why the row uses an odd width; the output keeps its stride of 64
             // and stays acceptable.
             i.uv_stride = 63;
         })},
        {"NegativeStride", ZEL5_EINVAL, process([](zel5_frame&, zel5_frame& o) { o.uv_stride = -o.uv_stride; })},
        {"SizesDiffer", ZEL5_EINVAL, process([](zel5_frame&, zel5_frame& o) { o.height -= 2; })},
        {"NullScaled", ZEL5_EINVAL,
         [](zel5_denoiser* d, Frame& in, Frame& out, Frame&) {
             zel5_frame i = in.view();
             zel5_frame o = out.view();
             return zel5_denoiser_process_scaled(d, &i, &o, nullptr);
         }},
        {"ScaledOnePixel", ZEL5_EINVAL, scaledWith([](zel5_frame& s) { s.width = s.height = 1; })},
        {"ScaledNullPlane", ZEL5_EINVAL, scaledWith([](zel5_frame& s) { s.y = nullptr; })},
        {"TooWideForTheDevice", ZEL5_ESIZE,
         [](zel5_denoiser* d, Frame&, Frame&, Frame&) {
             // The device takes at most 16384 columns.
             Frame wide(32768, 2, 0, 0x11);
             // This row needs its own guard frame, since the 64x32 output that the test inspects
             // is never passed to the call.
             Frame wideOut(32768, 2, 0, 0xC3);
             zel5_frame i = wide.view();
             zel5_frame o = wideOut.view();
             const int status = zel5_denoiser_process(d, &i, &o);
             // A changed guard is reported as ZEL5_OK, which differs from the expected ZEL5_ESIZE
             // and so fails the row. This is how the lambda passes a second finding through its
             // single return value.
             return wideOut == Frame(32768, 2, 0, 0xC3) ? status : ZEL5_OK;
         }},
        {"SetNullHandle", ZEL5_EINVAL,
         [](zel5_denoiser*, Frame&, Frame&, Frame&) { return zel5_denoiser_set(nullptr, "preset", "recommended"); }},
        {"SetNullKey", ZEL5_EINVAL,
         [](zel5_denoiser* d, Frame&, Frame&, Frame&) { return zel5_denoiser_set(d, nullptr, "1"); }},
        {"SetNullValue", ZEL5_EINVAL,
         [](zel5_denoiser* d, Frame&, Frame&, Frame&) { return zel5_denoiser_set(d, "preset", nullptr); }},
        {"SetUnknownKey", ZEL5_EKEY,
         [](zel5_denoiser* d, Frame&, Frame&, Frame&) { return zel5_denoiser_set(d, "bc.coefs", "1,2,3"); }},
        {"SetBadValue", ZEL5_EVALUE,
         [](zel5_denoiser* d, Frame&, Frame&, Frame&) { return zel5_denoiser_set(d, "bc.coeffs", "1,2"); }},
        {"SetUnknownPreset", ZEL5_EVALUE,
         [](zel5_denoiser* d, Frame&, Frame&, Frame&) { return zel5_denoiser_set(d, "preset", "automatic"); }},
        {"RestartNullHandle", ZEL5_EINVAL,
         [](zel5_denoiser*, Frame&, Frame&, Frame&) { return zel5_denoiser_restart(nullptr); }},
        {"CreateNullOut", ZEL5_EINVAL,
         [](zel5_denoiser*, Frame&, Frame&, Frame&) { return zel5_denoiser_create(nullptr); }},
    };
}

// Found by GoogleTest through the namespace of BadCall, so a failing row is shown by its name
// instead of a dump of the struct's bytes.
void PrintTo(const BadCall& c, std::ostream* os) { *os << c.name; }

class BadCallTest : public testing::TestWithParam<BadCall> {};

// Each row gets a new handle that has already processed one good frame, then makes its call on
// guard-filled outputs. Status, input and both outputs are checked afterwards, so a call that
// returns the right error but has touched a plane still fails.
TEST_P(BadCallTest, ReturnsANamedErrorAndWritesNothing) {
    const BadCall& c = GetParam();
    // Swallows the lines that refused calls log. The callback is set without a handle, so it
    // outlives this one and is taken off again at the end of the test.
    zel5_set_log_callback([](void*, int, const char*) {}, nullptr);
    Handle d = makeHandle();
    ASSERT_NE(d, nullptr);
    // A frame the handle has seen, so that a refused frame cannot pass as a first frame.
    Frame warmIn = noisyFrame(64, 32, 1);
    Frame warmOut(64, 32);
    zel5_frame wi = warmIn.view();
    zel5_frame wo = warmOut.view();
    ASSERT_EQ(zel5_denoiser_process(d.get(), &wi, &wo), ZEL5_OK);
    Frame in = noisyFrame(64, 32, 2);
    // The views hand out writable pointers even for the input, so a copy is needed to notice a
    // write to it.
    const Frame inBefore = in;
    Frame out(64, 32, 0, 0xC3);
    Frame scaled(32, 16, 0, 0xC3);
    const int status = c.call(d.get(), in, out, scaled);
    EXPECT_EQ(status, c.expected) << zel5_strerror(status);
    EXPECT_TRUE(in == inBefore) << "the input changed";
    // Compares whole planes with a freshly filled guard frame, so a single changed byte in luma or
    // chroma is enough to fail.
    EXPECT_TRUE(out == Frame(64, 32, 0, 0xC3)) << "the output was written";
    EXPECT_TRUE(scaled == Frame(32, 16, 0, 0xC3)) << "the scaled output was written";
    zel5_set_log_callback(nullptr, nullptr);
}

INSTANTIATE_TEST_SUITE_P(CApi, BadCallTest, testing::ValuesIn(badCalls()),
                         [](const testing::TestParamInfo<BadCall>& info) { return info.param.name; });

/// The frames a camera service gets from run_tnr_frame with the same records
/// every frame (is_first_frame 1 on the first).
std::vector<Frame> entryPointFrames(const std::vector<Frame>& clip) {
    // The three records live outside the frame loop. Apart from is_first_frame, each call
    // therefore sees the same values.
    zel5_ims_1_0_t ims = integration::Records::defaultIms();
    zel5_bc_1_0_t bc = integration::Records::defaultBc();
    zel5_blend_1_0_t blend = integration::Records::defaultBlend();
    // These three changes mirror the keys that the test below sets as text on its handles: 29, 970
    // and 25. Both sides have to be edited together or the frames stop matching.
    bc.tune_sensitivity = 29;
    bc.coeffs[0] = 970;
    blend.max_recursive_similarity = 25;
    std::vector<Frame> out;
    for (size_t f = 0; f < clip.size(); ++f) {
        Frame in = clip[f];
        Frame result(in.width, in.height);
        bc.is_first_frame = f == 0 ? 1 : 0;
        // The entry point takes one buffer with chroma directly behind luma. Appending the planes
        // works because the clip's frames have no row padding: 96x64 gives 6144 luma bytes and
        // 3072 chroma bytes, 9216 in all.
        std::vector<uint8_t> packed(in.y);
        packed.insert(packed.end(), in.uv.begin(), in.uv.end());
        std::vector<uint8_t> denoised(packed.size());
        run_tnr_frame(in.width, in.height, in.width, packed.data(), denoised.data(), nullptr, &ims, &bc, &blend);
        std::memcpy(result.y.data(), denoised.data(), result.y.size());
        // Chroma starts where luma ends, at byte 6144 for a 96x64 frame.
        std::memcpy(result.uv.data(), denoised.data() + result.y.size(), result.uv.size());
        out.push_back(std::move(result));
    }
    return out;
}

// Two handles with equal settings run the same clip side by side, one into a second frame and one
// onto its own input. Both must reproduce the entry point's frames byte for byte, which also shows
// that overwriting the input does not disturb the history.
TEST(CApi, FramesEqualTheFrameEntryPointsAndInPlaceRunsEqualSeparateOnes) {
    std::vector<Frame> clip;
    for (unsigned i = 0; i < 6; ++i)
        clip.push_back(noisyFrame(96, 64, 10 + i));
    const std::vector<Frame> expected = entryPointFrames(clip);
    Handle separate = makeHandle();
    Handle inPlace = makeHandle();
    for (zel5_denoiser* d : {separate.get(), inPlace.get()}) {
        ASSERT_EQ(zel5_denoiser_set(d, "preset", "stage-defaults"), ZEL5_OK);
        ASSERT_EQ(zel5_denoiser_set(d, "spatial", "off"), ZEL5_OK);
        ASSERT_EQ(zel5_denoiser_set(d, "motion", "off"), ZEL5_OK);
        // Refused values leave the three as they are.
        ASSERT_EQ(zel5_denoiser_set(d, "spatial", "1"), ZEL5_EVALUE);
        // Preset names are case-sensitive: auto is one of them, Auto is not.
        ASSERT_EQ(zel5_denoiser_set(d, "preset", "Auto"), ZEL5_EVALUE);
        ASSERT_EQ(zel5_denoiser_set(d, "bc.tune_sensitivity", "29"), ZEL5_OK);
        ASSERT_EQ(zel5_denoiser_set(d, "blend.max_recursive_similarity", "25"), ZEL5_OK);
        ASSERT_EQ(zel5_denoiser_set(d, "bc.coeffs", "970, 451, 374"), ZEL5_OK);
    }
    for (size_t f = 0; f < clip.size(); ++f) {
        // A copy, because the in-place call below overwrites it while the clip is still needed for
        // the last comparison and the restart.
        Frame in = clip[f];
        Frame out(96, 64, 0, 0);
        zel5_frame i = in.view();
        zel5_frame o = out.view();
        ASSERT_EQ(zel5_denoiser_process(separate.get(), &i, &o), ZEL5_OK);
        // Has to come after the separate run: it replaces the pixels of in, which both calls read
        // as their source.
        ASSERT_EQ(zel5_denoiser_process(inPlace.get(), &i, &i), ZEL5_OK);
        EXPECT_TRUE(out == expected[f]) << "frame " << f;
        EXPECT_TRUE(in == expected[f]) << "in place, frame " << f;
    }
    // Without this the comparisons above would also hold if both paths merely copied their input.
    EXPECT_FALSE(expected.back() == clip.back()) << "nothing was filtered";
    // After a restart the frame comes back as it went in.
    ASSERT_EQ(zel5_denoiser_restart(separate.get()), ZEL5_OK);
    Frame in = clip[0];
    Frame out(96, 64);
    zel5_frame i = in.view();
    zel5_frame o = out.view();
    ASSERT_EQ(zel5_denoiser_process(separate.get(), &i, &o), ZEL5_OK);
    // The handle had seen six frames before the restart. Had any history survived, this frame
    // would be blended with it and differ from its input.
    EXPECT_TRUE(out == in);
}

// The result only points into the frame, so the frame must outlive it. The casts to size_t hold
// because the strides of the frames used here are positive.
integration::Nv12Planes planesOf(Frame& f) {
    return {
        f.width, f.height, f.y.data(), static_cast<size_t>(f.yStride), f.uv.data(), static_cast<size_t>(f.uvStride)};
}

/// A handle beside the shared denoiser with settings of its own, both
/// changed alike; the denoiser is switched to its settings before the first
/// frame after a change.
class Twin {
public:
    Twin() : handle(makeHandle()) {
        std::string why;
        denoiser = integration::Denoiser::create({}, why);
        EXPECT_NE(denoiser, nullptr) << why;
        EXPECT_TRUE(denoiser->apply(settings, why)) << why;
        // Remembers which state the denoiser has, so that run() does not apply the same settings
        // again before the first frame.
        applied = settings.revision();
    }
    // Changes the handle and the settings table, but not yet the denoiser. The table's revision
    // tells run() to bring the denoiser up to date before its next frame.
    void set(const char* key, const char* value) {
        std::string why;
        ASSERT_EQ(zel5_denoiser_set(handle.get(), key, value), ZEL5_OK) << key;
        ASSERT_EQ(settings.set(key, value, why), integration::SetResult::Ok) << why;
    }
    /// The frame through both: the handle's output and the denoiser's.
    std::pair<Frame, Frame> run(const Frame& in) {
        Frame viaHandle(in.width, in.height);
        Frame viaDenoiser(in.width, in.height);
        Frame source = in;
        zel5_frame i = source.view();
        zel5_frame o = viaHandle.view();
        // EXPECT rather than ASSERT, here and below, because GoogleTest's ASSERT macros return
        // without a value and this function returns a pair.
        EXPECT_EQ(zel5_denoiser_process(handle.get(), &i, &o), ZEL5_OK);
        std::string why;
        // After a set() the revisions differ once: the settings are applied, the new revision is
        // stored, and later frames skip this until the next change.
        if (settings.revision() != applied) {
            EXPECT_TRUE(denoiser->apply(settings, why)) << why;
            applied = settings.revision();
        }
        // Either outcome counts as a processed frame; the test does not care which one a given
        // frame gets. Anything else fails with the denoiser's own reason.
        const integration::FrameOutcome outcome =
            denoiser->process(planesOf(source), planesOf(viaDenoiser), settings.records(), why);
        EXPECT_TRUE(outcome == integration::FrameOutcome::Primed || outcome == integration::FrameOutcome::Blended)
            << why;
        return {std::move(viaHandle), std::move(viaDenoiser)};
    }

    Handle handle;

private:
    integration::Settings settings;
    std::unique_ptr<integration::Denoiser> denoiser;
    // Revision of the settings that the denoiser was last given.
    uint64_t applied = 0;
};

/// A panning noisy clip (odd-sized, so that the frames are padded inside).
Frame panFrame(unsigned f) { return noisyFrame(97, 63, 40 + f, 0, 2 * static_cast<int>(f)); }

/// The temporal filter alone, as run_tnr_frame gives it with the stage defaults.
Handle temporalOnly() {
    Handle d = makeHandle();
    EXPECT_EQ(zel5_denoiser_set(d.get(), "preset", "stage-defaults"), ZEL5_OK);
    EXPECT_EQ(zel5_denoiser_set(d.get(), "spatial", "off"), ZEL5_OK);
    EXPECT_EQ(zel5_denoiser_set(d.get(), "motion", "off"), ZEL5_OK);
    return d;
}

// Equality with the shared denoiser alone would not show that the extra stages run. A third handle
// with the temporal filter only sees the same frames, and its output has to differ from the
// default handle's.
TEST(CApi, TheDefaultHandleRunsEveryStageAsTheSharedDenoiserDoes) {
    Twin twin;
    Handle temporal = temporalOnly();
    int differ = 0;
    for (unsigned f = 0; f < 8; ++f) {
        Frame in = panFrame(f);
        const auto [viaHandle, viaDenoiser] = twin.run(in);
        EXPECT_TRUE(viaHandle == viaDenoiser) << "frame " << f;
        Frame alone(in.width, in.height);
        zel5_frame i = in.view();
        zel5_frame o = alone.view();
        ASSERT_EQ(zel5_denoiser_process(temporal.get(), &i, &o), ZEL5_OK);
        differ += alone == viaHandle ? 0 : 1;
    }
    // Up to two of the eight frames may coincide, which leaves room for frames at the start where
    // the filters have little or no history.
    EXPECT_GE(differ, 6) << "the default handle gives the temporal filter's frames";
}

// A key and a value as text. The table of accepted changes and the table of refused ones both use
// it.
struct Switch {
    const char* key;
    const char* value;
};

void PrintTo(const Switch& s, std::ostream* os) { *os << s.key << "=" << s.value; }

class SwitchTest : public testing::TestWithParam<Switch> {};

// The change falls between frames 3 and 4 of one running clip, without a restart. An untouched
// default handle runs beside it as the reference for what the frames would have been.
TEST_P(SwitchTest, TakesEffectOnTheNextFrame) {
    const Switch& change = GetParam();
    Twin twin;
    Handle unchanged = makeHandle();
    for (unsigned f = 0; f < 8; ++f) {
        if (f == 4) {
            twin.set(change.key, change.value);
        }
        Frame in = panFrame(f);
        const auto [viaHandle, viaDenoiser] = twin.run(in);
        EXPECT_TRUE(viaHandle == viaDenoiser) << "frame " << f;
        Frame before(in.width, in.height);
        zel5_frame i = in.view();
        zel5_frame o = before.view();
        ASSERT_EQ(zel5_denoiser_process(unchanged.get(), &i, &o), ZEL5_OK);
        // Works in both directions: frames 0 to 3 must equal the reference, frames 4 to 7 must
        // differ from it. A change that took effect a frame late would fail at frame 4.
        EXPECT_EQ(viaHandle == before, f < 4) << "frame " << f;
    }
}

INSTANTIATE_TEST_SUITE_P(CApi, SwitchTest,
                         testing::Values(Switch{"spatial", "off"}, Switch{"spatial_strength", "300"},
                                         Switch{"motion", "off"}, Switch{"preset", "stage-defaults"}),
                         [](const testing::TestParamInfo<Switch>& info) {
                             // GoogleTest allows only letters, digits and underscores here, so
                             // preset with stage-defaults becomes preset_stage_defaults. The cast
                             // matters because isalnum is undefined for negative char values.
                             std::string name = std::string(info.param.key) + "_" + info.param.value;
                             for (char& c : name)
                                 c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

TEST(CApi, BadValuesOfTheStageKeysGiveEValueAndTheTablesMessage) {
    // Near misses of accepted values: another case as in ON, a cut-off word as in of, and a number
    // with text behind it as in 50%.
    const Switch bad[] = {{"spatial", "1"},
                          {"spatial", "ON"},
                          {"spatial", ""},
                          {"motion", "yes"},
                          {"motion", "of"},
                          {"spatial_strength", "401"},
                          {"spatial_strength", "-1"},
                          {"spatial_strength", "50%"},
                          {"spatial_strength", ""},
                          {"preset", "Auto"},
                          {"preset", "automatic"}};
    // The callback holds this vector's address, so it must be taken off before the vector goes out
    // of scope.
    std::vector<std::string> lines;
    zel5_set_log_callback(
        [](void* user, int, const char* line) { static_cast<std::vector<std::string>*>(user)->push_back(line); },
        &lines);
    Handle d = makeHandle();
    for (const Switch& c : bad) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        // Leaves only lines logged from here on, so a line from the previous case cannot satisfy
        // the check.
        lines.clear();
        EXPECT_EQ(zel5_denoiser_set(d.get(), c.key, c.value), ZEL5_EVALUE);
        // The expected text comes from the settings table itself, not from a copy in the test.
        // Rewording a message there needs no change here, as long as the interface passes it on
        // unaltered behind its prefix.
        integration::Settings table;
        std::string why;
        ASSERT_EQ(table.set(c.key, c.value, why), integration::SetResult::BadValue);
        // The last line (the logger's start-up line may come first).
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "zel5_denoiser_set refused: " + why);
    }
    zel5_set_log_callback(nullptr, nullptr);
}

// At 67x37 a chroma row holds 34 pairs, or 68 bytes, and there are 19 such rows; with 3 bytes of
// padding the chroma stride is 71. The scaled 33x19 frame has odd sides too, with 17 pairs in 10
// rows.
TEST(CApi, OddSizesAndTheScaledOutput) {
    Handle d = makeHandle();
    ASSERT_EQ(zel5_denoiser_set(d.get(), "preset", "recommended"), ZEL5_OK);
    int changed = 0;
    for (unsigned f = 0; f < 5; ++f) {
        Frame in = noisyFrame(67, 37, 20 + f, 3);
        Frame out(67, 37, 3, 0xEE);
        Frame scaled(33, 19, 1, 0xEE);
        zel5_frame i = in.view();
        zel5_frame o = out.view();
        zel5_frame s = scaled.view();
        ASSERT_EQ(zel5_denoiser_process_scaled(d.get(), &i, &o, &s), ZEL5_OK);
        changed += out == in ? 0 : 1;
        // Stride padding stays as it was; the picture's mean survives the resize.
        EXPECT_EQ(out.y[67], 0xEE);
        // Columns 0 to 32 are picture, so index 33 is the single padding byte of the first row,
        // whose stride is 34.
        EXPECT_EQ(scaled.y[33], 0xEE);
        // Both means step by stride but sum only picture columns, so the padding does not enter
        // them.
        double inMean = 0;
        double scaledMean = 0;
        for (int r = 0; r < 37; ++r)
            for (int x = 0; x < 67; ++x)
                inMean += in.y[static_cast<size_t>(r * in.yStride + x)] / (67.0 * 37.0);
        for (int r = 0; r < 19; ++r)
            for (int x = 0; x < 33; ++x)
                scaledMean += scaled.y[static_cast<size_t>(r * scaled.yStride + x)] / (33.0 * 19.0);
        EXPECT_NEAR(scaledMean, inMean, 4.0) << "frame " << f;
    }
    EXPECT_GE(changed, 3) << "odd frames were not filtered";
}

TEST(CApi, TheDeviceWorkerCountIsFixedOnceTheDeviceRuns) {
    Handle d = makeHandle();
    Frame in = noisyFrame(64, 32, 3);
    zel5_frame i = in.view();
    // This frame gets the device running, which is what fixes the count. The loop below depends on
    // it having been processed first.
    ASSERT_EQ(zel5_denoiser_process(d.get(), &i, &i), ZEL5_OK);
    Handle late = makeHandle();
    int accepted = 0;
    // Exactly one number may be accepted, the one already in use, and the others must answer
    // ZEL5_EBUSY. The check therefore relies on the device running with 1 to 256 workers.
    for (int n = 1; n <= 256; ++n) {
        const int status = zel5_denoiser_set(late.get(), "threads", std::to_string(n).c_str());
        EXPECT_TRUE(status == ZEL5_OK || status == ZEL5_EBUSY) << zel5_strerror(status);
        accepted += status == ZEL5_OK ? 1 : 0;
    }
    EXPECT_EQ(accepted, 1) << "only the count the device runs with";
    // Zero is accepted even while the device runs, unlike the other counts that do not match.
    EXPECT_EQ(zel5_denoiser_set(late.get(), "threads", "0"), ZEL5_OK);
}

TEST(CApi, StatusTextsNameTheirCodesAndTheVersionIsTheProjects) {
    const std::pair<int, const char*> codes[] = {
        {ZEL5_OK, "ZEL5_OK"},           {ZEL5_EINVAL, "ZEL5_EINVAL"}, {ZEL5_ENOMEM, "ZEL5_ENOMEM"},
        {ZEL5_EDEVICE, "ZEL5_EDEVICE"}, {ZEL5_EKEY, "ZEL5_EKEY"},     {ZEL5_EVALUE, "ZEL5_EVALUE"},
        {ZEL5_EBUSY, "ZEL5_EBUSY"},     {ZEL5_ESIZE, "ZEL5_ESIZE"},   {ZEL5_EINTERNAL, "ZEL5_EINTERNAL"},
    };
    for (const auto& [code, name] : codes) {
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // test. The colon makes sure the whole name matches, not just its beginning.
        EXPECT_EQ(std::string(zel5_strerror(code)).rfind(std::string(name) + ":", 0), 0u) << code;
        EXPECT_LE(code, 0);
    }
    EXPECT_STREQ(zel5_strerror(12345), "unknown status");
    // Compares the text returned by the library at run time with the macros compiled in from the
    // headers, so a library and headers of different versions fail here.
    EXPECT_STREQ(zel5_version(), ZEL5_VERSION);
    EXPECT_STREQ(zel5_version(), ZEL5_VERSION_STRING);
    // Destroying a null handle is allowed; getting past this call is the whole check.
    zel5_denoiser_destroy(nullptr);
}

} // namespace
} // namespace zel5::capi::test
