#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace zel5::container {

/// What a kernel's instruction stream holds, as far as the records without
/// operands (labels, file and line records, returns) can be walked.
struct InstructionSummary {
    size_t labels = 0;
    size_t files = 0;
    size_t lines = 0;
    size_t returns = 0;
    /// Bytes from the first other instruction to the end of the stream: the kernel body.
    size_t bodyBytes = 0;
    /// The last record ran past the end of the stream.
    bool truncated = false;

    /// Only the entry label, debug records and returns.
    bool empty() const { return bodyBytes == 0 && !truncated; }
};

InstructionSummary summarizeInstructions(std::span<const uint8_t> code);

} // namespace zel5::container
