// Placeholder until the container tool lands: writes an empty container.
#include <cstdio>
#include <cstring>
#include <string>
int main(int argc, char** argv) {
    std::string bin, cpp;
    // Stopping one short of argc keeps argv[i + 1] a real argument, so a flag in last place is
    // ignored.
    for (int i = 1; i + 1 < argc; ++i) {
        if (!std::strcmp(argv[i], "-o")) bin = argv[i + 1];
        if (!std::strcmp(argv[i], "--cpp")) cpp = argv[i + 1];
    }
    if (FILE* f = std::fopen(bin.c_str(), "wb")) std::fclose(f);
    if (FILE* f = std::fopen(cpp.c_str(), "w")) {
        // The array has one element because C++ allows no zero-length arrays; ISA_CODE_SIZE
        // carries the true size, 0.
        std::fputs("#include \"kernels/container/IsaCode.h\"\nconst unsigned char isa_code[1] = {0};\n"
                   "namespace zel5 { const size_t ISA_CODE_SIZE = 0; }\n", f);
        std::fclose(f);
    }
    return 0;
}
