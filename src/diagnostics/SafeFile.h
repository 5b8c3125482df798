#pragma once

#include <cstddef>
#include <span>
#include <string>

namespace zel5 {

/// Opens a diagnostics file for writing without following a symbolic link
/// planted at its name (the files live in a directory every user can write).
/// Flags: O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, plus O_APPEND or O_TRUNC;
/// mode 0666 before the umask. Anything but a regular file at the name (a
/// FIFO would block the caller) is refused with errno EINVAL.
/// \return a file descriptor, or -1 with errno set.
int openDiagnosticsFile(const std::string& path, bool append);

/// Writes all bytes to fd, resuming after short writes and interrupts.
/// \return true when every byte was written.
bool writeAll(int fd, std::span<const std::byte> bytes);

} // namespace zel5
