#pragma once

// Exported entry points of libzel5_cm. The frame entry points and the
// surface functions join this header as they land.

#include "zel5/zel5_export.h"

#include <cm_rt.h>

#include <cstddef>

/// The library's version banner.
ZEL5_EXPORT const char* get_tnr_version();

/// Prints the performance report when the trace bits perf or kernel are set.
ZEL5_EXPORT void print_perf_info();

/// Wraps page-aligned caller memory in a 2-D surface (frames: NV12); creates the GPU runtime on first use.
/// \return the runtime status, 0 on success
ZEL5_EXPORT int createCmSurface2DUP(unsigned width, unsigned height, _VA_CM_FORMAT format, void* sysMem,
                                    CmSurface2DUP*& surface);

/// Releases a surface made by createCmSurface2DUP and clears the handle.
/// \return the runtime status, 0 on success
ZEL5_EXPORT int destroyCMSurface2DUP(CmSurface2DUP*& surface);

extern "C" {
/// Bounded copy of smax bytes into dest (capacity dmax); 0 on success, -1 on a rejected call.
ZEL5_EXPORT int memcpy_s(void* dest, size_t dmax, const void* src, size_t smax);
}
