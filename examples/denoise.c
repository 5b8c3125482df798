/* Denoises a Y4M file (8-bit 4:2:0, any size) through libzel5_cm's C API.
   Usage: denoise-c IN.y4m OUT.y4m [KEY=VALUE...]
     settings of zel5.h, e.g. spatial=off or preset=recommended; by default
     every stage runs (preset=auto spatial=on motion=on), and
     preset=stage-defaults spatial=off motion=off is the temporal filter alone
   Build: cc -std=c99 denoise.c -o denoise-c $(pkg-config --cflags --libs zel5) */
#include <zel5/zel5.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The value of a Y4M header tag (" W176"), or -1. */
static long tag(const char* header, char name) {
    const char* p = header;
    while ((p = strchr(p, ' ')) != NULL) {
        ++p;
        if (*p == name)
            return strtol(p + 1, NULL, 10);
    }
    return -1;
}

static void on_log(void* user, int level, const char* line) {
    (void)user;
    if (level <= ZEL5_LOG_WARNING) /* errors and warnings only */
        fprintf(stderr, "libzel5_cm: %s\n", line);
}

int main(int argc, char** argv) {
    char header[512], marker[128];
    FILE *in, *out;
    zel5_denoiser* d = NULL;
    int status = ZEL5_OK, frames = 0, a;
    if (argc < 3 || (in = fopen(argv[1], "rb")) == NULL || (out = fopen(argv[2], "wb")) == NULL) {
        fprintf(stderr, "usage: %s IN.y4m OUT.y4m [KEY=VALUE...]\n", argv[0]);
        return 2;
    }
    if (fgets(header, sizeof header, in) == NULL || strncmp(header, "YUV4MPEG2 ", 10) != 0) {
        fprintf(stderr, "%s is not a Y4M file\n", argv[1]);
        return 1;
    }
    const int w = (int)tag(header, 'W'), h = (int)tag(header, 'H');
    const int cw = (w + 1) / 2, ch = (h + 1) / 2; /* chroma planes of odd sizes are rounded up */
    const size_t luma = (size_t)w * (size_t)h, plane = (size_t)cw * (size_t)ch;
    uint8_t* i420 = malloc(luma + 2 * plane);
    uint8_t* uv = malloc(2 * plane);
    if (w < 2 || h < 2 || i420 == NULL || uv == NULL) {
        fprintf(stderr, "bad size %dx%d\n", w, h);
        return 1;
    }
    zel5_set_log_callback(on_log, NULL);
    zel5_frame frame = {w, h, i420, w, uv, 2 * cw};
    status = zel5_denoiser_create(&d);
    for (a = 3; a < argc && status == ZEL5_OK; ++a) {
        char* value = strchr(argv[a], '=');
        if (value == NULL) {
            fprintf(stderr, "%s: a setting is KEY=VALUE\n", argv[a]);
            return 2;
        }
        *value++ = '\0';
        status = zel5_denoiser_set(d, argv[a], value); /* the callback says why a setting is refused */
    }
    fputs(header, out);
    while (status == ZEL5_OK && fgets(marker, sizeof marker, in) != NULL &&
           fread(i420, 1, luma + 2 * plane, in) == luma + 2 * plane) {
        size_t i;
        for (i = 0; i < plane; ++i) { /* planar U, V into NV12 pairs and back */
            uv[2 * i] = i420[luma + i];
            uv[2 * i + 1] = i420[luma + plane + i];
        }
        status = zel5_denoiser_process(d, &frame, &frame);
        for (i = 0; i < plane; ++i) {
            i420[luma + i] = uv[2 * i];
            i420[luma + plane + i] = uv[2 * i + 1];
        }
        fputs(marker, out);
        fwrite(i420, 1, luma + 2 * plane, out);
        ++frames;
    }
    zel5_denoiser_destroy(d);
    free(i420);
    free(uv);
    fclose(in);
    if (fclose(out) != 0 || status != ZEL5_OK) {
        fprintf(stderr, "%s\n", status != ZEL5_OK ? zel5_strerror(status) : "cannot write the output");
        return 1;
    }
    fprintf(stderr, "%d frames of %dx%d denoised with libzel5_cm %s\n", frames, w, h, zel5_version());
    return 0;
}
