/*
 * Converts parameter records to and from JSON, driven by one table per record that gives each
 * field's name, offset, element count and range. Reading starts a section from its defaults and
 * overwrites only the fields the file names, checking each value before it is stored. Writing does
 * the reverse: it leaves out fields that equal their default, except the tuned ones. Both
 * directions go through fieldValue and share the same default functions, so a changed default also
 * changes what older files mean for the fields they omit.
 */
#include "ParamFile.h"

#include "CliError.h"

#include <array>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

namespace zel5::cli {

namespace {

// Kept as 64-bit values so that a number can be compared with the limits before it is narrowed.
constexpr int64_t I32_MIN = std::numeric_limits<int32_t>::min();
constexpr int64_t I32_MAX = std::numeric_limits<int32_t>::max();

// Ranges: the adaptation limit is in 1/256 of a full step; confidences and
// the motion table work in 1/256; a maximum recursive similarity above 31
// would take 8 x maximum past the 8-bit weight table; a sensitivity above
// 2^19 would overflow the normalisation product of 12-bit similarities.
const FieldInfo IMS_FIELDS[] = {
    {"enable", offsetof(zel5_ims_1_0_t, enable), 1, I32_MIN, I32_MAX, false},
    {"update_limit", offsetof(zel5_ims_1_0_t, update_limit), 1, 0, 256, false},
    {"update_coeff", offsetof(zel5_ims_1_0_t, update_coeff), 1, 0, 65535, false},
    {"d_ml", offsetof(zel5_ims_1_0_t, d_ml), 16, 0, 2047, false},
    {"d_slopes", offsetof(zel5_ims_1_0_t, d_slopes), 16, 0, 65535, false},
    {"d_top", offsetof(zel5_ims_1_0_t, d_top), 16, 0, 65535, false},
    {"gpu_mode", offsetof(zel5_ims_1_0_t, gpu_mode), 1, I32_MIN, I32_MAX, false},
    {"outofbounds", offsetof(zel5_ims_1_0_t, outofbounds), 16, 0, 1, false},
};

// The last column marks a field that the program sets itself: readSection refuses it, and
// fieldList and writeSection skip it. Every entry must describe int32_t storage with the right
// element count, because fieldValue relies on both. The order here is also the order in written
// files.
const FieldInfo BC_FIELDS[] = {
    {"enable", offsetof(zel5_bc_1_0_t, enable), 1, I32_MIN, I32_MAX, false},
    {"is_first_frame", offsetof(zel5_bc_1_0_t, is_first_frame), 1, 0, 1, true},
    {"do_update", offsetof(zel5_bc_1_0_t, do_update), 1, I32_MIN, I32_MAX, false},
    {"coeffs", offsetof(zel5_bc_1_0_t, coeffs), 3, 0, 65535, false},
    {"gpu_mode", offsetof(zel5_bc_1_0_t, gpu_mode), 1, I32_MIN, I32_MAX, false},
    {"tune_sensitivity", offsetof(zel5_bc_1_0_t, tune_sensitivity), 1, 0, 1 << 19, false},
    {"global_protection", offsetof(zel5_bc_1_0_t, global_protection), 1, I32_MIN, I32_MAX, false},
    {"global_protection_lut", offsetof(zel5_bc_1_0_t, global_protection_lut), 3, 0, 256, false},
    {"global_protection_slopes", offsetof(zel5_bc_1_0_t, global_protection_slopes), 2, 0, 65535, false},
    {"bc_reserved", offsetof(zel5_bc_1_0_t, bc_reserved), 1, I32_MIN, I32_MAX, false},
};

// Only max_recursive_similarity is restricted; the other fields take any 32-bit value. Its limit
// of 31 gives 8 x 31 = 248, which still fits 8 bits, while 32 would give 256.
const FieldInfo BLEND_FIELDS[] = {
    {"enable", offsetof(zel5_blend_1_0_t, enable), 1, I32_MIN, I32_MAX, false},
    {"enable_main_output", offsetof(zel5_blend_1_0_t, enable_main_output), 1, I32_MIN, I32_MAX, false},
    {"enable_vision_output", offsetof(zel5_blend_1_0_t, enable_vision_output), 1, I32_MIN, I32_MAX, false},
    {"single_output_mode", offsetof(zel5_blend_1_0_t, single_output_mode), 1, I32_MIN, I32_MAX, false},
    {"spatial_weight_coeff", offsetof(zel5_blend_1_0_t, spatial_weight_coeff), 1, I32_MIN, I32_MAX, false},
    {"max_recursive_similarity", offsetof(zel5_blend_1_0_t, max_recursive_similarity), 1, 0, 31, false},
    {"spatial_alpha", offsetof(zel5_blend_1_0_t, spatial_alpha), 1, I32_MIN, I32_MAX, false},
    {"w_out_prev_LUT", offsetof(zel5_blend_1_0_t, w_out_prev_LUT), 32, I32_MIN, I32_MAX, false},
    {"w_out_spl_LUT", offsetof(zel5_blend_1_0_t, w_out_spl_LUT), 32, I32_MIN, I32_MAX, false},
    {"output_cu_x", offsetof(zel5_blend_1_0_t, output_cu_x), 6, I32_MIN, I32_MAX, false},
    {"output_cu_a", offsetof(zel5_blend_1_0_t, output_cu_a), 5, I32_MIN, I32_MAX, false},
    {"output_cu_b", offsetof(zel5_blend_1_0_t, output_cu_b), 5, I32_MIN, I32_MAX, false},
    {"max_recursive_similarity_vsn", offsetof(zel5_blend_1_0_t, max_recursive_similarity_vsn), 1, I32_MIN,
     I32_MAX, false},
    {"w_vsn_out_prev_LUT", offsetof(zel5_blend_1_0_t, w_vsn_out_prev_LUT), 32, I32_MIN, I32_MAX, false},
    {"w_vsn_out_spl_LUT", offsetof(zel5_blend_1_0_t, w_vsn_out_spl_LUT), 32, I32_MIN, I32_MAX, false},
};

// Fields that a parameter file always states, because the tuner searches them.
const char* const TUNED_FIELDS[] = {"update_limit", "update_coeff", "do_update", "coeffs", "tune_sensitivity",
                                    "global_protection", "global_protection_lut", "global_protection_slopes",
                                    "max_recursive_similarity"};

// Compares whole names and doesn't look at the record, so a listed name counts as tuned in every
// section that has it.
bool isTuned(const char* name) {
    for (const char* t : TUNED_FIELDS)
        if (std::strcmp(t, name) == 0)
            return true;
    return false;
}

// Names the keys a file may use, for the message about an unknown one.
std::string fieldList(std::span<const FieldInfo> fields) {
    std::string list;
    for (const FieldInfo& f : fields)
        if (!f.caller)
            list += (list.empty() ? "" : ", ") + std::string(f.name);
    return list;
}

// Builds messages such as "source: bc.coeffs[1]: reason". Since it never returns, callers can go
// on without an else branch, for instance using a field pointer after testing it for null.
[[noreturn]] void fail(const std::string& source, const std::string& key, const std::string& why) {
    throw CliError(EXIT_USAGE, source + ": " + key + ": " + why);
}

int32_t element(const nlohmann::json& value, const FieldInfo& field, const std::string& source,
                const std::string& key) {
    // Numbers written with a fraction or exponent are stored as floating point and refused, even
    // 3.0.
    if (!value.is_number_integer())
        fail(source, key, "expected an integer, got " + value.dump());
    // Large unsigned numbers are replaced by one more than the 32-bit maximum, which no field
    // allows. Converted directly, 18446744073709551615 would become -1 and pass the check of a
    // field that accepts negative values. The message still shows the number as given.
    const int64_t v = value.is_number_unsigned() && value.get<uint64_t>() > uint64_t(I32_MAX)
                          ? I32_MAX + int64_t{1}
                          : value.get<int64_t>();
    if (v < field.min || v > field.max)
        fail(source, key, value.dump() + " is out of range " + std::to_string(field.min) + " .. " +
                              std::to_string(field.max));
    return static_cast<int32_t>(v);
}

// The record must already hold its defaults, as fields the section doesn't name are left alone. An
// error can leave it partly filled; parse then abandons the whole result with the exception.
void readSection(const nlohmann::json& section, void* record, std::span<const FieldInfo> fields,
                 const std::string& source, const std::string& sectionName, const char* recordName) {
    if (!section.is_object())
        fail(source, sectionName, "expected an object of " + std::string(recordName) + " fields");
    for (auto it = section.begin(); it != section.end(); ++it) {
        const std::string key = sectionName + "." + it.key();
        const FieldInfo* field = nullptr;
        for (const FieldInfo& f : fields)
            if (it.key() == f.name)
                field = &f;
        if (!field)
            fail(source, key, "unknown key; the fields of " + std::string(recordName) + " are " + fieldList(fields));
        if (field->caller)
            fail(source, key, "is set by zel5-tnr on every frame (1 on the first, 0 after) and may not be given");
        const nlohmann::json& value = it.value();
        // A single-valued field takes a bare number; an array of one element is refused by
        // element().
        if (field->count == 1) {
            fieldValue(record, *field) = element(value, *field, source, key);
            continue;
        }
        // Arrays must be complete, so there is no question of which default would fill a missing
        // element.
        if (!value.is_array() || value.size() != size_t(field->count))
            fail(source, key, "expected an array of " + std::to_string(field->count) + " integers, got " +
                                  (value.is_array() ? std::to_string(value.size()) + " elements" : value.dump()));
        // The index becomes part of the key, so an error points to the exact element.
        for (int i = 0; i < field->count; ++i)
            fieldValue(record, *field, i) =
                element(value[size_t(i)], *field, source, key + "[" + std::to_string(i) + "]");
    }
}

// Reading the result back with the same defaults gives an equal record, apart from the fields the
// program sets itself, which return to their default.
template <typename Record>
nlohmann::ordered_json writeSection(const Record& record, const Record& defaults, std::span<const FieldInfo> fields) {
    nlohmann::ordered_json section = nlohmann::ordered_json::object();
    // Copies are needed because fieldValue takes a pointer to a record it may change.
    Record r = record;
    Record d = defaults;
    for (const FieldInfo& f : fields) {
        if (f.caller)
            continue;
        // One differing element is enough to write the whole array, since readSection accepts only
        // full length.
        bool differs = false;
        for (int i = 0; i < f.count; ++i)
            differs |= fieldValue(&r, f, i) != fieldValue(&d, f, i);
        // A tuned field is written even at its default: coeffs always appears in a bc section,
        // while a gpu_mode of 0 is left out.
        if (!differs && !isTuned(f.name))
            continue;
        if (f.count == 1) {
            section[f.name] = fieldValue(&r, f);
        } else {
            nlohmann::ordered_json values = nlohmann::ordered_json::array();
            for (int i = 0; i < f.count; ++i)
                values.push_back(fieldValue(&r, f, i));
            section[f.name] = values;
        }
    }
    return section;
}

} // namespace

// Steps to the field by its byte offset and then by whole elements, so coeffs with i = 2 lies 8
// bytes past its start. Nothing is checked here: the record must be of the type the table
// describes, and i must be below the field's count.
int32_t& fieldValue(void* record, const FieldInfo& field, int i) {
    return reinterpret_cast<int32_t*>(static_cast<char*>(record) + field.offset)[i];
}

// These spans point at tables that live as long as the program, so callers may keep them.
std::span<const FieldInfo> ParamFile::imsFields() { return IMS_FIELDS; }
std::span<const FieldInfo> ParamFile::bcFields() { return BC_FIELDS; }
std::span<const FieldInfo> ParamFile::blendFields() { return BLEND_FIELDS; }

/// \brief The similarity stage's constructor tables; every other field 0.
zel5_ims_1_0_t ParamFile::defaultIms() {
    // The empty braces set every field to 0, so only the three tables need filling.
    zel5_ims_1_0_t r{};
    constexpr std::array<int32_t, 16> ML = {32, 32, 32, 32, 32, 42, 42, 32, 32, 32, 32, 32, 32, 32, 32, 58};
    constexpr std::array<int32_t, 16> SLOPES = {4095, 1861, 1504, 1214, 1019, 1003, 911,  992,
                                                989,  830,  997,  1261, 1530, 1806, 2466, 4095};
    constexpr std::array<int32_t, 16> TOP = {0, 10, 15, 10, 13, 34, 29, 22, 24, 19, 22, 6, 31, 26, 28, 0};
    for (int i = 0; i < 16; ++i) {
        r.d_ml[i] = ML[size_t(i)];
        r.d_slopes[i] = SLOPES[size_t(i)];
        r.d_top[i] = TOP[size_t(i)];
    }
    return r;
}

/// \brief The blend-control stage's constructor values; every other field 0.
zel5_bc_1_0_t ParamFile::defaultBc() {
    zel5_bc_1_0_t r{};
    // A file can't change this value, because the field table marks it as set by the program.
    r.is_first_frame = 1;
    r.coeffs[0] = 770;
    r.coeffs[1] = 451;
    r.coeffs[2] = 374;
    r.tune_sensitivity = 67;
    return r;
}

// Every field is 0 except the similarity maximum, which must stay within the range that
// BLEND_FIELDS allows.
zel5_blend_1_0_t ParamFile::defaultBlend() {
    zel5_blend_1_0_t r{};
    r.max_recursive_similarity = 10;
    return r;
}

// A section that is absent leaves its record unset, while an empty one, such as "bc": {}, sets it
// to the defaults; toJson keeps that difference. The source name is used only in messages.
TnrParams ParamFile::parse(const std::string& text, const std::string& source) {
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        // Syntax errors, and numbers too large for any JSON number type ("1E999").
        throw CliError(EXIT_USAGE, source + ": not valid JSON: " + e.what());
    }
    if (!doc.is_object())
        throw CliError(EXIT_USAGE, source + ": expected a JSON object with sections ims, bc, blend");
    TnrParams params;
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        const std::string& key = it.key();
        if (key == "ims") {
            // Defaults go in first, because readSection overwrites only the named keys.
            params.ims = defaultIms();
            readSection(it.value(), &*params.ims, imsFields(), source, key, "zel5_ims_1_0_t");
        } else if (key == "bc") {
            params.bc = defaultBc();
            readSection(it.value(), &*params.bc, bcFields(), source, key, "zel5_bc_1_0_t");
        } else if (key == "blend") {
            params.blend = defaultBlend();
            readSection(it.value(), &*params.blend, blendFields(), source, key, "zel5_blend_1_0_t");
        } else if (key == "description") {
            // Checked here because converting another type to a string would throw the JSON
            // library's own exception, outside the try block above, instead of a CliError.
            if (!it.value().is_string())
                fail(source, key, "expected a string");
            params.description = it.value().get<std::string>();
        } else {
            fail(source, key, "unknown section; expected ims, bc, blend or description");
        }
    }
    return params;
}

