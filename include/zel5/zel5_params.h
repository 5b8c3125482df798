#pragma once

// Caller-owned tuning records. Every field is a 32-bit signed integer in host
// byte order; the records hold no pointers and no padding, and their byte
// layouts are a binary contract with the caller (tests pin every offset).

#include <cstdint>

/// Similarity parameters, one entry per class in the per-class arrays.
struct zel5_ims_1_0_t {
    int32_t enable;
    int32_t update_limit; ///< 0 switches the parameter adaptation off; otherwise the limit of one step
    int32_t update_coeff; ///< gain of one adaptation step
    int32_t d_ml[16];     ///< location parameter of the log-likelihood kernel
    int32_t d_slopes[16]; ///< slope parameter
    int32_t d_top[16];    ///< top parameter
    int32_t gpu_mode;
    int32_t outofbounds[16]; ///< 0 or 1: the last estimate lay outside the class's histogram
};

/// Blend-control parameters.
struct zel5_bc_1_0_t {
    int32_t enable;
    int32_t is_first_frame; ///< 1 starts a new sequence; 0xffff is a sticky opt-out for the host-memory entry point
    int32_t do_update;      ///< > 0 lets blend control adapt its coefficients
    int32_t coeffs[3];      ///< coefficients of the 1x1, 3x3 and 9x9 aggregation levels
    int32_t gpu_mode;
    int32_t tune_sensitivity;
    int32_t global_protection;
    int32_t global_protection_lut[3];    ///< breakpoints P0, P1, P2 of the motion table
    int32_t global_protection_slopes[2]; ///< slopes s0, s1 of its two falling segments
    int32_t bc_reserved;
};

/// Blend parameters; only max_recursive_similarity has an effect.
struct zel5_blend_1_0_t {
    int32_t enable;
    int32_t enable_main_output;
    int32_t enable_vision_output;
    int32_t single_output_mode;
    int32_t spatial_weight_coeff;
    int32_t max_recursive_similarity;
    int32_t spatial_alpha;
    int32_t w_out_prev_LUT[32];
    int32_t w_out_spl_LUT[32];
    int32_t output_cu_x[6];
    int32_t output_cu_a[5];
    int32_t output_cu_b[5];
    int32_t max_recursive_similarity_vsn;
    int32_t w_vsn_out_prev_LUT[32];
    int32_t w_vsn_out_spl_LUT[32];
};

/// Scale parameters of the legacy downscale stage: copied whole, never read.
struct tnr_scale_1_0_t {
    int32_t reserved[21];
};

namespace zel5 {

/// Optional scaled second output of the default pipeline.
struct scale_factor_t {
    int32_t resize_param[4]; ///< first four scalar arguments of the resize kernel
    int32_t in_width;
    int32_t in_height;
    int32_t out_width;
    int32_t out_height;
};

/// Parameters of the standalone scaler, passed by value.
struct scaler_params_t {
    int32_t resize_param[4];
    int32_t in_width;
    int32_t in_height;
    int32_t out_width;
    int32_t out_height;
    int32_t resize_opt[2]; ///< last two scalar arguments of the resize kernel
};

} // namespace zel5

static_assert(sizeof(zel5_ims_1_0_t) == 272);
static_assert(sizeof(zel5_bc_1_0_t) == 60);
static_assert(sizeof(zel5_blend_1_0_t) == 608);
static_assert(sizeof(tnr_scale_1_0_t) == 84);
static_assert(sizeof(zel5::scale_factor_t) == 32);
static_assert(sizeof(zel5::scaler_params_t) == 40);
