#pragma once

#include "zel5/zel5_export.h"

#include <cstddef>

/// The kernel container the library carries (built from the kernel interface table).
ZEL5_EXPORT extern const unsigned char isa_code[];

namespace zel5 {
/// Real size of isa_code in bytes.
extern const size_t ISA_CODE_SIZE;
} // namespace zel5
