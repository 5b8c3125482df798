// Parameter files: the records they give, what they refuse and why, and the
// round trip through the writer.
#include "integration/Error.h"
#include "integration/ParamFile.h"

#include <gtest/gtest.h>

#include <cstring>

namespace zel5::integration::test {
namespace {

// A section that is given starts as the stage's default record, and only the fields named in the
// file are written over it; a section left out gives no record at all.
TEST(ParamFile, SectionsFillRecordsOverTheStageDefaults) {
    const Records p = ParamFile::parse(R"({
        "description": "d",
        "ims": {"update_limit": 64, "d_ml": [1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16]},
        "bc": {"coeffs": [900, 500, 400], "global_protection": 1}
    })",
                                       "p.json");
    ASSERT_TRUE(p.ims && p.bc);
    EXPECT_FALSE(p.blend); // a section left out is passed as null
    EXPECT_EQ(p.description, "d");
    EXPECT_EQ(p.ims->update_limit, 64);
    EXPECT_EQ(p.ims->d_ml[15], 16);
    EXPECT_EQ(p.ims->d_slopes[1], 1861); // not given: the stage's table
    EXPECT_EQ(p.bc->coeffs[0], 900);
    EXPECT_EQ(p.bc->tune_sensitivity, 67);
    EXPECT_EQ(p.bc->global_protection, 1);
}

TEST(ParamFile, RefusesBadFilesNamingTheKeyAndTheReason) {
    // Each message is looked up as a substring, so an entry may stop early: the field list ends at
    // coeffs, and the JSON error ends before the parser's own words. 4294967296 is 2^32, which cut
    // to 32 bits would become 0 and look like a valid value.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"bc": {"coefs": [1,2,3]}})", "p.json: bc.coefs: unknown key; the fields of zel5_bc_1_0_t are enable, "
                                          "do_update, coeffs"},
        {R"({"bc": {"coeffs": [1,2]}})", "p.json: bc.coeffs: expected an array of 3 integers, got 2 elements"},
        {R"({"bc": {"coeffs": 7}})", "p.json: bc.coeffs: expected an array of 3 integers, got 7"},
        {R"({"bc": {"coeffs": [1, 2.5, 3]}})", "p.json: bc.coeffs[1]: expected an integer, got 2.5"},
        {R"({"bc": {"tune_sensitivity": "high"}})", "p.json: bc.tune_sensitivity: expected an integer, got \"high\""},
        {R"({"blend": {"max_recursive_similarity": 40}})",
         "p.json: blend.max_recursive_similarity: 40 is out of range 0 .. 31"},
        {R"({"ims": {"update_limit": -1}})", "p.json: ims.update_limit: -1 is out of range 0 .. 256"},
        {R"({"ims": {"enable": 4294967296}})", "p.json: ims.enable: 4294967296 is out of range"},
        {R"({"bc": {"is_first_frame": 1}})", "p.json: bc.is_first_frame: is set by the denoiser on every frame"},
        {R"({"blnd": {}})", "p.json: blnd: unknown section; expected ims, bc, blend or description"},
        {R"({"bc": [1]})", "p.json: bc: expected an object of zel5_bc_1_0_t fields"},
        {R"([1, 2])", "p.json: expected a JSON object"},
        {"{\"bc\": {\"do_update\": 1,}}", "p.json: not valid JSON: "},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        try {
            ParamFile::parse(text, "p.json");
            // Reached only when parse() returns without throwing. An exception of another type is
            // not caught here and fails the test as well.
            ADD_FAILURE() << "accepted";
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), Error::Kind::BadParameters);
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
        }
    }
}

TEST(ParamFile, WrittenFileReadsBackToTheSameRecords) {
    Records p;
    p.ims = Records::defaultIms();
    p.ims->update_limit = 32;
    // One changed entry must bring the whole table into the file, since the reader takes arrays of
    // the full length only.
    p.ims->d_top[3] = 99;
    p.bc = Records::defaultBc();
    p.bc->is_first_frame = 0; // driven per frame, never written
    p.bc->global_protection_lut[2] = 200;
    p.blend = Records::defaultBlend();
    p.blend->max_recursive_similarity = 17;
    // A negative entry shows that the sign survives the way through the text.
    p.blend->w_out_prev_LUT[31] = -5;
    const nlohmann::ordered_json j = ParamFile::toJson(p);
    EXPECT_FALSE(j["bc"].contains("is_first_frame"));
    EXPECT_TRUE(j["bc"].contains("tune_sensitivity")); // searched fields are always stated
    EXPECT_FALSE(j["ims"].contains("d_slopes"));       // unchanged tables are left out
    const Records back = ParamFile::parse(j.dump(), "w.json");
    zel5_bc_1_0_t bc = *p.bc;
    bc.is_first_frame = 1; // a read record starts with the stage's default here
    // Comparing raw bytes covers every field, tables included, but works only while the structs
    // have no padding; the size check in the next test holds them to that.
    EXPECT_EQ(std::memcmp(&*back.ims, &*p.ims, sizeof(zel5_ims_1_0_t)), 0);
    EXPECT_EQ(std::memcmp(&*back.bc, &bc, sizeof(zel5_bc_1_0_t)), 0);
    EXPECT_EQ(std::memcmp(&*back.blend, &*p.blend, sizeof(zel5_blend_1_0_t)), 0);
}

// Every element counts as 4 bytes, so a table of 16 entries adds 64, and the sum must equal the
// struct's size. A field added to a struct but not to its field table leaves the sum short. The
// table of bc has to list is_first_frame too, although parse() refuses it in a file.
TEST(ParamFile, FieldTablesCoverEveryRecordByteOnce) {
    auto covered = [](std::span<const FieldInfo> fields) {
        size_t bytes = 0;
        for (const FieldInfo& f : fields)
            bytes += size_t(f.count) * 4;
        return bytes;
    };
    EXPECT_EQ(covered(imsFields()), sizeof(zel5_ims_1_0_t));
    EXPECT_EQ(covered(bcFields()), sizeof(zel5_bc_1_0_t));
    EXPECT_EQ(covered(blendFields()), sizeof(zel5_blend_1_0_t));
}

} // namespace
} // namespace zel5::integration::test
