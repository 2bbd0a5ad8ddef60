/* Picture buffers: 4:2:0 planes of whole macroblocks with a border of
 * replicated samples around them (room for motion search to look past the
 * edges). */
#ifndef QUILL_FRAME_H
#define QUILL_FRAME_H

#include <stddef.h>
#include <stdint.h>

enum {
    QUILL_FRAME_PAD = 32, /* luma border; chroma has half of it */
};

struct quill_frame {
    uint8_t *plane[3]; /* first sample of the coded area */
    int stride[3];
    int width[3], height[3]; /* coded size: whole macroblocks */
    uint8_t *storage;
};

/* Allocates a frame for mb_width x mb_height macroblocks; 0 or -ENOMEM. */
int quill_frame_alloc(quill_frame *f, int mb_width, int mb_height);
void quill_frame_free(quill_frame *f);
/* Copies the coded area of src into dst, a frame of the same size: all of
 * it, or macroblock row `my` of it. */
void quill_frame_copy(quill_frame *dst, const quill_frame *src);
void quill_frame_copy_mb_row(quill_frame *dst, const quill_frame *src, int my);
/* Replicates the outermost samples of the coded area into the border. */
void quill_frame_extend_border(quill_frame *f);

/* Copies a w x h block at (x0, y0) of a plane of pw x ph samples into dst,
 * replicating the last column and row for samples outside the plane. */
void quill_copy_block(uint8_t *dst, int dst_stride, int w, int h, const uint8_t *plane, int stride,
                      int pw, int ph, int x0, int y0);

#endif
