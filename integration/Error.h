#pragma once

#include <stdexcept>
#include <string>

namespace zel5::integration {

/// A failure of the front-end core that the front end reports in its own way
/// (an exit status, a GStreamer error, a Python exception).
class Error : public std::runtime_error {
public:
    enum class Kind {
        BadParameters, ///< a parameter file, key or value that cannot be used
        Io,            ///< a file that cannot be read or written
        Resources,     ///< memory or runtime objects that cannot be had
    };

    Error(Kind kind, const std::string& message) : std::runtime_error(message), mKind(kind) {}
    Kind kind() const { return mKind; }

private:
    Kind mKind;
};

} // namespace zel5::integration
