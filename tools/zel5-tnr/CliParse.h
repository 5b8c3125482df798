#pragma once

#include "CliError.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>
#include <vector>

namespace zel5::cli {

/// Parses args with app. Returns true when the command should run; false
/// after --help was printed (exitCode 0). Parse errors raise CliError(EXIT_USAGE).
inline bool parseArgs(CLI::App& app, const std::vector<std::string>& args, std::FILE* helpOut) {
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        std::fputs(app.help().c_str(), helpOut);
        return false;
    } catch (const CLI::ParseError& e) {
        throw CliError(EXIT_USAGE, std::string(e.what()) + " (see --help)");
    }
    return true;
}

} // namespace zel5::cli
