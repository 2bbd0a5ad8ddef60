// Mode decision for intra macroblocks: the modes of chroma, Intra 16x16
// and each Intra 4x4 block ranked by SATD + lambda x mode bits, the best
// of them (all at rd 2) coded and compared by SSD + lambda x exact bits
// (the Intra 4x4 blocks weigh the samples their successors predict from more);
// then Intra 16x16, Intra 4x4 and I_PCM compared the same way. The chosen
// coding gets its levels refined by rate and distortion. In intra pictures
// with rate-distortion decisions each macroblock also tries the QPs next to
// the picture's, at the picture's lambda.
#include <string.h>

#include <initializer_list>

#include "cavlc.h"
#include "macroblock.h"
#include "tables.h"

namespace {

constexpr int WS = QUILL_WORK_Y_STRIDE;
constexpr int CS = QUILL_WORK_C_STRIDE;
constexpr int64_t huge_cost = INT64_MAX / 4;

int dc_variant(bool left, bool top, int both, int only_left, int only_top, int none)
{
    return left && top ? both : left ? only_left : top ? only_top : none;
}

/* Predictor entry for chroma / 16x16 mode m with the neighbours present. */
int chroma_entry(int m, const quill_mb_nb &nb)
{
    return m == QUILL_IC_DC ? dc_variant(nb.left, nb.top, QUILL_IC_DC, QUILL_IC_DC_LEFT,
                                         QUILL_IC_DC_TOP, QUILL_IC_DC_128)
                            : m;
}

int i16_entry(int m, const quill_mb_nb &nb)
{
    return m == QUILL_I16_DC ? dc_variant(nb.left, nb.top, QUILL_I16_DC, QUILL_I16_DC_LEFT,
                                          QUILL_I16_DC_TOP, QUILL_I16_DC_128)
                             : m;
}

/* Sorts candidate modes by cost, cheapest first. */
void sort_modes(int *modes, int64_t *cost, int n)
{
    for (int a = 1; a < n; a++)
        for (int b = a; b > 0 && cost[b] < cost[b - 1]; b--) {
            const int64_t c = cost[b];
            cost[b] = cost[b - 1];
            cost[b - 1] = c;
            const int m = modes[b];
            modes[b] = modes[b - 1];
            modes[b - 1] = m;
        }
}

/* How many of n SATD-ranked candidates get coded for a rate-distortion
 * comparison. */
int rd_tries(const quill_mb_ctx *ctx, int n, int at_rd1)
{
    if (ctx->intra_quick)
        return 1;
    return ctx->rd >= 2 ? n : ctx->rd == 1 ? (n < at_rd1 ? n : at_rd1) : 1;
}

/* How the chosen modes' levels are refined (quill_mb_code_chroma). */
int final_refine(const quill_mb_ctx *ctx) { return ctx->rd < 1 ? 0 : ctx->intra_quick ? 1 : 2; }

int64_t chroma_rd(const quill_mb_ctx *ctx, const quill_mb_source *src, quill_mb_work *work,
                  const quill_mb_coded *mb, int mx, int my)
{
    int64_t ssd = 0;
    for (int p = 0; p < 2; p++)
        ssd += ctx->dsp->ssd[QUILL_PIXEL_8x8](src->c[p], 8, work->c(p), CS);
    return 256 * ssd + ctx->lambda * quill_mb_chroma_bits(ctx, mb, mx, my);
}

int64_t luma_rd(const quill_mb_ctx *ctx, const quill_mb_source *src, quill_mb_work *work,
                const quill_mb_coded *mb, int mx, int my)
{
    return 256ll * ctx->dsp->ssd[QUILL_PIXEL_16x16](src->y, 16, work->y(), WS) +
           ctx->lambda * quill_mb_bits(ctx, mb, mx, my);
}

void choose_chroma(const quill_mb_ctx *ctx, const quill_mb_source *src, quill_mb_work *work,
                   quill_mb_coded *mb, const quill_mb_nb &nb, int mx, int my)
{
    const quill_dsp *dsp = ctx->dsp;
    int modes[4], n = 0;
    int64_t cost[4];
    for (int m = 0; m < 4; m++) {
        if ((m == QUILL_IC_H && !nb.left) || (m == QUILL_IC_V && !nb.top) ||
            (m == QUILL_IC_PLANE && !(nb.left && nb.top && nb.topleft)))
            continue;
        int64_t c = ctx->lambda_satd * quill_ue_bits(static_cast<uint32_t>(m));
        for (int p = 0; p < 2; p++) {
            dsp->pred8x8c[chroma_entry(m, nb)](work->c(p), CS);
            c += 256 * dsp->satd[QUILL_PIXEL_8x8](src->c[p], 8, work->c(p), CS);
        }
        modes[n] = m;
        cost[n++] = c;
    }
    sort_modes(modes, cost, n);
    int best = modes[0];
    const int tries = rd_tries(ctx, n, 2);
    if (tries > 1) {
        int64_t best_rd = huge_cost;
        for (int t = 0; t < tries; t++) {
            mb->chroma_mode = modes[t];
            for (int p = 0; p < 2; p++)
                dsp->pred8x8c[chroma_entry(modes[t], nb)](work->c(p), CS);
            quill_mb_code_chroma(ctx, src, work, mb, mx, my, 1);
            int64_t ssd = 0;
            for (int p = 0; p < 2; p++)
                ssd += dsp->ssd[QUILL_PIXEL_8x8](src->c[p], 8, work->c(p), CS);
            const int64_t rd = 256 * ssd + ctx->lambda * quill_mb_chroma_bits(ctx, mb, mx, my);
            if (rd < best_rd) {
                best_rd = rd;
                best = modes[t];
            }
        }
    }
    for (int p = 0; p < 2; p++)
        dsp->pred8x8c[chroma_entry(best, nb)](work->c(p), CS);
    mb->chroma_mode = best;
    if (ctx->rd < 1) {
        quill_mb_code_chroma(ctx, src, work, mb, mx, my, 0);
        return;
    }
    /* The levels are chosen block by block; dropping all AC blocks, or the
     * DC too, also saves their coded-block flags and empty blocks. */
    const quill_mb_work pred = *work;
    quill_mb_code_chroma(ctx, src, work, mb, mx, my, final_refine(ctx));
    if (!mb->cbp_chroma || ctx->intra_quick)
        return;
    int64_t best_rd = chroma_rd(ctx, src, work, mb, mx, my);
    quill_mb_ctx coarse = *ctx;
    memset(coarse.chroma.mf, 0, sizeof coarse.chroma.mf);
    for (int cbp = mb->cbp_chroma - 1; cbp >= 0; cbp--) {
        if (!cbp)
            coarse.chroma.mf_dc = 0;
        quill_mb_work w = pred;
        quill_mb_coded m = *mb;
        quill_mb_code_chroma(&coarse, src, &w, &m, mx, my, 2);
        const int64_t rd = chroma_rd(ctx, src, &w, &m, mx, my);
        if (rd < best_rd) {
            best_rd = rd;
            *mb = m;
            memcpy(work->c_buf, w.c_buf, sizeof w.c_buf);
        }
    }
}

void choose_i16(const quill_mb_ctx *ctx, const quill_mb_source *src, quill_mb_work *work,
                quill_mb_coded *mb, const quill_mb_nb &nb, int mx, int my)
{
    const quill_dsp *dsp = ctx->dsp;
    int modes[4], n = 0;
    int64_t cost[4];
    for (int m = 0; m < 4; m++) {
        if ((m == QUILL_I16_V && !nb.top) || (m == QUILL_I16_H && !nb.left) ||
            (m == QUILL_I16_PLANE && !(nb.left && nb.top && nb.topleft)))
            continue;
        dsp->pred16x16[i16_entry(m, nb)](work->y(), WS);
        modes[n] = m;
        cost[n++] = dsp->satd[QUILL_PIXEL_16x16](src->y, 16, work->y(), WS);
    }
    sort_modes(modes, cost, n);
    int best = modes[0];
    const int tries = rd_tries(ctx, n, 2);
    if (tries > 1) {
        int64_t best_rd = huge_cost;
        for (int t = 0; t < tries; t++) {
            mb->i16_mode = modes[t];
            dsp->pred16x16[i16_entry(modes[t], nb)](work->y(), WS);
            quill_mb_code_i16(ctx, src, work, mb, mx, my, 1);
            const int64_t rd = 256ll * dsp->ssd[QUILL_PIXEL_16x16](src->y, 16, work->y(), WS) +
                               ctx->lambda * quill_mb_bits(ctx, mb, mx, my);
            if (rd < best_rd) {
                best_rd = rd;
                best = modes[t];
            }
        }
    }
    dsp->pred16x16[i16_entry(best, nb)](work->y(), WS);
    mb->i16_mode = best;
    if (ctx->rd < 1) {
        quill_mb_code_i16(ctx, src, work, mb, mx, my, 0);
        return;
    }
    /* Without any AC level the macroblock codes none of its 16 AC blocks. */
    const quill_mb_work pred = *work;
    quill_mb_code_i16(ctx, src, work, mb, mx, my, final_refine(ctx));
    if (!mb->cbp_luma || ctx->intra_quick)
        return;
    quill_mb_ctx coarse = *ctx;
    memset(coarse.luma.mf, 0, sizeof coarse.luma.mf);
    quill_mb_work w = pred;
    quill_mb_coded m = *mb;
    quill_mb_code_i16(&coarse, src, &w, &m, mx, my, 2);
    if (luma_rd(ctx, src, &w, &m, mx, my) < luma_rd(ctx, src, work, mb, mx, my)) {
        *mb = m;
        memcpy(work->y_buf, w.y_buf, sizeof w.y_buf);
    }
}

/* Top-right samples of 4x4 blocks: never available for these raster
 * positions (their above-right block comes later or lies to the right). */
bool i4_topright(int raster, const quill_mb_nb &nb)
{
    switch (raster) {
    case 5:
    case 7:
    case 13:
    case 15:
    case 11:
        return false;
    case 3:
        return nb.topright;
    case 0:
    case 1:
    case 2:
        return nb.top;
    default:
        return true;
    }
}

/* The samples later blocks predict from, a 4x4 block's bottom row and
 * right column, weigh 1.3 times in the choice of its mode (the corner,
 * which three blocks may use, 1.6 times): an error there also costs the
 * blocks that predict from it. 0.3 x 256: on the camera clips 0.2 to
 * 0.4 % fewer bits at equal PSNR; 0.8 weighs too much. */
constexpr int64_t edge_weight = 77;

int64_t edge_ssd(const uint8_t *s, const uint8_t *p)
{
    int64_t sum = 0;
    for (int k = 0; k < 4; k++) {
        const int bottom = s[3 * 16 + k] - p[3 * WS + k];
        const int right = s[k * 16 + 3] - p[k * WS + 3];
        sum += bottom * bottom + right * right; /* the corner, shared, twice */
    }
    return sum;
}

void choose_i4(const quill_mb_ctx *ctx, const quill_mb_source *src, quill_mb_work *work,
               quill_mb_coded *mb, const quill_mb_nb &nb, int mx, int my)
{
    const quill_dsp *dsp = ctx->dsp;
    mb->type = QUILL_MB_I4x4;
    mb->cbp_luma = 0;
    for (int i = 0; i < 16; i++) {
        const int r = quill_blk_raster[i];
        const int bx = r & 3, by = r >> 2;
        const bool left = bx > 0 || nb.left, top = by > 0 || nb.top;
        uint8_t *p = work->y() + 4 * by * WS + 4 * bx;
        const uint8_t *s = src->y + 4 * by * 16 + 4 * bx;
        if (top && !i4_topright(r, nb))
            memset(p - WS + 4, p[-WS + 3], 4);
        const int pred = quill_mb_i4_pred_mode(ctx, mb, mx, my, bx, by);
        const int dc =
            dc_variant(left, top, QUILL_I4_DC, QUILL_I4_DC_LEFT, QUILL_I4_DC_TOP, QUILL_I4_DC_128);

        /* SATD + mode bits for every mode the neighbours allow. */
        int modes[9], n = 0;
        int64_t cost[9];
        for (int m = 0; m < 9; m++) {
            const bool ok =
                m == QUILL_I4_DC ||
                ((m == QUILL_I4_V || m == QUILL_I4_DDL || m == QUILL_I4_VL) && top) ||
                ((m == QUILL_I4_H || m == QUILL_I4_HU) && left) ||
                ((m == QUILL_I4_DDR || m == QUILL_I4_VR || m == QUILL_I4_HD) && top && left);
            if (!ok)
                continue;
            dsp->pred4x4[m == QUILL_I4_DC ? dc : m](p, WS);
            modes[n] = m;
            cost[n] = 256ll * dsp->satd[QUILL_PIXEL_4x4](s, 16, p, WS) +
                      ctx->lambda_satd * (m == pred ? 1 : 4);
            n++;
        }
        int tries = rd_tries(ctx, n, 4);
        if (tries > 1) {
            sort_modes(modes, cost, n);
        } else { /* the cheapest alone (the first of equals, as sorted) */
            for (int t = 1; t < n; t++)
                if (cost[t] < cost[0]) {
                    cost[0] = cost[t];
                    modes[0] = modes[t];
                }
        }
        int best = modes[0];
        if (tries > 1 && tries < n) {
            /* The predicted mode costs one bit: always worth a try. */
            for (int t = tries; t < n; t++)
                if (modes[t] == pred) {
                    modes[t] = modes[tries];
                    modes[tries++] = pred;
                    break;
                }
        }
        const int nc = quill_mb_nc(ctx, mb, -1, mx, my, bx, by);
        if (tries > 1) {
            int64_t best_rd = huge_cost;
            for (int t = 0; t < tries; t++) {
                const int m = modes[t];
                int16_t levels[16];
                dsp->pred4x4[m == QUILL_I4_DC ? dc : m](p, WS);
                quill_mb_code_i4_block(ctx, src, work, levels, r, nc, ctx->rd >= 1 ? 1 : 0);
                const int bits = (m == pred ? 1 : 4) + quill_cavlc_block_bits(levels, 16, nc);
                const int64_t rd = 256ll * dsp->ssd[QUILL_PIXEL_4x4](s, 16, p, WS) +
                                   edge_weight * edge_ssd(s, p) + ctx->lambda * bits;
                if (rd < best_rd) {
                    best_rd = rd;
                    best = m;
                }
            }
        }
        dsp->pred4x4[best == QUILL_I4_DC ? dc : best](p, WS);
        const int nz =
            quill_mb_code_i4_block(ctx, src, work, mb->luma[r], r, nc, final_refine(ctx));
        mb->nnz[r] = static_cast<uint8_t>(nz);
        mb->i4_mode[r] = static_cast<int8_t>(best);
        mb->i4_pred[r] = static_cast<int8_t>(pred);
        if (nz)
            mb->cbp_luma |= 1 << (i >> 2);
    }
}

int64_t rd_cost(const quill_mb_ctx *ctx, const quill_mb_source *src, quill_mb_work *work,
                const quill_mb_coded *mb, int mx, int my)
{
    const quill_dsp *dsp = ctx->dsp;
    int64_t ssd = dsp->ssd[QUILL_PIXEL_16x16](src->y, 16, work->y(), WS);
    for (int p = 0; p < 2; p++)
        ssd += dsp->ssd[QUILL_PIXEL_8x8](src->c[p], 8, work->c(p), CS);
    return 256 * ssd + ctx->lambda * quill_mb_bits(ctx, mb, mx, my);
}

}  // namespace

