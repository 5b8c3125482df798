/*
 * Describes the three tuning records as tables of int32 fields and builds their default values. A
 * table row holds a field's name, byte offset, element count and accepted range, so code that
 * knows a field only by its row can reach the value through fieldValue. The tables are handed out
 * as spans over static arrays, and nothing here checks a value against its range; that is left to
 * whoever writes one. The default builders feed stageDefaults, which sets all three records, and
 * filled, which supplies just the missing ones.
 */
#include "integration/Records.h"

#include <array>
#include <limits>

namespace zel5::integration {

namespace {

// The limits are held in 64 bits, like FieldInfo's min and max, so a number too large for int32
// can be compared and refused before it is narrowed.
constexpr int64_t I32_MIN = std::numeric_limits<int32_t>::min();
constexpr int64_t I32_MAX = std::numeric_limits<int32_t>::max();

// Ranges: the adaptation limit is in 1/256 of a full step; confidences and
// the motion table work in 1/256; a maximum recursive similarity above 31
// would take 8 x maximum past the 8-bit weight table; a sensitivity above
// 2^19 would overflow the normalisation product of 12-bit similarities.
const FieldInfo IMS_FIELDS[] = {
    {"enable", offsetof(zel5_ims_1_0_t, enable), 1, I32_MIN, I32_MAX, false},
    {"update_limit", offsetof(zel5_ims_1_0_t, update_limit), 1, 0, 256, false},
    {"update_coeff", offsetof(zel5_ims_1_0_t, update_coeff), 1, 0, 65535, false},
    {"d_ml", offsetof(zel5_ims_1_0_t, d_ml), 16, 0, 2047, false},
    {"d_slopes", offsetof(zel5_ims_1_0_t, d_slopes), 16, 0, 65535, false},
    {"d_top", offsetof(zel5_ims_1_0_t, d_top), 16, 0, 65535, false},
    {"gpu_mode", offsetof(zel5_ims_1_0_t, gpu_mode), 1, I32_MIN, I32_MAX, false},
    {"outofbounds", offsetof(zel5_ims_1_0_t, outofbounds), 16, 0, 1, false},
};

// A sensitivity of 2^19 times the largest 12-bit similarity, 4095, is 2146959360, which still fits
// a signed 32-bit integer. The row with caller set to true stays in the table but is left out of
// the keys a user may set.
const FieldInfo BC_FIELDS[] = {
    {"enable", offsetof(zel5_bc_1_0_t, enable), 1, I32_MIN, I32_MAX, false},
    {"is_first_frame", offsetof(zel5_bc_1_0_t, is_first_frame), 1, 0, 1, true},
    {"do_update", offsetof(zel5_bc_1_0_t, do_update), 1, I32_MIN, I32_MAX, false},
    {"coeffs", offsetof(zel5_bc_1_0_t, coeffs), 3, 0, 65535, false},
    {"gpu_mode", offsetof(zel5_bc_1_0_t, gpu_mode), 1, I32_MIN, I32_MAX, false},
    {"tune_sensitivity", offsetof(zel5_bc_1_0_t, tune_sensitivity), 1, 0, 1 << 19, false},
    {"global_protection", offsetof(zel5_bc_1_0_t, global_protection), 1, I32_MIN, I32_MAX, false},
    {"global_protection_lut", offsetof(zel5_bc_1_0_t, global_protection_lut), 3, 0, 256, false},
    {"global_protection_slopes", offsetof(zel5_bc_1_0_t, global_protection_slopes), 2, 0, 65535, false},
    {"bc_reserved", offsetof(zel5_bc_1_0_t, bc_reserved), 1, I32_MIN, I32_MAX, false},
};

// With a maximum recursive similarity of 31 the product 8 x 31 is 248 and fits 8 bits; 32 would
// give 256.
const FieldInfo BLEND_FIELDS[] = {
    {"enable", offsetof(zel5_blend_1_0_t, enable), 1, I32_MIN, I32_MAX, false},
    {"enable_main_output", offsetof(zel5_blend_1_0_t, enable_main_output), 1, I32_MIN, I32_MAX, false},
    {"enable_vision_output", offsetof(zel5_blend_1_0_t, enable_vision_output), 1, I32_MIN, I32_MAX, false},
    {"single_output_mode", offsetof(zel5_blend_1_0_t, single_output_mode), 1, I32_MIN, I32_MAX, false},
    {"spatial_weight_coeff", offsetof(zel5_blend_1_0_t, spatial_weight_coeff), 1, I32_MIN, I32_MAX, false},
    {"max_recursive_similarity", offsetof(zel5_blend_1_0_t, max_recursive_similarity), 1, 0, 31, false},
    {"spatial_alpha", offsetof(zel5_blend_1_0_t, spatial_alpha), 1, I32_MIN, I32_MAX, false},
    {"w_out_prev_LUT", offsetof(zel5_blend_1_0_t, w_out_prev_LUT), 32, I32_MIN, I32_MAX, false},
    {"w_out_spl_LUT", offsetof(zel5_blend_1_0_t, w_out_spl_LUT), 32, I32_MIN, I32_MAX, false},
    {"output_cu_x", offsetof(zel5_blend_1_0_t, output_cu_x), 6, I32_MIN, I32_MAX, false},
    {"output_cu_a", offsetof(zel5_blend_1_0_t, output_cu_a), 5, I32_MIN, I32_MAX, false},
    {"output_cu_b", offsetof(zel5_blend_1_0_t, output_cu_b), 5, I32_MIN, I32_MAX, false},
    {"max_recursive_similarity_vsn", offsetof(zel5_blend_1_0_t, max_recursive_similarity_vsn), 1, I32_MIN, I32_MAX,
     false},
    {"w_vsn_out_prev_LUT", offsetof(zel5_blend_1_0_t, w_vsn_out_prev_LUT), 32, I32_MIN, I32_MAX, false},
    {"w_vsn_out_spl_LUT", offsetof(zel5_blend_1_0_t, w_vsn_out_spl_LUT), 32, I32_MIN, I32_MAX, false},
};

} // namespace

// The offset is added in bytes and the index then steps in int32 units, so element 2 of a field
// lies 8 bytes past its offset. The record must be of the type the row's table describes, and i
// must stay within 0 .. count - 1.
int32_t& fieldValue(void* record, const FieldInfo& field, int i) {
    return reinterpret_cast<int32_t*>(static_cast<char*>(record) + field.offset)[i];
}

int32_t fieldValue(const void* record, const FieldInfo& field, int i) {
    return reinterpret_cast<const int32_t*>(static_cast<const char*>(record) + field.offset)[i];
}

// The arrays have static storage, so pointers to their rows stay valid for the whole run and can
// serve as a field's identity.
std::span<const FieldInfo> imsFields() { return IMS_FIELDS; }
std::span<const FieldInfo> bcFields() { return BC_FIELDS; }
std::span<const FieldInfo> blendFields() { return BLEND_FIELDS; }

/// \brief The similarity stage's constructor tables; every other field 0.
zel5_ims_1_0_t Records::defaultIms() {
    // The empty braces zero the whole record first, so fields not assigned below have a definite
    // value.
    zel5_ims_1_0_t r{};
    constexpr std::array<int32_t, 16> ML = {32, 32, 32, 32, 32, 42, 42, 32, 32, 32, 32, 32, 32, 32, 32, 58};
    constexpr std::array<int32_t, 16> SLOPES = {4095, 1861, 1504, 1214, 1019, 1003, 911,  992,
                                                989,  830,  997,  1261, 1530, 1806, 2466, 4095};
    constexpr std::array<int32_t, 16> TOP = {0, 10, 15, 10, 13, 34, 29, 22, 24, 19, 22, 6, 31, 26, 28, 0};
    for (int i = 0; i < 16; ++i) {
        r.d_ml[i] = ML[size_t(i)];
        r.d_slopes[i] = SLOPES[size_t(i)];
        r.d_top[i] = TOP[size_t(i)];
    }
    return r;
}

/// \brief The blend-control stage's constructor values; every other field 0.
zel5_bc_1_0_t Records::defaultBc() {
    zel5_bc_1_0_t r{};
    r.is_first_frame = 1;
    r.coeffs[0] = 770;
    r.coeffs[1] = 451;
    r.coeffs[2] = 374;
    r.tune_sensitivity = 67;
    return r;
}

zel5_blend_1_0_t Records::defaultBlend() {
    zel5_blend_1_0_t r{};
    r.max_recursive_similarity = 10;
    return r;
}

// All three optionals hold a value afterwards, which code that dereferences them relies on;
// description stays empty.
Records Records::stageDefaults() {
    Records r;
    r.ims = defaultIms();
    r.bc = defaultBc();
    r.blend = defaultBlend();
    return r;
}

// Works on a copy, so the source keeps its gaps. A record that is present is taken whole: its zero
// fields are not replaced by defaults. The description is carried over.
Records Records::filled() const {
    Records r = *this;
    if (!r.ims)
        r.ims = defaultIms();
    if (!r.bc)
        r.bc = defaultBc();
    if (!r.blend)
        r.blend = defaultBlend();
    return r;
}

} // namespace zel5::integration
