/*
 * Turns the kernel table into one container and stops at the first stage that fails. Each kernel
 * is built, encoded and decoded again, and its text is kept for later comparison. If a finaliser
 * is configured, it runs as an external program on a container without native code, and its output
 * files are read back into the parts by index. The container is then assembled again, and its byte
 * code is run against the device forms. Files of the stages stay below the work directory.
 */
#include "tools/zel5-cisa/KernelBuild.h"

#include "kernels/KernelInterface.h"
#include "kernels/KernelLibrary.h"
#include "visa/VisaCodec.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace zel5::container {

namespace {

namespace fs = std::filesystem;

// Returns false if the file cannot be opened or reading it breaks. An empty file counts as success
// with an empty vector, so callers that need content test for that themselves.
bool readBytes(const fs::path& p, std::vector<uint8_t>& out) {
    std::ifstream in(p, std::ios::binary);
    if (!in)
        return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool writeBytes(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// An unreadable file and an empty one both give an empty string.
std::string readText(const fs::path& p) {
    std::vector<uint8_t> b;
    return readBytes(p, b) ? std::string(b.begin(), b.end()) : std::string();
}

// Inside single quotes the shell takes everything literally except the quote itself. That one
// closes the string, adds an escaped quote and opens it again: a'b becomes 'a'\''b'.
std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

/// Runs a shell command in dir with its output into logFile. \return the exit status
int run(const fs::path& dir, const std::string& command, const fs::path& logFile) {
    const std::string line =
        "cd " + quoted(dir.string()) + " && " + command + " > " + quoted(logFile.string()) + " 2>&1";
    // system returns a wait status, not the exit code. A command that was ended by a signal gives
    // -1, which callers treat as a failure like any other nonzero value.
    const int status = std::system(line.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/// First line where two normalised texts differ, for the report.
std::string firstDifference(const std::string& want, const std::string& got) {
    std::istringstream a(want), b(got);
    std::string la, lb;
    // The loop goes on until both texts have ended, so a text that is merely a prefix of the other
    // is reported too, with <end> on the shorter side.
    for (int n = 1;; ++n) {
        const bool ha = static_cast<bool>(std::getline(a, la));
        const bool hb = static_cast<bool>(std::getline(b, lb));
        if (!ha && !hb)
            return {};
        if (!ha || !hb || la != lb)
            return "line " + std::to_string(n) + ": emitted \"" + (ha ? la : "<end>") + "\", finaliser \"" +
                   (hb ? lb : "<end>") + "\"";
    }
}

} // namespace

/// \brief Emits, reads back, finalises and checks every kernel, then assembles the container.
bool buildKernels(const KernelBuildOptions& opt, KernelBuildResult& out) {
    const auto table = kernels::kernelTable();
    const fs::path work = opt.workDir.empty() ? fs::temp_directory_path() / "zel5-visa" : fs::path(opt.workDir);
    const fs::path emitted = work / "emitted";
    std::error_code ec;
    fs::create_directories(emitted, ec);

    // parts and texts grow together, one entry per table index. The finaliser stage below relies
    // on this when it matches its numbered files to kernels.
    std::vector<KernelPart> parts;
    std::vector<std::string> texts, checked;
    out.undescribed.clear();
    for (size_t i = 0; i < table.size(); ++i) {
        // A kernel without a description is still built and packed, but it is listed in the result
        // and left out of the interpreter check.
        if (!visa::hasDescription(i))
            out.undescribed.push_back(table[i].name);
        else if (std::string_view(table[i].name) != "hello_world")
            checked.push_back(table[i].name);
        visa::Kernel k;
        try {
            k = visa::buildKernel(i);
        } catch (const std::logic_error& e) {
            std::cerr << "zel5-cisa: " << table[i].name << ": " << e.what() << "\n";
            return false;
        }
        visa::KernelObject object = visa::encodeKernel(k);
        visa::Kernel back;
        std::string error;
        if (!visa::decodeKernel(object.bytes, back, &error) || !(back == k)) {
            std::cerr << "zel5-cisa: " << k.name << ": byte code does not read back: " << error << "\n";
            return false;
        }
        texts.push_back(visa::kernelText(k));
        writeBytes(emitted / (k.name + ".visaasm"), texts.back());
        // The native code stays empty here and is filled in only if the finaliser runs.
        parts.push_back({k.name, std::move(object.bytes), object.inputPos, {}});
    }

    out.finalized = false;
    if (!opt.genxIr.empty()) {
        const fs::path dir = work / "finalize";
        // Files of an earlier run are removed first, otherwise an old .dat or .visaasm could pass
        // for output of this run.
        fs::remove_all(dir, ec);
        fs::create_directories(dir, ec);
        const std::vector<uint8_t> plain = assembleContainer(parts);
        if (plain.empty() || !writeBytes(dir / "tnr_genx.isa", std::string(plain.begin(), plain.end()))) {
            std::cerr << "zel5-cisa: cannot write the byte code for the finaliser in " << dir << "\n";
            return false;
        }
        // run changes into dir, so the input name is relative and the output files land there.
        const int status = run(dir, quoted(opt.genxIr) + " tnr_genx.isa -platform ICLLP -binary -output -dumpcommonisa",
                               dir / "GenX_IR.log");
        if (status != 0) {
            std::cerr << "zel5-cisa: GenX_IR failed with status " << status << ":\n" << readText(dir / "GenX_IR.log");
            for (const fs::directory_entry& e : fs::directory_iterator(dir, ec))
                if (e.path().string().ends_with(".errors.txt"))
                    std::cerr << e.path().filename().string() << ":\n" << readText(e.path());
            return false;
        }
        for (size_t i = 0; i < parts.size(); ++i) {
            const std::string base = "tnr_genx_" + std::to_string(i);
            if (!readBytes(dir / (base + ".dat"), parts[i].native) || parts[i].native.empty()) {
                std::cerr << "zel5-cisa: " << parts[i].name << ": GenX_IR wrote no native code (" << base << ".dat)\n";
                return false;
            }
            const std::string dump = readText(dir / (base + ".visaasm"));
            // The finaliser's own dump is compared with the emitted text, which shows that it read
            // the same instructions. An empty dump is reported separately below.
            const std::string diff = firstDifference(visa::normalizeText(texts[i]), visa::normalizeText(dump));
            if (dump.empty() || !diff.empty()) {
                std::cerr << "zel5-cisa: " << parts[i].name
                          << ": the finaliser reads other code than emitted: " << (dump.empty() ? "no dump" : diff)
                          << "\n";
                return false;
            }
            if (!opt.iga64.empty()) {
                const fs::path listing = dir / (base + ".dis");
                const int rc = run(dir, quoted(opt.iga64) + " -d -p=11 " + base + ".dat", listing);
                const std::string text = readText(listing);
                // Every kernel ends its thread with the end-of-thread message.
                if (rc != 0 || text.find("EOT") == std::string::npos) {
                    std::cerr << "zel5-cisa: " << parts[i].name << ": iga64 does not disassemble its native code"
                              << " to a thread that ends (status " << rc << ")\n"
                              << text;
                    return false;
                }
            }
            if (opt.verbose)
                std::cout << parts[i].name << ": " << parts[i].object.size() << " bytes of byte code, "
                          << parts[i].native.size() << " bytes of native code\n";
        }
        // Set only if the native code of every kernel was also disassembled and no kernel lacks a
        // description. Without a finaliser it stays false.
        out.finalized = !opt.iga64.empty() && out.undescribed.empty();
    }

    // Assembled a second time because the parts may now carry native code.
    out.container = assembleContainer(parts);
    if (out.container.empty()) {
        std::cerr << "zel5-cisa: the kernels do not make a container\n";
        return false;
    }
    // The check reads the finished container, so the bytes that were packed are the ones that run.
    // A kernel without a test case also counts as bad.
    if (const int bad = interpreterCheck(out.container, checked); bad != 0) {
        std::cerr << "zel5-cisa: " << bad << " kernels compute otherwise interpreted than in their device forms\n";
        return false;
    }
    return true;
}

} // namespace zel5::container
