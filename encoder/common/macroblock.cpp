// Intra macroblock coding: residual transform and quantisation, the
// decoder's reconstruction, CAVLC syntax and the per-picture bookkeeping.
#include "macroblock.h"

#include <errno.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "cavlc.h"
#include "tables.h"
#include "trellis.h"

namespace {

constexpr int WS = QUILL_WORK_Y_STRIDE;
constexpr int CS = QUILL_WORK_C_STRIDE;
constexpr int pcm_bits = 9 + 4 + 384 * 8; /* mb_type, alignment on average, samples */

/* Rounding of the plain dead-zone quantisation (the fast decisions): a
 * third. The other levels are chosen by rate and distortion (trellis.cpp). */
void init_quant(quill_quant *q, int qp)
{
    // Example: qp 28 gives rem 4 and div 4, so shift is 19, dq_shift 4 and every AC bias (1 << 19)
    // / 3 = 174762.
    const int rem = qp % 6, div = qp / 6;
    q->shift = 15 + div;
    q->dq_shift = div;
    for (int i = 0; i < 16; i++) {
        // Factors are chosen by the coefficient's position class, so all raster positions of one
        // class share mf and scale.
        q->mf[i] = quill_quant_mf[rem][quill_coef_class[i]];
        q->scale[i] = quill_dequant_v[rem][quill_coef_class[i]];
        q->bias[i] = (1 << q->shift) / 3;
    }
    q->mf_dc = quill_quant_mf[rem][0];
    // DC levels are quantised with shift + 1 (see code_chroma and code_i16), so the DC bias is a
    // third of that larger step.
    q->bias_dc = (1 << (q->shift + 1)) / 3;
    q->dc_qmul = (quill_dequant_v[rem][0] * 16) << div;
}

// Gathers the raster coefficients into zigzag order: out[k] is the coefficient at raster position
// quill_zigzag4x4[k].
void to_scan(int16_t *out, const int16_t raster[16])
{
    for (int k = 0; k < 16; k++)
        out[k] = raster[quill_zigzag4x4[k]];
}

// Passing first 1 skips raster position 0, the DC, for blocks whose DC is coded in a separate DC
// block.
int count_nonzero(const int16_t raster[16], int first)
{
    int nz = 0;
    for (int k = first; k < 16; k++)
        nz += raster[k] != 0;
    return nz;
}

/* Bit sinks for the macroblock syntax: the writer and a counter. */
struct write_sink {
    quill_bits *w;
    void put(uint32_t code, int len) { quill_bits_put(w, code, len); }
    void ue(uint32_t v) { quill_bits_ue(w, v); }
    void se(int32_t v) { quill_bits_se(w, v); }
    void block(const int16_t *levels, int n, int nc) { quill_cavlc_write_block(w, levels, n, nc); }
};

struct count_sink {
    int bits = 0;
    void put(uint32_t, int len) { bits += len; }
    void ue(uint32_t v) { bits += quill_ue_bits(v); }
    void se(int32_t v) { bits += quill_se_bits(v); }
    void block(const int16_t *levels, int n, int nc)
    {
        bits += quill_cavlc_block_bits(levels, n, nc);
    }
};

// Both DC blocks go first, then Cb's four AC blocks and Cr's four. AC blocks start at scan
// position 1 with 15 levels, because position 0 holds the DC, which is coded in chroma_dc.
template <class Sink>
void write_chroma_residual(Sink &s, const quill_mb_ctx *ctx, const quill_mb_coded *mb, int mx,
                           int my)
{
    if (mb->cbp_chroma)
        for (int p = 0; p < 2; p++)
            s.block(mb->chroma_dc[p], 4, QUILL_NC_CHROMA_DC);
    // cbp_chroma 1 sends only the DC blocks; the AC blocks are written only when it is 2.
    if (mb->cbp_chroma == 2)
        for (int p = 0; p < 2; p++)
            for (int b = 0; b < 4; b++)
                s.block(mb->chroma_ac[p][b] + 1, 15,
                        quill_mb_nc(ctx, mb, p, mx, my, b & 1, b >> 1));
}

// Blocks follow quill_blk_raster order, and bit i >> 2 of cbp_luma gates each group of four
// consecutive blocks. Intra 16x16 first sends its 16 DC levels, using the nC of block (0,0), then
// 15 AC levels per block.
template <class Sink>
void write_residual(Sink &s, const quill_mb_ctx *ctx, const quill_mb_coded *mb, int mx, int my)
{
    const bool i16 = mb->type == QUILL_MB_I16x16;
    if (i16)
        s.block(mb->luma_dc, 16, quill_mb_nc(ctx, mb, -1, mx, my, 0, 0));
    for (int i = 0; i < 16; i++) {
        if (!(mb->cbp_luma & (1 << (i >> 2))))
            continue;
        const int r = quill_blk_raster[i];
        const int nc = quill_mb_nc(ctx, mb, -1, mx, my, r & 3, r >> 2);
        if (i16)
            s.block(mb->luma[r] + 1, 15, nc);
        else
            s.block(mb->luma[r], 16, nc);
    }
    write_chroma_residual(s, ctx, mb, mx, my);
}

template <class Sink>
void write_mb(Sink &s, const quill_mb_ctx *ctx, const quill_mb_coded *mb, int mx, int my)
{
    if (mb->type == QUILL_MB_I16x16) {
        s.ue(static_cast<uint32_t>(ctx->mb_type_offset + 1 + mb->i16_mode + 4 * mb->cbp_chroma +
                                   (mb->cbp_luma ? 12 : 0)));
        s.ue(static_cast<uint32_t>(mb->chroma_mode));
        // Intra 16x16 always carries mb_qp_delta, even without residual.
        s.se(mb->qp - mb->qp_pred); /* mb_qp_delta */
    } else {
        s.ue(static_cast<uint32_t>(ctx->mb_type_offset)); /* I_NxN */
        for (int i = 0; i < 16; i++) {
            const int r = quill_blk_raster[i];
            const int mode = mb->i4_mode[r], pred = mb->i4_pred[r];
            // A single 1 bit means the decoder's predicted mode. Otherwise a 0 follows with a
            // 3-bit remainder that skips the predicted value, so 8 remaining modes fit. Example:
            // mode 5 with pred 2 is sent as 4, and mode 1 with pred 2 as 1.
            if (mode == pred) {
                s.put(1, 1);
            } else {
                s.put(0, 1);
                s.put(static_cast<uint32_t>(mode < pred ? mode : mode - 1), 3);
            }
        }
        s.ue(static_cast<uint32_t>(mb->chroma_mode));
        // The table is indexed by cbp_chroma * 16 + cbp_luma, from 0 to 47.
        s.ue(quill_intra_cbp_code[mb->cbp_chroma << 4 | mb->cbp_luma]);
        if (mb->cbp_luma || mb->cbp_chroma)
            s.se(mb->qp - mb->qp_pred); /* mb_qp_delta */
    }
    write_residual(s, ctx, mb, mx, my);
}

void copy_rect(uint8_t *dst, int ds, const uint8_t *src, int ss, int w, int h)
{
    for (int y = 0; y < h; y++)
        memcpy(dst + y * ds, src + y * ss, static_cast<size_t>(w));
}

}  // namespace

