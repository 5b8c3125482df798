#pragma once

#include "src/buffers/Buffer.h"
#include "zel5/zel5_export.h"

namespace zel5 {

/// The three 8-bit planes of a 4:2:0 image. They start empty; members are
/// constructed in the order Y, U, V and destroyed in reverse.
class ZEL5_EXPORT BufYUV420 {
public:
    Buffer<unsigned char> y;
    Buffer<unsigned char> u;
    Buffer<unsigned char> v;
};

} // namespace zel5
