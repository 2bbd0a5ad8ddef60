/* Pixel kernels of the encoder, reached through quill_dsp so that vector
 * versions can replace the C references one by one. Blocks are 8-bit
 * samples with a stride; coefficient blocks are int16_t in raster order
 * (y * 4 + x). */
#ifndef QUILL_DSP_H
#define QUILL_DSP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Block sizes of the comparison kernels. */
enum { QUILL_PIXEL_16x16 = 0, QUILL_PIXEL_8x8 = 1, QUILL_PIXEL_4x4 = 2 };

/* Block sizes of motion compensation and search, widths x heights. */
enum {
    QUILL_BLK_16x16 = 0,
    QUILL_BLK_16x8,
    QUILL_BLK_8x16,
    QUILL_BLK_8x8,
    QUILL_BLK_8x4,
    QUILL_BLK_4x8,
    QUILL_BLK_4x4,
    QUILL_BLK_COUNT
};

/* Intra prediction entries: the standard's modes, then the DC forms for
 * missing neighbours. */
enum {
    QUILL_I4_V = 0,
    QUILL_I4_H,
    QUILL_I4_DC,
    QUILL_I4_DDL,
    QUILL_I4_DDR,
    QUILL_I4_VR,
    QUILL_I4_HD,
    QUILL_I4_VL,
    QUILL_I4_HU,
    QUILL_I4_DC_LEFT,
    QUILL_I4_DC_TOP,
    QUILL_I4_DC_128,
    QUILL_I4_COUNT
};
enum {
    QUILL_I16_V = 0,
    QUILL_I16_H,
    QUILL_I16_DC,
    QUILL_I16_PLANE,
    QUILL_I16_DC_LEFT,
    QUILL_I16_DC_TOP,
    QUILL_I16_DC_128,
    QUILL_I16_COUNT
};
enum {
    QUILL_IC_DC = 0,
    QUILL_IC_H,
    QUILL_IC_V,
    QUILL_IC_PLANE,
    QUILL_IC_DC_LEFT,
    QUILL_IC_DC_TOP,
    QUILL_IC_DC_128,
    QUILL_IC_COUNT
};

/* Compares two blocks: sum of absolute differences, sum of absolute
 * Hadamard-transformed differences (halved, per 4x4), sum of squares. */
typedef int (*quill_cmp_fn)(const uint8_t *a, int a_stride, const uint8_t *b, int b_stride);
/* SAD of one block against three or four candidate blocks sharing a
 * stride, for motion search: scores[i] = sad(fenc, ref[i]). */
typedef void (*quill_sad_x3_fn)(const uint8_t *fenc, int fenc_stride, const uint8_t *r0,
                                const uint8_t *r1, const uint8_t *r2, int ref_stride,
                                int scores[3]);
typedef void (*quill_sad_x4_fn)(const uint8_t *fenc, int fenc_stride, const uint8_t *r0,
                                const uint8_t *r1, const uint8_t *r2, const uint8_t *r3,
                                int ref_stride, int scores[4]);
/* Predicts a block in place: the neighbours are read at dst[-stride...]
 * (the row above, with 4 more samples above-right for 4x4 blocks) and
 * dst[-1 + y * stride] (the column on the left). */
typedef void (*quill_pred_fn)(uint8_t *dst, int stride);
/* Loop filter across one edge of 16 luma or 8 chroma samples: `pix` is
 * the first q0 sample. tc0 holds one value per 4 luma (2 chroma) samples,
 * negative for a segment left alone (bS 0); the intra form is bS 4. */
typedef void (*quill_deblock_fn)(uint8_t *pix, int stride, int alpha, int beta,
                                 const int8_t tc0[4]);
typedef void (*quill_deblock_intra_fn)(uint8_t *pix, int stride, int alpha, int beta);

