/* Coding of one intra macroblock: prediction, transform, quantisation,
 * reconstruction exactly as a decoder rebuilds it, and its CAVLC syntax. */
#ifndef QUILL_MACROBLOCK_H
#define QUILL_MACROBLOCK_H

#include <stdint.h>

#include "bitwriter.h"
#include "deblock.h"
#include "dsp.h"
#include "frame.h"

enum quill_mb_type {
    QUILL_MB_I4x4 = 0,
    QUILL_MB_I16x16 = 1,
    QUILL_MB_PCM = 2,
    /* Inter macroblocks of P pictures (inter.h). */
    QUILL_MB_P16x16 = 3,
    QUILL_MB_P16x8 = 4,
    QUILL_MB_P8x16 = 5,
    QUILL_MB_P8x8 = 6,
    QUILL_MB_PSKIP = 7,
    QUILL_MB_TYPES = 8
};

/* Work buffers with the neighbouring samples around the macroblock: row -1
 * and column -1 hold the neighbours, columns 16..19 of row -1 the samples
 * above-right. */
enum { QUILL_WORK_Y_STRIDE = 32, QUILL_WORK_C_STRIDE = 16 };
struct quill_mb_work {
    alignas(16) uint8_t y_buf[QUILL_WORK_Y_STRIDE * 17];
    alignas(16) uint8_t c_buf[2][QUILL_WORK_C_STRIDE * 9];
    uint8_t *y() { return y_buf + QUILL_WORK_Y_STRIDE + 8; }
    uint8_t *c(int p) { return c_buf[p] + QUILL_WORK_C_STRIDE + 4; }
    const uint8_t *y() const { return y_buf + QUILL_WORK_Y_STRIDE + 8; }
    const uint8_t *c(int p) const { return c_buf[p] + QUILL_WORK_C_STRIDE + 4; }
};

/* Source samples of one macroblock, edges replicated past the picture. */
struct quill_mb_source {
    alignas(16) uint8_t y[16 * 16];
    alignas(16) uint8_t c[2][8 * 8];
};

/* The syntax elements of one coded macroblock. Levels are in scan order;
 * 4x4 blocks are indexed in raster order (y * 4 + x). */
struct quill_mb_coded {
    int type;
    int i16_mode;
    int chroma_mode;
    int8_t i4_mode[16];
    int8_t i4_pred[16];
    int cbp_luma;   /* 4 bits, one per 8x8; 0 or 15 for Intra 16x16 */
    int cbp_chroma; /* 0, 1 (DC only) or 2 */
    int16_t luma_dc[16];
    int16_t luma[16][16];
    int16_t chroma_dc[2][4];
    int16_t chroma_ac[2][4][16];
    uint8_t nnz[16]; /* total_coeff of each luma block (AC for 16x16) */
    uint8_t nnz_c[2][4];
    int qp;      /* of the residual; mb_qp_delta codes qp - qp_pred */
    int qp_pred; /* the decoder's QP before this macroblock */
};

/* Quantisation set for one QP. */
struct quill_quant {
    uint16_t mf[16];
    int32_t bias[16];
    uint16_t scale[16];
    int shift;    /* of the forward quantisation */
    int dq_shift; /* of the inverse: QP / 6 */
    int mf_dc;
    int32_t bias_dc;
    int dc_qmul; /* LevelScale(QP % 6, 0, 0) << (QP / 6) */
};

/* How often each choice was made, over the encoder's life. */
struct quill_mode_stats {
    uint32_t mb_type[QUILL_MB_TYPES]; /* enum quill_mb_type */
    uint32_t i4_mode[9];
    uint32_t i16_mode[4];
    uint32_t chroma_mode[4]; /* of Intra 4x4 and 16x16 macroblocks */
    /* Macroblocks with mb_qp_delta by their QP less the picture's, + 2. */
    uint32_t qp_offset[5];
    /* Pictures whose loop filter alpha and beta offsets differ. */
    uint32_t filter_apart;
};

/* Picture-wide state of the macroblock coder. */
struct quill_mb_ctx {
    const quill_dsp *dsp;
    int mb_width, mb_height;
    int qp, qpc;
    int rd;              /* 0 SATD decisions, 1 RD on the best, 2 full RD */
    int mb_type_offset;  /* of intra mb_type codes: 0 in I slices, 5 in P slices */
    int64_t lambda;      /* SSD cost of one bit, x256 */
    int64_t lambda_satd; /* SATD cost of one bit, x256 */
    quill_quant luma, chroma;
    quill_frame *rec;    /* reconstruction, unfiltered until the picture ends */
    int w4, w2;          /* luma and chroma 4x4 blocks per row */
    uint8_t *nnz;        /* [w4 * 4 * mb_height] */
    uint8_t *nnz_c[2];   /* [w2 * 2 * mb_height] */
    int8_t *i4_mode;     /* [w4 * 4 * mb_height], -1 unless Intra 4x4 */
    quill_mb_info *info; /* [mb_width * mb_height] */
    quill_mode_stats stats;
    bool prediction_only; /* Intra 16x16 without residual (set_qp clears it) */
    /* Quicker intra analysis (P pictures): modes chosen by SATD alone, the
     * chosen ones coded with a single start of the RD quantiser. */
    bool intra_quick;
    /* Intra macroblocks of I slices choose their QP within qp +- this by
     * rate and distortion (0: every macroblock at qp). */
    int mb_qp_range;
};