int64_t quill_mb_intra_estimate(const quill_mb_ctx *ctx, const quill_mb_source *src,
                                quill_mb_work *work, int mx, int my)
{
    const quill_mb_nb nb = quill_mb_neighbours(ctx, mx, my);
    const quill_dsp *dsp = ctx->dsp;
    int64_t best = huge_cost;
    for (int m = 0; m < 4; m++) {
        if ((m == QUILL_I16_V && !nb.top) || (m == QUILL_I16_H && !nb.left) ||
            (m == QUILL_I16_PLANE && !(nb.left && nb.top && nb.topleft)))
            continue;
        dsp->pred16x16[i16_entry(m, nb)](work->y(), WS);
        const int64_t c = 256ll * dsp->satd[QUILL_PIXEL_16x16](src->y, 16, work->y(), WS);
        if (c < best)
            best = c;
    }
    return best;
}

namespace {

/* Codes the macroblock at the QP of `ctx`; with `need_delta` only as a
 * coding that carries mb_qp_delta. Returns its cost. */
int64_t analyse_at(const quill_mb_ctx *ctx, const quill_mb_source *src, quill_mb_work *work,
                   quill_mb_coded *mb, int mx, int my, int qp_pred, bool need_delta)
{
    const quill_mb_nb nb = quill_mb_neighbours(ctx, mx, my);
    memset(mb, 0, sizeof *mb);
    mb->qp = ctx->qp;
    mb->qp_pred = qp_pred;
    choose_chroma(ctx, src, work, mb, nb, mx, my);

    quill_mb_work w16 = *work;
    quill_mb_coded mb16 = *mb;
    choose_i16(ctx, src, &w16, &mb16, nb, mx, my);
    const int64_t cost16 = rd_cost(ctx, src, &w16, &mb16, mx, my);
    if (ctx->prediction_only) {
        *mb = mb16;
        *work = w16;
        return cost16;
    }

    quill_mb_coded mb4 = *mb;
    choose_i4(ctx, src, work, &mb4, nb, mx, my);
    int64_t cost4 = rd_cost(ctx, src, work, &mb4, mx, my);
    if (need_delta && !quill_mb_has_qp_delta(&mb4))
        cost4 = huge_cost;

    quill_mb_coded pcm{};
    pcm.type = QUILL_MB_PCM;
    pcm.qp = ctx->qp;
    pcm.qp_pred = qp_pred;
    const int64_t cost_pcm =
        need_delta ? huge_cost : ctx->lambda * quill_mb_bits(ctx, &pcm, mx, my);
    if (cost_pcm < cost16 && cost_pcm < cost4) {
        *mb = pcm;
        for (int y = 0; y < 16; y++)
            memcpy(work->y() + y * WS, src->y + y * 16, 16);
        for (int p = 0; p < 2; p++)
            for (int y = 0; y < 8; y++)
                memcpy(work->c(p) + y * CS, src->c[p] + y * 8, 8);
        return cost_pcm;
    }
    if (cost16 <= cost4) {
        *mb = mb16;
        *work = w16;
        return cost16;
    }
    *mb = mb4;
    return cost4;
}

}  // namespace

