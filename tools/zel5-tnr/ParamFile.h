#pragma once

#include "zel5/zel5_params.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <span>
#include <string>

namespace zel5::cli {

/// The three tuning records handed to the library every frame; a record
/// left out is passed as null, so that the stage keeps its own defaults.
struct TnrParams {
    std::optional<zel5_ims_1_0_t> ims;
    std::optional<zel5_bc_1_0_t> bc;
    std::optional<zel5_blend_1_0_t> blend;
    std::string description;
};

/// One int32 field (or array of them) of a record, by its record field name.
struct FieldInfo {
    const char* name;
    size_t offset; ///< byte offset in the record
    int count;     ///< 1 for a scalar
    int64_t min;   ///< accepted range of every element
    int64_t max;
    bool caller;   ///< true when zel5-tnr sets the field itself; a file may not
};

/// Parameter files: JSON with up to three sections "ims", "bc", "blend"
/// (and an optional "description" string), whose keys are the record field
/// names. Fields a section leaves out keep the stage's construction defaults.
class ParamFile {
public:
    /// Loads and checks a file; CliError(EXIT_USAGE) naming the key and the reason.
    static TnrParams load(const std::string& path);
    /// The same for JSON text; source names it in messages.
    static TnrParams parse(const std::string& text, const std::string& source);
    /// JSON of the records: the fields that differ from the defaults, plus the tuned ones.
    static nlohmann::ordered_json toJson(const TnrParams& params);
    /// Writes toJson to path; CliError(EXIT_IO) on failure.
    static void save(const std::string& path, const TnrParams& params);

    /// The records as the stages construct them.
    static zel5_ims_1_0_t defaultIms();
    static zel5_bc_1_0_t defaultBc();
    static zel5_blend_1_0_t defaultBlend();

    static std::span<const FieldInfo> imsFields();
    static std::span<const FieldInfo> bcFields();
    static std::span<const FieldInfo> blendFields();
};

/// Element i of a field of a record.
int32_t& fieldValue(void* record, const FieldInfo& field, int i = 0);

} // namespace zel5::cli