int quill_mb_ctx_init(quill_mb_ctx *ctx, const quill_dsp *dsp, int mb_width, int mb_height);
void quill_mb_ctx_free(quill_mb_ctx *ctx);
void quill_mb_ctx_set_qp(quill_mb_ctx *ctx, int qp);
/* Quantisation of `ctx` (qp, qpc and their sets) at `qp`, lambda kept: a
 * macroblock's trial of another QP, on a copy of the picture's context. */
void quill_mb_ctx_quant_at(quill_mb_ctx *ctx, int qp);
/* From now until the next set_qp: every macroblock Intra 16x16 with its
 * prediction alone, the smallest picture there is (the buffer model's last
 * resort). */
void quill_mb_ctx_prediction_only(quill_mb_ctx *ctx);

/* Copies the macroblock's source (edges replicated) and its neighbours from
 * the reconstruction into `work`. */
void quill_mb_load(const quill_mb_ctx *ctx, quill_mb_source *src, quill_mb_work *work,
                   const uint8_t *const plane[3], const int stride[3], int width, int height,
                   int mx, int my);

/* Neighbour availability inside the picture (one slice). */
struct quill_mb_nb {
    bool left, top, topright, topleft;
};
quill_mb_nb quill_mb_neighbours(const quill_mb_ctx *ctx, int mx, int my);

/* Prediction mode of a luma 4x4 block as the decoder predicts it. */
int quill_mb_i4_pred_mode(const quill_mb_ctx *ctx, const quill_mb_coded *mb, int mx, int my, int bx,
                          int by);
/* nC of a luma (plane -1) or chroma (0, 1) AC block. */
int quill_mb_nc(const quill_mb_ctx *ctx, const quill_mb_coded *mb, int plane, int mx, int my,
                int bx, int by);

/* Codes the chroma on the prediction already in work into mb and the work
 * buffers. `refine` chooses the levels: 0 dead-zone quantisation, 1 by rate
 * and distortion (one search start, for trial codings), 2 the same with
 * every start (trellis.h). */
void quill_mb_code_chroma(const quill_mb_ctx *ctx, const quill_mb_source *src, quill_mb_work *work,
                          quill_mb_coded *mb, int mx, int my, int refine);
/* Codes luma as Intra 16x16 on the prediction already in work. */
void quill_mb_code_i16(const quill_mb_ctx *ctx, const quill_mb_source *src, quill_mb_work *work,
                       quill_mb_coded *mb, int mx, int my, int refine);
/* Codes one luma 4x4 block (raster index, nC of its neighbours) on the
 * prediction in work; returns its total_coeff. */
int quill_mb_code_i4_block(const quill_mb_ctx *ctx, const quill_mb_source *src, quill_mb_work *work,
                           int16_t levels[16], int raster, int nc, int refine);

/* Whether the macroblock carries mb_qp_delta; without it, it keeps qp_pred. */
bool quill_mb_has_qp_delta(const quill_mb_coded *mb);
/* The QP the loop filter uses for the macroblock and the next one predicts
 * its QP from. */
int quill_mb_qp_after(const quill_mb_coded *mb);

/* Writes the macroblock, or counts its bits. */
void quill_mb_write(const quill_mb_ctx *ctx, quill_bits *w, const quill_mb_coded *mb,
                    const quill_mb_source *src, int mx, int my);
int quill_mb_bits(const quill_mb_ctx *ctx, const quill_mb_coded *mb, int mx, int my);
/* Bits of the chroma mode and residual alone. */
int quill_mb_chroma_bits(const quill_mb_ctx *ctx, const quill_mb_coded *mb, int mx, int my);

/* coded_block_pattern's residual blocks of a non-Intra-16x16 macroblock:
 * written, or counted. */
void quill_mb_write_residual(const quill_mb_ctx *ctx, quill_bits *w, const quill_mb_coded *mb,
                             int mx, int my);
int quill_mb_residual_bits(const quill_mb_ctx *ctx, const quill_mb_coded *mb, int mx, int my);

/* Puts the chosen reconstruction into the picture and records what later
 * macroblocks and the loop filter need. */
void quill_mb_store(quill_mb_ctx *ctx, quill_mb_work *work, const quill_mb_coded *mb, int mx,
                    int my);

/* Adds the modes of the picture's macroblocks to ctx->stats. */
void quill_mb_count_modes(quill_mb_ctx *ctx);

/* Chooses the macroblock's modes and codes it (mode decision). */
/* A quick estimate of intra coding: the SATD (x256) of the best Intra
 * 16x16 prediction, predicted in work. */
int64_t quill_mb_intra_estimate(const quill_mb_ctx *ctx, const quill_mb_source *src,
                                quill_mb_work *work, int mx, int my);
void quill_mb_analyse(const quill_mb_ctx *ctx, const quill_mb_source *src, quill_mb_work *work,
                      quill_mb_coded *mb, int mx, int my);

#endif
