#include "StopSignal.h"

#include <atomic>
#include <csignal>

namespace zel5::cli {

namespace {

// Written by the handler: a lock-free atomic is safe to store in a signal handler.
std::atomic<int> caught{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void onStopSignal(int signal) { caught.store(signal, std::memory_order_relaxed); }

} // namespace

void catchStopSignals() {
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // Reads and writes carry on after the handler (a frame is never cut by
    // the signal); the first signal puts the default action back.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int stopSignal() { return caught.load(std::memory_order_relaxed); }

int stopExitStatus() { return 128 + stopSignal(); }

const char* stopSignalName() { return stopSignal() == SIGTERM ? "SIGTERM" : "SIGINT"; }

} // namespace zel5::cli
