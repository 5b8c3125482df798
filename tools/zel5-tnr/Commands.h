#pragma once

#include "Console.h"

#include <string>
#include <vector>

namespace zel5::cli {

/// Each command takes its own arguments (without the program and command
/// names) and returns the exit status; failures raise CliError.
int runDenoise(const std::vector<std::string>& args, const Console& console);
int runDemo(const std::vector<std::string>& args, const Console& console);
int runTune(const std::vector<std::string>& args, const Console& console);
int runGenerate(const std::vector<std::string>& args, const Console& console);
int runScore(const std::vector<std::string>& args, const Console& console);

/// The parameter file that ships with the program (built in).
const char* shippedParamsJson();

} // namespace zel5::cli
