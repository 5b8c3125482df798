/* A C99 program on zel5.h alone (built with -std=c99 -pedantic -Wall -Werror,
   without the GPU runtime's headers): every function of the interface, with
   the status each call must give. Prints nothing; exits 0 when all hold. */
#include "zel5/zel5.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Raised by the callback and read once at the end of main, where zero means that logging never
   reached the program. */
static int lines = 0;

/* Counts a line only if its level lies in the range from error to debug. Lines with a level
   outside it leave the counter at zero and so fail the program. */
static void count_line(void* user, int level, const char* line) {
    (void)user;
    (void)line;
    if (level >= ZEL5_LOG_ERROR && level <= ZEL5_LOG_DEBUG)
        ++lines;
}

/* Evaluates the call once and keeps its status, since the failure branch uses it again for the
   message. It returns 1 from the enclosing function, so it belongs in main only. */
#define CHECK(call, want)                                                                                              \
    do {                                                                                                               \
        int got_ = (call);                                                                                             \
        if (got_ != (want)) {                                                                                          \
            fprintf(stderr, "%s: %s, expected %s\n", #call, zel5_strerror(got_), zel5_strerror(want));                 \
            return 1;                                                                                                  \
        }                                                                                                              \
    } while (0)

int main(void) {
    /* Enum constants keep the arrays below at a fixed size; a const int would make them
       variable-length arrays in C. 34x19 needs 646 luma bytes and 10 chroma rows of 34 bytes, the
       odd height rounding up. */
    enum { W = 34, H = 19 };
    uint8_t y[W * H];
    uint8_t uv[(W + 1) / 2 * 2 * ((H + 1) / 2)];
    uint8_t sy[16 * 10];
    uint8_t suv[16 * 5];
    zel5_frame frame;
    zel5_frame scaled;
    zel5_denoiser* d = NULL;
    int i;

    zel5_set_log_callback(count_line, NULL);
    /* The remainder keeps the pattern within 0 to 250, so the cast loses nothing. */
    for (i = 0; i < W * H; ++i)
        y[i] = (uint8_t)(i * 7 % 251);
    memset(uv, 128, sizeof uv);
    frame.width = W;
    frame.height = H;
    frame.y = y;
    frame.y_stride = W;
    frame.uv = uv;
    frame.uv_stride = (W + 1) / 2 * 2;
    scaled.width = 16;
    scaled.height = 10;
    scaled.y = sy;
    scaled.y_stride = 16;
    scaled.uv = suv;
    scaled.uv_stride = 16;

    CHECK(zel5_denoiser_create(&d), ZEL5_OK);
    CHECK(zel5_denoiser_set(d, "preset", "recommended"), ZEL5_OK);
    CHECK(zel5_denoiser_set(d, "blend.max_recursive_similarity", "12"), ZEL5_OK);
    CHECK(zel5_denoiser_set(d, "spatial", "1"), ZEL5_EVALUE);
    CHECK(zel5_denoiser_set(d, "spatial_strength", "250"), ZEL5_OK);
    CHECK(zel5_denoiser_set(d, "motion", "off"), ZEL5_OK);
    /* Differs from the accepted key above only in the dot, so it must be refused as an unknown
       key, not as a bad value. */
    CHECK(zel5_denoiser_set(d, "spatial.strength", "1"), ZEL5_EKEY);
    CHECK(zel5_denoiser_process(d, &frame, &frame), ZEL5_OK);
    CHECK(zel5_denoiser_process_scaled(d, &frame, &frame, &scaled), ZEL5_OK);
    CHECK(zel5_denoiser_restart(d), ZEL5_OK);
    /* Spoils the frame for good, so this check comes after the calls that need a valid one. */
    frame.width = 1;
    CHECK(zel5_denoiser_process(d, &frame, &frame), ZEL5_EINVAL);
    zel5_denoiser_destroy(d);
    zel5_set_log_callback(NULL, NULL);
    if (strcmp(zel5_version(), "") == 0 || lines == 0) {
        fprintf(stderr, "no version, or no log lines reached the callback\n");
        return 1;
    }
    return 0;
}
