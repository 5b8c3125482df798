// The build's interpreter check: every kernel of the container is run from
// its byte code and through its device form over the same random surfaces,
// and every surface must come out byte for byte the same.

#include "tools/zel5-cisa/KernelBuild.h"

#include "cpudevice/interp/VisaInterpreter.h"
#include "kernels/ExecModel.h"
#include "kernels/KernelRegistry.h"

#include <cm_rt.h>

#include <bit>
#include <cstring>
#include <iostream>
#include <random>

namespace zel5::container {

namespace {

/// Arguments of one check, one letter per kernel argument: Y 8-bit plane,
/// W 16-bit plane, D 32-bit plane, N NV12 frame, L linear buffer, M linear
/// buffer of 1536 bytes (the spatial strength's tables), S sampler, R NV12 sampler
/// source, 3 and b arrays of three 16-bit and 8-bit planes; i, u, f scalars
/// and a int[16] take the next value of the list.
struct Case {
    const char* name;
    const char* args;
    std::vector<uint32_t> values;
};

uint32_t fbits(float f) { return std::bit_cast<uint32_t>(f); }

const std::vector<Case>& cases() {
    static const std::vector<Case> c = {
        {"convert_input", "NYYY", {}},
        {"convert_output", "YYYN", {}},
        {"downscaleY_4x", "YY", {}},
        {"downscaleUV_4x", "YY", {}},
        {"ims_boxfilter", "YWii", {45, 29}},
        {"ims_patchvariance", "YWWii", {45, 29}},
        {"ims_imagediff", "YYYYYYW", {}},
        {"ims_loglikelihood", "WWWWWaaaaaiiiii", {0, 1, 2, 3, 4, 94, 6, 20, 5, 1}},
        {"bc_imsNormalize", "WWWi", {300}},
        {"bc_boxfilter3x3", "WWii", {9, 3}},
        {"bc_boxfilter9x9", "WWii", {9, 6}},
        {"bc_multClamp", "WWi", {300}},
        {"bc_boxfilter5x5", "WWii", {14, 0}},
        {"bc_removeholes", "3WW", {}},
        {"bc_minfilter7x7", "WWi", {9}},
        {"bc_maxfilter3x3", "WWi", {9}},
        {"bc_statcollect", "WW3bi", {1}},
        {"bc_recsim", "YWYi", {0}},
        {"upscaleRS_2x", "YY", {}},
        {"calc_blend_weights", "YLWi", {10}},
        {"blend_channel_y", "NNWN", {}},
        {"blend_channel_uv", "YYWY", {}},
        {"downscale4x_NV12Y", "NY", {}},
        {"downscale4x_NV12UV", "NYY", {}},
        {"bc_imsNormalize_multclamp0", "WWWiWi", {300, 200}},
        {"bc_boxfilter3x3_multclamp1", "WWiiWi", {9, 3, 250}},
        {"bc_boxfilter9x9_multclamp2", "WWiiWi", {9, 6, 270}},
        {"bc_boxfilter5x5_removeHoles", "WWii3W", {14, 0}},
        {"bc_maxfilter3x3_recsim", "WWiYiYi", {9, 200, 0}},
        {"blend_NV12UV", "NNWN", {}},
        {"resize",
         "SRNuuuuffffiu",
         {0, 0, 90, 58, fbits(1.0f / 90), fbits(1.0f / 58), fbits(1.0f / 70), fbits(1.0f / 40), 3, 1}},
        {"channel_average_col", "iWWuii", {1, 40, 8, 5}},
        {"channel_average_row", "iWWiui", {1, 8, 24, 5}},
        {"SurfaceCopy_NV12", "NNN", {}},
        {"noise_blockstats", "YYYYYYYDYYY", {}},
        {"noise_laplacian", "NDii", {1, 3}},
        // The shift table's random entries move tiles anywhere (and far outside); the sizes are the planes'.
        {"align_warp_nv12", "NNWNii", {90, 58}},
        {"align_warp_grid", "YWYii", {45, 29}},
        {"spatial_strength", "YYMYYiii", {12, 8, 120}},
        {"spatial_dct4_y", "NYNi", {36}},
        {"spatial_dct4_uv", "NYNi", {40}},
    };
    return c;
}

constexpr int W = 45; ///< plane width of the check, in elements
constexpr int H = 29;
constexpr int THREADS_W = 12; ///< covers the planes with every block shape the kernels use
constexpr int THREADS_H = 16;

/// The storage of every surface of one run.
struct Surfaces {
    std::vector<std::vector<uint8_t>> buffers;
    kernels::KernelArgs args;
};

kernels::Plane plane(std::vector<uint8_t>& b, size_t offset, int widthBytes, int height, int unit) {
    kernels::Plane p;
    p.data = b.data() + offset;
    p.widthBytes = widthBytes;
    p.height = height;
    p.pitch = widthBytes;
    p.unit = unit;
    return p;
}

/// Builds the arguments of a case over freshly allocated random surfaces.
void makeArgs(const Case& c, std::mt19937& rng, Surfaces& s) {
    s.buffers.clear();
    s.args = kernels::KernelArgs{};
    size_t value = 0;
    const auto next = [&] { return value < c.values.size() ? c.values[value++] : 0u; };
    const auto surface = [&](kernels::SurfaceView& view, char kind) {
        const int nvW = 2 * W, nvH = 2 * H;
        size_t bytes = 0;
        switch (kind) {
        case 'Y': bytes = size_t(W) * H; break;
        case 'W': bytes = size_t(2 * W) * H; break;
        case 'D': bytes = size_t(4 * W) * H; break;
        case 'L': bytes = 512; break;
        case 'M': bytes = 1536; break;
        default: bytes = size_t(nvW) * nvH * 3 / 2; break; // N, R
        }
        s.buffers.emplace_back(bytes);
        std::vector<uint8_t>& b = s.buffers.back();
        for (uint8_t& x : b)
            x = static_cast<uint8_t>(rng());
        switch (kind) {
        case 'Y': view = {plane(b, 0, W, H, 1), {}, CM_SURFACE_FORMAT_A8, W, H}; break;
        case 'W': view = {plane(b, 0, 2 * W, H, 2), {}, CM_SURFACE_FORMAT_R16_UINT, W, H}; break;
        case 'D': view = {plane(b, 0, 4 * W, H, 4), {}, CM_SURFACE_FORMAT_R32_UINT, W, H}; break;
        case 'L':
        case 'M': view = {plane(b, 0, int(bytes), 1, 1), {}, 0, int(bytes), 1}; break;
        default:
            view = {plane(b, 0, nvW, nvH, 1), plane(b, size_t(nvW) * nvH, nvW, nvH / 2, 2), CM_SURFACE_FORMAT_NV12, nvW,
                    nvH};
            break;
        }
    };
    s.buffers.reserve(64);
    const int n = static_cast<int>(std::strlen(c.args));
    s.args.count = n;
    for (int i = 0; i < n; ++i) {
        kernels::ArgValue& a = s.args.arg[i];
        const char kind = c.args[i];
        switch (kind) {
        case 'i':
        case 'u':
        case 'f': {
            const uint32_t v = next();
            std::memcpy(a.bytes, &v, 4);
            break;
        }
        case 'a': { // a table: small values that exercise every class
            const uint32_t which = next();
            for (int e = 0; e < 16; ++e) {
                const int32_t vals[5] = {100 + 37 * e, 50 + 13 * e, e, 2 * e, e % 4};
                std::memcpy(a.bytes + 4 * e, &vals[which % 5], 4);
            }
            break;
        }
        case 'S': a.sampler = {2, 2, 3, 3, 3}; break;
        case '3':
        case 'b':
            for (int k = 0; k < 3; ++k)
                surface(a.surf[k], kind == '3' ? 'W' : 'Y');
            break;
        default: surface(a.surf[0], kind); break;
        }
    }
}

} // namespace

/// \brief Compares interpreter and device form of every kernel that has both.
int interpreterCheck(std::span<const uint8_t> bytes, const std::vector<std::string>& names) {
    ContainerInfo info;
    std::string error;
    if (!parseContainer(bytes, info, &error)) {
        std::cerr << "interpreter check: invalid container: " << error << "\n";
        return 1;
    }
    int bad = 0;
    for (const std::string& name : names) {
        const Case* found = nullptr;
        for (const Case& c : cases())
            if (name == c.name)
                found = &c;
        if (!found) {
            std::cerr << "interpreter check: no case for " << name << "\n";
            ++bad;
            continue;
        }
        const Case& c = *found;
        const KernelInfo* k = nullptr;
        for (const KernelInfo& ki : info.kernels)
            if (ki.name == c.name)
                k = &ki;
        const kernels::KernelFn fn = kernels::findDeviceKernel(c.name);
        if (!k || !fn) {
            std::cerr << "interpreter check: " << c.name << " is missing\n";
            ++bad;
            continue;
        }
        const auto program = cpu::interp::VisaProgram::load(bytes.subspan(k->objectOffset, k->objectSize), &error);
        if (!program) {
            std::cerr << "interpreter check: " << c.name << ": " << error << "\n";
            ++bad;
            continue;
        }
        std::mt19937 rng(0x5eed + static_cast<uint32_t>(std::strlen(c.name)));
        Surfaces device, interpreted;
        makeArgs(c, rng, device);
        std::mt19937 again(0x5eed + static_cast<uint32_t>(std::strlen(c.name)));
        makeArgs(c, again, interpreted);
        for (int ty = 0; ty < THREADS_H; ++ty)
            for (int tx = 0; tx < THREADS_W; ++tx) {
                fn(device.args, tx, ty);
                program->run(interpreted.args, tx, ty);
            }
        for (size_t b = 0; b < device.buffers.size(); ++b)
            if (device.buffers[b] != interpreted.buffers[b]) {
                size_t at = 0;
                while (device.buffers[b][at] == interpreted.buffers[b][at])
                    ++at;
                std::cerr << "interpreter check: " << c.name << ": surface " << b << " differs at byte " << at
                          << " (device " << int(device.buffers[b][at]) << ", interpreter "
                          << int(interpreted.buffers[b][at]) << ")\n";
                ++bad;
                break;
            }
    }
    return bad;
}

} // namespace zel5::container
