/*
 * Defines the shared counters; a frame count of zero starts a sequence.
 */
#include "src/api/GlobalCounters.h"

uint64_t frameCount = 0;
uint64_t frameSequence[2] = {0, 0};
uint64_t totalKernelUs = 0;