// Zeroing the context first leaves every pointer null, so quill_mb_ctx_free can release a partial
// allocation. rd, mb_type_offset, mb_qp_range and the flags also start at 0.
int quill_mb_ctx_init(quill_mb_ctx *ctx, const quill_dsp *dsp, int mb_width, int mb_height)
{
    *ctx = quill_mb_ctx{};
    ctx->dsp = dsp;
    ctx->mb_width = mb_width;
    ctx->mb_height = mb_height;
    ctx->w4 = 4 * mb_width;
    ctx->w2 = 2 * mb_width;
    // There is one byte per luma 4x4 block (n4) or per chroma 4x4 block (n2). Example: 120 x 68
    // macroblocks give w4 480 and n4 480 * 272 = 130560.
    const size_t n4 = static_cast<size_t>(ctx->w4) * 4 * mb_height;
    const size_t n2 = static_cast<size_t>(ctx->w2) * 2 * mb_height;
    const size_t mbs = static_cast<size_t>(mb_width) * mb_height;
    ctx->nnz = static_cast<uint8_t *>(calloc(n4, 1));
    ctx->nnz_c[0] = static_cast<uint8_t *>(calloc(n2, 1));
    ctx->nnz_c[1] = static_cast<uint8_t *>(calloc(n2, 1));
    ctx->i4_mode = static_cast<int8_t *>(calloc(n4, 1));
    ctx->info = static_cast<quill_mb_info *>(calloc(mbs, sizeof(quill_mb_info)));
    if (!ctx->nnz || !ctx->nnz_c[0] || !ctx->nnz_c[1] || !ctx->i4_mode || !ctx->info) {
        quill_mb_ctx_free(ctx);
        return -ENOMEM;
    }
    // A starting QP gives valid quantisers and lambdas before the caller's first
    // quill_mb_ctx_set_qp.
    quill_mb_ctx_set_qp(ctx, 23);
    return 0;
}

