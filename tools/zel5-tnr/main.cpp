// zel5-tnr: denoises Y4M or raw NV12/I420 video with libzel5_cm, and the
// demo, tuning, content and scoring commands around it.
#include "CliError.h"
#include "Commands.h"

#include "integration/Error.h"
#include "zel5/zel5.h"
#include "zel5/zel5_version.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>

// Takes a leading subcommand name off the arguments and passes the rest to its handler; without
// one, everything goes to runDenoise(). The exit code is the handler's result, or is derived from
// the exception that ended it.
int main(int argc, char** argv) {
    using namespace zel5::cli;
    // A closed pipe is reported as a write error rather than ending the process silently.
    std::signal(SIGPIPE, SIG_IGN);
    const Console console = Console::takeOver();
    std::vector<std::string> args(argv + 1, argv + argc);
    // Recognised only as the sole argument; in other positions it is passed on to the command.
    if (args.size() == 1 && args[0] == "--version") {
        std::fprintf(console.out, "zel5-tnr %s (libzel5_cm %s)\n", ZEL5_VERSION_STRING, zel5_version());
        std::fflush(console.out);
        return 0;
    }
    std::string command;
    if (!args.empty() && (args[0] == "demo" || args[0] == "tune" || args[0] == "generate" || args[0] == "score")) {
        command = args[0];
        args.erase(args.begin());
    }
    try {
        if (command == "demo")
            return runDemo(args, console);
        if (command == "tune")
            return runTune(args, console);
        if (command == "generate")
            return runGenerate(args, console);
        if (command == "score")
            return runScore(args, console);
        return runDenoise(args, console);
    } catch (const CliError& e) {
        // Flushes buffered standard output first, so that it comes before the error message.
        std::fflush(stdout);
        std::fprintf(stderr, "zel5-tnr%s%s: error: %s\n", command.empty() ? "" : " ", command.c_str(), e.what());
        return e.code();
    } catch (const zel5::integration::Error& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "zel5-tnr%s%s: error: %s\n", command.empty() ? "" : " ", command.c_str(), e.what());
        // Bad parameters count as a usage error; every other kind maps to EXIT_IO.
        return e.kind() == zel5::integration::Error::Kind::BadParameters ? EXIT_USAGE : EXIT_IO;
    } catch (const std::exception& e) {
        // Handlers are tried in order, so this general one must stay last. It also takes standard
        // library failures such as std::bad_alloc.
        std::fprintf(stderr, "zel5-tnr: error: %s\n", e.what());
        return EXIT_IO;
    }
}
