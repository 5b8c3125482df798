// The zel5tnr element in a GstHarness: with the stages off, frames of padded
// layouts come out as the library's host-memory entry point denoises the same
// frames; by default they come out as a denoiser of the library's own with
// the default settings gives them, and settings changed while playing take
// effect on the next frame; sequences restart on flushes, segments,
// discontinuities and caps changes; elements keep their own sequences;
// refused frames pass through with a warning; the properties reach the
// records and the legacy pipeline is held by one element.

#include "integration/Denoiser.h"
#include "integration/Records.h"
#include "integration/Settings.h"

#include "zel5/zel5_tnr.h"

#include <gst/check/gstharness.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Frame = std::vector<uint8_t>; ///< packed NV12: (height + 1) / 2 chroma rows of (width + 1) / 2 pairs

size_t chromaBytes(int width) { return static_cast<size_t>(width + 1) / 2 * 2; }
size_t chromaRows(int height) { return static_cast<size_t>(height + 1) / 2; }
size_t frameBytes(int width, int height) {
    return static_cast<size_t>(width) * static_cast<size_t>(height) + chromaBytes(width) * chromaRows(height);
}

/// Where an NV12 frame's planes lie inside a buffer.
struct Layout {
    int width = 0;
    int height = 0;
    size_t yStride = 0;
    size_t uvOffset = 0;
    size_t uvStride = 0;
    size_t size = 0;
    bool meta = false; ///< described by a video meta (else the caps' default layout)
};

/// GStreamer's own layout of the caps (rows padded to a multiple of 4).
Layout defaultLayout(int width, int height) {
    GstVideoInfo info;
    gst_video_info_set_format(&info, GST_VIDEO_FORMAT_NV12, static_cast<guint>(width), static_cast<guint>(height));
    return {width,
            height,
            static_cast<size_t>(GST_VIDEO_INFO_PLANE_STRIDE(&info, 0)),
            GST_VIDEO_INFO_PLANE_OFFSET(&info, 1),
            static_cast<size_t>(GST_VIDEO_INFO_PLANE_STRIDE(&info, 1)),
            GST_VIDEO_INFO_SIZE(&info),
            false};
}

/// Wide rows and a gap between the planes, as a video meta describes them.
Layout metaLayout(int width, int height, size_t stride, size_t gap) {
    const size_t uvOffset = stride * static_cast<size_t>(height) + gap;
    return {width, height, stride, uvOffset, stride, uvOffset + stride * static_cast<size_t>(height / 2), true};
}

constexpr uint8_t PAD = 0xab;

/// A still scene with fresh noise in every frame, so that the filter has something to blend.
std::vector<Frame> noisyScene(int width, int height, int frames, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 6.0);
    std::vector<Frame> clip;
    for (int f = 0; f < frames; ++f) {
        Frame frame(frameBytes(width, height));
        for (size_t i = 0; i < frame.size(); ++i) {
            const size_t x = i % static_cast<size_t>(width);
            const size_t y = i / static_cast<size_t>(width);
            const double base = 60.0 + 3.0 * static_cast<double>((x * 7 + y * 5 + seed) % 40);
            frame[i] = static_cast<uint8_t>(std::clamp(base + noise(rng), 0.0, 255.0));
        }
        clip.push_back(std::move(frame));
    }
    return clip;
}

GstBuffer* toBuffer(const Frame& frame, const Layout& l, GstClockTime pts) {
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, l.size, nullptr);
    GstMapInfo map;
    gst_buffer_map(buffer, &map, GST_MAP_WRITE);
    std::memset(map.data, PAD, map.size);
    const auto w = static_cast<size_t>(l.width);
    const auto h = static_cast<size_t>(l.height);
    for (size_t r = 0; r < h; ++r) {
        std::memcpy(map.data + r * l.yStride, frame.data() + r * w, w);
    }
    for (size_t r = 0; r < chromaRows(l.height); ++r) {
        std::memcpy(map.data + l.uvOffset + r * l.uvStride, frame.data() + h * w + r * chromaBytes(l.width),
                    chromaBytes(l.width));
    }
    gst_buffer_unmap(buffer, &map);
    if (l.meta) {
        gsize offsets[GST_VIDEO_MAX_PLANES] = {0, l.uvOffset};
        gint strides[GST_VIDEO_MAX_PLANES] = {static_cast<gint>(l.yStride), static_cast<gint>(l.uvStride)};
        gst_buffer_add_video_meta_full(buffer, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_FORMAT_NV12,
                                       static_cast<guint>(l.width), static_cast<guint>(l.height), 2, offsets, strides);
    }
    GST_BUFFER_PTS(buffer) = pts;
    return buffer;
}

/// The frame out of a buffer of layout l; padding must still hold PAD.
Frame fromBuffer(GstBuffer* buffer, const Layout& l, bool& paddingKept) {
    GstMapInfo map;
    gst_buffer_map(buffer, &map, GST_MAP_READ);
    const auto w = static_cast<size_t>(l.width);
    const auto h = static_cast<size_t>(l.height);
    Frame frame(frameBytes(l.width, l.height));
    std::vector<bool> isFrame(map.size, false);
    for (size_t r = 0; r < h; ++r) {
        std::memcpy(frame.data() + r * w, map.data + r * l.yStride, w);
        std::fill_n(isFrame.begin() + static_cast<std::ptrdiff_t>(r * l.yStride), w, true);
    }
    const size_t cb = chromaBytes(l.width);
    for (size_t r = 0; r < chromaRows(l.height); ++r) {
        std::memcpy(frame.data() + h * w + r * cb, map.data + l.uvOffset + r * l.uvStride, cb);
        std::fill_n(isFrame.begin() + static_cast<std::ptrdiff_t>(l.uvOffset + r * l.uvStride), cb, true);
    }
    paddingKept = true;
    for (size_t i = 0; i < map.size; ++i) {
        paddingKept = paddingKept && (isFrame[i] || map.data[i] == PAD);
    }
    gst_buffer_unmap(buffer, &map);
    return frame;
}

