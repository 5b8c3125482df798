/*
 * Holds the argument table of each kernel and answers lookups and layout questions from it. Each
 * ArgSpec array gives a kernel's arguments in order, with the access, plane and row reach of its
 * surfaces; KERNELS ties these arrays to names, and some arrays serve two kernels. kernelTable and
 * findKernelSpec hand out views into this constant data, so nothing is built or freed at run time.
 * The size functions and payloadOffsets depend only on argument kinds, so reordering an array or
 * changing a kind moves payload offsets, while changing access or rows does not.
 */
#include "kernels/KernelInterface.h"

#include <array>

namespace zel5::kernels {

namespace {

using K = ArgKind;

// The ArgSpec initializers are positional, so an entry that declares a row reach must also spell
// out its access and planes, even where RW and ALL merely repeat the defaults.
constexpr auto R = ArgAccess::Read;
constexpr auto RW = ArgAccess::ReadWrite;
constexpr auto ALL = ArgPlanes::All;
constexpr auto LUMA = ArgPlanes::Luma;
constexpr auto CHROMA = ArgPlanes::Chroma;

// With no access declared, all four surfaces count as read and written at any row, the inputs
// included.
constexpr ArgSpec CONVERT_INPUT[] = {{K::Surface, "nv12"}, {K::Surface, "y"}, {K::Surface, "u"}, {K::Surface, "v"}};
constexpr ArgSpec CONVERT_OUTPUT[] = {{K::Surface, "y"}, {K::Surface, "u"}, {K::Surface, "v"}, {K::Surface, "nv12"}};
// Shared by downscaleY_4x and downscaleUV_4x, so an edit changes both. dst falls back to
// ReadWrite, and neither surface has a row reach, which means any row.
constexpr ArgSpec SRC_DST[] = {{K::Surface, "src", R}, {K::Surface, "dst"}};
// Row reaches (see RowReach): thread row ty of a kernel with blocks of h
// output rows touches its outputs' rows [h ty, h ty + h) and its inputs' rows
// with the filter's reach on either side.
constexpr RowReach ROWS_4{4, 0, 0};
// With nothing before or after, neighbouring thread rows touch separate rows: thread row 2 covers
// rows 12 to 17 and thread row 3 starts at 18.
constexpr RowReach ROWS_6{6, 0, 0};
constexpr RowReach ROWS_8{8, 0, 0};
constexpr RowReach ROWS_16{16, 0, 0};
constexpr RowReach ROWS_2{2, 0, 0};

// The extra luma row on either side makes thread rows overlap on the input only: thread row 1
// reads luma rows 7 to 16 and writes box rows 8 to 15. Thread row 0 asks for row -1 too, which
// RowReach::rowsFor clamps to row 0.
constexpr ArgSpec IMS_BOXFILTER[] = {{K::Surface, "luma", R, ALL, {8, 1, 1}},
                                     {K::Surface, "box", RW, ALL, ROWS_8},
                                     {K::Int, "width"},
                                     {K::Int, "height"}};
// Only luma is read past the block; box is read at just the 8 rows that are written to dev, so it
// needs no margin.
constexpr ArgSpec IMS_PATCHVARIANCE[] = {{K::Surface, "luma", R, ALL, {8, 1, 1}},
                                         {K::Surface, "box", R, ALL, ROWS_8},
                                         {K::Surface, "dev", RW, ALL, ROWS_8},
                                         {K::Int, "width"},
                                         {K::Int, "height"}};
// One thread row covers 16 luma rows but 8 rows of each chroma plane, so thread row 1 reads Y rows
// 16 to 31 together with U and V rows 8 to 15.
constexpr ArgSpec IMS_IMAGEDIFF[] = {{K::Surface, "curY", R, ALL, ROWS_16}, {K::Surface, "curU", R, ALL, ROWS_8},
                                     {K::Surface, "curV", R, ALL, ROWS_8},  {K::Surface, "refY", R, ALL, ROWS_16},
                                     {K::Surface, "refU", R, ALL, ROWS_8},  {K::Surface, "refV", R, ALL, ROWS_8},
                                     {K::Surface, "diff", RW, ALL, ROWS_16}};
// The five 64-byte arrays come first in the payload, at offsets 32, 96, 160, 224 and 288, so box
// lands at 352 although it is argument 0. Argument indices still follow this list, not the
// payload.
constexpr ArgSpec IMS_LOGLIKELIHOOD[] = {{K::Surface, "box", R, ALL, ROWS_8},
                                         {K::Surface, "dev", R, ALL, ROWS_8},
                                         {K::Surface, "diff", R, ALL, ROWS_8},
                                         {K::Surface, "sim", RW, ALL, ROWS_8},
                                         {K::Surface, "histIdx", RW, ALL, ROWS_8},
                                         {K::IntArray16, "d_ml"},
                                         {K::IntArray16, "d_slopes"},
                                         {K::IntArray16, "d_top"},
                                         {K::IntArray16, "binbias"},
                                         {K::IntArray16, "binstep_exp"},
                                         {K::Int, "offset"},
                                         {K::Int, "shift"},
                                         {K::Int, "count_bits"},
                                         {K::Int, "bins_exp"},
                                         {K::Int, "stats"}};
constexpr ArgSpec BC_IMSNORMALIZE[] = {
    {K::Surface, "sim", R}, {K::Surface, "norm"}, {K::Surface, "flag"}, {K::Int, "sensitivity"}};
// Serves both bc_boxfilter9x9 and bc_boxfilter5x5. Their windows differ in height, so a row reach
// added here would have to hold for both kernels.
constexpr ArgSpec BC_BOXFILTER[] = {{K::Surface, "src", R}, {K::Surface, "dst"}, {K::Int, "bits"}, {K::Int, "shift"}};
constexpr ArgSpec BC_MULTCLAMP[] = {{K::Surface, "src", R}, {K::Surface, "dst"}, {K::Int, "coeff"}};
// The three clamped surfaces form one argument, so box is argument 1 and out is argument 2.
constexpr ArgSpec BC_REMOVEHOLES[] = {{K::SurfaceArray3, "clamped", R}, {K::Surface, "box", R}, {K::Surface, "out"}};
constexpr ArgSpec BC_MINMAX[] = {{K::Surface, "src", R}, {K::Surface, "dst"}, {K::Int, "bits"}};
constexpr ArgSpec BC_RECSIM[] = {
    {K::Surface, "recIn", R}, {K::Surface, "motion", R}, {K::Surface, "recOut"}, {K::Int, "firstFrame"}};
// lut carries no row reach, so it counts as read at any row, while upRecSim and weights advance 16
// rows per thread row.
constexpr ArgSpec CALC_BLEND_WEIGHTS[] = {{K::Surface, "upRecSim", R, ALL, ROWS_16},
                                          {K::Surface, "lut", R},
                                          {K::Surface, "weights", RW, ALL, ROWS_16},
                                          {K::Int, "maxRecSim"}};
// The blends update the reference in place.
constexpr ArgSpec BLEND_PLANAR[] = {
    {K::Surface, "cur", R}, {K::Surface, "ref"}, {K::Surface, "weights", R}, {K::Surface, "out"}};
// Luma blocks of 8 rows with one weight row per two luma rows.
constexpr ArgSpec BLEND_NV12_Y[] = {{K::Surface, "cur", R, LUMA, ROWS_8},
                                    {K::Surface, "ref", RW, LUMA, ROWS_8},
                                    {K::Surface, "weights", R, ALL, ROWS_4},
                                    {K::Surface, "out", RW, LUMA, ROWS_8}};
// Here one weight row goes with each chroma row, against one per two luma rows in BLEND_NV12_Y:
// thread row 1 uses weight rows 8 to 15 here and 4 to 7 there.
constexpr ArgSpec BLEND_NV12_UV[] = {{K::Surface, "cur", R, CHROMA, ROWS_8},
                                     {K::Surface, "ref", RW, CHROMA, ROWS_8},
                                     {K::Surface, "weights", R, ALL, ROWS_8},
                                     {K::Surface, "out", RW, CHROMA, ROWS_8}};
// 4 x 4 output pixels from a 20 x 20 window: 16 rows and the filter's reach of 2.
constexpr ArgSpec DOWNSCALE_NV12Y[] = {{K::Surface, "nv12", R, LUMA, {16, 2, 2}}, {K::Surface, "y", RW, ALL, ROWS_4}};
// The rows of nv12 are chroma rows, not luma rows. Thread row 1 reads chroma rows 14 to 33 and
// writes rows 4 to 7 of both u and v.
constexpr ArgSpec DOWNSCALE_NV12UV[] = {{K::Surface, "nv12", R, CHROMA, {16, 2, 2}},
                                        {K::Surface, "u", RW, ALL, ROWS_4},
                                        {K::Surface, "v", RW, ALL, ROWS_4}};
// The first four arguments match BC_IMSNORMALIZE in order, with the clamp output and its
// coefficient appended behind them.
constexpr ArgSpec BC_IMSNORMALIZE_MC0[] = {
    {K::Surface, "sim", R, ALL, ROWS_8},     {K::Surface, "norm", RW, ALL, ROWS_8},
    {K::Surface, "flag", RW, ALL, ROWS_8},   {K::Int, "sensitivity"},
    {K::Surface, "clamp0", RW, ALL, ROWS_8}, {K::Int, "coeff0"}};
// The fused box filters: 3 x 3 over blocks of 6 rows, 9 x 9 over blocks of 8.
constexpr ArgSpec BC_BOXFILTER3X3_MC[] = {{K::Surface, "src", R, ALL, {6, 1, 1}},
                                          {K::Surface, "dst", RW, ALL, ROWS_6},
                                          {K::Int, "bits"},
                                          {K::Int, "shift"},
                                          {K::Surface, "clamp", RW, ALL, ROWS_6},
                                          {K::Int, "coeff"}};
// A 9 x 9 window needs 4 rows beyond its centre on each side, so thread row 2 reads src rows 12 to
// 27 to write rows 16 to 23 of dst and clamp.
constexpr ArgSpec BC_BOXFILTER9X9_MC[] = {{K::Surface, "src", R, ALL, {8, 4, 4}},
                                          {K::Surface, "dst", RW, ALL, ROWS_8},
                                          {K::Int, "bits"},
                                          {K::Int, "shift"},
                                          {K::Surface, "clamp", RW, ALL, ROWS_8},
                                          {K::Int, "coeff"}};
// Same first four arguments and reaches as BC_BOXFILTER3X3_MC; the window's margin of one row is
// the same with or without the clamp output.
constexpr ArgSpec BC_BOXFILTER3X3[] = {
    {K::Surface, "src", R, ALL, {6, 1, 1}}, {K::Surface, "dst", RW, ALL, ROWS_6}, {K::Int, "bits"}, {K::Int, "shift"}};
// 5 x 5 box over blocks of 4 rows.
constexpr ArgSpec BC_BOXFILTER5X5_RH[] = {{K::Surface, "src", R, ALL, {4, 2, 2}},
                                          {K::Surface, "box", RW, ALL, ROWS_4},
                                          {K::Int, "bits"},
                                          {K::Int, "shift"},
                                          {K::SurfaceArray3, "clamped", R, ALL, ROWS_4},
                                          {K::Surface, "out", RW, ALL, ROWS_4}};
// 7 x 7 minimum over blocks of 2 rows.
constexpr ArgSpec BC_MINFILTER7X7[] = {
    {K::Surface, "src", R, ALL, {2, 3, 3}}, {K::Surface, "dst", RW, ALL, ROWS_2}, {K::Int, "bits"}};
// 3 x 3 maximum over blocks of 6 rows.
constexpr ArgSpec BC_MAXFILTER_RECSIM[] = {{K::Surface, "src", R, ALL, {6, 1, 1}},
                                           {K::Surface, "dst", RW, ALL, ROWS_6},
                                           {K::Int, "bits"},
                                           {K::Surface, "recIn", R, ALL, ROWS_6},
                                           {K::Int, "complement"},
                                           {K::Surface, "recOut", RW, ALL, ROWS_6},
                                           {K::Int, "firstFrame"}};
constexpr ArgSpec BC_STATCOLLECT[] = {{K::Surface, "flag", R, ALL, ROWS_8},
                                      {K::Surface, "boxedFlag", R, ALL, ROWS_8},
                                      {K::SurfaceArray3, "agg", RW, ALL, ROWS_8},
                                      {K::SurfaceArray3, "bins", RW, ALL, ROWS_8},
                                      {K::Int, "update"}};
// 16 x 16 output pixels from the 8 input rows of a block and one on either side.
constexpr ArgSpec UPSCALE_RS_2X[] = {{K::Surface, "src", R, ALL, {8, 1, 1}}, {K::Surface, "dst", RW, ALL, ROWS_16}};
// src and dst have neither access nor reach, so both count as written at any row. There are no
// arrays, so payload offsets run straight from sampler at 32 to halfPixel at 80.
constexpr ArgSpec RESIZE[] = {{K::Sampler, "sampler"},   {K::Surface, "src"},        {K::Surface, "dst"},
                              {K::Uint, "param0"},       {K::Uint, "param1"},        {K::Uint, "param2"},
                              {K::Uint, "param3"},       {K::Float, "invInWidth"},   {K::Float, "invInHeight"},
                              {K::Float, "invOutWidth"}, {K::Float, "invOutHeight"}, {K::Int, "mode"},
                              {K::Uint, "halfPixel"}};
// Thread row ty averages rows k ty .. k ty + k - 1, k its argument 4.
constexpr RowReach ROWS_K{0, 0, 0, 4};
// ROWS_K finds its step by position: k must stay argument 4, counted from 0. With k = 8, thread
// row 2 touches rows 16 to 23; a k of zero or less makes the reach any row.
constexpr ArgSpec CHANNEL_AVERAGE_COL[] = {{K::Int, "enable"},
                                           {K::Surface, "src", R, ALL, ROWS_K},
                                           {K::Surface, "dst", RW, ALL, ROWS_K},
                                           {K::Uint, "n8"},
                                           {K::Int, "k"},
                                           {K::Int, "nRem"}};
// k is argument 3 and n8 argument 4 here, the reverse of the column kernel, so ROWS_K would take
// n8 as its step if it were used in this list.
constexpr ArgSpec CHANNEL_AVERAGE_ROW[] = {{K::Int, "enable"}, {K::Surface, "src", R}, {K::Surface, "dst"},
                                           {K::Int, "k"},      {K::Uint, "n8"},        {K::Int, "nRem"}};
// src has no declared access and therefore counts as written as well.
constexpr ArgSpec SURFACE_COPY[] = {{K::Surface, "src"}, {K::Surface, "dst1"}, {K::Surface, "dst2"}};
// Noise estimation (beyond the specified filter, run only when the caller
// asks for it): grid blocks of 4 luma rows (2 chroma rows), one row of words
// per thread row.
constexpr RowReach ROWS_1{1, 0, 0};
// Thread row 3 reads luma rows 12 to 15 and chroma rows 6 and 7, and writes row 3 of stats. The
// keep surfaces are outputs with the same reaches as the planes of matching size.
constexpr ArgSpec NOISE_BLOCKSTATS[] = {{K::Surface, "curY", R, ALL, ROWS_4},   {K::Surface, "curU", R, ALL, ROWS_2},
                                        {K::Surface, "curV", R, ALL, ROWS_2},   {K::Surface, "prevY", R, ALL, ROWS_4},
                                        {K::Surface, "prevU", R, ALL, ROWS_2},  {K::Surface, "prevV", R, ALL, ROWS_2},
                                        {K::Surface, "prev2Y", R, ALL, ROWS_4}, {K::Surface, "stats", RW, ALL, ROWS_1},
                                        {K::Surface, "keepY", RW, ALL, ROWS_4}, {K::Surface, "keepU", RW, ALL, ROWS_2},
                                        {K::Surface, "keepV", RW, ALL, ROWS_2}};
// Thread row ty reads block row rowStart + ty rowStep: any luma row.
constexpr ArgSpec NOISE_LAPLACIAN[] = {
    {K::Surface, "nv12", R, LUMA}, {K::Surface, "out", RW, ALL, ROWS_1}, {K::Int, "rowStart"}, {K::Int, "rowStep"}};

// Camera motion: the per-tile 6-tap warp reads its sources at any row (the
// displacement decides which); the grid move reads any row of its source.
// Both take the frame's (the plane's) size for their outside rules.
constexpr ArgSpec ALIGN_WARP_NV12[] = {{K::Surface, "src", R}, {K::Surface, "fill", R}, {K::Surface, "shifts", R},
                                       {K::Surface, "dst"},    {K::Int, "width"},       {K::Int, "height"}};
constexpr ArgSpec ALIGN_WARP_GRID[] = {
    {K::Surface, "src", R}, {K::Surface, "moves", R}, {K::Surface, "dst"}, {K::Int, "width"}, {K::Int, "height"}};

// Spatial denoising.
// The spatial strength: 16 x 8 grid cells per thread.
constexpr ArgSpec SPATIAL_STRENGTH[] = {{K::Surface, "recSim", R, ALL, ROWS_8},
                                        {K::Surface, "luma4", R, ALL, ROWS_8},
                                        {K::Surface, "tables", R},
                                        {K::Surface, "lumaStrength", RW, ALL, ROWS_8},
                                        {K::Surface, "chromaStrength", RW, ALL, ROWS_8},
                                        {K::Int, "lumaMinimum"},
                                        {K::Int, "chromaMinimum"}, {K::Int, "cap"}};
// The spatial filters: a 16 x 16 luma tile (8 x 8 chroma pairs) with a halo of
// 2 rows, its strengths from grid rows 4 ty - 1 .. 4 ty + 5. The output is
// written only, and only where the strength is not zero.
constexpr ArgSpec SPATIAL_DCT4_Y[] = {{K::Surface, "frame", R, LUMA, {16, 2, 2}},
                                      {K::Surface, "strength", R, ALL, {4, 1, 2}},
                                      {K::Surface, "out", RW, LUMA, ROWS_16},
                                      {K::Int, "factor"}};
// Eight chroma rows span the same picture height as the 16 luma rows of SPATIAL_DCT4_Y, hence the
// same strength reach. Thread row 1 reads chroma rows 6 to 17 and strength rows 3 to 9, and writes
// chroma rows 8 to 15.
constexpr ArgSpec SPATIAL_DCT4_UV[] = {{K::Surface, "frame", R, CHROMA, {8, 2, 2}},
                                       {K::Surface, "strength", R, ALL, {4, 1, 2}},
                                       {K::Surface, "out", RW, CHROMA, ROWS_8},
                                       {K::Int, "factor"}};

// Position matters, since callers such as visa::buildKernel address kernels by index; add new ones
// at the end. Raise the array size with each addition: too small a size does not compile, while
// too large a one leaves entries with a null name, which findKernelSpec would compare against.
constexpr std::array<KernelSpec, 42> KERNELS = {{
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
    {"bc_boxfilter3x3", BC_BOXFILTER3X3},
    {"bc_boxfilter9x9", BC_BOXFILTER},
    {"bc_multClamp", BC_MULTCLAMP},
    {"bc_boxfilter5x5", BC_BOXFILTER},
    {"bc_removeholes", BC_REMOVEHOLES},
    {"bc_minfilter7x7", BC_MINFILTER7X7},
    {"bc_maxfilter3x3", BC_MINMAX},
    {"bc_statcollect", BC_STATCOLLECT},
    {"bc_recsim", BC_RECSIM},
    {"upscaleRS_2x", UPSCALE_RS_2X},
    {"calc_blend_weights", CALC_BLEND_WEIGHTS},
    {"blend_channel_y", BLEND_NV12_Y},
    {"blend_channel_uv", BLEND_PLANAR},
    {"downscale4x_NV12Y", DOWNSCALE_NV12Y},
    {"downscale4x_NV12UV", DOWNSCALE_NV12UV},
    {"bc_imsNormalize_multclamp0", BC_IMSNORMALIZE_MC0},
    {"bc_boxfilter3x3_multclamp1", BC_BOXFILTER3X3_MC},
    {"bc_boxfilter9x9_multclamp2", BC_BOXFILTER9X9_MC},
    {"bc_boxfilter5x5_removeHoles", BC_BOXFILTER5X5_RH},
    {"bc_maxfilter3x3_recsim", BC_MAXFILTER_RECSIM},
    {"blend_NV12UV", BLEND_NV12_UV},
    {"resize", RESIZE},
    {"channel_average_col", CHANNEL_AVERAGE_COL},
    {"channel_average_row", CHANNEL_AVERAGE_ROW},
    {"SurfaceCopy_NV12", SURFACE_COPY},
    // Kernels beyond the specified 35, appended so that those keep their order.
    {"noise_blockstats", NOISE_BLOCKSTATS},
    {"noise_laplacian", NOISE_LAPLACIAN},
    {"align_warp_nv12", ALIGN_WARP_NV12},
    {"align_warp_grid", ALIGN_WARP_GRID},
    {"spatial_strength", SPATIAL_STRENGTH},
    {"spatial_dct4_y", SPATIAL_DCT4_Y},
    {"spatial_dct4_uv", SPATIAL_DCT4_UV},
}};

} // namespace

uint32_t hostArgSize(ArgKind kind) {
    switch (kind) {
    case ArgKind::Surface:
    case ArgKind::Sampler: return 16;
    // Three 16-byte index objects passed together.
    case ArgKind::SurfaceArray3: return 48;
    case ArgKind::IntArray16: return 64;
    default: return 4;
    }
}

uint32_t payloadArgSize(ArgKind kind) {
    switch (kind) {
    // In the payload a surface index shrinks to 4 bytes, so three take 12, against 48 on the host
    // side. Integer arrays keep their 64 bytes in both.
    case ArgKind::SurfaceArray3: return 12;
    case ArgKind::IntArray16: return 64;
    default: return 4;
    }
}

uint8_t inputKind(ArgKind kind) {
    switch (kind) {
    case ArgKind::Sampler: return 1;
    case ArgKind::Surface:
    case ArgKind::SurfaceArray3: return 2;
    // Scalars and IntArray16 alike are general variables.
    default: return 0;
    }
}

bool isArray(ArgKind kind) { return kind == ArgKind::IntArray16 || kind == ArgKind::SurfaceArray3; }

// The span refers to static constant data and stays valid for the whole run.
std::span<const KernelSpec> kernelTable() { return KERNELS; }

// Compares names one by one in table order. The pointer returned points into KERNELS, so the
// caller must not free it.
const KernelSpec* findKernelSpec(std::string_view name) {
    for (const KernelSpec& k : KERNELS)
        if (name == k.name)
            return &k;
    return nullptr;
}

// Makes two passes over the arguments with one running position, writing each offset at the
// argument's own index. out should be at least as long as spec.args: entries past its end are
// skipped, and a skipped array would not push the scalars back.
void payloadOffsets(const KernelSpec& spec, std::span<uint16_t> out) {
    uint32_t pos = 32; // behind the thread header
    for (size_t i = 0; i < spec.args.size() && i < out.size(); ++i) {
        if (!isArray(spec.args[i].kind))
            continue;
        // Rounds up to the next multiple of 32. In bc_statcollect, agg sits at 32 and ends at 44,
        // so bins starts at 64.
        pos = (pos + 31) & ~31u;
        out[i] = static_cast<uint16_t>(pos);
        pos += payloadArgSize(spec.args[i].kind);
    }
    // Continues right behind the last array without aligning again. In bc_statcollect bins ends at
    // 76, so flag gets 76, boxedFlag 80 and update 84.
    for (size_t i = 0; i < spec.args.size() && i < out.size(); ++i) {
        if (isArray(spec.args[i].kind))
            continue;
        out[i] = static_cast<uint16_t>(pos);
        pos += payloadArgSize(spec.args[i].kind);
    }
}

} // namespace zel5::kernels