void quill_mb_ctx_free(quill_mb_ctx *ctx)
{
    free(ctx->nnz);
    free(ctx->nnz_c[0]);
    free(ctx->nnz_c[1]);
    free(ctx->i4_mode);
    free(ctx->info);
    // The pointers are nulled so that a second free, or a free after a failed init, is harmless.
    ctx->nnz = ctx->nnz_c[0] = ctx->nnz_c[1] = nullptr;
    ctx->i4_mode = nullptr;
    ctx->info = nullptr;
}

void quill_mb_ctx_prediction_only(quill_mb_ctx *ctx)
{
    /* Quantisation factors of zero leave no level standing. */
    memset(ctx->luma.mf, 0, sizeof ctx->luma.mf);
    memset(ctx->chroma.mf, 0, sizeof ctx->chroma.mf);
    ctx->luma.mf_dc = ctx->chroma.mf_dc = 0;
    // The flag stays set until quill_mb_ctx_set_qp clears it and rebuilds the factors.
    ctx->prediction_only = true;
}

void quill_mb_ctx_set_qp(quill_mb_ctx *ctx, int qp)
{
    ctx->prediction_only = false;
    ctx->qp = qp;
    // Chroma QP comes from a mapping table, and each plane gets its own quantisation set.
    ctx->qpc = quill_chroma_qp[qp];
    init_quant(&ctx->luma, qp);
    init_quant(&ctx->chroma, ctx->qpc);
    /* Lagrange multiplier of SSD against bits, tuned on camera pictures. */
    const double l = 0.7 * pow(2.0, (qp - 12) / 3.0);
    ctx->lambda = static_cast<int64_t>(l * 256 + 0.5);
    ctx->lambda_satd = static_cast<int64_t>(sqrt(l) * 256 + 0.5);
}

// Unlike set_qp, this leaves lambda, lambda_satd and prediction_only untouched. It does rebuild
// mf, though, so factors zeroed by prediction_only are restored.
void quill_mb_ctx_quant_at(quill_mb_ctx *ctx, int qp)
{
    ctx->qp = qp;
    ctx->qpc = quill_chroma_qp[qp];
    init_quant(&ctx->luma, qp);
    init_quant(&ctx->chroma, ctx->qpc);
}

// Availability depends only on position in the picture. Top-right is also missing in the last
// column.
quill_mb_nb quill_mb_neighbours(const quill_mb_ctx *ctx, int mx, int my)
{
    quill_mb_nb nb;
    nb.left = mx > 0;
    nb.top = my > 0;
    nb.topleft = nb.left && nb.top;
    nb.topright = nb.top && mx + 1 < ctx->mb_width;
    return nb;
}

