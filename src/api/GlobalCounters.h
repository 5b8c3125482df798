#pragma once

#include "zel5/zel5_export.h"

#include <cstdint>

// Process-wide counters shared by the entry points, the runtime layer and the
// performance report. Plain globals: the frame entry points and the runtime
// layer update them from the thread that runs the frames.

/// Frames run by run_tnr_frame since the sequence last restarted.
ZEL5_EXPORT extern uint64_t frameCount;

/// Per-slot frame counters of run_zel5us_frame.
ZEL5_EXPORT extern uint64_t frameSequence[2];

/// GPU execution time of all measured tasks, in µs.
ZEL5_EXPORT extern uint64_t totalKernelUs;
