/* Loop filter over a reconstructed picture. */
#ifndef QUILL_DEBLOCK_H
#define QUILL_DEBLOCK_H

#include <stdint.h>

#include "dsp.h"
#include "frame.h"

/* What the filter needs to know of each macroblock. */
struct quill_mb_info {
    uint8_t type;       /* enum quill_mb_type */
    uint8_t qp_deblock; /* QP of the filter: the macroblock's, 0 for I_PCM */
    uint8_t i16_mode;   /* the intra modes, for the encoder's statistics */
    uint8_t chroma_mode;
    uint8_t qp_next;      /* QP the next macroblock's mb_qp_delta counts from */
    uint8_t has_qp_delta; /* whether it carries mb_qp_delta (statistics) */
};

/* Motion of a P picture for the edge strengths between inter blocks, per
 * luma 4x4 block in rows of w4: total_coeff, vector, reference index. */
struct quill_deblock_motion {
    const uint8_t *nnz;
    const int16_t (*mv)[2];
    const int8_t *ref;
    int w4;
};

/* Filters every edge of the picture in decoding order, in place. Intra
 * macroblocks get strength 4 on macroblock edges and 3 inside; between
 * inter blocks (motion given; NULL for an intra picture) 2 where either has
 * coefficients, 1 where the references differ or a vector component by 4
 * quarter samples. The offsets (FilterOffsetA and B: twice the slice
 * header's values) move the filter's QP index for alpha and tC0, and for
 * beta. */
void quill_deblock_picture(const quill_dsp *dsp, quill_frame *f, const quill_mb_info *mbs,
                           int mb_width, int mb_height, const quill_deblock_motion *motion,
                           int alpha_offset = 0, int beta_offset = 0);

/* The same one macroblock at a time, for filtering pictures in another
 * order than raster order: the strengths of macroblock (mx, my)'s edges,
 * [vertical, horizontal][edge][4 samples each], 0 where an edge is left
 * alone; and its edges filtered with them. A macroblock may be filtered
 * once its left neighbour and the macroblock above-right of it are. */
typedef uint8_t quill_mb_strengths[2][4][4];
void quill_deblock_strengths(const quill_mb_info *mbs, int mb_width,
                             const quill_deblock_motion *motion, int mx, int my,
                             quill_mb_strengths bs);
void quill_deblock_mb(const quill_dsp *dsp, quill_frame *f, const quill_mb_info *mbs, int mb_width,
                      const quill_mb_strengths bs, int mx, int my, int alpha_offset,
                      int beta_offset);

#endif
