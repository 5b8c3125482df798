/*
 * Turns filter records into JSON text and back, checking everything on the way in. Loading reads a
 * whole file and passes its text to the parser, which starts each named section from default
 * values and overwrites only the fields given there. The section reader and writer both walk the
 * same field tables, so names, counts and ranges are not repeated here. Saving goes the other way
 * and leaves out untuned fields that equal their defaults. Rejected input ends in an Error whose
 * message starts with the source name and, past the syntax check, names the offending key.
 */
#include "integration/ParamFile.h"

#include "integration/Error.h"

#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

namespace zel5::integration {

namespace {

constexpr int64_t I32_MAX = std::numeric_limits<int32_t>::max();

// Fields that a parameter file always states, because the tuner searches them.
const char* const TUNED_FIELDS[] = {"update_limit",
                                    "update_coeff",
                                    "do_update",
                                    "coeffs",
                                    "tune_sensitivity",
                                    "global_protection",
                                    "global_protection_lut",
                                    "global_protection_slopes",
                                    "max_recursive_similarity"};

// Compares by name alone, without regard to the section, so a listed name counts as tuned in
// whichever record has it.
bool isTuned(const char* name) {
    for (const char* t : TUNED_FIELDS)
        if (std::strcmp(t, name) == 0)
            return true;
    return false;
}

// Builds the hint for the unknown-key message. Fields marked caller are left out because
// readSection refuses them as well.
std::string fieldList(std::span<const FieldInfo> fields) {
    std::string list;
    for (const FieldInfo& f : fields)
        if (!f.caller)
            list += (list.empty() ? "" : ", ") + std::string(f.name);
    return list;
}

// Being noreturn, it lets callers go on after a failed check without a return, as readSection does
// when it dereferences field.
[[noreturn]] void fail(const std::string& source, const std::string& key, const std::string& why) {
    throw Error(Error::Kind::BadParameters, source + ": " + key + ": " + why);
}

// Only JSON integers pass: 3.0, true and "3" are all refused rather than converted. Both range
// ends are allowed.
int32_t element(const nlohmann::json& value, const FieldInfo& field, const std::string& source,
                const std::string& key) {
    if (!value.is_number_integer())
        fail(source, key, "expected an integer, got " + value.dump());
    // Large unsigned numbers are pinned to 2147483648 before the signed conversion. Otherwise
    // 18446744073709551615 would turn into -1 and could pass a range that admits -1. The message
    // still prints the number as given.
    const int64_t v = value.is_number_unsigned() && value.get<uint64_t>() > uint64_t(I32_MAX) ? I32_MAX + int64_t{1}
                                                                                              : value.get<int64_t>();
    if (v < field.min || v > field.max)
        fail(source, key,
             value.dump() + " is out of range " + std::to_string(field.min) + " .. " + std::to_string(field.max));
    return static_cast<int32_t>(v);
}

// Fields the section does not mention are left as they are, so the record must be filled with
// defaults beforehand, and fields must be the table that describes the type behind record. A throw
// can leave the record half written; parse then discards it with its local Records.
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
            fail(source, key, "is set by the denoiser on every frame (1 on the first, 0 after) and may not be given");
        const nlohmann::json& value = it.value();
        if (field->count == 1) {
            fieldValue(record, *field) = element(value, *field, source, key);
            continue;
        }
        // The length must match exactly, with no padding or truncation: two elements for a field
        // of three give "expected an array of 3 integers, got 2 elements".
        if (!value.is_array() || value.size() != size_t(field->count))
            fail(source, key,
                 "expected an array of " + std::to_string(field->count) + " integers, got " +
                     (value.is_array() ? std::to_string(value.size()) + " elements" : value.dump()));
        for (int i = 0; i < field->count; ++i)
            fieldValue(record, *field, i) =
                element(value[size_t(i)], *field, source, key + "[" + std::to_string(i) + "]");
    }
}

// Writes only what readSection accepts, so caller fields are skipped and the result can be loaded
// again. A field left out comes back as its default.
template <typename Record>
nlohmann::ordered_json writeSection(const Record& record, const Record& defaults, std::span<const FieldInfo> fields) {
    nlohmann::ordered_json section = nlohmann::ordered_json::object();
    // Copies, because fieldValue gets a non-const record, the same access readSection writes
    // through.
    Record r = record;
    Record d = defaults;
    for (const FieldInfo& f : fields) {
        if (f.caller)
            continue;
        // One differing element is enough to write the whole array, since readSection takes no
        // partial ones.
        bool differs = false;
        for (int i = 0; i < f.count; ++i)
            differs |= fieldValue(&r, f, i) != fieldValue(&d, f, i);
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

Records ParamFile::parse(const std::string& text, const std::string& source) {
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        // Syntax errors, and numbers too large for any JSON number type ("1E999").
        throw Error(Error::Kind::BadParameters, source + ": not valid JSON: " + e.what());
    }
    // Text such as [] or null is valid JSON but has no sections, so it is refused here.
    if (!doc.is_object())
        throw Error(Error::Kind::BadParameters, source + ": expected a JSON object with sections ims, bc, blend");
    Records params;
    // nlohmann::json iterates keys in sorted order, so with several mistakes the one reported
    // follows key order, not file order.
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        const std::string& key = it.key();
        if (key == "ims") {
            // Defaults go in before the fields are read. An empty section {} therefore yields a
            // full default record, while a missing section leaves the record unset.
            params.ims = Records::defaultIms();
            readSection(it.value(), &*params.ims, imsFields(), source, key, "zel5_ims_1_0_t");
        } else if (key == "bc") {
            params.bc = Records::defaultBc();
            readSection(it.value(), &*params.bc, bcFields(), source, key, "zel5_bc_1_0_t");
        } else if (key == "blend") {
            params.blend = Records::defaultBlend();
            readSection(it.value(), &*params.blend, blendFields(), source, key, "zel5_blend_1_0_t");
        } else if (key == "description") {
            if (!it.value().is_string())
                fail(source, key, "expected a string");
            params.description = it.value().get<std::string>();
        } else {
            fail(source, key, "unknown section; expected ims, bc, blend or description");
        }
    }
    return params;
}

// The path doubles as the source name in parse's messages. An empty file gets past the open check
// and is then refused by parse as invalid JSON.
Records ParamFile::load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw Error(Error::Kind::BadParameters, "cannot read parameter file " + path + ": " + std::strerror(errno));
    std::stringstream text;
    text << in.rdbuf();
    return parse(text.str(), path);
}

// Unset records get no section, which keeps them apart from records that hold only defaults. The
// ordered type keeps the insertion order: description, ims, bc, blend.
nlohmann::ordered_json ParamFile::toJson(const Records& params) {
    nlohmann::ordered_json doc = nlohmann::ordered_json::object();
    if (!params.description.empty())
        doc["description"] = params.description;
    if (params.ims)
        doc["ims"] = writeSection(*params.ims, Records::defaultIms(), imsFields());
    if (params.bc)
        doc["bc"] = writeSection(*params.bc, Records::defaultBc(), bcFields());
    if (params.blend)
        doc["blend"] = writeSection(*params.blend, Records::defaultBlend(), blendFields());
    return doc;
}

void ParamFile::save(const std::string& path, const Records& params) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << toJson(params).dump(2) << "\n";
    // Flushing first brings buffered write errors into the stream state, so the single check below
    // covers opening, writing and flushing.
    out.flush();
    if (!out)
        throw Error(Error::Kind::Io, "cannot write " + path + ": " + std::strerror(errno));
}

} // namespace zel5::integration
