#pragma once

#include <string>
#include <vector>

namespace zel5::cli {

/// A file a command reads or writes, with the option or argument that named it.
struct NamedFile {
    std::string role; ///< "INPUT", "--reference", ... as on the command line
    std::string path; ///< "-" for standard input or output; empty for none
};

/// Refuses (CliError(EXIT_USAGE)) a command line on which an output is one
/// of the inputs, or two outputs are one file, before anything is opened for
/// writing. Files are compared by device and inode, so hard links, symbolic
/// links and other spellings of a name count; "-" stands for standard input
/// (stdinFd) or output (stdoutFd). Only regular files and block devices are
/// compared: a terminal, pipe or /dev/null may well be named twice.
void refuseOverwrites(const std::vector<NamedFile>& inputs, const std::vector<NamedFile>& outputs, int stdinFd,
                      int stdoutFd);

} // namespace zel5::cli
