/*
 * Keeps one denoiser's settings and reads and writes them as text through a key table.
 * Settings::set finds the row for a key and calls its setter, which parses and checks the text
 * before it changes the object. Values for record fields are stored apart from the preset or
 * parameter file, and rebuild lays them over that base again after a change, so the order in which
 * they were given does not matter. The position of a field in fieldKeys is also its position in
 * mOverridden, which ties the two lists together.
 */
#include "integration/Settings.h"

#include "integration/DeviceThreads.h"
#include "integration/Error.h"
#include "integration/ParamFile.h"

#include <charconv>
#include <cstring>

namespace zel5::integration {

namespace {

Records stageDefaultRecords() { return Records::stageDefaults(); }

// The preset text is parsed on the first call and the result kept; later calls return a copy.
// filled supplies any record the text leaves out.
Records recommendedRecords() {
    static const Records records = ParamFile::parse(presetFileText("recommended"), "the recommended preset").filled();
    return records;
}

// The presets, by name. A preset of its own kind (one that reads the frames,
// say) is one more row here.
const PresetInfo PRESETS[] = {
    {"auto",
     "records fitted to the camera's noise, which the denoiser measures on the frames and follows as it changes "
     "(the stage defaults until the first estimate)",
     &stageDefaultRecords},
    {"stage-defaults", "the stages' construction defaults (the records a caller gets who passes none)",
     &stageDefaultRecords},
    {"recommended",
     "records fitted with zel5-tnr tune on a static 1080p scene with signal-dependent noise (sigma 5 to 10)",
     &recommendedRecords},
};

// The names are repeated because a key row takes its choices as a span of plain strings. The
// assertion below catches a differing number of entries, not a differing spelling, so change both
// lists together.
const char* const PRESET_NAMES[] = {"auto", "stage-defaults", "recommended"};
const char* const ON_OFF[] = {"on", "off"};
static_assert(std::size(PRESET_NAMES) == std::size(PRESETS));

// Ties a key prefix to its field table. The order of the entries in SECTIONS fixes the order of
// fieldKeys.
struct Section {
    const char* name;
    std::span<const FieldInfo> (*fields)();
};

const Section SECTIONS[] = {{"ims", &imsFields}, {"bc", &bcFields}, {"blend", &blendFields}};

// A name other than "ims" or "bc" yields the blend record, so pass a section name from the table.
// The optional is dereferenced without a test: the record must be present, which is why callers
// fill the records first.
void* recordOf(Records& r, std::string_view section) {
    if (section == "ims")
        return &*r.ims;
    if (section == "bc")
        return &*r.bc;
    return &*r.blend;
}

// The cast lets both overloads share one lookup; nothing is written through it, and the result is
// const again.
const void* recordOf(const Records& r, std::string_view section) { return recordOf(const_cast<Records&>(r), section); }

std::string choiceList(std::span<const char* const> choices) {
    std::string text;
    for (const char* c : choices)
        text += (text.empty() ? "" : ", ") + std::string(c);
    return text;
}

// Strips spaces and tabs, not line ends. The result views the same characters, so it lives no
// longer than the text passed in.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

/// A decimal integer, the whole of text; false otherwise.
bool parseInteger(std::string_view text, int64_t& value) {
    // std::from_chars takes a minus sign but neither leading blanks nor a plus sign, so both are
    // removed first.
    text = trim(text);
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Requiring the parse to stop at the end of the text refuses "12a", and the error code refuses
    // a number beyond 64 bits.
    return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

// --- the rows' setters and getters ---------------------------------------

SetResult setPreset(Settings& s, std::string_view, std::string_view value, std::string& why);
std::string getPreset(const Settings& s, std::string_view) { return s.preset(); }

// Setters are declared ahead of the key table, which needs their addresses; their bodies go
// through SettingsAccess, defined after it.
SetResult setThreads(Settings& s, std::string_view, std::string_view value, std::string& why);
std::string getThreads(const Settings& s, std::string_view) { return std::to_string(s.threads()); }

SetResult setSwitch(Settings& s, std::string_view key, std::string_view value, std::string& why);
// Serves two rows: any key other than "spatial" reads the motion switch, so a further switch needs
// its own case here and in onOff.
std::string getSwitch(const Settings& s, std::string_view key) {
    return (key == "spatial" ? s.spatial() : s.motion()) ? "on" : "off";
}

SetResult setSpatialStrength(Settings& s, std::string_view, std::string_view value, std::string& why);
std::string getSpatialStrength(const Settings& s, std::string_view) { return std::to_string(s.spatialStrength()); }

SetResult setRecordField(Settings& s, std::string_view field, std::string_view value, std::string& why);
// The row is found by prefix alone, so the field name may still be unknown here; the answer is
// then an empty string.
std::string getRecordField(const Settings& s, std::string_view field) {
    FieldKey key{};
    return Settings::findField(field, key) ? fieldText(s.records(), key) : std::string();
}

// The key table. A stage of its own adds its row here; the front ends offer
// every row.
const KeyInfo KEYS[] = {
    {"preset", KeyKind::Choice,
     "the records to start from (auto: fitted to the measured noise); record fields given as well override it field "
     "by field",
     PRESET_NAMES, 0, 0, &setPreset, &getPreset},
    {"spatial", KeyKind::Choice,
     "on: also denoise spatially what the temporal filter leaves (moving objects, their trails, a moving camera, the "
     "first frame), following the measured noise",
     ON_OFF, 0, 0, &setSwitch, &getSwitch},
    {"spatial_strength",
     KeyKind::Integer,
     "strength of the spatial stage in per cent, 0 .. 400 (100: its own thresholds; 0 runs nothing)",
     {},
     0,
     400,
     &setSpatialStrength,
     &getSpatialStrength},
    {"motion", KeyKind::Choice,
     "on: align the reference to the camera's motion (pans, shake, zoom, roll) before comparing; a scene cut restarts "
     "the sequence",
     ON_OFF, 0, 0, &setSwitch, &getSwitch},
    {"threads",
     KeyKind::Integer,
     "worker threads of the process's one CPU device, 1 .. 256 (0: ZEL5_DEVICE_THREADS, else all cores); it takes "
     "effect when the device starts, at the first frame of the process, and cannot change afterwards",
     {},
     0,
     256,
     &setThreads,
     &getThreads},
    {"ims",
     KeyKind::RecordField,
     "a field of zel5_ims_1_0_t (similarity), e.g. ims.update_limit=0",
     {},
     0,
     0,
     &setRecordField,
     &getRecordField},
    {"bc",
     KeyKind::RecordField,
     "a field of zel5_bc_1_0_t (blend control), e.g. bc.coeffs=770,451,374",
     {},
     0,
     0,
     &setRecordField,
     &getRecordField},
    {"blend",
     KeyKind::RecordField,
     "a field of zel5_blend_1_0_t (blend), e.g. blend.max_recursive_similarity=25",
     {},
     0,
     0,
     &setRecordField,
     &getRecordField},
};

} // namespace

/// Gives the rows' functions the settings' members.
struct SettingsAccess {
    // An unknown name leaves the settings as they were. Choosing a preset keeps the overridden
    // fields, and while a parameter file's records are in place the choice is remembered but does
    // not alter the field values.
    static SetResult preset(Settings& s, std::string_view value, std::string& why) {
        for (const PresetInfo& p : PRESETS) {
            if (value == p.name) {
                s.mPreset = p.name;
                s.mPresetGiven = true;
                s.rebuild();
                return SetResult::Ok;
            }
        }
        why = "preset: '" + std::string(value) + "' is not one of " + choiceList(PRESET_NAMES);
        return SetResult::BadValue;
    }

