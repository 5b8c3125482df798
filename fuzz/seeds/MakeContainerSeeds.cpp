// Writes the seed corpus of the container-loader target: the library's own
// container and small containers of one or a few kernels (every argument
// kind: surfaces, surface arrays, int arrays, scalars and a sampler).
//
//   fuzz_make_container_seeds DIR

#include "kernels/KernelInterface.h"
#include "kernels/container/Container.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

bool write(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

std::vector<zel5::kernels::KernelSpec> pick(const std::vector<const char*>& names) {
    std::vector<zel5::kernels::KernelSpec> table;
    for (const char* n : names) {
        if (const zel5::kernels::KernelSpec* spec = zel5::kernels::findKernelSpec(n)) {
            table.push_back(*spec);
        }
    }
    return table;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    bool ok = write(dir + "/full_container", zel5::container::buildContainer());
    const std::pair<const char*, std::vector<const char*>> sets[] = {
        {"hello_world", {"hello_world"}},
        {"loglikelihood", {"ims_loglikelihood"}},
        {"removeholes_resize", {"bc_boxfilter5x5_removeHoles", "resize"}},
        {"copy_blend_average", {"SurfaceCopy_NV12", "blend_NV12UV", "channel_average_col"}},
    };
    for (const auto& [name, names] : sets) {
        ok = write(dir + "/" + name, zel5::container::buildContainer(pick(names))) && ok;
    }
    return ok ? 0 : 1;
}
