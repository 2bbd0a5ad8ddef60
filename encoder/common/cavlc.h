/* CAVLC residual blocks: writing and exact bit counting. */
#ifndef QUILL_CAVLC_H
#define QUILL_CAVLC_H

#include <stdint.h>

#include "bitwriter.h"

enum { QUILL_NC_CHROMA_DC = -1 };

/* residual_block_cavlc() of `n` levels in scan order (n = 4 for chroma DC,
 * 15 for AC blocks, 16 otherwise); nC from the neighbouring blocks, or
 * QUILL_NC_CHROMA_DC. Levels must lie within +-QUILL_LEVEL_MAX. */
void quill_cavlc_write_block(quill_bits *w, const int16_t *levels, int n, int nc);
/* Bits the same call would write. */
int quill_cavlc_block_bits(const int16_t *levels, int n, int nc);
/* The same for 16 readable levels of which those from `n` on are zero
 * (the rate-distortion quantiser's trial blocks). */
int quill_cavlc_block_bits16(const int16_t levels[16], int n, int nc);
/* The fewest bits a block with context nc can take, by its number of
 * non-zero levels (0 to 16): its coeff_token, the signs of its trailing
 * ones and a bit for each other level at least (a bound for searches). */
const uint8_t *quill_cavlc_min_bits(int nc);

/* Lengths of Exp-Golomb codes. */
int quill_ue_bits(uint32_t v);
int quill_se_bits(int32_t v);

#endif