    static SetResult onOff(Settings& s, std::string_view key, std::string_view value, std::string& why) {
        if (value != "on" && value != "off") {
            why = std::string(key) + ": '" + std::string(value) + "' is not on or off";
            return SetResult::BadValue;
        }
        (key == "spatial" ? s.mSpatial : s.mMotion) = value == "on";
        // The switch is no part of the records, so counting the change is enough and no rebuild is
        // needed.
        ++s.mRevision;
        return SetResult::Ok;
    }

    static SetResult spatialStrength(Settings& s, std::string_view value, std::string& why) {
        int64_t n = 0;
        // The range is tested on the 64-bit number, before the cast to int could cut it.
        if (!parseInteger(value, n) || n < 0 || n > 400) {
            why = "spatial_strength: '" + std::string(value) + "' is not a per cent 0 .. 400";
            return SetResult::BadValue;
        }
        s.mSpatialStrength = static_cast<int>(n);
        ++s.mRevision;
        return SetResult::Ok;
    }

    static SetResult threads(Settings& s, std::string_view value, std::string& why) {
        int64_t n = 0;
        if (!parseInteger(value, n) || n < 0 || n > 256) {
            why = "threads: '" + std::string(value) + "' is not a worker count 1 .. 256 (or 0 for the default)";
            return SetResult::BadValue;
        }
        // The device is asked before mThreads is stored, so a refused request leaves the old count
        // in place. The reason it wrote into why gets the key as prefix.
        if (!requestDeviceWorkers(static_cast<int>(n), why)) {
            why = "threads: " + why;
            return SetResult::Busy;
        }
        s.mThreads = static_cast<int>(n);
        return SetResult::Ok;
    }
};

namespace {

// Choices are compared exactly, so blanks are trimmed here; the integer setters leave that to
// parseInteger.
SetResult setPreset(Settings& s, std::string_view, std::string_view value, std::string& why) {
    return SettingsAccess::preset(s, trim(value), why);
}

SetResult setThreads(Settings& s, std::string_view, std::string_view value, std::string& why) {
    return SettingsAccess::threads(s, value, why);
}

SetResult setSwitch(Settings& s, std::string_view key, std::string_view value, std::string& why) {
    return SettingsAccess::onOff(s, key, trim(value), why);
}

SetResult setSpatialStrength(Settings& s, std::string_view, std::string_view value, std::string& why) {
    return SettingsAccess::spatialStrength(s, value, why);
}

// Splits the text at commas, then hands the numbers to setField in one go, so a bad item leaves
// the field unchanged. For "770,451,374" the loop runs three times and yields three values,
// matching the count of bc.coeffs. An unknown field returns without a message, because
// Settings::set composes one.
SetResult setRecordField(Settings& s, std::string_view name, std::string_view value, std::string& why) {
    FieldKey key{};
    if (!Settings::findField(name, key)) {
        return SetResult::UnknownKey;
    }
    const std::string keyName(name);
    std::vector<int32_t> values;
    std::string_view rest = value;
    while (true) {
        const size_t comma = rest.find(',');
        // On the last item comma is npos, and substr then returns the whole rest. A trailing comma
        // leaves an empty item, which is refused as not an integer.
        const std::string_view item = rest.substr(0, comma);
        int64_t v = 0;
        if (!parseInteger(item, v)) {
            why = keyName + ": '" + std::string(trim(item)) + "' is not an integer";
            return SetResult::BadValue;
        }
        // Must come before the cast to int32_t below, which would otherwise wrap a large number
        // into one that might pass.
        if (v < key.field->min || v > key.field->max) {
            why = keyName + ": " + std::to_string(v) + " is out of range " + std::to_string(key.field->min) + " .. " +
                  std::to_string(key.field->max);
            return SetResult::BadValue;
        }
        values.push_back(static_cast<int32_t>(v));
        if (comma == std::string_view::npos)
            break;
        rest.remove_prefix(comma + 1);
    }
    if (values.size() != static_cast<size_t>(key.field->count)) {
        why = keyName + ": expected " +
              (key.field->count == 1 ? std::string("one integer")
                                     : std::to_string(key.field->count) + " comma-separated integers") +
              ", got " + std::to_string(values.size());
        return SetResult::BadValue;
    }
    return s.setField(key, values, why);
}

} // namespace

std::string FieldKey::name() const { return std::string(record) + "." + field->name; }

// mOverridden gets one flag per settable field, and the rebuild in the body runs once all members
// exist. A new object therefore already has complete records and a revision of 1.
Settings::Settings() : mPreset(DEFAULT_PRESET), mOverridden(fieldKeys().size(), false) { rebuild(); }

std::span<const KeyInfo> Settings::keys() { return KEYS; }
std::span<const PresetInfo> Settings::presets() { return PRESETS; }

// Built once and shared by all Settings objects. A key points into the static field tables, and
// its index selects the flag in mOverridden: bc.coeffs has index 10, after the eight ims fields,
// bc.enable and bc.do_update, since bc.is_first_frame is skipped.
const std::vector<FieldKey>& Settings::fieldKeys() {
    static const std::vector<FieldKey> keys = [] {
        std::vector<FieldKey> all;
        for (const Section& section : SECTIONS) {
            for (const FieldInfo& f : section.fields()) {
                if (!f.caller)
                    all.push_back({section.name, &f});
            }
        }
        return all;
    }();
    return keys;
}

bool Settings::findField(std::string_view key, FieldKey& out) {
    for (const FieldKey& k : fieldKeys()) {
        const size_t recordLength = std::strlen(k.record);
        // The length is compared first, which keeps the index of the dot within the key. For
        // "bc.coeffs" that is 2 + 1 + 6 = 9 characters.
        if (key.size() == recordLength + 1 + std::strlen(k.field->name) && key.substr(0, recordLength) == k.record &&
            key[recordLength] == '.' && key.substr(recordLength + 1) == k.field->name) {
            out = k;
            return true;
        }
    }
    return false;
}

// A record row matches on its prefix, a dot and at least one more character; whether the field
// exists is left to the row's functions. "bc.foo" thus finds the bc row, while a bare "bc" finds
// nothing.
const KeyInfo* Settings::find(std::string_view key) {
    for (const KeyInfo& row : KEYS) {
        if (row.kind == KeyKind::RecordField) {
            const size_t n = std::strlen(row.name);
            if (key.size() > n + 1 && key.substr(0, n) == row.name && key[n] == '.')
                return &row;
        } else if (key == row.name) {
            return &row;
        }
    }
    return nullptr;
}

// Leaves out untouched when the name is unknown.
bool Settings::presetRecords(std::string_view name, Records& out) {
    for (const PresetInfo& p : PRESETS) {
        if (name == p.name) {
            out = p.records();
            return true;
        }
    }
    return false;
}

// Results other than UnknownKey are passed on as the setter gave them. The rest of the function
// works out which message helps: a field the denoiser sets itself, a wrong field of a known
// record, or a key that matches no row.
SetResult Settings::set(std::string_view key, std::string_view value, std::string& why) {
    why.clear();
    const KeyInfo* row = find(key);
    SetResult result = row != nullptr ? row->set(*this, key, value, why) : SetResult::UnknownKey;
    if (result != SetResult::UnknownKey) {
        return result;
    }
    // This field is missing from fieldKeys, so its setter reports an unknown key. It is caught
    // before the general message and reported as a bad value, because the field does exist.
    if (key == "bc.is_first_frame") {
        why = "bc.is_first_frame: is set by the denoiser on every frame (1 on the first, 0 after)";
        return SetResult::BadValue;
    }
    if (row != nullptr) {
        std::string fields;
        for (const FieldKey& k : fieldKeys()) {
            if (std::string_view(k.record) == row->name)
                fields += (fields.empty() ? "" : ", ") + std::string(k.field->name);
        }
        why = "unknown key '" + std::string(key) + "'; the fields of " + row->name + " are " + fields;
        return SetResult::UnknownKey;
    }
    std::string names;
    for (const KeyInfo& k : KEYS)
        names += (names.empty() ? "" : ", ") + std::string(k.name) + (k.kind == KeyKind::RecordField ? ".<field>" : "");
    why = "unknown key '" + std::string(key) + "'; the keys are " + names;
    return SetResult::UnknownKey;
}

std::string Settings::get(std::string_view key) const {
    const KeyInfo* row = find(key);
    return row != nullptr ? row->get(*this, key) : std::string();
}

// Repeats the count and range checks because it can also be called directly with numbers.
// key.field must point into the field tables, since the flag is found by comparing pointers.
SetResult Settings::setField(const FieldKey& key, std::span<const int32_t> values, std::string& why) {
    if (values.size() != static_cast<size_t>(key.field->count)) {
        why = key.name() + ": expected " + std::to_string(key.field->count) + " values, got " +
              std::to_string(values.size());
        return SetResult::BadValue;
    }
    // All values are checked before the first one is stored, so a failure leaves no half-written
    // array.
    for (const int32_t v : values) {
        if (v < key.field->min || v > key.field->max) {
            why = key.name() + ": " + std::to_string(v) + " is out of range " + std::to_string(key.field->min) +
                  " .. " + std::to_string(key.field->max);
            return SetResult::BadValue;
        }
    }
    // The values go into mOverrides, not into mRecords, so they survive a later change of preset
    // or parameter file.
    for (int i = 0; i < key.field->count; ++i)
        fieldValue(recordOf(mOverrides, key.record), *key.field, i) = values[static_cast<size_t>(i)];
    const auto& all = fieldKeys();
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i].field == key.field)
            mOverridden[i] = true;
    }
    rebuild();
    return SetResult::Ok;
}

