/*
 * Describes the signature of each kernel in one constant table and derives the argument layouts
 * from it. A kernel is found by name or by walking the table; its argument list then fixes both
 * how many bytes the host supplies per argument and where each one lands in the thread payload.
 * Position in a list is the argument index, so reordering entries changes indices and offsets
 * together. The data is constant and the functions keep no state, so they can be called in any
 * order.
 */
#include "kernels/KernelInterface.h"

#include <array>

namespace zel5::kernels {

namespace {

using K = ArgKind;

constexpr auto R = ArgAccess::Read;
constexpr auto RW = ArgAccess::ReadWrite;
constexpr auto LUMA = ArgPlanes::Luma;
constexpr auto CHROMA = ArgPlanes::Chroma;

// No surface in the two conversion lists carries an access mark, so ArgSpec's defaults apply to
// inputs and outputs alike.
constexpr ArgSpec CONVERT_INPUT[] = {{K::Surface, "nv12"}, {K::Surface, "y"}, {K::Surface, "u"}, {K::Surface, "v"}};
constexpr ArgSpec CONVERT_OUTPUT[] = {{K::Surface, "y"}, {K::Surface, "u"}, {K::Surface, "v"}, {K::Surface, "nv12"}};
constexpr ArgSpec SRC_DST[] = {{K::Surface, "src", R}, {K::Surface, "dst"}};
constexpr ArgSpec IMS_BOXFILTER[] = {{K::Surface, "luma", R}, {K::Surface, "box"}, {K::Int, "width"},
                                     {K::Int, "height"}};
constexpr ArgSpec IMS_PATCHVARIANCE[] = {{K::Surface, "luma", R}, {K::Surface, "box", R}, {K::Surface, "dev"},
                                         {K::Int, "width"}, {K::Int, "height"}};
constexpr ArgSpec IMS_IMAGEDIFF[] = {{K::Surface, "curY", R}, {K::Surface, "curU", R}, {K::Surface, "curV", R},
                                     {K::Surface, "refY", R}, {K::Surface, "refU", R}, {K::Surface, "refV", R},
                                     {K::Surface, "diff"}};
// The longest list, with 15 entries against the 16 that KernelArgs can hold. The five int arrays
// sit in the middle by index but come first in the payload.
constexpr ArgSpec IMS_LOGLIKELIHOOD[] = {
    {K::Surface, "box", R},        {K::Surface, "dev", R},       {K::Surface, "diff", R},
    {K::Surface, "sim"},           {K::Surface, "histIdx"},      {K::IntArray16, "d_ml"},
    {K::IntArray16, "d_slopes"},   {K::IntArray16, "d_top"},     {K::IntArray16, "binbias"},
    {K::IntArray16, "binstep_exp"}, {K::Int, "offset"},          {K::Int, "shift"},
    {K::Int, "count_bits"},        {K::Int, "bins_exp"},         {K::Int, "stats"}};
constexpr ArgSpec BC_IMSNORMALIZE[] = {{K::Surface, "sim", R}, {K::Surface, "norm"}, {K::Surface, "flag"},
                                       {K::Int, "sensitivity"}};
constexpr ArgSpec BC_BOXFILTER[] = {{K::Surface, "src", R}, {K::Surface, "dst"}, {K::Int, "bits"},
                                    {K::Int, "shift"}};
constexpr ArgSpec BC_MULTCLAMP[] = {{K::Surface, "src", R}, {K::Surface, "dst"}, {K::Int, "coeff"}};
constexpr ArgSpec BC_REMOVEHOLES[] = {{K::SurfaceArray3, "clamped", R}, {K::Surface, "box", R},
                                      {K::Surface, "out"}};
constexpr ArgSpec BC_MINMAX[] = {{K::Surface, "src", R}, {K::Surface, "dst"}, {K::Int, "bits"}};
constexpr ArgSpec BC_STATCOLLECT[] = {{K::Surface, "flag", R},   {K::Surface, "boxedFlag", R},
                                      {K::SurfaceArray3, "agg"}, {K::SurfaceArray3, "bins"},
                                      {K::Int, "update"}};
constexpr ArgSpec BC_RECSIM[] = {{K::Surface, "recIn", R}, {K::Surface, "motion", R}, {K::Surface, "recOut"},
                                 {K::Int, "firstFrame"}};
constexpr ArgSpec CALC_BLEND_WEIGHTS[] = {{K::Surface, "upRecSim", R}, {K::Surface, "lut", R},
                                          {K::Surface, "weights"}, {K::Int, "maxRecSim"}};
// The blends update the reference in place.
constexpr ArgSpec BLEND_PLANAR[] = {{K::Surface, "cur", R}, {K::Surface, "ref"}, {K::Surface, "weights", R},
                                    {K::Surface, "out"}};
// The luma and chroma blends share one argument order and differ only in the plane mark. Both ref
// and out are marked ReadWrite here.
constexpr ArgSpec BLEND_NV12_Y[] = {{K::Surface, "cur", R, LUMA}, {K::Surface, "ref", RW, LUMA},
                                    {K::Surface, "weights", R}, {K::Surface, "out", RW, LUMA}};
constexpr ArgSpec BLEND_NV12_UV[] = {{K::Surface, "cur", R, CHROMA}, {K::Surface, "ref", RW, CHROMA},
                                     {K::Surface, "weights", R}, {K::Surface, "out", RW, CHROMA}};
constexpr ArgSpec DOWNSCALE_NV12Y[] = {{K::Surface, "nv12", R, LUMA}, {K::Surface, "y"}};
constexpr ArgSpec DOWNSCALE_NV12UV[] = {{K::Surface, "nv12", R, CHROMA}, {K::Surface, "u"}, {K::Surface, "v"}};
// A fused kernel keeps the argument positions of its first stage and appends those of the second:
// indices 0 to 3 match BC_IMSNORMALIZE, then come the clamp output and its coefficient.
constexpr ArgSpec BC_IMSNORMALIZE_MC0[] = {{K::Surface, "sim", R},      {K::Surface, "norm"}, {K::Surface, "flag"},
                                           {K::Int, "sensitivity"},     {K::Surface, "clamp0"},
                                           {K::Int, "coeff0"}};
constexpr ArgSpec BC_BOXFILTER_MC[] = {{K::Surface, "src", R}, {K::Surface, "dst"},   {K::Int, "bits"},
                                       {K::Int, "shift"},      {K::Surface, "clamp"}, {K::Int, "coeff"}};
constexpr ArgSpec BC_BOXFILTER5X5_RH[] = {{K::Surface, "src", R}, {K::Surface, "box"},
                                          {K::Int, "bits"},       {K::Int, "shift"},
                                          {K::SurfaceArray3, "clamped", R}, {K::Surface, "out"}};
// Starts like BC_MINMAX, but the recursive part has no motion surface; the integer complement
// stands at that place between recIn and recOut.
constexpr ArgSpec BC_MAXFILTER_RECSIM[] = {{K::Surface, "src", R},     {K::Surface, "dst"},
                                           {K::Int, "bits"},           {K::Surface, "recIn", R},
                                           {K::Int, "complement"},     {K::Surface, "recOut"},
                                           {K::Int, "firstFrame"}};
// With no array arguments, every entry takes four payload bytes in list order, so argument i lies
// at 32 + 4 * i and halfPixel, index 12, at 80.
constexpr ArgSpec RESIZE[] = {{K::Sampler, "sampler"}, {K::Surface, "src"},      {K::Surface, "dst"},
                              {K::Uint, "param0"},     {K::Uint, "param1"},      {K::Uint, "param2"},
                              {K::Uint, "param3"},     {K::Float, "invInWidth"}, {K::Float, "invInHeight"},
                              {K::Float, "invOutWidth"}, {K::Float, "invOutHeight"}, {K::Int, "mode"},
                              {K::Uint, "halfPixel"}};
constexpr ArgSpec CHANNEL_AVERAGE_COL[] = {{K::Int, "enable"}, {K::Surface, "src", R}, {K::Surface, "dst"},
                                           {K::Uint, "n8"},    {K::Int, "k"},          {K::Int, "nRem"}};
// Not interchangeable with the column form: k and n8 swap places, so index 3 is the signed k here
// and the unsigned n8 there.
constexpr ArgSpec CHANNEL_AVERAGE_ROW[] = {{K::Int, "enable"}, {K::Surface, "src", R}, {K::Surface, "dst"},
                                           {K::Int, "k"},      {K::Uint, "n8"},        {K::Int, "nRem"}};
constexpr ArgSpec SURFACE_COPY[] = {{K::Surface, "src"}, {K::Surface, "dst1"}, {K::Surface, "dst2"}};

// The array size must follow the number of rows: too many rows do not compile, while too few leave
// empty entries at the end that lookups and walks would still visit.
constexpr std::array<KernelSpec, 35> KERNELS = {{
    {"hello_world", {}},
    {"convert_input", CONVERT_INPUT},
    {"convert_output", CONVERT_OUTPUT},
    {"downscaleY_4x", SRC_DST},
    {"downscaleUV_4x", SRC_DST},
    {"ims_boxfilter", IMS_BOXFILTER},
    {"ims_patchvariance", IMS_PATCHVARIANCE},
    {"ims_imagediff", IMS_IMAGEDIFF},
    {"ims_loglikelihood", IMS_LOGLIKELIHOOD},
    {"bc_imsNormalize", BC_IMSNORMALIZE},
    {"bc_boxfilter3x3", BC_BOXFILTER},
    {"bc_boxfilter9x9", BC_BOXFILTER},
    {"bc_multClamp", BC_MULTCLAMP},
    {"bc_boxfilter5x5", BC_BOXFILTER},
    {"bc_removeholes", BC_REMOVEHOLES},
    {"bc_minfilter7x7", BC_MINMAX},
    {"bc_maxfilter3x3", BC_MINMAX},
    {"bc_statcollect", BC_STATCOLLECT},
    {"bc_recsim", BC_RECSIM},
    {"upscaleRS_2x", SRC_DST},
    {"calc_blend_weights", CALC_BLEND_WEIGHTS},
    {"blend_channel_y", BLEND_NV12_Y},
    {"blend_channel_uv", BLEND_PLANAR},
    {"downscale4x_NV12Y", DOWNSCALE_NV12Y},
    {"downscale4x_NV12UV", DOWNSCALE_NV12UV},
    {"bc_imsNormalize_multclamp0", BC_IMSNORMALIZE_MC0},
    {"bc_boxfilter3x3_multclamp1", BC_BOXFILTER_MC},
    {"bc_boxfilter9x9_multclamp2", BC_BOXFILTER_MC},
    {"bc_boxfilter5x5_removeHoles", BC_BOXFILTER5X5_RH},
    {"bc_maxfilter3x3_recsim", BC_MAXFILTER_RECSIM},
    {"blend_NV12UV", BLEND_NV12_UV},
    {"resize", RESIZE},
    {"channel_average_col", CHANNEL_AVERAGE_COL},
    {"channel_average_row", CHANNEL_AVERAGE_ROW},
    {"SurfaceCopy_NV12", SURFACE_COPY},
}};

} // namespace

// Bytes the host passes for one argument. A surface array counts as three 16-byte surface handles,
// 48 in all, and an int array as sixteen 4-byte values.
uint32_t hostArgSize(ArgKind kind) {
    switch (kind) {
    case ArgKind::Surface:
    case ArgKind::Sampler: return 16;
    case ArgKind::SurfaceArray3: return 48;
    case ArgKind::IntArray16: return 64;
    default: return 4;
    }
}

// Bytes the argument occupies in the thread payload. Surfaces and samplers shrink from 16 bytes to
// 4, and a surface array to 3 * 4 = 12; scalars and int arrays keep their host size.
uint32_t payloadArgSize(ArgKind kind) {
    switch (kind) {
    case ArgKind::SurfaceArray3: return 12;
    case ArgKind::IntArray16: return 64;
    default: return 4;
    }
}

// A surface array shares code 2 with a single surface, and int arrays share 0 with scalars, so
// isArray is needed to tell them apart.
uint8_t inputKind(ArgKind kind) {
    switch (kind) {
    case ArgKind::Sampler: return 1;
    case ArgKind::Surface:
    case ArgKind::SurfaceArray3: return 2;
    default: return 0;
    }
}

bool isArray(ArgKind kind) { return kind == ArgKind::IntArray16 || kind == ArgKind::SurfaceArray3; }

// The span views static storage and stays valid for the whole run.
std::span<const KernelSpec> kernelTable() { return KERNELS; }

// Linear search for an exact, case-sensitive match. The result points into the static table, so
// the caller must not free it; an unknown name gives null.
const KernelSpec* findKernelSpec(std::string_view name) {
    for (const KernelSpec& k : KERNELS)
        if (name == k.name)
            return &k;
    return nullptr;
}

// Fills out[i] with the payload offset of argument i in two passes, arrays first and then the
// rest. For bc_statcollect, agg goes to 32 and bins to 64, then flag, boxedFlag and update to 76,
// 80 and 84. out needs one element per argument: arguments past its end are skipped without
// reserving space, which would shift the offsets of the others.
void payloadOffsets(const KernelSpec& spec, std::span<uint16_t> out) {
    uint32_t pos = 32; // behind the thread header
    for (size_t i = 0; i < spec.args.size() && i < out.size(); ++i) {
        if (!isArray(spec.args[i].kind))
            continue;
        // Each array starts on a 32-byte boundary: after a 12-byte surface array at 32, pos is 44
        // and rounds up to 64.
        pos = (pos + 31) & ~31u;
        out[i] = static_cast<uint16_t>(pos);
        pos += payloadArgSize(spec.args[i].kind);
    }
    // The remaining arguments are four bytes each and follow the last array directly. Array sizes
    // are multiples of four, so no further rounding is needed to keep them aligned.
    for (size_t i = 0; i < spec.args.size() && i < out.size(); ++i) {
        if (isArray(spec.args[i].kind))
            continue;
        out[i] = static_cast<uint16_t>(pos);
        pos += payloadArgSize(spec.args[i].kind);
    }
}

} // namespace zel5::kernels
