/* pixmorph.h compiled as C: a record, one conversion of a zero JPEG-lite
 * frame (every RGB pixel 130, 130, 130), a refused one, the input bound and
 * the helper timeout, exported from the shared library. */
#include <stdio.h>
#include <string.h>

#include "pixmorph.h"

int main(void)
{
    unsigned char in[64], out[16 * 4 * 3];
    struct pixmorph_data *pm = pixmorph_create();
    int i, r;
    if (!pm)
        return 1;
    memset(in, 0, sizeof in);
    r = pixmorph_convert(pm, PIXMORPH_FMT_JPGL, PIXMORPH_FMT_RGB24, 16, 4, in, sizeof in, out,
                         sizeof out);
    if (r != (int)sizeof out) {
        fprintf(stderr, "convert gave %d: %s", r, pixmorph_get_error(pm));
        return 1;
    }
    for (i = 0; i < (int)sizeof out; i++)
        if (out[i] != 130) {
            fprintf(stderr, "byte %d is %d\n", i, out[i]);
            return 1;
        }
    r = pixmorph_convert(pm, PIXMORPH_FMT_JPGL, PIXMORPH_FMT_RGB24, 16, 4, in, sizeof in, out, 10);
    if (r != -1 || strncmp(pixmorph_get_error(pm), "pix-morph: ", 11) != 0) {
        fprintf(stderr, "a small buffer was accepted\n");
        return 1;
    }
    if (pixmorph_max_input_size(PIXMORPH_FMT_JPGL, 16, 4) != 202 ||
        pixmorph_set_helper_timeout(pm, 250) != 0 || pixmorph_set_helper_timeout(pm, 0) != -1) {
        fprintf(stderr, "input bound or helper timeout\n");
        return 1;
    }
    pixmorph_destroy(pm);
    printf("1 passed, 0 failed\n");
    return 0;
}
