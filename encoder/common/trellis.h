/* Rate-distortion quantisation: the levels of a block of transform
 * coefficients chosen by SSD + lambda x the exact CAVLC bits of the block.
 * The SSD is measured in the transform domain, where the basis functions of
 * the inverse transforms are orthogonal: each level's error counts with the
 * energy its basis function puts into the reconstructed samples. */
#ifndef QUILL_TRELLIS_H
#define QUILL_TRELLIS_H

#include <stdint.h>

#include "macroblock.h"

/* `effort` 1 searches from the rounded levels only; 2 also from two dead
 * zones, and never ends costlier than plain quantisation. */

/* One 4x4 block: `coef` holds the forward transform (raster order) on entry
 * and the levels on return. With `first` 1 the DC is left out (Intra 16x16
 * and chroma AC blocks: its level is set to 0) and the block codes 15
 * levels. `lambda` is the SSD cost of one bit x256, `nc` the block's nC.
 * Returns the number of non-zero levels. */
int quill_rdq_4x4(const quill_quant *q, int64_t lambda, int16_t coef[16], int first, int nc,
                  int effort = 2);

/* A DC block after the forward Hadamard transform, levels in place: the 16
 * Intra 16x16 luma DC coefficients (raster order of their 4x4 blocks, coded
 * in zig-zag order, nC of the first block) or the 4 chroma DC coefficients
 * of one plane (nc QUILL_NC_CHROMA_DC). Returns the number of non-zero
 * levels. */
int quill_rdq_dc(const quill_quant *q, int64_t lambda, int16_t *coef, int n, int nc,
                 int effort = 2);

/* SSD cost x256 + lambda x bits of the levels the calls above would weigh
 * for `levels` (raster order as they return them) against the coefficients
 * `coef`: what the search minimises, for checking it. */
double quill_rdq_4x4_cost(const quill_quant *q, int64_t lambda, const int16_t coef[16],
                          const int16_t levels[16], int first, int nc);

#endif
