#pragma once

// The settings of a denoiser by key, one table for every front end: the C
// API's zel5_denoiser_set, the element's properties, the Python module's
// keyword arguments and the command line's options all read and write them
// here, so that a key added to the table reaches all of them.

#include "integration/Records.h"
#include "src/pipelines/default/PipelineOptions.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zel5::integration {

/// The preset a denoiser starts from unless it is given another: records
/// fitted to the noise measured on the frames.
inline constexpr const char* DEFAULT_PRESET = "auto";

/// A named starting point for the records.
struct PresetInfo {
    const char* name;
    const char* help;
    Records (*records)();
};

/// How a key's value is written.
enum class KeyKind {
    Choice,      ///< one of the row's choices
    Integer,     ///< a decimal integer in the row's range
    RecordField, ///< "<record>.<field>": an integer, or a comma list for an array field
};

class Settings;

/// What a change of a setting came to.
enum class SetResult {
    Ok,
    UnknownKey, ///< no such key
    BadValue,   ///< the key exists; the value does not suit it
    Busy,       ///< the value cannot take effect any more (see the key's help)
};

/// One row of the key table.
struct KeyInfo {
    const char* name; ///< the key; for RecordField the record's prefix ("bc" for "bc.<field>")
    KeyKind kind;
    const char* help;
    std::span<const char* const> choices; ///< Choice
    int64_t min = 0;                      ///< Integer
    int64_t max = 0;
    SetResult (*set)(Settings& settings, std::string_view field, std::string_view value, std::string& why) = nullptr;
    std::string (*get)(const Settings& settings, std::string_view field) = nullptr;
};

/// One record field as a key.
struct FieldKey {
    const char* record;       ///< "ims", "bc", "blend"
    const FieldInfo* field;   ///< its field
    std::string name() const; ///< "bc.coeffs"
};

/// The settings of one denoiser: a preset (or a parameter file) for the
/// records, record fields that override it field by field whatever the order
/// they were given in, the stages beyond the temporal filter (spatial
/// denoising and camera motion, on unless switched off) and the device's
/// worker count.
class Settings {
public:
    Settings();

    /// Sets key to value, as text; why says what was wrong otherwise.
    SetResult set(std::string_view key, std::string_view value, std::string& why);
    /// The value of a key as set would take it; empty for an unknown key.
    std::string get(std::string_view key) const;
    /// Sets the elements of a record field (count of them) over the preset.
    SetResult setField(const FieldKey& key, std::span<const int32_t> values, std::string& why);
    /// Drops the override of a record field: the preset's value holds again.
    void clearField(const FieldKey& key);

    /// A parameter file's records in place of the preset's (sections left out
    /// at the stage defaults), until clearBase.
    void setBase(const Records& records, const std::string& label);
    void clearBase();

    /// The records of the next frame, every one present.
    const Records& records() const { return mRecords; }
    const std::string& preset() const { return mPreset; }
    /// Whether the preset was given (set), not left at its default.
    bool presetGiven() const { return mPresetGiven; }
    /// Workers asked for; 0 for the device's default.
    int threads() const { return mThreads; }
    /// Where the records come from: the preset's name or the parameter file's label.
    std::string recordsLabel() const;

    /// Whether the records are fitted to the measured noise (preset auto, no parameter file).
    bool autoRecords() const;
    /// Writes every record field given (set or setField) into records, over what they hold.
    std::function<void(Records&)> fieldOverrides() const;
    /// The stages of a pipeline of the denoiser's own: spatial denoising and
    /// camera motion as switched, the noise estimator under auto records or
    /// for the spatial stage.
    PipelineOptions stages() const;
    bool spatial() const { return mSpatial; }
    /// The spatial stage's strength in per cent (100: its own thresholds).
    int spatialStrength() const { return mSpatialStrength; }
    bool motion() const { return mMotion; }
    /// Counts the changes: a front end applies the settings again when it moved.
    uint64_t revision() const { return mRevision; }

    /// The key table.
    static std::span<const KeyInfo> keys();
    static std::span<const PresetInfo> presets();
    /// The row of a key (a record field's row for "bc.coeffs"), or null.
    static const KeyInfo* find(std::string_view key);
    /// A record field by key ("bc.coeffs"), false when there is none.
    static bool findField(std::string_view key, FieldKey& out);
    /// Every record field a caller may set, in record order.
    static const std::vector<FieldKey>& fieldKeys();
    /// The records of a preset by name; false when there is none.
    static bool presetRecords(std::string_view name, Records& out);

private:
    friend struct SettingsAccess;
    void rebuild();

    std::string mPreset;
    bool mPresetGiven = false;
    int mThreads = 0;
    bool mSpatial = true;
    int mSpatialStrength = 100;
    bool mMotion = true;
    uint64_t mRevision = 0;
    bool mHasBase = false;
    Records mBase;
    std::string mBaseLabel;
    /// Values of the overridden fields (filled records) and which fields they are.
    Records mOverrides = Records::stageDefaults();
    std::vector<bool> mOverridden;
    Records mRecords;
};

/// The embedded text of a preset that comes from a parameter file ("recommended"), or null.
const char* presetFileText(std::string_view name);

/// Text of a record field's value: "67", or "770,451,374" for an array.
std::string fieldText(const Records& records, const FieldKey& key);

} // namespace zel5::integration
