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
};

/* Filters every edge of the picture in decoding order, in place. All
 * macroblocks are intra for now (strength 4 on macroblock edges, 3 inside).
 * The offsets (FilterOffsetA and B: twice the slice header's values) move
 * the filter's QP index for alpha and tC0, and for beta. */
void quill_deblock_picture(const quill_dsp *dsp, quill_frame *f, const quill_mb_info *mbs,
                           int mb_width, int mb_height, int alpha_offset = 0, int beta_offset = 0);

#endif
