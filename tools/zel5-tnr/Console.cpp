#include "Console.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

namespace zel5::cli {

Console Console::takeOver() {
    Console c;
    std::fflush(stdout);
    const int real = dup(STDOUT_FILENO);
    if (real < 0)
        return c;
    // Without TNR_TRACE the library's lines are only its start-up chatter; they
    // also go to its log file, so they are dropped here.
    const int sink = std::getenv("TNR_TRACE") ? STDERR_FILENO : open("/dev/null", O_WRONLY);
    dup2(sink >= 0 ? sink : STDERR_FILENO, STDOUT_FILENO);
    if (sink > STDERR_FILENO)
        close(sink);
    c.stdoutFd = real;
    c.out = fdopen(dup(real), "w");
    if (!c.out)
        c.out = stderr;
    return c;
}

} // namespace zel5::cli