void quill_mb_analyse(const quill_mb_ctx *ctx, const quill_mb_source *src, quill_mb_work *work,
                      quill_mb_coded *mb, int mx, int my)
{
    if (!ctx->mb_qp_range || ctx->prediction_only) {
        analyse_at(ctx, src, work, mb, mx, my, ctx->qp, false);
        return;
    }
    /* Each macroblock tries the QPs around the picture's at the picture's
     * lambda. The QP the decoder predicts from comes from the left
     * neighbour; every row ends at the picture's QP, so the next row starts
     * from it as the first macroblock of the slice does. */
    const bool row_end = mx == ctx->mb_width - 1;
    const int qp_pred = mx > 0 ? ctx->info[my * ctx->mb_width + mx - 1].qp_next : ctx->qp;
    quill_mb_ctx at = *ctx;
    quill_mb_work trial_work;
    quill_mb_coded trial;
    int64_t best = huge_cost;
    auto run = [&](int d) {
        const int qp = ctx->qp + d;
        if (qp < 0 || qp > QUILL_QP_MAX || (row_end && d != 0))
            return false;
        quill_mb_ctx_quant_at(&at, qp);
        trial_work = *work;
        const int64_t cost = analyse_at(&at, src, &trial_work, &trial, mx, my, qp_pred,
                                        row_end && qp_pred != ctx->qp);
        if (cost >= best)
            return false;
        best = cost;
        *mb = trial;
        *work = trial_work;
        return true;
    };
    run(0);
    /* The cost rises either side of its best QP: walk on from the picture's
     * QP in the direction that pays, no further than that pays. */
    for (int dir : {1, -1}) {
        bool moved = false;
        for (int d = dir; d >= -ctx->mb_qp_range && d <= ctx->mb_qp_range && run(d); d += dir)
            moved = true;
        if (moved)
            break;
    }
}
