/* libzel5_cm's C interface: denoisers by handle, settings by key, NV12
   frames of any size and layout, named status codes, and a log callback.
   C99; needs neither a C++ compiler nor the GPU runtime's headers.

   A denoiser runs one video sequence through a pipeline of its own. Any
   number of denoisers may exist; each is used by one thread at a time, and
   different denoisers may run on different threads at once (their frames
   take turns inside the library, each frame still using all of the device's
   workers). The first frame of a sequence (after create, restart or a change
   of frame size) primes the reference the later frames are blended with:
   the temporal filter passes it unchanged (the spatial stage, when on, may
   still filter it once it has measured the noise).

   By default a denoiser runs every stage: records fitted to the noise it
   measures on the frames (preset "auto"), spatial denoising of what the
   temporal filter leaves, and alignment to the camera's motion. The three
   settings "preset" = "stage-defaults", "spatial" = "off", "motion" = "off"
   give the temporal filter alone, exactly as the frame entry point
   run_tnr_frame (zel5_tnr.h) gives it with the same records. */
#ifndef ZEL5_ZEL5_H
#define ZEL5_ZEL5_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define ZEL5_API __attribute__((visibility("default")))
#else
#define ZEL5_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Status codes: 0 for success, a negative code for a failure (zel5_strerror
   names it). A failed call writes nothing into the caller's frames. */
enum {
    ZEL5_OK = 0,
    ZEL5_EINVAL = -1,    /* a null handle or plane, a size below 2 x 2, a stride shorter than a row,
                            frames of different sizes, or a scaled output the denoiser cannot make */
    ZEL5_ENOMEM = -2,    /* out of memory */
    ZEL5_EDEVICE = -3,   /* a call into the device failed on the frame; the next frame starts a sequence */
    ZEL5_EKEY = -4,      /* zel5_denoiser_set: no such key */
    ZEL5_EVALUE = -5,    /* zel5_denoiser_set: a value the key does not take */
    ZEL5_EBUSY = -6,     /* zel5_denoiser_set: the setting can no longer change (see "threads") */
    ZEL5_ESIZE = -7,     /* a frame size the library cannot take (too large for the device) */
    ZEL5_EINTERNAL = -8, /* an unexpected failure inside the library (the frame was not processed) */
};

/* Levels of the log callback's lines. */
enum {
    ZEL5_LOG_ERROR = 1,   /* a call or a frame failed */
    ZEL5_LOG_WARNING = 2, /* something was refused or skipped */
    ZEL5_LOG_INFO = 3,    /* start-up and status lines */
    ZEL5_LOG_DEBUG = 4,   /* trace lines asked for with TNR_TRACE */
};

typedef struct zel5_denoiser zel5_denoiser; /* opaque; one pipeline each */

/* An NV12 frame in caller memory: height rows of width luma bytes, y_stride
   bytes apart, and (height + 1) / 2 rows of (width + 1) / 2 interleaved U,V
   pairs, uv_stride bytes apart (so for an odd width a chroma row has
   width + 1 bytes). The planes may lie anywhere. Any size from 2 x 2 up;
   odd sizes are padded inside by repeating the last column and row, and
   cropped back. */
typedef struct {
    int width, height;
    uint8_t* y;
    ptrdiff_t y_stride;
    uint8_t* uv; /* interleaved U, V (NV12) */
    ptrdiff_t uv_stride;
} zel5_frame;

/* Makes a denoiser with the default settings (preset "auto", spatial "on",
   spatial_strength "100", motion "on"). The device and the pipeline start at
   its first frame. */
ZEL5_API int zel5_denoiser_create(zel5_denoiser** out);

/* Changes a setting from the next frame on. Keys and values are text:
     preset    "auto" (the default: records fitted to the camera's noise, which
               the denoiser measures on the frames and follows as it changes;
               the stage defaults until the first estimate), "stage-defaults"
               (the stages' construction defaults, the records a caller of the
               frame entry points gets who passes none) or "recommended" (the
               records shipped with the library, fitted on a static scene with
               moderate noise);
     spatial   "on" (the default) or "off": also denoise spatially what the
               temporal filter leaves (moving objects, their trails, a moving
               camera, the first frame), following the measured noise;
     spatial_strength
               the spatial stage's strength in per cent, "0" .. "400" (default
               "100", its own thresholds; "0" runs nothing);
     motion    "on" (the default) or "off": align the reference to the camera's
               motion (pans, shake, zoom, roll) before comparing; a scene cut
               restarts the sequence;
     threads   worker threads of the CPU device, "1" .. "256", or "0" for its
               default (ZEL5_DEVICE_THREADS, else all cores). The device is one
               per process: the count takes effect when it starts, at the first
               frame of the process; afterwards a different count is refused
               with ZEL5_EBUSY;
     ims.<field>, bc.<field>, blend.<field>
               a field of the records zel5_ims_1_0_t, zel5_bc_1_0_t,
               zel5_blend_1_0_t (zel5_params.h), as a decimal integer, arrays as
               comma lists ("bc.coeffs" = "770,451,374"); it overrides the
               preset's value whatever the order the two were set in.
   Returns ZEL5_EKEY for an unknown key, ZEL5_EVALUE for a bad value (the
   setting is then unchanged); the log callback gets a line saying why.
   Values may have spaces and tabs around them; on, off and the preset names
   are lower case. */
ZEL5_API int zel5_denoiser_set(zel5_denoiser* d, const char* key, const char* value);

/* Denoises in into out (same size; in == out allowed). */
ZEL5_API int zel5_denoiser_process(zel5_denoiser* d, const zel5_frame* in, const zel5_frame* out);

/* As zel5_denoiser_process, and also writes the denoised frame resized
   (bilinear) to scaled's size into scaled, made by the pipeline in the same
   pass. */
ZEL5_API int zel5_denoiser_process_scaled(zel5_denoiser* d, const zel5_frame* in, const zel5_frame* out,
                                          const zel5_frame* scaled);

/* The next frame starts a new sequence: nothing is blended across it. */
ZEL5_API int zel5_denoiser_restart(zel5_denoiser* d);

/* Releases the denoiser and its pipeline; null is allowed. */
ZEL5_API void zel5_denoiser_destroy(zel5_denoiser* d);

/* A constant text naming a status code ("ZEL5_EINVAL: invalid argument"). */
ZEL5_API const char* zel5_strerror(int status);

/* The library's version, "MAJOR.MINOR.PATCH". */
ZEL5_API const char* zel5_version(void);

/* With a callback installed, every line the library logs goes to it, and
   nowhere else (neither to standard output nor to the trace file
   "/tmp/tnr.log"); null restores that default. Install it before the first
   denoiser so that the start-up lines reach it too. It may be called from
   any thread that runs a frame, from several at once, one whole line (no
   line break) per call; it must not call into the library. */
ZEL5_API void zel5_set_log_callback(void (*cb)(void* user, int level, const char* line), void* user);

#ifdef __cplusplus
}
#endif

#endif
