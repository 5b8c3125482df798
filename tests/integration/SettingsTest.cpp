// Settings by key: presets, record fields that win over the preset whatever
// the order, the values every key refuses and why, and a round trip of every
// field through its text.
#include "integration/ParamFile.h"
#include "integration/Settings.h"

#include <gtest/gtest.h>

#include <cstring>

namespace zel5::integration::test {
namespace {

bool sameRecords(const Records& a, const Records& b) {
    return std::memcmp(&*a.ims, &*b.ims, sizeof(zel5_ims_1_0_t)) == 0 &&
           std::memcmp(&*a.bc, &*b.bc, sizeof(zel5_bc_1_0_t)) == 0 &&
           std::memcmp(&*a.blend, &*b.blend, sizeof(zel5_blend_1_0_t)) == 0;
}

TEST(Settings, PresetsGiveTheirRecords) {
    Settings s;
    EXPECT_EQ(s.preset(), DEFAULT_PRESET);
    EXPECT_TRUE(sameRecords(s.records(), Records::stageDefaults()));
    std::string why;
    ASSERT_EQ(s.set("preset", "recommended", why), SetResult::Ok) << why;
    const Records file = ParamFile::parse(presetFileText("recommended"), "recommended").filled();
    EXPECT_TRUE(sameRecords(s.records(), file));
    EXPECT_EQ(s.records().blend->max_recursive_similarity, 25);
    ASSERT_EQ(s.set("preset", "stage-defaults", why), SetResult::Ok);
    EXPECT_TRUE(sameRecords(s.records(), Records::stageDefaults()));
}

TEST(Settings, FieldsOverrideThePresetInEitherOrder) {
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
    const Case cases[] = {
        {"nope", "1", SetResult::UnknownKey, "unknown key 'nope'; the keys are preset, threads, ims.<field>"},
        {"bc.coefs", "1,2,3", SetResult::UnknownKey, "unknown key 'bc.coefs'; the fields of bc are enable, do_update"},
        {"bc.", "1", SetResult::UnknownKey, "unknown key"},
        {"preset", "auto", SetResult::BadValue, "preset: 'auto' is not one of stage-defaults, recommended"},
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
        Settings s;
        std::string why;
        EXPECT_EQ(s.set(c.key, c.value, why), c.result);
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
        EXPECT_TRUE(sameRecords(s.records(), Records::stageDefaults())) << "a refused value changed the records";
    }
}

TEST(Settings, EveryFieldRoundTripsThroughItsText) {
    Settings s;
    std::string why;
    ASSERT_EQ(s.set("preset", "recommended", why), SetResult::Ok);
    ASSERT_EQ(s.set("ims.d_ml", " 1, 2,3,4,5,6,7,8,9,10,11,12,13,14,15,+16 ", why), SetResult::Ok) << why;
    EXPECT_EQ(s.records().ims->d_ml[15], 16);
    const Records before = s.records();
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