struct Records {
    zel5_ims_1_0_t ims = zel5::integration::Records::defaultIms();
    zel5_bc_1_0_t bc = zel5::integration::Records::defaultBc();
    zel5_blend_1_0_t blend = zel5::integration::Records::defaultBlend();
};

/// The frames as run_tnr_frame denoises them, the records passed every frame
/// and is_first_frame 1 on the first of a sequence; a sequence starts at frame 0
/// and at every index in restarts.
/// A frame of an odd size grown to even sizes by repeating its last luma column and row.
Frame padded(const Frame& f, int width, int height) {
    const int w = width + (width & 1);
    const int h = height + (height & 1);
    Frame p(frameBytes(w, h));
    for (int r = 0; r < h; ++r) {
        for (int x = 0; x < w; ++x) {
            p[static_cast<size_t>(r * w + x)] =
                f[static_cast<size_t>(std::min(r, height - 1) * width + std::min(x, width - 1))];
        }
    }
    std::copy(f.begin() + width * height, f.end(), p.begin() + w * h);
    return p;
}

/// The width x height part of a padded frame.
Frame cropped(const Frame& p, int width, int height) {
    const int w = width + (width & 1);
    const int h = height + (height & 1);
    Frame f(frameBytes(width, height));
    for (int r = 0; r < height; ++r) {
        std::copy_n(p.begin() + r * w, width, f.begin() + r * width);
    }
    std::copy_n(p.begin() + w * h, chromaBytes(width) * chromaRows(height), f.begin() + width * height);
    return f;
}

std::vector<Frame> apiFrames(const std::vector<Frame>& clip, int width, int height, const Records& records,
                             const std::vector<size_t>& restarts = {}) {
    // Odd sizes: the even-sized padded frames, cropped back.
    const int w = width + (width & 1);
    const int h = height + (height & 1);
    std::vector<Frame> out;
    for (size_t f = 0; f < clip.size(); ++f) {
        Records r = records;
        const bool first = f == 0 || std::find(restarts.begin(), restarts.end(), f) != restarts.end();
        r.bc.is_first_frame = first ? 1 : 0;
        Frame in = padded(clip[f], width, height);
        Frame result(in.size());
        run_tnr_frame(w, h, w, in.data(), result.data(), nullptr, &r.ims, &r.bc, &r.blend);
        out.push_back(cropped(result, width, height));
    }
    return out;
}

/// The temporal filter alone, as the entry point runs it: the stages' records, no spatial or motion stage.
constexpr const char* TEMPORAL = "preset=stage-defaults spatial=off motion=off ";
/// The same beside a parameter file, which gives the records in place of a preset.
constexpr const char* TEMPORAL_STAGES = "spatial=off motion=off ";

std::string capsText(int width, int height, int fps = 30, const char* format = "NV12") {
    return std::string("video/x-raw,format=") + format + ",width=" + std::to_string(width) +
           ",height=" + std::to_string(height) + ",framerate=" + std::to_string(fps) + "/1";
}

/// A harness around one zel5tnr element, with a bus to catch its messages.
class Element {
public:
    explicit Element(const char* properties = "") {
        harness = gst_harness_new_parse((std::string("zel5tnr name=tnr ") + properties).c_str());
        bus = gst_bus_new();
        gst_element_set_bus(harness->element, bus);
        tnr = GST_IS_BIN(harness->element) ? gst_bin_get_by_name(GST_BIN(harness->element), "tnr")
                                           : GST_ELEMENT(gst_object_ref(harness->element));
    }
    ~Element() {
        gst_object_unref(tnr);
        gst_harness_teardown(harness);
        gst_object_unref(bus);
    }
    Element(const Element&) = delete;
    Element& operator=(const Element&) = delete;

    void caps(int width, int height, int fps = 30, const char* format = "NV12") {
        gst_harness_set_src_caps_str(harness, capsText(width, height, fps, format).c_str());
    }

    Frame push(const Frame& frame, const Layout& l, bool* paddingKept = nullptr, bool discont = false) {
        GstBuffer* in = toBuffer(frame, l, next * GST_SECOND / 30);
        if (discont) {
            GST_BUFFER_FLAG_SET(in, GST_BUFFER_FLAG_DISCONT);
        }
        ++next;
        GstBuffer* out = gst_harness_push_and_pull(harness, in);
        EXPECT_NE(out, nullptr);
        bool kept = false;
        Frame result = out != nullptr ? fromBuffer(out, l, kept) : Frame{};
        if (paddingKept != nullptr) {
            *paddingKept = kept;
        }
        if (out != nullptr) {
            gst_buffer_unref(out);
        }
        return result;
    }

    void event(GstEvent* e) { ASSERT_TRUE(gst_harness_push_event(harness, e)); }

    void newSegment() {
        GstSegment segment;
        gst_segment_init(&segment, GST_FORMAT_TIME);
        event(gst_event_new_segment(&segment));
    }

    /// Messages of a type posted so far (popped); the text of the last one's debug detail.
    int messages(GstMessageType type, std::string* detail = nullptr) {
        int count = 0;
        while (GstMessage* m = gst_bus_pop_filtered(bus, type)) {
            ++count;
            GError* error = nullptr;
            gchar* debug = nullptr;
            if (type == GST_MESSAGE_WARNING) {
                gst_message_parse_warning(m, &error, &debug);
            } else if (type == GST_MESSAGE_ERROR) {
                gst_message_parse_error(m, &error, &debug);
            }
            if (detail != nullptr) {
                *detail = std::string(error != nullptr ? error->message : "") + " | " + (debug != nullptr ? debug : "");
            }
            g_clear_error(&error);
            g_free(debug);
            gst_message_unref(m);
        }
        return count;
    }

    /// The zel5tnr element itself.
    GstElement* element() const { return tnr; }
    friend GstHarness* harness(Element& e) { return e.harness; }

private:
    GstHarness* harness = nullptr;
    GstElement* tnr = nullptr;
    GstBus* bus = nullptr;
    guint64 next = 0;
};

