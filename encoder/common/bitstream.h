/* NAL escape (emulation prevention) kernels: one C reference and the x86
 * kernels of x86/bitstream-a.asm, all with the same interface. */
#ifndef QUILL_BITSTREAM_H
#define QUILL_BITSTREAM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Copies src..end to dst, inserting 0x03 after every 00 00 of the output
 * that would be followed by a byte <= 3. Returns one past the last byte
 * written. The first two source bytes are copied even when the source is
 * shorter. The vector kernels run ahead: the source must stay readable
 * QUILL_ESCAPE_SRC_PAD bytes past `end`, and the destination writable
 * QUILL_ESCAPE_DST_PAD bytes past the escaped output. */
typedef uint8_t *(*quill_escape_fn)(uint8_t *dst, const uint8_t *src, const uint8_t *end);

uint8_t *quill_nal_escape_c(uint8_t *dst, const uint8_t *src, const uint8_t *end);
#if QUILL_HAVE_X86ASM
uint8_t *quill_nal_escape_mmx2(uint8_t *dst, const uint8_t *src, const uint8_t *end);
uint8_t *quill_nal_escape_sse2(uint8_t *dst, const uint8_t *src, const uint8_t *end);
uint8_t *quill_nal_escape_avx(uint8_t *dst, const uint8_t *src, const uint8_t *end);
/* 128-byte steps; reads and writes up to 127 bytes ahead. */
uint8_t *quill_nal_escape_avx2(uint8_t *dst, const uint8_t *src, const uint8_t *end);
#endif

enum {
    QUILL_ESCAPE_SRC_PAD = 64,
    QUILL_ESCAPE_DST_PAD = 32,
    QUILL_ESCAPE_SRC_PAD_MMX2 = 32,
    QUILL_ESCAPE_DST_PAD_MMX2 = 16,
    QUILL_ESCAPE_SRC_PAD_AVX2 = 128,
    QUILL_ESCAPE_DST_PAD_AVX2 = 128,
};

/* Largest escaped size of `n` source bytes: one inserted byte per two. */
static inline uint64_t quill_escape_max_size(uint64_t n) { return n + n / 2 + 2; }

#ifdef __cplusplus
}
#endif

#endif
