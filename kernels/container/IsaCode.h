#pragma once

#include "zel5/zel5_export.h"

#include <cstddef>

/// The kernel container the library carries: vISA byte code of every kernel and,
/// when the build could finalise them, their native binaries.
ZEL5_EXPORT extern const unsigned char isa_code[];

namespace zel5 {
/// Real size of isa_code in bytes.
extern const size_t ISA_CODE_SIZE;
/// True when every kernel of isa_code was generated from its description,
/// finalised to native code by the vendor's finaliser (its reading of the byte
/// code and its disassembly checked) and checked by the interpreter at build
/// time: only then may the container be handed to the vendor runtime.
extern const bool ISA_CODE_FINALIZED;
} // namespace zel5
