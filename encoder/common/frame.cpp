/*
 * Allocates, frees, copies and border-fills padded 4:2:0 frames. quill_frame_alloc places all
 * three planes in one 64-byte-aligned block, each plane with a border on every side
 * (QUILL_FRAME_PAD for luma, half for chroma), and points plane[p] at its first coded sample.
 * quill_frame_extend_border has to run after the coded area is written, because it copies edge
 * samples outward. quill_copy_block reads from an unpadded picture and clamps coordinates to its
 * last row and column.
 */
#include "frame.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

void quill_frame_copy_mb_row(quill_frame *dst, const quill_frame *src, int my)
{
    for (int p = 0; p < 3; p++) {
        const int rows = p ? 8 : 16;
        for (int y = my * rows; y < (my + 1) * rows; y++)
            memcpy(dst->plane[p] + static_cast<ptrdiff_t>(y) * dst->stride[p],
                   src->plane[p] + static_cast<ptrdiff_t>(y) * src->stride[p],
                   static_cast<size_t>(src->width[p]));
    }
}

void quill_frame_copy(quill_frame *dst, const quill_frame *src)
{
    // Height is a whole number of macroblocks after alloc, so this covers every row.
    for (int my = 0; my < src->height[0] / 16; my++)
        quill_frame_copy_mb_row(dst, src, my);
}

int quill_frame_alloc(quill_frame *f, int mb_width, int mb_height)
{
    *f = quill_frame{};
    size_t offset[3], total = 0;
    for (int p = 0; p < 3; p++) {
        const int pad = p ? QUILL_FRAME_PAD / 2 : QUILL_FRAME_PAD;
        f->width[p] = (p ? 8 : 16) * mb_width;
        f->height[p] = (p ? 8 : 16) * mb_height;
        // Example: luma with mb_width 2 gives 32 + 64 = 96 and stays 96; chroma gives 16 + 32 =
        // 48, which rounds up to 64.
        f->stride[p] = (f->width[p] + 2 * pad + 31) & ~31;
        offset[p] = total + static_cast<size_t>(pad) * f->stride[p] + pad;
        total += static_cast<size_t>(f->stride[p]) * (f->height[p] + 2 * pad);
        // Rounding here makes the next plane's region start on a 64-byte boundary of storage.
        total = (total + 63) & ~static_cast<size_t>(63);
    }
    f->storage = static_cast<uint8_t *>(aligned_alloc(64, total));
    if (!f->storage)
        return -ENOMEM;
    // Zeroing gives the border and the coded area defined values before any picture is written.
    memset(f->storage, 0, total);
    for (int p = 0; p < 3; p++)
        f->plane[p] = f->storage + offset[p];
    return 0;
}

void quill_frame_free(quill_frame *f)
{
    free(f->storage);
    *f = quill_frame{};
}

void quill_frame_extend_border(quill_frame *f)
{
    for (int p = 0; p < 3; p++) {
        const int pad = p ? QUILL_FRAME_PAD / 2 : QUILL_FRAME_PAD;
        const int w = f->width[p], h = f->height[p], s = f->stride[p];
        uint8_t *base = f->plane[p];
        for (int y = 0; y < h; y++) {
            uint8_t *row = base + static_cast<ptrdiff_t>(y) * s;
            memset(row - pad, row[0], pad);
            memset(row + w, row[w - 1], pad);
        }
        // Whole padded rows are copied, so this must follow the left and right pass for the
        // corners to be filled.
        for (int y = 1; y <= pad; y++) {
            memcpy(base - static_cast<ptrdiff_t>(y) * s - pad, base - pad, w + 2 * pad);
            memcpy(base + static_cast<ptrdiff_t>(h - 1 + y) * s - pad,
                   base + static_cast<ptrdiff_t>(h - 1) * s - pad, w + 2 * pad);
        }
    }
}

void quill_copy_block(uint8_t *dst, int dst_stride, int w, int h, const uint8_t *plane, int stride,
                      int pw, int ph, int x0, int y0)
{
    for (int j = 0; j < h; j++) {
        // Example: ph 10, y0 8, h 4 reads rows 8, 9, 9, 9.
        const int y = y0 + j < ph ? y0 + j : ph - 1;
        const uint8_t *row = plane + static_cast<ptrdiff_t>(y) * stride;
        uint8_t *d = dst + static_cast<ptrdiff_t>(j) * dst_stride;
        if (x0 + w <= pw) {
            memcpy(d, row + x0, static_cast<size_t>(w));
        } else {
            for (int i = 0; i < w; i++)
                d[i] = row[x0 + i < pw ? x0 + i : pw - 1];
        }
    }
}
