#pragma once

// Record values the test suites and fuzz targets pass as a camera service
// would: the working blend-control coefficients and the global-protection curve.

#include "zel5/zel5_params.h"

namespace zel5::test {

/// Stage coefficients 770, 451, 374 (256 = 1.0) and tune sensitivity 67.
inline void setWorkingCoeffs(zel5_bc_1_0_t& bc) {
    bc.coeffs[0] = 770;
    bc.coeffs[1] = 451;
    bc.coeffs[2] = 374;
    bc.tune_sensitivity = 67;
}

/// Global protection on, with breakpoints 64, 128, 192 and slopes 512, 512.
inline void setGlobalProtection(zel5_bc_1_0_t& bc) {
    bc.global_protection = 1;
    bc.global_protection_lut[0] = 64;
    bc.global_protection_lut[1] = 128;
    bc.global_protection_lut[2] = 192;
    bc.global_protection_slopes[0] = 512;
    bc.global_protection_slopes[1] = 512;
}

} // namespace zel5::test
