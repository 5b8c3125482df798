#pragma once

// Exported entry points of libzel5_cm: the frame functions of both calling
// styles, the surface wrappers, the version banner, the performance report and
// the bounded copy, with the process-wide counters and the slot registry.

#include "zel5/zel5_export.h"
#include "zel5/zel5_params.h"

#include <cm_rt.h>

#include <cstddef>
#include <cstdint>

namespace zel5 {
class TNR2;
}

// Frames are NV12: a luma plane of width x height bytes, then the interleaved
// U,V plane of height / 2 rows; width and height must be even. A frame whose
// size differs from the previous frame of its pipeline starts a new sequence.
// A frame the library refuses (null pointers, a bad size, a stride smaller
// than the width, surfaces of another size or format) is logged, leaves the
// output untouched and does not count as a frame of the sequence.

/// Frames run_tnr_frame has run since its sequence last restarted.
ZEL5_EXPORT extern uint64_t frameCount;
/// Per-slot frame counters of run_zel5us_frame.
ZEL5_EXPORT extern uint64_t frameSequence[2];
/// The two slot instances of run_zel5us_frame; null until created.
ZEL5_EXPORT extern zel5::TNR2* gTnrInstance[2];

/// Denoises one NV12 frame in caller memory with the default pipeline.
/// Rows are stride bytes apart (stride >= width), the chroma rows following the
/// luma plane at stride x height; only the frame bytes of out's rows are written.
/// A bc record with is_first_frame 1 restarts the sequence (the first frame of a
/// sequence comes back unchanged); on the second frame 1 is written into it;
/// is_first_frame 0xffff once switches both rules off for good. Any record may be null.
/// \return 0
ZEL5_EXPORT int run_tnr_frame(int width, int height, int stride, unsigned char* in, unsigned char* out,
                              tnr_scale_1_0_t* scale, zel5_ims_1_0_t* ims, zel5_bc_1_0_t* bc, zel5_blend_1_0_t* blend);

/// Slot instance 0 or 1, created on first request.
/// \return the instance, null for an index outside 0 .. 1
ZEL5_EXPORT zel5::TNR2* getTnrInstance(int index);

/// Denoises one frame on slot index with surfaces made by createCmSurface2DUP
/// (NV12, width x height); stride is not used. forceUpdate folds the frame's
/// statistics into the adaptive parameters right away (always done on the
/// second frame of a sequence).
/// \return -1 for an invalid index, else 0
ZEL5_EXPORT int run_zel5us_frame(int width, int height, int stride, CmSurface2DUP*& in, CmSurface2DUP*& out,
                                 tnr_scale_1_0_t* scale, zel5_ims_1_0_t* ims, zel5_bc_1_0_t* bc,
                                 zel5_blend_1_0_t* blend, bool forceUpdate, int index);

/// Folds slot index's pending statistics into its adaptive parameters: a key
/// different from the previous one arms three updates, enforce forces one.
/// \return -1 for an invalid index, else 0
ZEL5_EXPORT int zel5usParamUpdate(int key, bool enforce, int index);

/// Destroys the default pipeline of run_tnr_frame and the GPU runtime. The slot
/// instances go with it (a later run_zel5us_frame creates fresh ones), and the
/// surfaces made by createCmSurface2DUP are gone with the runtime.
/// \return 0, or -1 when no default pipeline existed (nothing is destroyed then)
ZEL5_EXPORT int destroy_tnr_inst();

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
