#include "src/diagnostics/SafeFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zel5 {

/// \brief Opens path for writing; refuses symbolic links and non-regular files.
/// \param path file name, normally under /tmp
/// \param append true: append to the file; false: truncate it
/// \return a file descriptor, or -1 with errno set
int openDiagnosticsFile(const std::string& path, bool append) {
    // O_NONBLOCK keeps the open from hanging on a FIFO planted at the name;
    // it is cleared again once the descriptor is known to be a regular file.
    const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (append ? O_APPEND : O_TRUNC);
    int fd;
    do {
        fd = ::open(path.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;

    struct stat st {};
    int err = 0;
    if (::fstat(fd, &st) != 0)
        err = errno;
    else if (!S_ISREG(st.st_mode))
        err = EINVAL;
    if (err != 0) {
        ::close(fd);
        errno = err;
        return -1;
    }
    const int status = ::fcntl(fd, F_GETFL);
    if (status >= 0)
        ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    return fd;
}

/// \brief Writes every byte, resuming after short writes and EINTR.
/// \return true when all bytes were written
bool writeAll(int fd, std::span<const std::byte> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes = bytes.subspan(static_cast<size_t>(n));
    }
    return true;
}

} // namespace zel5