// The old value stays in mOverrides, but with the flag down rebuild passes over it.
void Settings::clearField(const FieldKey& key) {
    const auto& all = fieldKeys();
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i].field == key.field)
            mOverridden[i] = false;
    }
    rebuild();
}

// Missing records are filled here, so mBase is complete whenever mHasBase is set. Overridden
// fields still win over it, and the chosen preset is kept for clearBase to return to.
void Settings::setBase(const Records& records, const std::string& label) {
    mHasBase = true;
    mBase = records.filled();
    mBaseLabel = label;
    rebuild();
}

void Settings::clearBase() {
    mHasBase = false;
    mBaseLabel.clear();
    rebuild();
}

std::string Settings::recordsLabel() const { return mHasBase ? mBaseLabel : "preset " + mPreset; }

// A parameter file switches the fitting off even when the preset is still "auto".
bool Settings::autoRecords() const { return !mHasBase && mPreset == "auto"; }

// The returned function holds copies of the indices and values, so it does not depend on this
// object's lifetime and does not see later changes. With no field overridden it is empty and must
// be tested before it is called.
std::function<void(Records&)> Settings::fieldOverrides() const {
    std::vector<size_t> given;
    for (size_t i = 0; i < mOverridden.size(); ++i) {
        if (mOverridden[i])
            given.push_back(i);
    }
    if (given.empty())
        return {};
    return [given, values = mOverrides](Records& r) mutable {
        // Fills missing records first, since recordOf dereferences them. A record that was left
        // out thereby becomes present, with defaults in its other fields.
        r = r.filled();
        const auto& all = fieldKeys();
        for (const size_t i : given) {
            for (int e = 0; e < all[i].field->count; ++e)
                fieldValue(recordOf(r, all[i].record), *all[i].field, e) =
                    fieldValue(recordOf(values, all[i].record), *all[i].field, e);
        }
    };
}

