// Settings by key: presets, record fields that win over the preset whatever
// the order, the values every key refuses and why, and a round trip of every
// field through its text.
#include "integration/ParamFile.h"
#include "integration/Settings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

namespace zel5::integration::test {
namespace {

// Compares the raw bytes of all three records. Each optional is dereferenced unchecked, so both
// arguments must have ims, bc and blend; records parsed from a file with a section left out have
// to go through filled() first.
bool sameRecords(const Records& a, const Records& b) {
    return std::memcmp(&*a.ims, &*b.ims, sizeof(zel5_ims_1_0_t)) == 0 &&
           std::memcmp(&*a.bc, &*b.bc, sizeof(zel5_bc_1_0_t)) == 0 &&
           std::memcmp(&*a.blend, &*b.blend, sizeof(zel5_blend_1_0_t)) == 0;
}

TEST(Settings, PresetsGiveTheirRecords) {
    Settings s;
    EXPECT_EQ(s.preset(), DEFAULT_PRESET);
    // Under the default preset records() gives the stage defaults; that the records are to be
    // fitted to the noise is reported separately, by autoRecords().
    EXPECT_TRUE(sameRecords(s.records(), Records::stageDefaults()));
    std::string why;
    ASSERT_EQ(s.set("preset", "recommended", why), SetResult::Ok) << why;
    const Records file = ParamFile::parse(presetFileText("recommended"), "recommended").filled();
    EXPECT_TRUE(sameRecords(s.records(), file));
    // The stage default of this field is 10, so 25 shows that the preset really changed something
    // and the comparison above was not between two sets of defaults.
    EXPECT_EQ(s.records().blend->max_recursive_similarity, 25);
    ASSERT_EQ(s.set("preset", "stage-defaults", why), SetResult::Ok);
    EXPECT_TRUE(sameRecords(s.records(), Records::stageDefaults()));
}

TEST(Settings, FieldsOverrideThePresetInEitherOrder) {
    // The preset's own sensitivity is 29 and the stage default 67, so 20 can only come from the
    // key. If set("preset") wrote over the records in place, the round with the field first would
    // lose it; fields have to be kept apart from the preset and applied last.
    for (const bool fieldFirst : {true, false}) {
        Settings s;
        std::string why;
        if (fieldFirst)
            ASSERT_EQ(s.set("bc.tune_sensitivity", "20", why), SetResult::Ok) << why;
        ASSERT_EQ(s.set("preset", "recommended", why), SetResult::Ok);
        if (!fieldFirst)
            ASSERT_EQ(s.set("bc.tune_sensitivity", "20", why), SetResult::Ok);
        EXPECT_EQ(s.records().bc->tune_sensitivity, 20);
        EXPECT_EQ(s.records().bc->coeffs[0], 970) << "the other fields are the preset's";
        EXPECT_EQ(s.get("bc.tune_sensitivity"), "20");
    }
    Settings s;
    std::string why;
    s.set("blend.max_recursive_similarity", "3", why);
    FieldKey key{};
    ASSERT_TRUE(Settings::findField("blend.max_recursive_similarity", key));
    // Taking the field back uncovers the value beneath it, here the stage default 10, because no
    // preset was chosen on this object.
    s.clearField(key);
    EXPECT_EQ(s.records().blend->max_recursive_similarity, 10);
}

TEST(Settings, RefusesBadKeysAndValuesSayingWhy) {
    struct Case {
        const char* key;
        const char* value;
        SetResult result;
        const char* why;
    };
    // The reasons are matched as substrings, so some entries give only a part. Numbers sit just
    // past their limits: 401 for 400, 257 for 256. "770,451" fails on the count, while "770,,374"
    // has three parts and fails on the empty one. A misspelt field is an unknown key, but
    // bc.is_first_frame is a known field that may not be set, hence BadValue.
    const Case cases[] = {
        {"nope", "1", SetResult::UnknownKey,
         "unknown key 'nope'; the keys are preset, spatial, spatial_strength, motion, threads, ims.<field>"},
        {"bc.coefs", "1,2,3", SetResult::UnknownKey, "unknown key 'bc.coefs'; the fields of bc are enable, do_update"},
        {"bc.", "1", SetResult::UnknownKey, "unknown key"},
        {"preset", "none", SetResult::BadValue, "preset: 'none' is not one of auto, stage-defaults, recommended"},
        {"spatial", "yes", SetResult::BadValue, "spatial: 'yes' is not on or off"},
        {"motion", "1", SetResult::BadValue, "motion: '1' is not on or off"},
        {"spatial_strength", "401", SetResult::BadValue, "spatial_strength: '401' is not a per cent 0 .. 400"},
        {"spatial_strength", "1.5", SetResult::BadValue, "spatial_strength: '1.5'"},
        {"threads", "-5", SetResult::BadValue, "threads: '-5' is not a worker count 1 .. 256"},
        {"threads", "257", SetResult::BadValue, "threads: '257'"},
        {"threads", "two", SetResult::BadValue, "threads: 'two'"},
        {"bc.coeffs", "770,451", SetResult::BadValue, "bc.coeffs: expected 3 comma-separated integers, got 2"},
        {"bc.coeffs", "770,x,374", SetResult::BadValue, "bc.coeffs: 'x' is not an integer"},
        {"bc.coeffs", "770,,374", SetResult::BadValue, "bc.coeffs: '' is not an integer"},
        {"blend.max_recursive_similarity", "40", SetResult::BadValue, "40 is out of range 0 .. 31"},
        {"ims.update_limit", "1.5", SetResult::BadValue, "ims.update_limit: '1.5' is not an integer"},
        {"ims.enable", "4294967296", SetResult::BadValue, "is out of range"},
        {"bc.is_first_frame", "1", SetResult::BadValue, "bc.is_first_frame: is set by the denoiser"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        // Fresh settings for each case, so the check for unchanged records below sees the effect
        // of this one refusal only.
        Settings s;
        std::string why;
        EXPECT_EQ(s.set(c.key, c.value, why), c.result);
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
        EXPECT_TRUE(sameRecords(s.records(), Records::stageDefaults())) << "a refused value changed the records";
    }
}

TEST(Settings, StagesAndAutoRecordsFollowThePresetAndTheSwitches) {
    struct Case {
        std::vector<std::pair<const char*, const char*>> set;
        bool autoRecords, spatial, motion, noiseEstimate;
        // The strength in sixteenths: 100 per cent is 16, and 250 per cent is 250 * 16 / 100 = 40.
        // At 0 per cent the spatial stage is reported as off.
        int strengthQ4;
    };
    const Case cases[] = {
        // The defaults: records fitted to the measured noise, every stage on.
        {{}, true, true, true, true, 16},
        {{{"preset", "recommended"}}, false, true, true, true, 16}, // the spatial stage still needs the estimate
        {{{"preset", "stage-defaults"}, {"spatial", "off"}}, false, false, true, false, 16},
        {{{"spatial", "off"}, {"motion", "off"}}, true, false, false, true, 16},
        {{{"spatial_strength", "0"}}, true, false, true, true, 0},
        {{{"spatial_strength", "250"}}, true, true, true, true, 40},
    };
    for (const Case& c : cases) {
        Settings s;
        std::string why;
        std::string trace;
        for (const auto& [key, value] : c.set) {
            ASSERT_EQ(s.set(key, value, why), SetResult::Ok) << why;
            trace += std::string(key) + "=" + value + " ";
        }
        SCOPED_TRACE(trace);
        EXPECT_EQ(s.autoRecords(), c.autoRecords);
        const zel5::PipelineOptions stages = s.stages();
        EXPECT_EQ(stages.spatial, c.spatial);
        EXPECT_EQ(stages.motion, c.motion);
        // In every row the estimate is on when auto records or the spatial stage need it. Only
        // stage-defaults with spatial off has neither, and motion stays on there without it.
        EXPECT_EQ(stages.noiseEstimate, c.noiseEstimate);
        EXPECT_EQ(stages.spatialStrength, c.strengthQ4);
        EXPECT_FALSE(stages.spatialNoise.valid); // the stage follows the estimate
    }
    // A parameter file stands for the preset: no auto records.
    Settings file;
    // The preset is still the default one, which has auto records on, so it is the base alone that
    // turns them off.
    file.setBase(Records::stageDefaults(), "p.json");
    EXPECT_FALSE(file.autoRecords());
}

TEST(Settings, FieldOverridesWriteOnlyTheFieldsGivenOverAutoRecords) {
    Settings s;
    std::string why;
    EXPECT_FALSE(s.fieldOverrides()); // nothing given: the auto records as they are made
    ASSERT_EQ(s.set("bc.tune_sensitivity", "20", why), SetResult::Ok) << why;
    ASSERT_EQ(s.set("blend.max_recursive_similarity", "12", why), SetResult::Ok) << why;
    // Stands in for fitted records. 999 and 30 differ from the stage defaults 770 and 10, so an
    // override that wrote a whole record instead of single fields would show up as a lost 999.
    Records made = Settings().records();
    made.bc->coeffs[0] = 999;
    made.blend->max_recursive_similarity = 30;
    s.fieldOverrides()(made);
    EXPECT_EQ(made.bc->tune_sensitivity, 20);
    EXPECT_EQ(made.blend->max_recursive_similarity, 12);
    EXPECT_EQ(made.bc->coeffs[0], 999); // not given: the made value stays
}

TEST(Settings, EveryFieldRoundTripsThroughItsText) {
    Settings s;
    std::string why;
    ASSERT_EQ(s.set("preset", "recommended", why), SetResult::Ok);
    // Blanks around the numbers and a leading plus sign are accepted.
    ASSERT_EQ(s.set("ims.d_ml", " 1, 2,3,4,5,6,7,8,9,10,11,12,13,14,15,+16 ", why), SetResult::Ok) << why;
    EXPECT_EQ(s.records().ims->d_ml[15], 16);
    const Records before = s.records();
    // Writing each field's own text back must change nothing, so get() has to give text that set()
    // reads to the same value. As set() refuses bc.is_first_frame, fieldKeys() must not list it,
    // or the ASSERT would fail.
    for (const FieldKey& key : Settings::fieldKeys()) {
        ASSERT_EQ(s.set(key.name(), s.get(key.name()), why), SetResult::Ok) << key.name() << ": " << why;
    }
    EXPECT_TRUE(sameRecords(s.records(), before));
    FieldKey caller{};
    EXPECT_FALSE(Settings::findField("bc.is_first_frame", caller)) << "a caller may not set it";
}

TEST(Settings, AParameterFileReplacesThePreset) {
    Settings s;
    std::string why;
    s.set("preset", "recommended", why);
    s.set("blend.max_recursive_similarity", "7", why);
    // The file takes the place of the preset and is not laid over it: coeffs[0] falls back to the
    // stage's 770, not to the 970 of recommended. The preset chosen earlier is remembered all the
    // same, and clearBase() brings back its sensitivity of 29.
    s.setBase(ParamFile::parse(R"({"bc": {"tune_sensitivity": 50}})", "f.json"), "f.json");
    EXPECT_EQ(s.records().bc->tune_sensitivity, 50);
    EXPECT_EQ(s.records().bc->coeffs[0], 770) << "sections and fields the file leaves out are the stage defaults";
    EXPECT_EQ(s.records().blend->max_recursive_similarity, 7) << "a field set wins over the file";
    EXPECT_EQ(s.recordsLabel(), "f.json");
    s.clearBase();
    EXPECT_EQ(s.records().bc->tune_sensitivity, 29);
}

} // namespace
} // namespace zel5::integration::test
