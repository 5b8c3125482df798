#pragma once

// Instruction-set tiers the SIMD device forms are compiled for. Include this
// before any Highway header: it narrows Highway's target list to the tiers the
// dispatcher knows (SSE4, AVX2, AVX-512 and the portable EMU128 fallback).

#ifndef HWY_DISABLED_TARGETS
#define HWY_DISABLED_TARGETS (HWY_SSSE3 | HWY_AVX3_DL)
#endif

// Highway also compiles its one-lane scalar target as the baseline of this
// build; the SIMD files compile no forms for it (it is not a dispatch tier).
#define ZEL5_SIMD_TIER_TARGET (HWY_TARGET != HWY_SCALAR)
