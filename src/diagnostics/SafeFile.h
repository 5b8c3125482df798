#pragma once

#include <string>

namespace zel5 {

/// Opens a diagnostics file for writing without following a symbolic link
/// planted at its name (the files live in a directory every user can write).
/// Flags: O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, plus O_APPEND or O_TRUNC.
/// \return a file descriptor, or -1 with errno set.
int openDiagnosticsFile(const std::string& path, bool append);

} // namespace zel5