void quill_mb_load(const quill_mb_ctx *ctx, quill_mb_source *src, quill_mb_work *work,
                   const uint8_t *const plane[3], const int stride[3], int width, int height,
                   int mx, int my)
{
    // The chroma size rounds up, so an odd width of 15 gives 8 chroma columns. quill_copy_block is
    // given the picture size so that it can replicate edges.
    const int cw = (width + 1) / 2, ch = (height + 1) / 2;
    quill_copy_block(src->y, 16, 16, 16, plane[0], stride[0], width, height, 16 * mx, 16 * my);
    for (int p = 0; p < 2; p++)
        quill_copy_block(src->c[p], 8, 8, 8, plane[p + 1], stride[p + 1], cw, ch, 8 * mx, 8 * my);

    const quill_mb_nb nb = quill_mb_neighbours(ctx, mx, my);
    const quill_frame *rec = ctx->rec;
    // Neighbours that are unavailable read as 128, since only the available ones are overwritten
    // below.
    memset(work->y_buf, 128, sizeof work->y_buf);
    memset(work->c_buf, 128, sizeof work->c_buf);
    uint8_t *y = work->y();
    // Address of the macroblock's top-left sample in the reconstruction: row 16 * my, column 16 *
    // mx. The neighbours come from ctx->rec, which must already hold the earlier macroblocks,
    // unfiltered.
    const uint8_t *ry = rec->plane[0] + 16 * (my * rec->stride[0] + mx);
    const int rs = rec->stride[0];
    if (nb.top) {
        memcpy(y - WS, ry - rs, 16);
        // Without a top-right macroblock, the last sample above (column 15) is repeated into
        // columns 16..19.
        if (nb.topright)
            memcpy(y - WS + 16, ry - rs + 16, 4);
        else
            memset(y - WS + 16, ry[-rs + 15], 4);
    }
    if (nb.topleft)
        y[-WS - 1] = ry[-rs - 1];
    if (nb.left)
        for (int j = 0; j < 16; j++)
            y[j * WS - 1] = ry[j * rs - 1];
    for (int p = 0; p < 2; p++) {
        uint8_t *c = work->c(p);
        const int cs = rec->stride[p + 1];
        const uint8_t *rc = rec->plane[p + 1] + 8 * (my * cs + mx);
        if (nb.top)
            memcpy(c - CS, rc - cs, 8);
        if (nb.topleft)
            c[-CS - 1] = rc[-cs - 1];
        if (nb.left)
            for (int j = 0; j < 8; j++)
                c[j * CS - 1] = rc[j * cs - 1];
    }
}

// A is the left block's mode and B the upper one's. They come from this macroblock's i4_mode
// inside it, and from the picture array across a macroblock edge. If either lies outside the
// picture the result is DC; otherwise it is the smaller of the two. Example: a 1, b 3 gives 1.
int quill_mb_i4_pred_mode(const quill_mb_ctx *ctx, const quill_mb_coded *mb, int mx, int my, int bx,
                          int by)
{
    int a, b;
    if (bx > 0)
        a = mb->i4_mode[by * 4 + bx - 1];
    else if (mx > 0)
        a = ctx->i4_mode[(my * 4 + by) * ctx->w4 + mx * 4 - 1];
    else
        return QUILL_I4_DC;
    if (by > 0)
        b = mb->i4_mode[(by - 1) * 4 + bx];
    else if (my > 0)
        b = ctx->i4_mode[(my * 4 - 1) * ctx->w4 + mx * 4 + bx];
    else
        return QUILL_I4_DC;
    /* Macroblocks not coded as Intra 4x4 count as DC. */
    if (a < 0)
        a = QUILL_I4_DC;
    if (b < 0)
        b = QUILL_I4_DC;
    return a < b ? a : b;
}

// Left (a) and upper (b) total_coeff come from the current macroblock inside it and from the
// picture arrays across its edge. Both present give their mean rounded up (3 and 4 give 4), one
// gives itself, none gives 0. Blocks of mb must be coded in an order that fills earlier neighbours
// first.
int quill_mb_nc(const quill_mb_ctx *ctx, const quill_mb_coded *mb, int plane, int mx, int my,
                int bx, int by)
{
    const bool luma = plane < 0;
    const int n = luma ? 4 : 2;
    const uint8_t *cur = luma ? mb->nnz : mb->nnz_c[plane];
    const uint8_t *pic = luma ? ctx->nnz : ctx->nnz_c[plane];
    const int w = luma ? ctx->w4 : ctx->w2;
    int a = -1, b = -1;
    if (bx > 0)
        a = cur[by * n + bx - 1];
    else if (mx > 0)
        a = pic[(my * n + by) * w + mx * n - 1];
    if (by > 0)
        b = cur[(by - 1) * n + bx];
    else if (my > 0)
        b = pic[(my * n - 1) * w + mx * n + bx];
    if (a >= 0 && b >= 0)
        return (a + b + 1) >> 1;
    if (a >= 0)
        return a;
    return b >= 0 ? b : 0;
}

