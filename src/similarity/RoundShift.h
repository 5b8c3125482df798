#pragma once

// Fixed-point rounding helpers shared by the similarity and blend-control host code.

#include "zel5/zel5_export.h"

ZEL5_EXPORT int apu_roundshift(int a, int s);
ZEL5_EXPORT long long apu_roundshift(long long a, int s);
/// The same function as apu_roundshift(int, int), under the names the stages use.
ZEL5_EXPORT int ims_roundshift(int a, int s);
ZEL5_EXPORT int bc_roundshift(int a, int s);
ZEL5_EXPORT int ims_alphablend(int a, int b, int alpha, int s);