// An empty file opens normally and is then refused by parse as invalid JSON.
TnrParams ParamFile::load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw CliError(EXIT_USAGE, "cannot read parameter file " + path + ": " + std::strerror(errno));
    std::stringstream text;
    text << in.rdbuf();
    return parse(text.str(), path);
}

// Uses the ordered JSON type so that sections and fields keep the order in which they are added
// here. An empty description is left out, and so can't be told from a missing one after reading
// back.
nlohmann::ordered_json ParamFile::toJson(const TnrParams& params) {
    nlohmann::ordered_json doc = nlohmann::ordered_json::object();
    if (!params.description.empty())
        doc["description"] = params.description;
    if (params.ims)
        doc["ims"] = writeSection(*params.ims, defaultIms(), imsFields());
    if (params.bc)
        doc["bc"] = writeSection(*params.bc, defaultBc(), bcFields());
    if (params.blend)
        doc["blend"] = writeSection(*params.blend, defaultBlend(), blendFields());
    return doc;
}

// Opening empties an existing file at once, so its old content is gone even if writing fails
// later.
void ParamFile::save(const std::string& path, const TnrParams& params) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << toJson(params).dump(2) << "\n";
    // Buffered data may fail only when it reaches the file, so the stream is flushed before its
    // state is tested. The same test catches a failed open, after which the output above does
    // nothing.
    out.flush();
    if (!out)
        throw CliError(EXIT_IO, "cannot write " + path + ": " + std::strerror(errno));
}

} // namespace zel5::cli
