#include "kernels/container/InstructionSummary.h"
#include "kernels/container/ContainerFormat.h"

namespace zel5::container {

/// \brief Walks label, file, line and return records from the start of a
///        stream; the first other opcode begins the kernel body, which is
///        counted but not decoded.
/// \param code the instruction bytes of one kernel object
InstructionSummary summarizeInstructions(std::span<const uint8_t> code) {
    InstructionSummary s;
    size_t pos = 0;
    while (pos < code.size()) {
        size_t length = 0;
        size_t* counter = nullptr;
        switch (code[pos]) {
        case OP_SUBROUTINE:
        case OP_LABEL: length = 3, counter = &s.labels; break; // label id (2)
        case OP_FILE: length = 5, counter = &s.files; break;   // string index (4)
        case OP_LOC: length = 5, counter = &s.lines; break;    // line (4)
        case OP_RET: length = 4, counter = &s.returns; break;  // execution size (1), predicate (2)
        default: s.bodyBytes = code.size() - pos; return s;
        }
        if (code.size() - pos < length) {
            s.truncated = true;
            return s;
        }
        ++*counter;
        pos += length;
    }
    return s;
}

} // namespace zel5::container
