/* The x86-64 pixel kernels (x86/pixel-a.asm,
 * x86/transform-a.asm, x86/quant-a.asm, x86/mc-a.asm) and the function that puts them
 * into a kernel table. */
#ifndef QUILL_DSP_X86_H
#define QUILL_DSP_X86_H

#include <stdint.h>

#include "dsp.h"

#ifdef __cplusplus
extern "C" {
#endif

#if QUILL_HAVE_X86ASM && defined(__x86_64__)
/* Set to 1 only when x86 assembly is enabled and the target is x86-64; dsp_x86.cpp declares and
   assigns kernels only under this flag. */
#define QUILL_HAVE_X86_64ASM 1
/* Declares a kernel with the quill_cmp_fn signature, so that it can be stored in the sad, satd,
   ssd, sad_blk and satd_blk tables. QUILL_CMP_KERNEL(sad_16x16_sse2) declares int
   quill_sad_16x16_sse2(a, a_stride, b, b_stride); each use supplies the semicolon. */
#define QUILL_CMP_KERNEL(name) \
    int quill_##name(const uint8_t *a, int a_stride, const uint8_t *b, int b_stride)
/* Declares the x3 and x4 multi-candidate SAD pair for one size and instruction set, matching
   quill_sad_x3_fn and quill_sad_x4_fn. (8x8, sse2) gives quill_sad_x3_8x8_sse2 and
   quill_sad_x4_8x8_sse2; the use supplies the final semicolon. */
#define QUILL_SAD_X_KERNELS(size, isa)                                                        \
    void quill_sad_x3_##size##_##isa(const uint8_t *fenc, int fenc_stride, const uint8_t *r0, \
                                     const uint8_t *r1, const uint8_t *r2, int ref_stride,    \
                                     int scores[3]);                                          \
    void quill_sad_x4_##size##_##isa(const uint8_t *fenc, int fenc_stride, const uint8_t *r0, \
                                     const uint8_t *r1, const uint8_t *r2, const uint8_t *r3, \
                                     int ref_stride, int scores[4])

QUILL_CMP_KERNEL(sad_16x16_sse2);
QUILL_CMP_KERNEL(sad_8x8_sse2);
QUILL_CMP_KERNEL(sad_4x4_sse2);
QUILL_CMP_KERNEL(satd_16x16_sse2);
QUILL_CMP_KERNEL(satd_8x8_sse2);
QUILL_CMP_KERNEL(satd_4x4_sse2);
/* Same signature as the pixel_avg entry of quill_dsp. */
void quill_pixel_avg_sse2(uint8_t *dst, int dst_stride, const uint8_t *a, int a_stride,
                          const uint8_t *b, int b_stride, int w, int h);
/* Motion compensation (x86/mc-a.asm). */
#define QUILL_HPEL_KERNEL(isa)                                                              \
    void quill_hpel_filter_##isa(uint8_t *h, uint8_t *v, uint8_t *c, int dst_stride,        \
                                 const uint8_t *src, int src_stride, int width, int height, \
                                 int16_t *tmp)
/* Both instruction sets share the hpel_filter signature, so either can fill that entry. */
QUILL_HPEL_KERNEL(sse2);
QUILL_HPEL_KERNEL(avx2);
/* Matches copy_block, which has only an SSE2 form here. */
void quill_copy_block_sse2(uint8_t *dst, int dst_stride, const uint8_t *src, int src_stride, int w,
                           int h);
/* Same parameters as the mc_chroma entry of quill_dsp. */
#define QUILL_MC_CHROMA_KERNEL(isa)                                                              \
    void quill_mc_chroma_##isa(uint8_t *dst, int dst_stride, const uint8_t *src, int src_stride, \
                               int dx, int dy, int w, int h)
