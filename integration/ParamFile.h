#pragma once

#include "integration/Records.h"

#include <nlohmann/json.hpp>

#include <string>

namespace zel5::integration {

/// Parameter files: JSON with up to three sections "ims", "bc", "blend"
/// (and an optional "description" string), whose keys are the record field
/// names. A section left out leaves its record out (passed as null); fields a
/// section leaves out keep the stage's construction defaults.
class ParamFile {
public:
    /// Loads and checks a file; Error (BadParameters) naming the key and the reason.
    static Records load(const std::string& path);
    /// The same for JSON text; source names it in messages.
    static Records parse(const std::string& text, const std::string& source);
    /// JSON of the records: the fields that differ from the defaults, plus the tuned ones.
    static nlohmann::ordered_json toJson(const Records& records);
    /// Writes toJson to path; Error (Io) on failure.
    static void save(const std::string& path, const Records& records);
};

} // namespace zel5::integration