void quill_mb_code_chroma(const quill_mb_ctx *ctx, const quill_mb_source *src, quill_mb_work *work,
                          quill_mb_coded *mb, int mx, int my, int refine)
{
    const quill_dsp *dsp = ctx->dsp;
    const quill_quant &q = ctx->chroma;
    int16_t coef[2][4][16], dc[2][4], dc_rec[2][4];
    bool any_dc = false;
    // Pass one: transform each 4x4 residual, gather its DC, then apply the 2x2 transform and
    // quantise the DCs. A dequantised copy (dc_rec) supplies the reconstruction's DC terms.
    for (int p = 0; p < 2; p++) {
        uint8_t *c = work->c(p);
        for (int b = 0; b < 4; b++) {
            const int x = 4 * (b & 1), y = 4 * (b >> 1);
            dsp->sub4x4_dct(coef[p][b], src->c[p] + y * 8 + x, 8, c + y * CS + x, CS);
            dc[p][b] = coef[p][b][0];
        }
        dsp->dct2x2_dc(dc[p]);
        // any_dc is set when the DC quantiser of either plane returns a positive count.
        any_dc |= (refine ? quill_rdq_dc(&q, ctx->lambda, dc[p], 4, QUILL_NC_CHROMA_DC, refine)
                          : dsp->quant_dc(dc[p], 4, q.mf_dc, q.bias_dc, q.shift + 1)) > 0;
        memcpy(mb->chroma_dc[p], dc[p], sizeof dc[p]);
        memcpy(dc_rec[p], dc[p], sizeof dc[p]);
        dsp->idct2x2_dc_dequant(dc_rec[p], q.dc_qmul);
    }
    bool any_ac = false;
    for (int p = 0; p < 2; p++) {
        for (int b = 0; b < 4; b++) {
            // The AC nC comes from mb->nnz_c. Entries for blocks b - 1 and b - 2 were stored
            // earlier in this loop, before block b reads them.
            if (refine)
                quill_rdq_4x4(&q, ctx->lambda, coef[p][b], 1,
                              quill_mb_nc(ctx, mb, p, mx, my, b & 1, b >> 1), refine);
            else
                dsp->quant4x4(coef[p][b], q.mf, q.bias, q.shift);
            // Position 0 belongs to the DC block. Clearing it keeps the scan's first entry zero,
            // and the AC count excludes it.
            coef[p][b][0] = 0;
            to_scan(mb->chroma_ac[p][b], coef[p][b]);
            const int nz = count_nonzero(coef[p][b], 1);
            mb->nnz_c[p][b] = static_cast<uint8_t>(nz);
            any_ac |= nz > 0;
        }
    }
    // 2 if any AC level remains, else 1 if any DC level, else 0.
    mb->cbp_chroma = any_ac ? 2 : any_dc ? 1 : 0;
    for (int p = 0; p < 2; p++) {
        uint8_t *c = work->c(p);
        for (int b = 0; b < 4; b++) {
            const int x = 4 * (b & 1), y = 4 * (b >> 1);
            dsp->dequant4x4(coef[p][b], q.scale, q.dq_shift, 1);
            // The DC from the inverse 2x2 transform replaces position 0 before the inverse 4x4
            // adds the residual onto the prediction in work.
            coef[p][b][0] = dc_rec[p][b];
            dsp->add4x4_idct(c + y * CS + x, CS, coef[p][b]);
        }
    }
}

void quill_mb_code_i16(const quill_mb_ctx *ctx, const quill_mb_source *src, quill_mb_work *work,
                       quill_mb_coded *mb, int mx, int my, int refine)
{
    const quill_dsp *dsp = ctx->dsp;
    const quill_quant &q = ctx->luma;
    int16_t coef[16][16], dc[16], dc_rec[16];
    uint8_t *y = work->y();
    // Same three passes as code_chroma, with a 4x4 transform of the 16 DCs.
    for (int r = 0; r < 16; r++) {
        const int bx = 4 * (r & 3), by = 4 * (r >> 2);
        dsp->sub4x4_dct(coef[r], src->y + by * 16 + bx, 16, y + by * WS + bx, WS);
        dc[r] = coef[r][0];
    }
    dsp->dct4x4_dc(dc);
    if (refine)
        quill_rdq_dc(&q, ctx->lambda, dc, 16, quill_mb_nc(ctx, mb, -1, mx, my, 0, 0), refine);
    else
        dsp->quant_dc(dc, 16, q.mf_dc, q.bias_dc, q.shift + 1);
    to_scan(mb->luma_dc, dc);
    memcpy(dc_rec, dc, sizeof dc);
    dsp->idct4x4_dc_dequant(dc_rec, q.dc_qmul);
    mb->type = QUILL_MB_I16x16;
    bool any_ac = false;
    // The quantisation order is quill_blk_raster, so each block's nC sees mb->nnz of the
    // neighbours coded before it.
    for (int i = 0; i < 16; i++) {
        const int r = quill_blk_raster[i];
        if (refine)
            quill_rdq_4x4(&q, ctx->lambda, coef[r], 1,
                          quill_mb_nc(ctx, mb, -1, mx, my, r & 3, r >> 2), refine);
        else
            dsp->quant4x4(coef[r], q.mf, q.bias, q.shift);
        coef[r][0] = 0;
        to_scan(mb->luma[r], coef[r]);
        const int nz = count_nonzero(coef[r], 1);
        mb->nnz[r] = static_cast<uint8_t>(nz);
        any_ac |= nz > 0;
    }
    // Intra 16x16 signals luma AC as all or nothing, so any nonzero AC level codes all 16 blocks.
    mb->cbp_luma = any_ac ? 15 : 0;
    for (int r = 0; r < 16; r++) {
        const int bx = 4 * (r & 3), by = 4 * (r >> 2);
        dsp->dequant4x4(coef[r], q.scale, q.dq_shift, 1);
        coef[r][0] = dc_rec[r];
        dsp->add4x4_idct(y + by * WS + bx, WS, coef[r]);
    }
}