/// Index and size of the first differing frame, for failure messages.
std::string firstDifference(const std::vector<Frame>& expected, const std::vector<Frame>& actual) {
    if (expected.size() != actual.size()) {
        return "frame counts " + std::to_string(expected.size()) + " and " + std::to_string(actual.size());
    }
    for (size_t f = 0; f < expected.size(); ++f) {
        for (size_t i = 0; i < expected[f].size(); ++i) {
            if (expected[f][i] != actual[f][i]) {
                return "frame " + std::to_string(f) + " byte " + std::to_string(i) + ": expected " +
                       std::to_string(expected[f][i]) + ", got " + std::to_string(actual[f][i]);
            }
        }
    }
    return "none";
}

int changedFrames(const std::vector<Frame>& in, const std::vector<Frame>& out) {
    int changed = 0;
    for (size_t f = 0; f < in.size() && f < out.size(); ++f) {
        changed += in[f] != out[f] ? 1 : 0;
    }
    return changed;
}

struct TempFile {
    std::filesystem::path path;
    explicit TempFile(const std::string& text) {
        path = std::filesystem::temp_directory_path() /
               ("zel5tnr-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".json");
        std::ofstream(path) << text;
    }
    ~TempFile() { std::filesystem::remove(path); }
    static inline int counter = 0;
};

// ---------------------------------------------------------------------------

struct LayoutCase {
    const char* name;
    Layout layout;
    const char* properties; ///< element properties (gst-launch syntax)
    const char* paramsJson; ///< parameter file given as params, or null
    Records records;        ///< what the API gets
};

std::vector<LayoutCase> layoutCases() {
    std::vector<LayoutCase> cases;
    // 70 bytes of luma per row: GStreamer pads the rows to 72.
    cases.push_back({"PaddedRows", defaultLayout(70, 38), "", nullptr, Records{}});
    Records tuned;
    tuned.bc.global_protection = 1;
    tuned.bc.global_protection_lut[0] = 64;
    tuned.bc.global_protection_lut[1] = 128;
    tuned.bc.global_protection_lut[2] = 192;
    tuned.bc.global_protection_slopes[0] = 512;
    tuned.bc.global_protection_slopes[1] = 512;
    tuned.bc.coeffs[0] = 700;
    tuned.bc.coeffs[1] = 400;
    tuned.bc.coeffs[2] = 300;
    tuned.blend.max_recursive_similarity = 20;
    tuned.ims.update_limit = 64;
    tuned.ims.update_coeff = 128;
    // A video meta with wide rows and a gap before the chroma plane; the record
    // fields come from a parameter file and properties, the properties winning.
    cases.push_back({"MetaStridesAndProperties", metaLayout(64, 48, 96, 160),
                     "global-protection=1 global-protection-lut=<64,128,192> global-protection-slopes=<512,512> "
                     "coeffs=<700,400,300> max-recursive-similarity=20",
                     R"({"ims": {"update_limit": 64, "update_coeff": 128}, "blend": {"max_recursive_similarity": 3}})",
                     tuned});
    return cases;
}

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class ElementLayoutTest : public testing::TestWithParam<LayoutCase> {};

TEST_P(ElementLayoutTest, FramesMatchTheEntryPoint) {
    const LayoutCase& c = GetParam();
    const Layout& l = c.layout;
    std::unique_ptr<TempFile> params;
    std::string properties = std::string(c.paramsJson != nullptr ? TEMPORAL_STAGES : TEMPORAL) + c.properties;
    if (c.paramsJson != nullptr) {
        params = std::make_unique<TempFile>(c.paramsJson);
        properties += " params=" + params->path.string();
    }
    const std::vector<Frame> clip = noisyScene(l.width, l.height, 8, 3);
    Element element(properties.c_str());
    element.caps(l.width, l.height);
    std::vector<Frame> out;
    for (const Frame& f : clip) {
        bool paddingKept = false;
        out.push_back(element.push(f, l, &paddingKept));
        EXPECT_TRUE(paddingKept) << "frame " << out.size() - 1;
    }
    const std::vector<Frame> expected = apiFrames(clip, l.width, l.height, c.records);
    EXPECT_TRUE(expected == out) << firstDifference(expected, out);
    EXPECT_EQ(out.front(), clip.front()) << "the first frame comes back unchanged";
    EXPECT_GE(changedFrames(clip, out), 6) << "the filter blended next to nothing";
    EXPECT_EQ(element.messages(GST_MESSAGE_WARNING), 0);
}

INSTANTIATE_TEST_SUITE_P(Zel5Tnr, ElementLayoutTest, testing::ValuesIn(layoutCases()),
                         [](const testing::TestParamInfo<LayoutCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------

enum class Break { None, FlushAndSegment, Segment, Discont, NewCaps };

struct BreakCase {
    const char* name;
    Break kind;
};

void PrintTo(const BreakCase& c, std::ostream* os) { *os << c.name; }

class ElementRestartTest : public testing::TestWithParam<BreakCase> {};

/// Four frames, the break, four more: after a break the element runs a new
/// sequence (its first frame comes back unchanged), without one it goes on.
TEST_P(ElementRestartTest, BreakStartsANewSequence) {
    const BreakCase& c = GetParam();
    const Layout l = defaultLayout(66, 34);
    const std::vector<Frame> clip = noisyScene(l.width, l.height, 8, 5);
    Element element(TEMPORAL);
    element.caps(l.width, l.height);
    std::vector<Frame> out;
    for (size_t f = 0; f < clip.size(); ++f) {
        bool discont = false;
        if (f == 4) {
            switch (c.kind) {
            case Break::None: break;
            case Break::FlushAndSegment:
                // As a flushing seek delivers it.
                element.event(gst_event_new_flush_start());
                element.event(gst_event_new_flush_stop(TRUE));
                element.newSegment();
                break;
            case Break::Segment: element.newSegment(); break;
            case Break::Discont: discont = true; break;
            case Break::NewCaps: element.caps(l.width, l.height, 25); break;
            }
        }
        out.push_back(element.push(clip[f], l, nullptr, discont));
    }
    const std::vector<size_t> restarts = c.kind == Break::None ? std::vector<size_t>{} : std::vector<size_t>{4};
    const std::vector<Frame> expected = apiFrames(clip, l.width, l.height, Records{}, restarts);
    EXPECT_TRUE(expected == out) << firstDifference(expected, out);
    EXPECT_EQ(out[4] == clip[4], c.kind != Break::None);
}

INSTANTIATE_TEST_SUITE_P(Zel5Tnr, ElementRestartTest,
                         testing::Values(BreakCase{"NoBreak", Break::None},
                                         BreakCase{"FlushAndSegment", Break::FlushAndSegment},
                                         BreakCase{"Segment", Break::Segment}, BreakCase{"Discont", Break::Discont},
                                         BreakCase{"NewCaps", Break::NewCaps}),
                         [](const testing::TestParamInfo<BreakCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------

/// Two elements fed alternately (as two branches of one pipeline are) each
/// give what a sequence of their own gives, even at the same frame size.
TEST(Zel5TnrElementTest, ElementsKeepTheirOwnSequences) {
    const Layout l = defaultLayout(70, 38);
    const std::vector<Frame> a = noisyScene(l.width, l.height, 6, 7);
    const std::vector<Frame> b = noisyScene(l.width, l.height, 6, 11);
    Element first(TEMPORAL);
    Element second((std::string(TEMPORAL) + "max-recursive-similarity=4").c_str());
    first.caps(l.width, l.height);
    second.caps(l.width, l.height);
    std::vector<Frame> outA;
    std::vector<Frame> outB;
    for (size_t f = 0; f < a.size(); ++f) {
        outA.push_back(first.push(a[f], l));
        outB.push_back(second.push(b[f], l));
    }
    Records fewer;
    fewer.blend.max_recursive_similarity = 4;
    const std::vector<Frame> expectedA = apiFrames(a, l.width, l.height, Records{});
    const std::vector<Frame> expectedB = apiFrames(b, l.width, l.height, fewer);
    EXPECT_TRUE(expectedA == outA) << firstDifference(expectedA, outA);
    EXPECT_TRUE(expectedB == outB) << firstDifference(expectedB, outB);
}

/// Odd frame sizes are filtered as their even-sized padded frames, cropped
/// back; the rows' padding and the sizes stay the caller's.
TEST(Zel5TnrElementTest, OddSizesAreThePaddedRunCropped) {
    for (const auto& [w, h] : {std::pair{65, 34}, std::pair{66, 35}, std::pair{67, 37}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        Element element(TEMPORAL);
        const Layout odd = defaultLayout(w, h);
        element.caps(w, h);
        const std::vector<Frame> clip = noisyScene(w, h, 6, 13);
        std::vector<Frame> out;
        for (const Frame& f : clip) {
            bool paddingKept = false;
            out.push_back(element.push(f, odd, &paddingKept));
            EXPECT_TRUE(paddingKept);
        }
        const std::vector<Frame> expected = apiFrames(clip, w, h, Records{});
        EXPECT_TRUE(expected == out) << firstDifference(expected, out);
        EXPECT_GE(changedFrames(clip, out), 4) << "odd frames were not filtered";
        EXPECT_EQ(element.messages(GST_MESSAGE_WARNING), 0);
    }
}

/// I420 buffers give the frames of the same picture as NV12.
TEST(Zel5TnrElementTest, I420FramesAreTheNv12Frames) {
    const int w = 70;
    const int h = 39;
    const std::vector<Frame> clip = noisyScene(w, h, 6, 21);
    GstVideoInfo info;
    gst_video_info_set_format(&info, GST_VIDEO_FORMAT_I420, w, h);
    Element element(TEMPORAL);
    element.caps(w, h, 30, "I420");
    const size_t cw = chromaBytes(w) / 2;
    const size_t ch = chromaRows(h);
    std::vector<Frame> out;
    for (size_t f = 0; f < clip.size(); ++f) {
        GstBuffer* in = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info), nullptr);
        GstVideoFrame frame;
        gst_video_frame_map(&frame, &info, in, GST_MAP_WRITE);
        const uint8_t* uv = clip[f].data() + w * h;
        for (int r = 0; r < h; ++r) {
            std::memcpy(static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)) +
                            r * GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0),
                        clip[f].data() + r * w, static_cast<size_t>(w));
        }
        for (size_t r = 0; r < ch; ++r) {
            for (size_t x = 0; x < cw; ++x) {
                for (int p = 0; p < 2; ++p) {
                    static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(
                        &frame, 1 + p))[r * static_cast<size_t>(GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 1 + p)) + x] =
                        uv[r * cw * 2 + x * 2 + static_cast<size_t>(p)];
                }
            }
        }
        gst_video_frame_unmap(&frame);
        GST_BUFFER_PTS(in) = f * GST_SECOND / 30;
        GstBuffer* result = gst_harness_push_and_pull(harness(element), in);
        ASSERT_NE(result, nullptr);
        gst_video_frame_map(&frame, &info, result, GST_MAP_READ);
        Frame nv12(frameBytes(w, h));
        for (int r = 0; r < h; ++r) {
            std::memcpy(nv12.data() + r * w,
                        static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)) +
                            r * GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0),
                        static_cast<size_t>(w));
        }
        for (size_t r = 0; r < ch; ++r) {
            for (size_t x = 0; x < cw; ++x) {
                for (int p = 0; p < 2; ++p) {
                    nv12[static_cast<size_t>(w * h) + r * cw * 2 + x * 2 + static_cast<size_t>(p)] =
                        static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(
                            &frame, 1 + p))[r * static_cast<size_t>(GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 1 + p)) + x];
                }
            }
        }
        gst_video_frame_unmap(&frame);
        gst_buffer_unref(result);
        out.push_back(std::move(nv12));
    }
    const std::vector<Frame> expected = apiFrames(clip, w, h, Records{});
    EXPECT_TRUE(expected == out) << firstDifference(expected, out);
    EXPECT_GE(changedFrames(clip, out), 4);
}

