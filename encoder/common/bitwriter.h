/* MSB-first bit writer into a quill_buf, with the Exp-Golomb codes of
 * H.264 headers. A failed allocation is remembered in `err`. */
#ifndef QUILL_BITWRITER_H
#define QUILL_BITWRITER_H

#include <stdint.h>

#include "buffer.h"

struct quill_bits {
    quill_buf *buf;
    uint32_t acc; /* pending bits, the low `n` of them */
    int n;        /* 0..7 between calls */
    int err;
    /* When set, called by quill_bits_align_zero with the bit position (in
     * the buffer) where the alignment starts: a writer whose bits will be
     * moved to another position redoes the alignment there. */
    void (*on_align)(void *opaque, size_t bit);
    void *opaque;
};

void quill_bits_init(quill_bits *w, quill_buf *buf);
/* Writes the low `nbits` (0..32) bits of v. */
void quill_bits_put(quill_bits *w, uint32_t v, int nbits);
void quill_bits_ue(quill_bits *w, uint32_t v);
void quill_bits_se(quill_bits *w, int32_t v);
/* Zero bits up to the next byte boundary. */
void quill_bits_align_zero(quill_bits *w);
/* rbsp_trailing_bits: a one bit, then zero bits to the byte boundary. */
void quill_bits_trailing(quill_bits *w);
/* Appends whole bytes; the writer must be byte aligned. */
void quill_bits_bytes(quill_bits *w, const uint8_t *p, size_t n);
/* Appends n bytes for the caller to fill and returns where they start, or
 * NULL after a failed allocation; the writer must be byte aligned. */
uint8_t *quill_bits_claim(quill_bits *w, size_t n);
/* Appends `nbits` bits of `src` from bit `from` on (most significant bit of
 * each byte first); reads no byte past the last one holding those bits. */
void quill_bits_copy(quill_bits *w, const uint8_t *src, size_t from, size_t nbits);

#endif