typedef struct quill_dsp {
    quill_cmp_fn sad[3];
    quill_cmp_fn satd[3];
    quill_cmp_fn ssd[3];
    quill_sad_x3_fn sad_x3[3];
    quill_sad_x4_fn sad_x4[3];

    /* Residual of src - pred through the forward 4x4 core transform. */
    void (*sub4x4_dct)(int16_t out[16], const uint8_t *src, int src_stride, const uint8_t *pred,
                       int pred_stride);
    /* Inverse transform of dequantised coefficients added to dst, exactly
     * as a decoder does it. */
    void (*add4x4_idct)(uint8_t *dst, int stride, const int16_t coef[16]);
    /* Forward Hadamard of the 16 luma DC coefficients, halved. */
    void (*dct4x4_dc)(int16_t dc[16]);
    /* Inverse Hadamard and scaling of the luma DC levels, as a decoder
     * does it: qmul = LevelScale(QP % 6, 0, 0) << (QP / 6). */
    void (*idct4x4_dc_dequant)(int16_t dc[16], int qmul);
    /* 2x2 forward Hadamard of the chroma DC coefficients. */
    void (*dct2x2_dc)(int16_t dc[4]);
    void (*idct2x2_dc_dequant)(int16_t dc[4], int qmul);

    /* Quantises in place with per-position factor and rounding, shift
     * `shift`; levels are limited to QUILL_LEVEL_MAX. Returns the number
     * of non-zero levels. 0 <= bias < 2^31, shift >= 1. */
    int (*quant4x4)(int16_t coef[16], const uint16_t mf[16], const int32_t bias[16], int shift);
    /* Quantises n DC values with one factor and rounding. */
    int (*quant_dc)(int16_t *coef, int n, int mf, int32_t bias, int shift);
    /* level * scale[i] << shift, stored as 16-bit like a decoder; position
     * `first` (0 or 1) upwards (1 leaves the DC alone); shift < 32. */
    void (*dequant4x4)(int16_t coef[16], const uint16_t scale[16], int shift, int first);

    quill_pred_fn pred4x4[QUILL_I4_COUNT];
    quill_pred_fn pred16x16[QUILL_I16_COUNT];
    quill_pred_fn pred8x8c[QUILL_IC_COUNT];

    /* [0] vertical edges, [1] horizontal edges. */
    quill_deblock_fn deblock_luma[2];
    quill_deblock_intra_fn deblock_luma_intra[2];
    quill_deblock_fn deblock_chroma[2];
    quill_deblock_intra_fn deblock_chroma_intra[2];

    /* Inter prediction. sad_blk / satd_blk compare blocks of each
     * QUILL_BLK_ size. */
    quill_cmp_fn sad_blk[QUILL_BLK_COUNT];
    quill_cmp_fn satd_blk[QUILL_BLK_COUNT];
    /* Half-sample planes of a luma plane, width x height samples from src:
     * h at (x + 1/2, y), v at (x, y + 1/2), c at (x + 1/2, y + 1/2), by the
     * six-tap filter and its rounding. src is read 2 samples before and 3
     * after in each direction; tmp holds width + 8 values. */
    void (*hpel_filter)(uint8_t *h, uint8_t *v, uint8_t *c, int dst_stride, const uint8_t *src,
                        int src_stride, int width, int height, int16_t *tmp);
    /* dst = (a + b + 1) >> 1 over w x h samples. */
    void (*pixel_avg)(uint8_t *dst, int dst_stride, const uint8_t *a, int a_stride,
                      const uint8_t *b, int b_stride, int w, int h);
    void (*copy_block)(uint8_t *dst, int dst_stride, const uint8_t *src, int src_stride, int w,
                       int h);
    /* Chroma prediction at eighth-sample offset (dx, dy), 0..7: reads
     * (w + 1) x (h + 1) samples from src. */
    void (*mc_chroma)(uint8_t *dst, int dst_stride, const uint8_t *src, int src_stride, int dx,
                      int dy, int w, int h);
} quill_dsp;

/* The C references. */
void quill_dsp_init_c(quill_dsp *dsp);
void quill_pixel_init_c(quill_dsp *dsp);
void quill_transform_init_c(quill_dsp *dsp);
void quill_quant_init_c(quill_dsp *dsp);
void quill_predict_init_c(quill_dsp *dsp);
void quill_deblock_init_c(quill_dsp *dsp);
void quill_mc_init_c(quill_dsp *dsp);

#ifdef __cplusplus
}
#endif

#endif
