/*
 * Stops a command before it destroys its own data by finding names that lead to the same file.
 * identityOf() turns each name into a comparable identity or into nothing when there is nothing to
 * protect. refuseOverwrites() gathers the inputs first, then checks each output against them and
 * against the outputs before it. Inputs are not compared with one another, so one file may be read
 * twice.
 */
#include "OutputGuard.h"

#include "CliError.h"

#include <sys/stat.h>

#include <filesystem>
#include <optional>

namespace zel5::cli {

namespace {

/// What makes two names one file: device and inode of an existing file, else
/// the absolute path with "." and ".." resolved.
struct Identity {
    // Stays zero for a file that does not exist yet; path is then what tells two files apart.
    dev_t device = 0;
    ino_t inode = 0;
    std::string path;
    bool operator==(const Identity&) const = default;
};

/// The identity of a file worth protecting, or nothing (no file, or a terminal, pipe or null device).
std::optional<Identity> identityOf(const std::string& path, int fd) {
    struct stat st {};
    const bool exists = path == "-" ? fstat(fd, &st) == 0 : stat(path.c_str(), &st) == 0;
    if (exists) {
        if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode))
            return std::nullopt;
        // The path is left empty so that two names of one existing file compare equal.
        return Identity{st.st_dev, st.st_ino, {}};
    }
    if (path == "-")
        return std::nullopt;
    std::error_code error;
    // Resolves the part of the path that exists and normalises the rest; on an error the name is
    // compared as typed.
    const std::filesystem::path absolute = std::filesystem::weakly_canonical(path, error);
    return Identity{0, 0, error ? path : absolute.string()};
}

std::string named(const NamedFile& f, bool output) {
    if (f.path == "-")
        return f.role + (output ? " (standard output)" : " (standard input)");
    return f.role + " " + f.path;
}

} // namespace

void refuseOverwrites(const std::vector<NamedFile>& inputs, const std::vector<NamedFile>& outputs, int stdinFd,
                      int stdoutFd) {
    // The pointers refer to elements of the caller's vectors and are used only during this call.
    std::vector<std::pair<Identity, const NamedFile*>> readers, writers;
    for (const NamedFile& f : inputs)
        if (!f.path.empty())
            if (auto id = identityOf(f.path, stdinFd))
                readers.emplace_back(*id, &f);
    for (const NamedFile& f : outputs) {
        if (f.path.empty())
            continue;
        const std::optional<Identity> id = identityOf(f.path, stdoutFd);
        if (!id)
            continue;
        for (const auto& [other, input] : readers)
            if (other == *id)
                throw CliError(EXIT_USAGE, named(f, true) + " is the file of " + named(*input, false) +
                                               ": an output never overwrites an input");
        for (const auto& [other, output] : writers)
            if (other == *id)
                throw CliError(EXIT_USAGE, named(f, true) + " and " + named(*output, true) + " are one file");
        // Added only after its own checks, so an output is never compared with itself.
        writers.emplace_back(*id, &f);
    }
}

} // namespace zel5::cli
