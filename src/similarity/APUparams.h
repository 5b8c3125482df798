#pragma once

#include "zel5/zel5_export.h"

#include <cstdint>

namespace zel5 {

/// Configuration of the adaptive parameter unit.
struct ZEL5_EXPORT APUparams {
    int32_t value_bits;     ///< values are clamped to 0 .. 2^value_bits - 1
    int32_t sample_bits;    ///< samples are clamped to 0 .. 2^sample_bits - 1; caps a histogram's span
    int32_t bins_exp;       ///< each histogram has 2^bins_exp bins
    int32_t binstep_offset; ///< added to floor(log2(value)) + 2 when a histogram's span is derived
    int32_t count_bits;     ///< bin counts saturate at 2^count_bits - 1
    bool skip_top_bin; ///< the top bin joins the peak search only after bin B - 2 or on an otherwise empty histogram
    bool fast_adapt;   ///< an estimate at or outside the histogram's range allows a full step
    int32_t inv_precision;   ///< fractional bits of the reciprocal table
    int32_t inv_lut_exp;     ///< the reciprocal table has 2^inv_lut_exp entries
    int32_t step_precision;  ///< fractional bits of the update step
    int32_t limit_precision; ///< fractional bits of the update limit

    bool VerifyConstraints() const;
    bool satisfiesConstraints() const;
};

/// The configuration both similarity stages give their 16-class unit.
inline constexpr APUparams SIMILARITY_APU_PARAMS{
    .value_bits = 11,
    .sample_bits = 11,
    .bins_exp = 5,
    .binstep_offset = 1,
    .count_bits = 20,
    .skip_top_bin = true,
    .fast_adapt = true,
    .inv_precision = 10,
    .inv_lut_exp = 5,
    .step_precision = 15,
    .limit_precision = 8,
};

} // namespace zel5