int quill_mb_code_i4_block(const quill_mb_ctx *ctx, const quill_mb_source *src, quill_mb_work *work,
                           int16_t levels[16], int raster, int nc, int refine)
{
    const quill_dsp *dsp = ctx->dsp;
    const quill_quant &q = ctx->luma;
    const int bx = 4 * (raster & 3), by = 4 * (raster >> 2);
    uint8_t *p = work->y() + by * WS + bx;
    const uint8_t *s = src->y + by * 16 + bx;
    int16_t coef[16];
    dsp->sub4x4_dct(coef, s, 16, p, WS);
    // Argument 0 quantises the DC with the other 15 coefficients.
    const int nz = refine ? quill_rdq_4x4(&q, ctx->lambda, coef, 0, nc, refine)
                          : dsp->quant4x4(coef, q.mf, q.bias, q.shift);
    to_scan(levels, coef);
    // With no level the prediction already is the reconstruction. Otherwise the reconstruction is
    // written in place in work, where the prediction of later blocks reads it.
    if (nz) {
        dsp->dequant4x4(coef, q.scale, q.dq_shift, 0);
        dsp->add4x4_idct(p, WS, coef);
    }
    return nz;
}

bool quill_mb_has_qp_delta(const quill_mb_coded *mb)
{
    // PCM and inter types return false here.
    return mb->type == QUILL_MB_I16x16 ||
           (mb->type == QUILL_MB_I4x4 && (mb->cbp_luma || mb->cbp_chroma));
}

int quill_mb_qp_after(const quill_mb_coded *mb)
{
    // Example: an Intra 4x4 macroblock with no residual, qp 30 and qp_pred 26 leaves the decoder
    // at 26.
    return quill_mb_has_qp_delta(mb) ? mb->qp : mb->qp_pred;
}

void quill_mb_write(const quill_mb_ctx *ctx, quill_bits *w, const quill_mb_coded *mb,
                    const quill_mb_source *src, int mx, int my)
{
    if (mb->type == QUILL_MB_PCM) {
        // Raw samples follow byte-aligned, in the order Y (256), Cb (64), Cr (64). They are taken
        // from the source, not from work.
        quill_bits_ue(w, static_cast<uint32_t>(25 + ctx->mb_type_offset));
        quill_bits_align_zero(w);
        uint8_t *d = quill_bits_claim(w, 384);
        // If the writer cannot claim the 384 bytes, none are copied.
        if (d) {
            memcpy(d, src->y, 256);
            memcpy(d + 256, src->c[0], 64);
            memcpy(d + 320, src->c[1], 64);
        }
        return;
    }
    write_sink s{w};
    write_mb(s, ctx, mb, mx, my);
}

int quill_mb_bits(const quill_mb_ctx *ctx, const quill_mb_coded *mb, int mx, int my)
{
    if (mb->type == QUILL_MB_PCM)
        return pcm_bits;
    count_sink s;
    write_mb(s, ctx, mb, mx, my);
    return s.bits;
}

void quill_mb_write_residual(const quill_mb_ctx *ctx, quill_bits *w, const quill_mb_coded *mb,
                             int mx, int my)
{
    write_sink s{w};
    write_residual(s, ctx, mb, mx, my);
}

int quill_mb_residual_bits(const quill_mb_ctx *ctx, const quill_mb_coded *mb, int mx, int my)
{
    count_sink s;
    write_residual(s, ctx, mb, mx, my);
    return s.bits;
}