/// Interlaced video is refused at negotiation, as zel5-tnr refuses it.
TEST(Zel5TnrElementTest, InterlacedCapsAreRefused) {
    Element element;
    gst_harness_set_src_caps_str(harness(element), (capsText(64, 32) + ",interlace-mode=interleaved").c_str());
    const Frame frame(frameBytes(64, 32), 100);
    GstBuffer* in = toBuffer(frame, defaultLayout(64, 32), 0);
    EXPECT_EQ(gst_harness_push(harness(element), in), GST_FLOW_NOT_NEGOTIATED);
}

/// The preset property gives the preset's records; a record field set as a
/// property wins over it; an array of the wrong length is a warning message.
TEST(Zel5TnrElementTest, PresetAndFieldsOverIt) {
    Element element("preset=recommended spatial=off motion=off max-recursive-similarity=12");
    gst_util_set_object_arg(G_OBJECT(element.element()), "coeffs", "<1,2>");
    const Layout l = defaultLayout(64, 32);
    element.caps(l.width, l.height);
    const std::vector<Frame> clip = noisyScene(l.width, l.height, 5, 9);
    std::vector<Frame> out;
    for (const Frame& f : clip) {
        out.push_back(element.push(f, l));
    }
    Records recommended;
    recommended.bc.coeffs[0] = 970;
    recommended.bc.coeffs[1] = 434;
    recommended.bc.coeffs[2] = 300;
    recommended.bc.tune_sensitivity = 29;
    recommended.blend.max_recursive_similarity = 12;
    recommended.bc.global_protection_lut[0] = 128;
    recommended.bc.global_protection_lut[1] = 160;
    recommended.bc.global_protection_lut[2] = 192;
    recommended.bc.global_protection_slopes[0] = 1024;
    recommended.bc.global_protection_slopes[1] = 1024;
    const std::vector<Frame> expected = apiFrames(clip, l.width, l.height, recommended);
    EXPECT_TRUE(expected == out) << firstDifference(expected, out);
    std::string detail;
    EXPECT_EQ(element.messages(GST_MESSAGE_WARNING, &detail), 1);
    EXPECT_NE(detail.find("coeffs needs 3 values, got 2; ignored"), std::string::npos) << detail;
}

