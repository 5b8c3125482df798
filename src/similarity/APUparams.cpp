#include "src/similarity/APUparams.h"

#include <cstdlib>

namespace zel5 {

/// \brief Checks the configuration without side effects.
///
/// Besides the relations between the fields, every exponent has an upper
/// bound that keeps the unit's powers of two, products and table sizes
/// inside 32-bit arithmetic (and the tables a sensible size).
/// \return true when the unit can run with this configuration
bool APUparams::satisfiesConstraints() const {
    const bool lowerBounds = value_bits >= 1 && sample_bits >= 1 && bins_exp >= 3 && binstep_offset >= -1 &&
                             count_bits >= 1 && inv_precision >= 1 && inv_lut_exp >= 1 && step_precision >= 0 &&
                             limit_precision >= 0;
    const bool upperBounds = value_bits <= 30 && sample_bits <= 30 && bins_exp <= 16 && count_bits <= 31 &&
                             inv_precision <= 30 && inv_lut_exp <= 16 && step_precision <= 30;
    return lowerBounds && upperBounds && binstep_offset + 3 <= bins_exp && bins_exp <= binstep_offset + 8 &&
           limit_precision <= step_precision && inv_lut_exp >= 5 - bins_exp + binstep_offset &&
           inv_precision >= inv_lut_exp && sample_bits >= value_bits;
}

/// \brief Ends the process with exit status 1 when the configuration is broken.
///
/// A broken configuration is a build-time mistake of the stage that owns the
/// unit, not a runtime condition, so there is nothing to recover.
/// \return true (it does not return otherwise)
bool APUparams::VerifyConstraints() const {
    if (!satisfiesConstraints())
        std::exit(1);
    return true;
}

} // namespace zel5