int quill_mb_chroma_bits(const quill_mb_ctx *ctx, const quill_mb_coded *mb, int mx, int my)
{
    count_sink s;
    // Chroma mode plus chroma residual alone, to compare chroma choices on their own bits.
    s.ue(static_cast<uint32_t>(mb->chroma_mode));
    write_chroma_residual(s, ctx, mb, mx, my);
    return s.bits;
}

void quill_mb_store(quill_mb_ctx *ctx, quill_mb_work *work, const quill_mb_coded *mb, int mx,
                    int my)
{
    quill_frame *rec = ctx->rec;
    copy_rect(rec->plane[0] + 16 * (my * rec->stride[0] + mx), rec->stride[0], work->y(), WS, 16,
              16);
    for (int p = 0; p < 2; p++)
        copy_rect(rec->plane[p + 1] + 8 * (my * rec->stride[p + 1] + mx), rec->stride[p + 1],
                  work->c(p), CS, 8, 8);
    const bool pcm = mb->type == QUILL_MB_PCM;
    for (int by = 0; by < 4; by++)
        for (int bx = 0; bx < 4; bx++) {
            const size_t at = static_cast<size_t>(my * 4 + by) * ctx->w4 + mx * 4 + bx;
            // PCM counts as 16 coefficients per block for the nC of later neighbours.
            // Non-Intra-4x4 macroblocks store mode -1, which quill_mb_i4_pred_mode reads as DC.
            ctx->nnz[at] = pcm ? 16 : mb->nnz[by * 4 + bx];
            ctx->i4_mode[at] = mb->type == QUILL_MB_I4x4 ? mb->i4_mode[by * 4 + bx] : -1;
        }
    for (int p = 0; p < 2; p++)
        for (int b = 0; b < 4; b++) {
            const size_t at = static_cast<size_t>(my * 2 + (b >> 1)) * ctx->w2 + mx * 2 + (b & 1);
            ctx->nnz_c[p][at] = pcm ? 16 : mb->nnz_c[p][b];
        }
    quill_mb_info &info = ctx->info[my * ctx->mb_width + mx];
    info.type = static_cast<uint8_t>(mb->type);
    // Without a per-macroblock QP range, every macroblock records the picture's qp.
    const int qp = ctx->mb_qp_range ? quill_mb_qp_after(mb) : ctx->qp;
    // PCM gets QP 0 for deblocking, while the next macroblock still predicts from qp.
    info.qp_deblock = static_cast<uint8_t>(pcm ? 0 : qp);
    info.qp_next = static_cast<uint8_t>(qp);
    info.has_qp_delta = quill_mb_has_qp_delta(mb);
    const bool intra = mb->type == QUILL_MB_I4x4 || mb->type == QUILL_MB_I16x16;
    info.i16_mode = static_cast<uint8_t>(mb->type == QUILL_MB_I16x16 ? mb->i16_mode : 0);
    info.chroma_mode = static_cast<uint8_t>(intra ? mb->chroma_mode : 0);
}

// Run once per picture after every macroblock has been stored; it reads info and i4_mode only.
void quill_mb_count_modes(quill_mb_ctx *ctx)
{
    quill_mode_stats &st = ctx->stats;
    for (int my = 0; my < ctx->mb_height; my++)
        for (int mx = 0; mx < ctx->mb_width; mx++) {
            const quill_mb_info &info = ctx->info[my * ctx->mb_width + mx];
            st.mb_type[info.type]++;
            if (info.type == QUILL_MB_I4x4)
                for (int by = 0; by < 4; by++)
                    for (int bx = 0; bx < 4; bx++)
                        st.i4_mode[ctx->i4_mode[static_cast<size_t>(my * 4 + by) * ctx->w4 +
                                                mx * 4 + bx]]++;
            if (info.type == QUILL_MB_I16x16)
                st.i16_mode[info.i16_mode]++;
            if (info.type == QUILL_MB_I4x4 || info.type == QUILL_MB_I16x16)
                st.chroma_mode[info.chroma_mode]++;
            // Only offsets from -2 to +2 are counted. Example: qp_next 27 at picture qp 28 goes
            // into slot 1.
            const int offset = info.qp_next - ctx->qp + 2;
            if (info.has_qp_delta && offset >= 0 && offset < 5)
                st.qp_offset[offset]++;
        }
}
