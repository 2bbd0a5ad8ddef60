/* Constant tables of H.264 intra coding: scans, quantisation, CAVLC codes
 * and loop-filter thresholds. */
#ifndef QUILL_TABLES_H
#define QUILL_TABLES_H

#include <stdint.h>

struct quill_vlc {
    uint8_t code;
    uint8_t len;
};

enum {
    QUILL_QP_MAX = 51,
    /* Largest level magnitude that every CAVLC suffix length can code with
     * level_prefix at most 15, as Baseline requires. */
    QUILL_LEVEL_MAX = 2063,
};

/* Raster position (y * 4 + x) of each zig-zag scan index of a 4x4 block. */
extern const uint8_t quill_zigzag4x4[16];
/* Raster position (y * 4 + x, in 4x4 blocks) of luma block luma4x4BlkIdx. */
extern const uint8_t quill_blk_raster[16];

/* Forward scaling (quantisation) and inverse scaling (dequantisation) by
 * QP % 6 and coefficient class: 0 both indices even, 1 both odd, 2 mixed. */
extern const uint16_t quill_quant_mf[6][3];
extern const uint8_t quill_dequant_v[6][3];
/* Class of each raster coefficient position. */
extern const uint8_t quill_coef_class[16];
/* QPc from qPI (chroma_qp_index_offset applied). */
extern const uint8_t quill_chroma_qp[QUILL_QP_MAX + 1];

/* Loop filter: alpha and beta by indexA / indexB, tC0 by indexA and bS - 1. */
extern const uint8_t quill_deblock_alpha[QUILL_QP_MAX + 1];
extern const uint8_t quill_deblock_beta[QUILL_QP_MAX + 1];
extern const uint8_t quill_deblock_tc0[QUILL_QP_MAX + 1][3];

/* CAVLC. */
extern const quill_vlc quill_coeff_token[4][17][4];
extern const quill_vlc quill_coeff_token_chroma_dc[5][4];
extern const quill_vlc quill_total_zeros[15][16];
extern const quill_vlc quill_total_zeros_chroma_dc[3][4];
extern const quill_vlc quill_run_before[7][15];
/* codeNum of an intra macroblock's coded_block_pattern (chroma << 4 | luma). */
extern const uint8_t quill_intra_cbp_code[48];

#endif