PipelineOptions Settings::stages() const {
    PipelineOptions stages;
    // A strength of 0 turns the stage off even when its switch is on.
    stages.spatial = mSpatial && mSpatialStrength > 0;
    // Converts per cent to sixteenths, with the 50 rounding to the nearest: 100 gives 1650 / 100 =
    // 16, 50 gives 8 and 400 gives 64.
    stages.spatialStrength = (mSpatialStrength * 16 + 50) / 100;
    stages.motion = mMotion;
    // The spatial stage needs the estimate too, so it is on for that stage even with fixed
    // records.
    stages.noiseEstimate = autoRecords() || stages.spatial;
    return stages;
}

/// \brief The records: the parameter file's or the preset's, then every overridden field.
void Settings::rebuild() {
    // Starts from the base each time instead of editing mRecords, which is how a dropped override
    // gives way to the value below it.
    Records r;
    if (mHasBase) {
        r = mBase;
    } else if (!presetRecords(mPreset, r)) {
        r = Records::stageDefaults();
    }
    r = r.filled();
    const auto& all = fieldKeys();
    for (size_t i = 0; i < all.size(); ++i) {
        if (!mOverridden[i])
            continue;
        for (int e = 0; e < all[i].field->count; ++e)
            fieldValue(recordOf(r, all[i].record), *all[i].field, e) =
                fieldValue(recordOf(mOverrides, all[i].record), *all[i].field, e);
    }
    // Set last, so the label replaces any description that came along with the base records.
    r.description = recordsLabel();
    mRecords = std::move(r);
    ++mRevision;
}

// Writes the form setRecordField reads, commas without blanks, so the text can be passed back to
// set.
std::string fieldText(const Records& records, const FieldKey& key) {
    std::string text;
    for (int i = 0; i < key.field->count; ++i) {
        text += (i > 0 ? "," : "") + std::to_string(fieldValue(recordOf(records, key.record), *key.field, i));
    }
    return text;
}

} // namespace zel5::integration