/// What the element starts with (params, legacy, threads) does not change
/// while it runs: the change is ignored with a warning message.
TEST(Zel5TnrElementTest, StartSettingsDoNotChangeWhilePlaying) {
    TempFile file(R"({"blend": {"max_recursive_similarity": 2}})");
    Element element(TEMPORAL);
    const Layout l = defaultLayout(64, 32);
    element.caps(l.width, l.height);
    const std::vector<Frame> clip = noisyScene(l.width, l.height, 4, 19);
    std::vector<Frame> out;
    for (size_t f = 0; f < clip.size(); ++f) {
        if (f == 2) {
            g_object_set(element.element(), "params", file.path.c_str(), nullptr);
        }
        out.push_back(element.push(clip[f], l));
    }
    gchar* params = nullptr;
    g_object_get(element.element(), "params", &params, nullptr);
    EXPECT_EQ(params, nullptr);
    g_free(params);
    const std::vector<Frame> expected = apiFrames(clip, l.width, l.height, Records{});
    EXPECT_TRUE(expected == out) << firstDifference(expected, out);
    std::string detail;
    EXPECT_EQ(element.messages(GST_MESSAGE_WARNING, &detail), 1);
    EXPECT_NE(detail.find("params applies when the element starts"), std::string::npos) << detail;
}

