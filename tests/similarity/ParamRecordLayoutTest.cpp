// The caller's records are binary contracts: every field offset is pinned at compile time.

#include "zel5/zel5_params.h"

#include <cstddef>

// These checks cost nothing at run time: a field that is moved, resized or inserted so that a
// later offset changes stops the build here.
static_assert(offsetof(zel5_ims_1_0_t, enable) == 0);
static_assert(offsetof(zel5_ims_1_0_t, update_limit) == 4);
static_assert(offsetof(zel5_ims_1_0_t, update_coeff) == 8);
// d_ml, d_slopes and d_top take 64 bytes each, room for sixteen 4-byte entries: 12 + 64 = 76, 76 +
// 64 = 140, 140 + 64 = 204.
static_assert(offsetof(zel5_ims_1_0_t, d_ml) == 12);
static_assert(offsetof(zel5_ims_1_0_t, d_slopes) == 76);
static_assert(offsetof(zel5_ims_1_0_t, d_top) == 140);
static_assert(offsetof(zel5_ims_1_0_t, gpu_mode) == 204);
static_assert(offsetof(zel5_ims_1_0_t, outofbounds) == 208);

static_assert(offsetof(zel5_bc_1_0_t, enable) == 0);
static_assert(offsetof(zel5_bc_1_0_t, is_first_frame) == 4);
static_assert(offsetof(zel5_bc_1_0_t, do_update) == 8);
// Three 4-byte coefficients fill bytes 12 to 23, which puts gpu_mode at 24.
static_assert(offsetof(zel5_bc_1_0_t, coeffs) == 12);
static_assert(offsetof(zel5_bc_1_0_t, gpu_mode) == 24);
static_assert(offsetof(zel5_bc_1_0_t, tune_sensitivity) == 28);
static_assert(offsetof(zel5_bc_1_0_t, global_protection) == 32);
static_assert(offsetof(zel5_bc_1_0_t, global_protection_lut) == 36);
// The slopes have 8 bytes, 48 to 55, against 12 for the table before them; the reserved part
// starts right behind.
static_assert(offsetof(zel5_bc_1_0_t, global_protection_slopes) == 48);
static_assert(offsetof(zel5_bc_1_0_t, bc_reserved) == 56);

static_assert(offsetof(zel5_blend_1_0_t, enable) == 0);
static_assert(offsetof(zel5_blend_1_0_t, enable_main_output) == 4);
static_assert(offsetof(zel5_blend_1_0_t, enable_vision_output) == 8);
static_assert(offsetof(zel5_blend_1_0_t, single_output_mode) == 12);
static_assert(offsetof(zel5_blend_1_0_t, spatial_weight_coeff) == 16);
static_assert(offsetof(zel5_blend_1_0_t, max_recursive_similarity) == 20);
static_assert(offsetof(zel5_blend_1_0_t, spatial_alpha) == 24);
// Each of the four LUT fields spans 128 bytes: 28 + 128 = 156 and 156 + 128 = 284.
static_assert(offsetof(zel5_blend_1_0_t, w_out_prev_LUT) == 28);
static_assert(offsetof(zel5_blend_1_0_t, w_out_spl_LUT) == 156);
// The three output_cu fields differ in size: 24 bytes for x, then 20 each for a and b, which ends
// at 348.
static_assert(offsetof(zel5_blend_1_0_t, output_cu_x) == 284);
static_assert(offsetof(zel5_blend_1_0_t, output_cu_a) == 308);
static_assert(offsetof(zel5_blend_1_0_t, output_cu_b) == 328);
static_assert(offsetof(zel5_blend_1_0_t, max_recursive_similarity_vsn) == 348);
static_assert(offsetof(zel5_blend_1_0_t, w_vsn_out_prev_LUT) == 352);
static_assert(offsetof(zel5_blend_1_0_t, w_vsn_out_spl_LUT) == 480);

static_assert(offsetof(zel5::scale_factor_t, resize_param) == 0);
static_assert(offsetof(zel5::scale_factor_t, in_width) == 16);
static_assert(offsetof(zel5::scale_factor_t, in_height) == 20);
static_assert(offsetof(zel5::scale_factor_t, out_width) == 24);
static_assert(offsetof(zel5::scale_factor_t, out_height) == 28);

// The first 32 bytes match scale_factor_t field by field, and resize_opt follows them. A change to
// the shared fields of one record has to be made in both to keep them matching.
static_assert(offsetof(zel5::scaler_params_t, resize_param) == 0);
static_assert(offsetof(zel5::scaler_params_t, in_width) == 16);
static_assert(offsetof(zel5::scaler_params_t, in_height) == 20);
static_assert(offsetof(zel5::scaler_params_t, out_width) == 24);
static_assert(offsetof(zel5::scaler_params_t, out_height) == 28);
static_assert(offsetof(zel5::scaler_params_t, resize_opt) == 32);
