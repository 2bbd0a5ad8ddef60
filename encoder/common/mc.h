/* Motion compensation: reference pictures with their half-sample planes,
 * quarter-sample luma and eighth-sample chroma prediction exactly as a
 * decoder forms it, and the window of vectors the planes can serve. */
#ifndef QUILL_MC_H
#define QUILL_MC_H

#include <stdint.h>

#include "dsp.h"
#include "frame.h"

/* A reference picture: the filtered reconstruction with replicated
 * borders, and its half-sample planes (same geometry as the luma plane). */
class quill_pool;

/* Bands of rows the planes of a reference are computed in. */
enum { QUILL_REF_BANDS = 4 };

struct quill_ref {
    quill_frame f;
    uint8_t *hpel_storage;
    uint8_t *hpel[3]; /* h (x + 1/2), v (y + 1/2), c (both) */
    int16_t *tmp;     /* a row of sums for each band */
    int tmp_stride;
};

int quill_ref_alloc(quill_ref *r, int mb_width, int mb_height);
void quill_ref_free(quill_ref *r);
/* Copies `rec` into r, replicates its borders and computes the planes,
 * in bands of rows on the pool's threads when one is given. */
void quill_ref_build(quill_ref *r, const quill_frame *rec, const quill_dsp *dsp,
                     quill_pool *pool = nullptr);

/* Vectors (quarter samples) a macroblock may use: every block of the
 * macroblock then reads inside the planes, and the vertical component
 * stays within the level's range. */
struct quill_mv_window {
    int x_min, x_max, y_min, y_max;
};
quill_mv_window quill_mv_window_of(int mx, int my, int mb_width, int mb_height, int level_idc);
static inline bool quill_mv_inside(const quill_mv_window &w, int mvx, int mvy)
{
    return mvx >= w.x_min && mvx <= w.x_max && mvy >= w.y_min && mvy <= w.y_max;
}

/* Luma prediction of the w x h block at picture position (x, y) displaced
 * by (mvx, mvy) quarter samples; the vector must lie in the window of the
 * block's macroblock. */
void quill_mc_luma(const quill_dsp *dsp, uint8_t *dst, int dst_stride, const quill_ref *r, int x,
                   int y, int mvx, int mvy, int w, int h);
/* The same prediction where it lies as it is in one of the reference's
 * planes (whole and half samples; the stride is the reference's), or NULL
 * where quarter samples average two planes. */
const uint8_t *quill_mc_luma_in_place(const quill_ref *r, int x, int y, int mvx, int mvy);
/* Chroma prediction of both planes for the luma block above: w x h is the
 * luma size, (x, y) its luma position. */
void quill_mc_chroma(const quill_dsp *dsp, uint8_t *dst_cb, uint8_t *dst_cr, int dst_stride,
                     const quill_ref *r, int x, int y, int mvx, int mvy, int w, int h);

/* The decoder's definition sample by sample, on a plane of pw x ph samples
 * with coordinates clamped into it: for checking the fast paths. */
void quill_mc_luma_reference(uint8_t *dst, int dst_stride, const uint8_t *plane, int stride, int pw,
                             int ph, int x, int y, int mvx, int mvy, int w, int h);
void quill_mc_chroma_reference(uint8_t *dst, int dst_stride, const uint8_t *plane, int stride,
                               int pw, int ph, int x, int y, int mvx, int mvy, int w, int h);

#endif