QUILL_MC_CHROMA_KERNEL(sse2);
QUILL_MC_CHROMA_KERNEL(avx2);
/* The rectangular and smaller block sizes, which fill only the QUILL_BLK_ tables. */
QUILL_CMP_KERNEL(sad_16x8_sse2);
QUILL_CMP_KERNEL(sad_8x16_sse2);
QUILL_CMP_KERNEL(satd_16x8_sse2);
QUILL_CMP_KERNEL(satd_8x16_sse2);
QUILL_CMP_KERNEL(satd_8x4_sse2);
QUILL_CMP_KERNEL(sad_8x4_sse2);
QUILL_CMP_KERNEL(sad_4x8_sse2);
QUILL_CMP_KERNEL(satd_4x8_sse2);
/* AVX2 forms of the larger block sizes only; the smaller ones have no AVX2 kernel. */
QUILL_CMP_KERNEL(satd_16x16_avx2);
QUILL_CMP_KERNEL(satd_8x8_avx2);
QUILL_CMP_KERNEL(ssd_16x16_sse2);
QUILL_CMP_KERNEL(ssd_8x8_sse2);
QUILL_CMP_KERNEL(ssd_4x4_sse2);
QUILL_CMP_KERNEL(ssd_16x16_avx2);
/* Multi-candidate SAD exists for the three square sizes of the QUILL_PIXEL_ tables. */
QUILL_SAD_X_KERNELS(16x16, sse2);
QUILL_SAD_X_KERNELS(8x8, sse2);
QUILL_SAD_X_KERNELS(4x4, sse2);
/* Transform and quantisation kernels with the same signatures as their quill_dsp entries. */
void quill_add4x4_idct_sse2(uint8_t *dst, int stride, const int16_t coef[16]);
void quill_sub4x4_dct_sse2(int16_t out[16], const uint8_t *src, int src_stride, const uint8_t *pred,
                           int pred_stride);
int quill_quant4x4_sse2(int16_t coef[16], const uint16_t mf[16], const int32_t bias[16], int shift);
void quill_dequant4x4_sse2(int16_t coef[16], const uint16_t scale[16], int shift, int first);

/* Loop filter (x86/deblock-a.asm). */
#define QUILL_DEBLOCK_KERNELS(isa)                                                          \
    void quill_deblock_luma_v_##isa(uint8_t *pix, int stride, int alpha, int beta,          \
                                    const int8_t tc0[4]);                                   \
    void quill_deblock_luma_h_##isa(uint8_t *pix, int stride, int alpha, int beta,          \
                                    const int8_t tc0[4]);                                   \
    void quill_deblock_chroma_v_##isa(uint8_t *pix, int stride, int alpha, int beta,        \
                                      const int8_t tc0[4]);                                 \
    void quill_deblock_chroma_h_##isa(uint8_t *pix, int stride, int alpha, int beta,        \
                                      const int8_t tc0[4]);                                 \
    void quill_deblock_luma_intra_v_##isa(uint8_t *pix, int stride, int alpha, int beta);   \
    void quill_deblock_luma_intra_h_##isa(uint8_t *pix, int stride, int alpha, int beta);   \
    void quill_deblock_chroma_intra_v_##isa(uint8_t *pix, int stride, int alpha, int beta); \
    void quill_deblock_chroma_intra_h_##isa(uint8_t *pix, int stride, int alpha, int beta)
/* Eight SSE2 loop-filter kernels: luma and chroma, normal and intra, each for vertical edges
   (table index 0) and horizontal edges (index 1). */
QUILL_DEBLOCK_KERNELS(sse2);
#else
/* With the flag at 0, none of these kernels is declared and quill_dsp_init_x86 leaves the table
   unchanged. */
#define QUILL_HAVE_X86_64ASM 0
#endif

/* Replaces the entries of `dsp` that have kernels for the given
 * processor level (a quill_kernel_level) or a lower one. */
void quill_dsp_init_x86(quill_dsp *dsp, int level);

#ifdef __cplusplus
}
#endif

#endif
