#pragma once

#include "zel5/zel5_params.h"

#include <cstddef>
#include <optional>
#include <span>
#include <string>

namespace zel5::integration {

/// The three tuning records handed to the library with every frame. A record
/// left out is passed as null, so that the stage keeps what it has (the
/// first frame of a sequence gets the stage's construction defaults instead).
struct Records {
    std::optional<zel5_ims_1_0_t> ims;
    std::optional<zel5_bc_1_0_t> bc;
    std::optional<zel5_blend_1_0_t> blend;
    std::string description;

    /// The records as the stages construct them.
    static zel5_ims_1_0_t defaultIms();
    static zel5_bc_1_0_t defaultBc();
    static zel5_blend_1_0_t defaultBlend();
    /// All three records at the stages' construction defaults.
    static Records stageDefaults();

    /// Every record present: the ones left out at the stages' construction defaults.
    Records filled() const;
};

/// One int32 field (or array of them) of a record, by its record field name.
struct FieldInfo {
    const char* name;
    size_t offset; ///< byte offset in the record
    int count;     ///< 1 for a scalar
    int64_t min;   ///< accepted range of every element
    int64_t max;
    bool caller; ///< true when the front end sets the field itself; a caller may not
};

/// The fields of each record, in record order.
std::span<const FieldInfo> imsFields();
std::span<const FieldInfo> bcFields();
std::span<const FieldInfo> blendFields();

/// Element i of a field of a record.
int32_t& fieldValue(void* record, const FieldInfo& field, int i = 0);
int32_t fieldValue(const void* record, const FieldInfo& field, int i = 0);

} // namespace zel5::integration
