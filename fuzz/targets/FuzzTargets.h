#pragma once

// Bodies of the fuzz targets. Each takes one input of any length and content
// and returns 0; a fault it finds ends the process (a sanitizer report or an
// abort on a broken invariant). The libFuzzer programs (fuzz/entry) and the
// replay of the committed corpora in the test suite (tests/robustness) call
// the same functions.

#include <cstdint>
#include <span>

namespace zel5::fuzz {

/// The kernel-container loader: the bytes are handed to the CPU device's
/// LoadProgram; every kernel of an accepted container is created, given
/// arguments of its declared sizes and destroyed.
int containerLoader(std::span<const uint8_t> bytes);

/// The frame entry points: the bytes are a script of calls (sizes, strides,
/// surfaces, record contents, both calling styles) on small frames.
int frameApi(std::span<const uint8_t> bytes);

/// The Y4M reader of the command-line denoiser: the bytes are a file.
int y4mReader(std::span<const uint8_t> bytes);

/// The JSON parameter reader of the command-line denoiser: the bytes are a file.
int paramReader(std::span<const uint8_t> bytes);

/// The command lines of the command-line denoiser's file commands: the first
/// byte picks denoise, score or tune, the rest are arguments split at zero bytes.
int cliOptions(std::span<const uint8_t> bytes);

/// The C interface (zel5.h): the bytes are a script of calls on a few
/// handles (settings by key, frames of any size and layout, restarts).
int cApi(std::span<const uint8_t> bytes);

} // namespace zel5::fuzz
