#pragma once

#include <string>

namespace zel5::integration {

/// Asks for the worker count of the process's one CPU device (0: its default,
/// ZEL5_DEVICE_THREADS or all cores). Before the device starts the count is
/// handed to it (through ZEL5_DEVICE_THREADS, which the device reads when it
/// starts); afterwards only the count it runs with is accepted.
/// \return false, with why, when the device already runs with another count
bool requestDeviceWorkers(int workers, std::string& why);

} // namespace zel5::integration