/// Field properties read back as the frames see them: the parameter file's
/// value unless the property was set; an unusable file stops the element from starting.
TEST(Zel5TnrElementTest, PropertiesAndParameterFile) {
    TempFile file(R"({"bc": {"global_protection": 1, "coeffs": [600, 500, 400]}})");
    GstElement* e = gst_element_factory_make("zel5tnr", nullptr);
    ASSERT_NE(e, nullptr);
    gint value = -1;
    g_object_get(e, "global-protection", &value, nullptr);
    EXPECT_EQ(value, 0);
    g_object_set(e, "params", file.path.c_str(), nullptr);
    g_object_get(e, "global-protection", &value, nullptr);
    EXPECT_EQ(value, 1);
    g_object_set(e, "global-protection", 0, nullptr);
    g_object_get(e, "global-protection", &value, nullptr);
    EXPECT_EQ(value, 0);
    GValue coeffs = G_VALUE_INIT;
    g_value_init(&coeffs, GST_TYPE_ARRAY);
    g_object_get_property(G_OBJECT(e), "coeffs", &coeffs);
    gchar* text = gst_value_serialize(&coeffs);
    EXPECT_STREQ(text, "< (int)600, (int)500, (int)400 >");
    g_free(text);
    g_value_unset(&coeffs);
    // Too few values are ignored.
    gst_util_set_object_arg(G_OBJECT(e), "coeffs", "<1,2>");
    g_value_init(&coeffs, GST_TYPE_ARRAY);
    g_object_get_property(G_OBJECT(e), "coeffs", &coeffs);
    EXPECT_EQ(gst_value_array_get_size(&coeffs), 3u);
    EXPECT_EQ(g_value_get_int(gst_value_array_get_value(&coeffs, 0)), 600);
    g_value_unset(&coeffs);

    GstBus* bus = gst_bus_new();
    gst_element_set_bus(e, bus);
    g_object_set(e, "params", "/nonexistent/zel5.json", nullptr);
    EXPECT_EQ(gst_element_set_state(e, GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
    // The ignored array, set before the element had a bus, is a warning message once it starts.
    GstMessage* warning = gst_bus_pop_filtered(bus, GST_MESSAGE_WARNING);
    ASSERT_NE(warning, nullptr);
    GError* ignored = nullptr;
    gst_message_parse_warning(warning, &ignored, nullptr);
    EXPECT_NE(std::string(ignored->message).find("coeffs needs 3 values, got 2; ignored"), std::string::npos)
        << ignored->message;
    g_clear_error(&ignored);
    gst_message_unref(warning);
    GstMessage* m = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
    ASSERT_NE(m, nullptr);
    GError* error = nullptr;
    gst_message_parse_error(m, &error, nullptr);
    EXPECT_NE(std::string(error->message).find("/nonexistent/zel5.json"), std::string::npos) << error->message;
    g_clear_error(&error);
    gst_message_unref(m);
    gst_element_set_state(e, GST_STATE_NULL);
    gst_object_unref(bus);
    gst_object_unref(e);
}

/// The legacy pipeline exists once per process: a second legacy element
/// cannot start while the first runs, and can once it has stopped.
TEST(Zel5TnrElementTest, LegacyPipelineIsHeldByOneElement) {
    GstElement* first = gst_element_factory_make("zel5tnr", nullptr);
    GstElement* second = gst_element_factory_make("zel5tnr", nullptr);
    g_object_set(first, "legacy", TRUE, nullptr);
    g_object_set(second, "legacy", TRUE, nullptr);
    GstBus* bus = gst_bus_new();
    gst_element_set_bus(second, bus);
    EXPECT_EQ(gst_element_set_state(first, GST_STATE_PAUSED), GST_STATE_CHANGE_SUCCESS);
    EXPECT_EQ(gst_element_set_state(second, GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
    GstMessage* m = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
    ASSERT_NE(m, nullptr);
    gchar* debug = nullptr;
    gst_message_parse_error(m, nullptr, &debug);
    EXPECT_NE(std::string(debug).find("legacy pipeline exists once per process"), std::string::npos) << debug;
    g_free(debug);
    gst_message_unref(m);
    gst_element_set_state(second, GST_STATE_NULL);
    gst_element_set_state(first, GST_STATE_NULL);
    EXPECT_EQ(gst_element_set_state(second, GST_STATE_PAUSED), GST_STATE_CHANGE_SUCCESS);
    gst_element_set_state(second, GST_STATE_NULL);
    gst_object_unref(bus);
    gst_object_unref(first);
    gst_object_unref(second);
}

// ---------------------------------------------------------------------------
// The stages beyond the temporal filter: on by default, switched by properties.

/// Smooth texture (random values 8 pixels apart, interpolated) moving right by
/// pan pixels a frame, with fresh noise in every frame: the noise estimator,
/// the spatial stage and the camera-motion stage all have something to work on.
std::vector<Frame> texturedScene(int width, int height, int frames, int pan, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> level(40.0, 200.0);
    const int cells = (width + pan * frames) / 8 + 2;
    const int rows = height / 8 + 2;
    std::vector<double> lattice(static_cast<size_t>(cells * rows));
    for (double& v : lattice)
        v = level(rng);
    const auto at = [&](double x, double y) {
        const int cx = static_cast<int>(x / 8);
        const int cy = static_cast<int>(y / 8);
        const double fx = x / 8 - cx;
        const double fy = y / 8 - cy;
        const auto l = [&](int i, int j) { return lattice[static_cast<size_t>(j * cells + i)]; };
        return (1 - fy) * ((1 - fx) * l(cx, cy) + fx * l(cx + 1, cy)) +
               fy * ((1 - fx) * l(cx, cy + 1) + fx * l(cx + 1, cy + 1));
    };
    std::normal_distribution<double> noise(0.0, 6.0);
    std::vector<Frame> clip;
    for (int f = 0; f < frames; ++f) {
        Frame frame(frameBytes(width, height), 128);
        const int shift = pan * (frames - 1 - f);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                frame[static_cast<size_t>(y * width + x)] =
                    static_cast<uint8_t>(std::clamp(at(x + shift, y) + noise(rng), 0.0, 255.0));
            }
        }
        for (size_t i = static_cast<size_t>(width * height); i < frame.size(); ++i) {
            frame[i] = static_cast<uint8_t>(std::clamp(128.0 + noise(rng) / 2, 0.0, 255.0));
        }
        clip.push_back(std::move(frame));
    }
    return clip;
}

/// A change of one setting before a frame.
struct SettingChange {
    const char* key = nullptr; ///< null: none
    const char* value = nullptr;
    size_t frame = 0;
};

/// The frames as a denoiser of the library's own, set up as settings say,
/// gives them (settings applied before the first frame and again when they
/// change); legacy runs the legacy pipeline instead. Call it while no
/// element runs: each side takes the lowest free task ids of its own.
/// \param records when set, the records the last frame got
std::vector<Frame> denoiserFrames(const std::vector<Frame>& clip, int width, int height,
                                  zel5::integration::Settings settings, const SettingChange& change = {},
                                  bool legacy = false, zel5::integration::Records* records = nullptr) {
    using namespace zel5::integration;
    std::string error;
    std::unique_ptr<Denoiser> d = Denoiser::create({CallPath::OwnPipeline, legacy, 0}, error);
    EXPECT_NE(d, nullptr) << error;
    if (!d) {
        return {};
    }
    std::vector<Frame> out;
    uint64_t applied = 0;
    for (size_t f = 0; f < clip.size(); ++f) {
        std::string why;
        if (change.key != nullptr && f == change.frame) {
            EXPECT_EQ(settings.set(change.key, change.value, why), SetResult::Ok) << why;
        }
        if (f == 0 || settings.revision() != applied) {
            EXPECT_TRUE(d->apply(settings, why)) << why;
            applied = settings.revision();
        }
        Frame in = clip[f];
        Frame result(in.size());
        const auto planes = [&](Frame& frame) {
            return Nv12Planes{width,
                              height,
                              frame.data(),
                              static_cast<size_t>(width),
                              frame.data() + static_cast<size_t>(width) * static_cast<size_t>(height),
                              chromaBytes(width)};
        };
        std::string refusal;
        const FrameOutcome outcome = d->process(planes(in), planes(result), settings.records(), refusal);
        EXPECT_TRUE(outcome == FrameOutcome::Primed || outcome == FrameOutcome::Blended) << refusal;
        out.push_back(std::move(result));
    }
    if (records != nullptr) {
        *records = d->autoRecords() && d->lastAutoRecords().ims ? d->lastAutoRecords() : settings.records();
    }
    return out;
}

/// The element's frames of a clip; change, when it names a property, is set before its frame.
std::vector<Frame> elementFrames(const std::vector<Frame>& clip, const Layout& l, const char* properties,
                                 const SettingChange& change = {}, int* warnings = nullptr) {
    Element element(properties);
    element.caps(l.width, l.height);
    std::vector<Frame> out;
    for (size_t f = 0; f < clip.size(); ++f) {
        if (change.key != nullptr && f == change.frame) {
            gst_util_set_object_arg(G_OBJECT(element.element()), change.key, change.value);
        }
        out.push_back(element.push(clip[f], l));
    }
    if (warnings != nullptr) {
        *warnings = element.messages(GST_MESSAGE_WARNING);
    }
    return out;
}

constexpr int STAGE_WIDTH = 320;
constexpr int STAGE_HEIGHT = 192;

/// By default (preset auto, spatial and motion on) the element's frames are
/// those of a denoiser of the library's own with the default settings, not
/// those of the entry point, on a still scene and on a pan.
TEST(Zel5TnrElementTest, DefaultsRunTheStages) {
    const Layout l = defaultLayout(STAGE_WIDTH, STAGE_HEIGHT);
    for (const int pan : {0, 3}) {
        SCOPED_TRACE("pan " + std::to_string(pan));
        const std::vector<Frame> clip = texturedScene(l.width, l.height, 8, pan, 31);
        int warnings = -1;
        const std::vector<Frame> out = elementFrames(clip, l, "", {}, &warnings);
        EXPECT_EQ(warnings, 0);
        const std::vector<Frame> expected = denoiserFrames(clip, l.width, l.height, {});
        EXPECT_TRUE(expected == out) << firstDifference(expected, out);
        const std::vector<Frame> temporal = apiFrames(clip, l.width, l.height, Records{});
        EXPECT_GE(changedFrames(temporal, out), 7) << "the defaults gave the temporal filter's frames";
    }
}

/// With preset stage-defaults and motion off, spatial switched off while
/// playing gives the entry point's frames from the next frame on: the
/// spatial stage writes the output only, never the reference.
TEST(Zel5TnrElementTest, SpatialOffWhilePlayingIsTheTemporalFilterFromTheNextFrame) {
    const Layout l = defaultLayout(STAGE_WIDTH, STAGE_HEIGHT);
    const std::vector<Frame> clip = texturedScene(l.width, l.height, 8, 0, 37);
    int warnings = -1;
    const std::vector<Frame> out =
        elementFrames(clip, l, "preset=stage-defaults motion=off", {"spatial", "off", 4}, &warnings);
    const std::vector<Frame> temporal = apiFrames(clip, l.width, l.height, Records{});
    for (size_t f = 0; f < clip.size(); ++f) {
        EXPECT_EQ(out[f] == temporal[f], f >= 4) << "frame " << f;
    }
    EXPECT_EQ(warnings, 0);
}

struct ChangeCase {
    const char* name;
    SettingChange property; ///< as the element takes it
    SettingChange key;      ///< as the settings take it
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

class ElementChangeTest : public testing::TestWithParam<ChangeCase> {};

/// A setting changed while playing takes effect on the next frame, as it
/// does on a denoiser of the library's own: the stages switch and the auto
/// records follow the preset and the fields given.
TEST_P(ElementChangeTest, TakesEffectOnTheNextFrame) {
    const ChangeCase& c = GetParam();
    const Layout l = defaultLayout(STAGE_WIDTH, STAGE_HEIGHT);
    const std::vector<Frame> clip = texturedScene(l.width, l.height, 7, 3, 41);
    int warnings = -1;
    const std::vector<Frame> out = elementFrames(clip, l, "", c.property, &warnings);
    EXPECT_EQ(warnings, 0);
    const std::vector<Frame> expected = denoiserFrames(clip, l.width, l.height, {}, c.key);
    const std::vector<Frame> unchanged = denoiserFrames(clip, l.width, l.height, {});
    ASSERT_NE(expected[c.key.frame], unchanged[c.key.frame]) << "the change has no effect on its first frame";
    EXPECT_TRUE(expected == out) << firstDifference(expected, out);
}

INSTANTIATE_TEST_SUITE_P(
    Zel5Tnr, ElementChangeTest,
    testing::Values(ChangeCase{"SpatialOff", {"spatial", "off", 3}, {"spatial", "off", 3}},
                    ChangeCase{"SpatialStrength", {"spatial-strength", "250", 3}, {"spatial_strength", "250", 3}},
                    ChangeCase{"SpatialStrengthZero", {"spatial-strength", "0", 3}, {"spatial_strength", "0", 3}},
                    ChangeCase{"MotionOff", {"motion", "off", 3}, {"motion", "off", 3}},
                    ChangeCase{"PresetStageDefaults", {"preset", "stage-defaults", 3}, {"preset", "stage-defaults", 3}},
                    ChangeCase{"FieldOverAutoRecords",
                               {"max-recursive-similarity", "2", 3},
                               {"blend.max_recursive_similarity", "2", 3}}),
    [](const testing::TestParamInfo<ChangeCase>& info) { return info.param.name; });

/// The legacy pipeline runs the temporal filter alone whatever the stage
/// properties say, with the stage defaults' records under preset auto.
TEST(Zel5TnrElementTest, LegacyRunsTheTemporalFilterAlone) {
    const Layout l = defaultLayout(STAGE_WIDTH, STAGE_HEIGHT);
    const std::vector<Frame> clip = texturedScene(l.width, l.height, 6, 0, 43);
    int warnings = -1;
    const std::vector<Frame> out = elementFrames(clip, l, "legacy=true", {}, &warnings);
    EXPECT_EQ(warnings, 0);
    zel5::integration::Settings temporal;
    std::string why;
    ASSERT_EQ(temporal.set("preset", "stage-defaults", why), zel5::integration::SetResult::Ok);
    const std::vector<Frame> expected = denoiserFrames(clip, l.width, l.height, temporal, {}, true);
    EXPECT_TRUE(expected == out) << firstDifference(expected, out);
    EXPECT_GE(changedFrames(clip, out), 4);
}

gint intProperty(GstElement* e, const char* name) {
    gint value = -1;
    g_object_get(e, name, &value, nullptr);
    return value;
}

/// Under auto records the field properties read what the frames get: the
/// records fitted to the measured noise, the fields given over them; the
/// preset's records again as soon as the preset changes.
TEST(Zel5TnrElementTest, FieldPropertiesReadTheFittedRecords) {
    const Layout l = defaultLayout(STAGE_WIDTH, STAGE_HEIGHT);
    const std::vector<Frame> clip = texturedScene(l.width, l.height, 5, 0, 47);
    gint fittedSensitivity = -1;
    gint fittedLimit = -1;
    {
        Element element("max-recursive-similarity=7");
        EXPECT_EQ(intProperty(element.element(), "tune-sensitivity"), 67) << "the stage default before a frame";
        element.caps(l.width, l.height);
        for (const Frame& f : clip) {
            element.push(f, l);
        }
        fittedSensitivity = intProperty(element.element(), "tune-sensitivity");
        fittedLimit = intProperty(element.element(), "max-recursive-similarity");
        gst_util_set_object_arg(G_OBJECT(element.element()), "preset", "stage-defaults");
        EXPECT_EQ(intProperty(element.element(), "tune-sensitivity"), 67);
        EXPECT_EQ(intProperty(element.element(), "max-recursive-similarity"), 7);
    }
    zel5::integration::Settings settings;
    std::string why;
    ASSERT_EQ(settings.set("blend.max_recursive_similarity", "7", why), zel5::integration::SetResult::Ok);
    zel5::integration::Records last;
    denoiserFrames(clip, l.width, l.height, settings, {}, false, &last);
    ASSERT_NE(last.bc->tune_sensitivity, 67) << "the fit left tune_sensitivity at its default";
    EXPECT_EQ(fittedSensitivity, last.bc->tune_sensitivity);
    EXPECT_EQ(fittedLimit, 7);
}

/// The settings' keys are properties of the element, named with '-' for '_',
/// with the table's choices, ranges and defaults; all but threads may change
/// while playing.
TEST(Zel5TnrElementTest, PropertiesOfTheKeys) {
    struct Expected {
        const char* property;
        const char* enumType; ///< null for an integer
        const char* initial;  ///< the default, as gst-launch writes it
        bool whilePlaying;
    };
    const Expected expected[] = {
        {"preset", "GstZel5TnrPreset", "auto", true},
        {"spatial", "GstZel5TnrSpatial", "on", true},
        {"spatial-strength", nullptr, "100", true},
        {"motion", "GstZel5TnrMotion", "on", true},
        {"threads", nullptr, "0", false},
    };
    GstElement* e = gst_element_factory_make("zel5tnr", nullptr);
    ASSERT_NE(e, nullptr);
    GObjectClass* klass = G_OBJECT_GET_CLASS(e);
    for (const Expected& x : expected) {
        SCOPED_TRACE(x.property);
        GParamSpec* spec = g_object_class_find_property(klass, x.property);
        ASSERT_NE(spec, nullptr);
        EXPECT_EQ((spec->flags & GST_PARAM_MUTABLE_PLAYING) != 0, x.whilePlaying);
        GValue value = G_VALUE_INIT;
        g_value_init(&value, spec->value_type);
        g_object_get_property(G_OBJECT(e), x.property, &value);
        gchar* text = gst_value_serialize(&value);
        EXPECT_STREQ(text, x.initial);
        g_free(text);
        g_value_unset(&value);
        if (x.enumType != nullptr) {
            ASSERT_TRUE(G_IS_PARAM_SPEC_ENUM(spec));
            EXPECT_STREQ(g_type_name(spec->value_type), x.enumType);
        } else {
            ASSERT_TRUE(G_IS_PARAM_SPEC_INT(spec));
        }
    }
    // Every key but the record fields (properties of their own) is offered,
    // with the table's choices in order or its range.
    for (const zel5::integration::KeyInfo& row : zel5::integration::Settings::keys()) {
        if (row.kind == zel5::integration::KeyKind::RecordField) {
            continue;
        }
        std::string name = row.name;
        std::replace(name.begin(), name.end(), '_', '-');
        SCOPED_TRACE(name);
        GParamSpec* spec = g_object_class_find_property(klass, name.c_str());
        ASSERT_NE(spec, nullptr);
        if (row.kind == zel5::integration::KeyKind::Choice) {
            GEnumClass* values = G_PARAM_SPEC_ENUM(spec)->enum_class;
            ASSERT_EQ(values->n_values, row.choices.size());
            for (guint i = 0; i < values->n_values; ++i) {
                EXPECT_STREQ(values->values[i].value_nick, row.choices[i]);
            }
        } else {
            EXPECT_EQ(G_PARAM_SPEC_INT(spec)->minimum, row.min);
            EXPECT_EQ(G_PARAM_SPEC_INT(spec)->maximum, row.max);
        }
    }
    // The stages do not run on the legacy pipeline: their help says so.
    for (const char* stage : {"spatial", "spatial-strength", "motion", "legacy"}) {
        EXPECT_NE(std::string(g_param_spec_get_blurb(g_object_class_find_property(klass, stage))).find("legacy"),
                  std::string::npos)
            << stage;
    }
    gst_object_unref(e);
}

/// Initialises GStreamer and loads the plugin from the build tree before the first test.
class GstEnvironment : public testing::Environment {
public:
    void SetUp() override {
        gst_init(nullptr, nullptr);
        GError* error = nullptr;
        GstPlugin* plugin = gst_plugin_load_file(ZEL5_GST_PLUGIN, &error);
        ASSERT_NE(plugin, nullptr) << (error != nullptr ? error->message : "");
        gst_object_unref(plugin);
    }
};

} // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    testing::AddGlobalTestEnvironment(new GstEnvironment);
    return RUN_ALL_TESTS();
}
