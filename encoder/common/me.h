/* Motion search of one partition: integer search around the predicted
 * vector and candidates (small diamond, hexagon or exhaustive), then half-
 * and quarter-sample refinement by SATD. Costs are distortion x 256 plus
 * lambda x vector bits. */
#ifndef QUILL_ME_H
#define QUILL_ME_H

#include <stdint.h>

#include "dsp.h"
#include "mc.h"

struct quill_me_block {
    const quill_dsp *dsp;
    const quill_ref *ref;
    const uint8_t *src; /* the block's source samples, stride 16 */
    int x, y;           /* picture position of the block */
    int w, h, size;     /* and its QUILL_BLK_ size */
    int mvp[2];         /* predicted vector */
    quill_mv_window win;
    int64_t lambda; /* SATD / SAD cost of one bit, x256 */
    int method, range, subme;
};

struct quill_me_result {
    int mv[2];
    int64_t cost; /* SATD x 256 + lambda x vector bits */
};

/* Searches from the candidates (quarter-sample vectors, any values). */
quill_me_result quill_me_search(const quill_me_block *b, const int (*cands)[2], int ncand);
/* Its two stages: the full-sample search (cost: SAD x 256 + lambda x
 * vector bits), and the sub-sample refinement of its result. */
quill_me_result quill_me_full(const quill_me_block *b, const int (*cands)[2], int ncand);
quill_me_result quill_me_refine(const quill_me_block *b, const quill_me_result &full);

/* Bits of a signed Exp-Golomb value and of a vector difference. */
static inline int quill_me_se_bits(int v)
{
    const unsigned k = v > 0 ? 2u * static_cast<unsigned>(v) - 1 : 2u * static_cast<unsigned>(-v);
    return 2 * (31 - __builtin_clz(k + 1)) + 1;
}

#endif
