#pragma once

// Fixed values of the kernel container layout shared by its writer, reader
// and inspector.

#include <cstdint>

namespace zel5::container {

inline constexpr char MAGIC[4] = {'C', 'I', 'S', 'A'};
inline constexpr uint8_t MAJOR_VERSION = 3;
inline constexpr uint8_t MINOR_VERSION = 6;

/// Platform code of the native binaries (logged by the runtime layer as "GEN11LP").
inline constexpr uint8_t PLATFORM_GEN11LP = 10;

/// Ids 0..31 are predefined variables; declared variables start here.
inline constexpr uint32_t FIRST_VARIABLE_ID = 32;
/// Surface ids 0..5 are predefined; declared surfaces start here.
inline constexpr uint32_t FIRST_SURFACE_ID = 6;
/// Arguments lie behind the 32-byte thread header of the constant payload.
inline constexpr uint32_t PAYLOAD_HEADER_SIZE = 32;

/// Input record kinds.
inline constexpr uint8_t INPUT_GENERAL = 0;
inline constexpr uint8_t INPUT_SAMPLER = 1;
inline constexpr uint8_t INPUT_SURFACE = 2;

/// Label kinds.
inline constexpr uint8_t LABEL_BLOCK = 0;
inline constexpr uint8_t LABEL_SUBROUTINE = 1;

/// Element type codes of variable records (bits 0-3 of the properties byte).
inline constexpr uint8_t TYPE_UD = 0; ///< unsigned 32-bit
inline constexpr uint8_t TYPE_D = 1;  ///< signed 32-bit
inline constexpr uint8_t TYPE_F = 7;  ///< float
/// Alignment codes (bits 4-6 of the properties byte).
inline constexpr uint8_t ALIGN_DWORD = 2;
inline constexpr uint8_t ALIGN_GRF = 5; ///< one 32-byte register

/// Opcodes the container's own instruction streams use.
inline constexpr uint8_t OP_SUBROUTINE = 0x30; ///< the entry: a subroutine label
inline constexpr uint8_t OP_LABEL = 0x31;
inline constexpr uint8_t OP_RET = 0x34;
inline constexpr uint8_t OP_FILE = 0x51;
inline constexpr uint8_t OP_LOC = 0x52;

/// Fixed sizes in bytes.
inline constexpr uint32_t BINARY_RECORD_SIZE = 9; ///< platform, offset, size
inline constexpr uint32_t INPUT_RECORD_SIZE = 9;  ///< kind, id, offset, size
inline constexpr uint32_t RELOCATION_RECORD_SIZE = 4;

/// Source file the kernels' debug records name.
inline constexpr const char* KERNEL_SOURCE_FILE = "tnr_genx.cpp";

} // namespace zel5::container
