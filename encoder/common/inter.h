/* P pictures: reference list, motion of the picture, macroblock decisions
 * between skip, the inter partitions and intra, and the slice data. */
#ifndef QUILL_INTER_H
#define QUILL_INTER_H

#include <stdint.h>

#include "bitwriter.h"
#include "deblock.h"
#include "macroblock.h"
#include "mc.h"
#include "slice.h"
#include "syntax.h"

struct quill_param;
struct quill_picture;

enum { QUILL_MAX_REFS = 16 };

struct quill_inter {
    const quill_dsp *dsp;
    int mb_width, mb_height, w4;
    int level_idc;
    int max_refs;
    int me, merange, subme, partitions;
    quill_ref pool[QUILL_MAX_REFS];
    int pool_size;
    quill_ref *list[QUILL_MAX_REFS]; /* list 0: the most recent first */
    int nref;
    int16_t (*mv)[2]; /* vector of each luma 4x4 block of the picture */
    int8_t *ref;      /* its reference index, -1 in intra macroblocks */
    /* Scene-change look-ahead: the previous source picture, downscaled. */
    uint8_t *low[2];
    int low_w, low_h;
    bool have_low;
};

int quill_inter_init(quill_inter *in, const quill_dsp *dsp, const quill_param *param,
                     const quill_seq *seq);
void quill_inter_free(quill_inter *in);

/* Empties the reference list (an IDR picture). */
void quill_inter_reset(quill_inter *in);
/* The filtered reconstruction of a reference picture joins the list;
 * past max_refs the oldest leaves it (sliding window). */
void quill_inter_add_ref(quill_inter *in, const quill_frame *rec, quill_pool *pool = nullptr);

/* Lambda and dead zone of P pictures, for the macroblocks coded between
 * begin and end. */
struct quill_inter_saved {
    int64_t lambda;
    quill_quant luma, chroma;
};
quill_inter_saved quill_inter_begin(quill_mb_ctx *ctx);
void quill_inter_end(quill_mb_ctx *ctx, const quill_inter_saved &saved);

/* Work space of one thread coding P macroblocks. */
struct quill_inter_scratch;
quill_inter_scratch *quill_inter_scratch_new();
void quill_inter_scratch_delete(quill_inter_scratch *s);

/* Chooses and codes one macroblock of a P slice (skip, inter or intra)
 * into its row's bits, and stores its reconstruction and motion. */
void quill_inter_code_mb(quill_inter *in, quill_mb_ctx *ctx, quill_inter_scratch *s,
                         quill_row_bits *r, const quill_picture *pic, const quill_seq *seq, int mx,
                         int my);

/* The loop filter's view of the last P picture's motion. */
quill_deblock_motion quill_inter_deblock_motion(const quill_inter *in, const quill_mb_ctx *ctx);

/* Compares the picture with the previous one handed in (downscaled, intra
 * against motion-compensated cost) and keeps it for the next call; true
 * when they look like different scenes at `sensitivity` (1..100). Rows
 * of blocks run on the pool's threads when one is given. */
bool quill_inter_scene_cut(quill_inter *in, const quill_picture *pic, int width, int height,
                           int sensitivity, quill_pool *pool);

/* Vector prediction, for checks: neighbours of a partition at 4x4 block
 * (bx, by) of width bw (in 4x4 blocks) within macroblock (mx, my), the
 * current macroblock's blocks so far in cur_mv / cur_ref (raster 4x4). */
struct quill_mvpred_ctx {
    const quill_inter *in;
    int mx, my;
    const int16_t (*cur_mv)[2];
    const int8_t *cur_ref;
};
/* shape: 0 median, 1 16x8 partitions, 2 8x16 partitions. */
void quill_mvpred(const quill_mvpred_ctx *c, int bx, int by, int bw, int ref, int shape,
                  int mvp[2]);
void quill_mvpred_skip(const quill_mvpred_ctx *c, int mvp[2]);

#endif
