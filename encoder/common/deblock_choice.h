/* Choice of the loop filter's strength for a coded picture. */
#ifndef QUILL_DEBLOCK_CHOICE_H
#define QUILL_DEBLOCK_CHOICE_H

#include <stdint.h>

#include "deblock.h"
#include "dsp.h"
#include "frame.h"

/* The slice header's filter offsets. The filter itself stays on in every
 * picture: the weakest offsets leave little more than a switched-off
 * filter would. */
struct quill_filter_choice {
    int alpha_div2, beta_div2;
};

class quill_pool;

/* Filters copies of the unfiltered reconstruction `rec` with each candidate
 * setting (into the `frames` scratch frames of the same size, at least two:
 * frames - 1 settings at a time on the pool's threads when a pool is given)
 * and returns the one that brings the picture closest to the source: the
 * least SSD of the three planes over the visible width x height. *filtered
 * is then the scratch frame that holds `rec` filtered with it. The alpha and
 * beta offsets move together; with `apart`, each then moves alone from
 * there (-6..6), in turns, until neither lowers the distortion alone. */
quill_filter_choice quill_deblock_choose(const quill_dsp *dsp, const quill_frame *rec,
                                         quill_frame *const *scratch, int frames, quill_pool *pool,
                                         const quill_frame **filtered, const quill_mb_info *mbs,
                                         const quill_deblock_motion *motion, int mb_width,
                                         int mb_height, const uint8_t *const src[3],
                                         const int src_stride[3], int width, int height,
                                         bool apart);

#endif
