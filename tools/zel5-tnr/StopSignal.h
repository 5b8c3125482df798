#pragma once

namespace zel5::cli {

/// SIGINT and SIGTERM as a request to stop: the command finishes or drops the
/// frame in flight, flushes every frame it wrote, prints its summary and
/// exits with 128 + the signal's number. A second signal ends the program at
/// once (the default action is back in place after the first).
void catchStopSignals();

/// The signal that asked the program to stop, 0 while none has.
int stopSignal();

/// Whether a stop has been asked for.
inline bool stopRequested() { return stopSignal() != 0; }

/// The exit status of a run ended by stopSignal(): 130 for SIGINT, 143 for SIGTERM.
int stopExitStatus();

/// The signal's name, "SIGINT" or "SIGTERM".
const char* stopSignalName();

} // namespace zel5::cli
