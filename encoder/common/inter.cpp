// P pictures: the reference list, and for each macroblock the choice
// between P_Skip, the inter partitions (searched by SATD + lambda x bits)
// and intra coding, compared by SSD + lambda x exact bits; the slice data
// with its skip runs.
#include "inter.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "cavlc.h"
#include "me.h"
#include "quill.h"
#include "tables.h"

namespace {

constexpr int WS = QUILL_WORK_Y_STRIDE;
constexpr int CS = QUILL_WORK_C_STRIDE;

/* codeNum of an inter macroblock's coded_block_pattern (chroma << 4 | luma). */
constexpr uint8_t inter_cbp_code[48] = {
    0,  2,  3,  7,  4,  8,  17, 13, 5, 18, 9,  14, 10, 15, 16, 11, 1,  32, 33, 36, 34, 37, 44, 40,
    35, 45, 38, 41, 39, 42, 43, 19, 6, 24, 25, 20, 26, 21, 46, 28, 27, 47, 22, 29, 23, 30, 31, 12,
};

int ue_bits(int v) { return 2 * (31 - __builtin_clz(static_cast<unsigned>(v) + 1)) + 1; }

/* Bits of ref_idx_l0 (te) with n references. */
int ref_bits(int ref, int n) { return n <= 1 ? 0 : n == 2 ? 1 : ue_bits(ref); }

/* A partition in 4x4 blocks within the macroblock. */
struct part {
    int bx, by, bw, bh;
};

/* Partitions of each 8x8 sub-macroblock type, at its position. */
int sub_parts(int sub, int bx, int by, part out[4])
{
    switch (sub) {
    case 0:
        out[0] = {bx, by, 2, 2};
        return 1;
    case 1:
        out[0] = {bx, by, 2, 1};
        out[1] = {bx, by + 1, 2, 1};
        return 2;
    case 2:
        out[0] = {bx, by, 1, 2};
        out[1] = {bx + 1, by, 1, 2};
        return 2;
    default:
        out[0] = {bx, by, 1, 1};
        out[1] = {bx + 1, by, 1, 1};
        out[2] = {bx, by + 1, 1, 1};
        out[3] = {bx + 1, by + 1, 1, 1};
        return 4;
    }
}

int blk_size(int bw, int bh)
{
    static const int sizes[5][5] = {{0, 0, 0, 0, 0},
                                    {0, QUILL_BLK_4x4, QUILL_BLK_4x8, 0, 0},
                                    {0, QUILL_BLK_8x4, QUILL_BLK_8x8, 0, QUILL_BLK_8x16},
                                    {0, 0, 0, 0, 0},
                                    {0, 0, QUILL_BLK_16x8, 0, QUILL_BLK_16x16}};
    return sizes[bw][bh];
}

/* An inter coding of the macroblock: type, sub-macroblock types and the
 * motion of every 4x4 block. */
struct inter_cand {
    int type;
    int sub[4];
    int16_t mv[16][2];
    int8_t ref[16];
    int64_t cost;
};

void set_motion(inter_cand &c, const part &p, int ref, const int mv[2])
{
    for (int y = p.by; y < p.by + p.bh; y++)
        for (int x = p.bx; x < p.bx + p.bw; x++) {
            c.ref[y * 4 + x] = static_cast<int8_t>(ref);
            c.mv[y * 4 + x][0] = static_cast<int16_t>(mv[0]);
            c.mv[y * 4 + x][1] = static_cast<int16_t>(mv[1]);
        }
}

/* Partitions of a candidate in bitstream order, with the prediction shape
 * of each. */
int cand_parts(const inter_cand &c, part out[16], int shape[16])
{
    int n = 0;
    switch (c.type) {
    case QUILL_MB_P16x16:
        out[n] = {0, 0, 4, 4};
        shape[n++] = 0;
        break;
    case QUILL_MB_P16x8:
        for (int i = 0; i < 2; i++) {
            out[n] = {0, 2 * i, 4, 2};
            shape[n++] = 1;
        }
        break;
    case QUILL_MB_P8x16:
        for (int i = 0; i < 2; i++) {
            out[n] = {2 * i, 0, 2, 4};
            shape[n++] = 2;
        }
        break;
    default:
        for (int b8 = 0; b8 < 4; b8++) {
            const int k = sub_parts(c.sub[b8], (b8 & 1) * 2, (b8 >> 1) * 2, out + n);
            for (int i = 0; i < k; i++)
                shape[n + i] = 0;
            n += k;
        }
        break;
    }
    return n;
}

struct mb_job {
    quill_inter *in;
    quill_mb_ctx *ctx;
    const quill_mb_source *src;
    int mx, my;
    quill_mv_window win;
};

quill_mvpred_ctx pred_ctx(const mb_job &j, const inter_cand &c)
{
    return quill_mvpred_ctx{j.in, j.mx, j.my, c.mv, c.ref};
}

/* The search of one partition at one reference: the block and its
 * candidate vectors. */
struct part_search {
    quill_me_block b;
    int cands[8][2];
    int n;
};

void setup_part(const mb_job &j, const inter_cand &c, const part &p, int shape, int ref,
                const int (*extra)[2], int nextra, part_search *ps)
{
    const quill_mvpred_ctx pc = pred_ctx(j, c);
    int mvp[2];
    quill_mvpred(&pc, p.bx, p.by, p.bw, ref, shape, mvp);
    quill_me_block &b = ps->b;
    b.dsp = j.ctx->dsp;
    b.ref = j.in->list[ref];
    b.src = j.src->y + 4 * p.by * 16 + 4 * p.bx;
    b.x = 16 * j.mx + 4 * p.bx;
    b.y = 16 * j.my + 4 * p.by;
    b.w = 4 * p.bw;
    b.h = 4 * p.bh;
    b.size = blk_size(p.bw, p.bh);
    b.mvp[0] = mvp[0];
    b.mvp[1] = mvp[1];
    b.win = j.win;
    b.lambda = j.ctx->lambda_satd;
    b.method = j.in->me;
    b.range = j.in->merange;
    b.subme = j.in->subme;
    int(*cands)[2] = ps->cands;
    int n = 0;
    cands[n][0] = 0;
    cands[n++][1] = 0;
    for (int i = 0; i < nextra && n < 8; i++) {
        cands[n][0] = extra[i][0];
        cands[n++][1] = extra[i][1];
    }
    /* The vectors of the macroblocks left and above. */
    const quill_inter *in = j.in;
    if (j.mx > 0 && n < 8) {
        const size_t at = static_cast<size_t>(4 * j.my + p.by) * in->w4 + 4 * j.mx - 1;
        if (in->ref[at] == ref) {
            cands[n][0] = in->mv[at][0];
            cands[n++][1] = in->mv[at][1];
        }
    }
    if (j.my > 0 && n < 8) {
        const size_t at = static_cast<size_t>(4 * j.my - 1) * in->w4 + 4 * j.mx + p.bx;
        if (in->ref[at] == ref) {
            cands[n][0] = in->mv[at][0];
            cands[n++][1] = in->mv[at][1];
        }
    }
    ps->n = n;
}

/* References refined at sub-sample precision per partition, the ones with
 * the cheapest full-sample matches: all of them at subme 4, two at subme 3,
 * the best one below. */
int refined_refs(const quill_inter *in)
{
    return in->subme >= 4 ? in->nref : in->subme == 3 ? 2 : 1;
}

/* Searches one partition over every reference; sets its motion in c and
 * returns the cost with the reference index bits. Every reference gets the
 * full-sample search; the cheapest ones by that are refined. */
int64_t search_best_ref(const mb_job &j, inter_cand &c, const part &p, int shape,
                        const int (*extra)[2], int nextra, int *ref_out, bool count_ref)
{
    const int nref = j.in->nref;
    part_search ps[QUILL_MAX_REFS];
    quill_me_result full[QUILL_MAX_REFS];
    int order[QUILL_MAX_REFS];
    int64_t full_cost[QUILL_MAX_REFS];
    for (int r = 0; r < nref; r++) {
        setup_part(j, c, p, shape, r, extra, nextra, &ps[r]);
        full[r] = quill_me_full(&ps[r].b, ps[r].cands, ps[r].n);
        full_cost[r] = full[r].cost + j.ctx->lambda_satd * ref_bits(r, nref);
        int at = r;
        for (; at > 0 && full_cost[order[at - 1]] > full_cost[r]; at--)
            order[at] = order[at - 1];
        order[at] = r;
    }
    int64_t best = INT64_MAX;
    int best_ref = 0, best_mv[2] = {0, 0};
    const int refined = refined_refs(j.in);
    for (int i = 0; i < nref && i < refined; i++) {
        const int r = order[i];
        const quill_me_result m = quill_me_refine(&ps[r].b, full[r]);
        const int64_t cost =
            m.cost + (count_ref ? j.ctx->lambda_satd * ref_bits(r, j.in->nref) : 0);
        if (cost < best || (cost == best && r < best_ref)) {
            best = cost;
            best_ref = r;
            best_mv[0] = m.mv[0];
            best_mv[1] = m.mv[1];
        }
    }
    set_motion(c, p, best_ref, best_mv);
    if (ref_out)
        *ref_out = best_ref;
    return best;
}

/* Searches one partition at a given reference. */
int64_t search_at_ref(const mb_job &j, inter_cand &c, const part &p, int ref, const int (*extra)[2],
                      int nextra)
{
    part_search ps;
    setup_part(j, c, p, 0, ref, extra, nextra, &ps);
    const quill_me_result m = quill_me_search(&ps.b, ps.cands, ps.n);
    set_motion(c, p, ref, m.mv);
    return m.cost;
}

void clear_cand(inter_cand &c, int type)
{
    memset(&c, 0, sizeof c);
    c.type = type;
    for (int i = 0; i < 16; i++)
        c.ref[i] = -2; /* not coded yet */
}

int64_t mb_type_cost(const mb_job &j, int code) { return j.ctx->lambda_satd * ue_bits(code); }

/* The best inter candidate by SATD cost; the best 16x16 one in *c16. */
inter_cand choose_inter(const mb_job &j, inter_cand *c16)
{
    const int nref = j.in->nref;
    inter_cand best;
    clear_cand(best, QUILL_MB_P16x16);
    best.cost =
        search_best_ref(j, best, {0, 0, 4, 4}, 0, nullptr, 0, nullptr, true) + mb_type_cost(j, 0);
    *c16 = best;
    if (j.in->partitions == QUILL_PART_16x16)
        return best;
    const int v16[1][2] = {{best.mv[0][0], best.mv[0][1]}};

    /* 8x8, with the sub-partitions when asked for. */
    inter_cand c8;
    clear_cand(c8, QUILL_MB_P8x8);
    c8.cost = mb_type_cost(j, 3);
    for (int b8 = 0; b8 < 4; b8++) {
        const int bx = (b8 & 1) * 2, by = (b8 >> 1) * 2;
        int ref;
        int64_t cost = search_best_ref(j, c8, {bx, by, 2, 2}, 0, v16, 1, &ref, false);
        c8.sub[b8] = 0;
        if (j.in->partitions == QUILL_PART_ALL) {
            const int v8[2][2] = {{c8.mv[by * 4 + bx][0], c8.mv[by * 4 + bx][1]},
                                  {best.mv[0][0], best.mv[0][1]}};
            inter_cand keep = c8;
            int64_t keep_cost = cost + j.ctx->lambda_satd * ue_bits(0);
            for (int sub = 1; sub < 4; sub++) {
                inter_cand t = c8;
                part ps[4];
                const int k = sub_parts(sub, bx, by, ps);
                int64_t sc = j.ctx->lambda_satd * ue_bits(sub);
                for (int i = 0; i < k; i++)
                    sc += search_at_ref(j, t, ps[i], ref, v8, 2);
                if (sc < keep_cost) {
                    keep_cost = sc;
                    keep = t;
                    keep.sub[b8] = sub;
                }
            }
            c8 = keep;
            cost = keep_cost;
        } else {
            cost += j.ctx->lambda_satd * ue_bits(0);
        }
        c8.cost += cost + j.ctx->lambda_satd * ref_bits(ref, nref);
    }
    if (c8.cost < best.cost)
        best = c8;

    /* 16x8 and 8x16, seeded with the 8x8 vectors. */
    for (int type = QUILL_MB_P16x8; type <= QUILL_MB_P8x16; type++) {
        inter_cand c;
        clear_cand(c, type);
        c.cost = mb_type_cost(j, type == QUILL_MB_P16x8 ? 1 : 2);
        for (int i = 0; i < 2; i++) {
            const part p = type == QUILL_MB_P16x8 ? part{0, 2 * i, 4, 2} : part{2 * i, 0, 2, 4};
            const int a = p.by * 4 + p.bx, b = (p.by + p.bh / 2) * 4 + p.bx + p.bw / 2;
            const int seeds[3][2] = {
                {c8.mv[a][0], c8.mv[a][1]}, {c8.mv[b][0], c8.mv[b][1]}, {v16[0][0], v16[0][1]}};
            c.cost +=
                search_best_ref(j, c, p, type == QUILL_MB_P16x8 ? 1 : 2, seeds, 3, nullptr, true);
        }
        if (c.cost < best.cost)
            best = c;
    }
    return best;
}

void predict(const mb_job &j, const inter_cand &c, quill_mb_work *work)
{
    part ps[16];
    int shape[16];
    const int n = cand_parts(c, ps, shape);
    for (int i = 0; i < n; i++) {
        const part &p = ps[i];
        const int at = p.by * 4 + p.bx;
        const quill_ref *r = j.in->list[c.ref[at]];
        const int x = 16 * j.mx + 4 * p.bx, y = 16 * j.my + 4 * p.by;
        quill_mc_luma(j.ctx->dsp, work->y() + 4 * p.by * WS + 4 * p.bx, WS, r, x, y, c.mv[at][0],
                      c.mv[at][1], 4 * p.bw, 4 * p.bh);
        quill_mc_chroma(j.ctx->dsp, work->c(0) + 2 * p.by * CS + 2 * p.bx,
                        work->c(1) + 2 * p.by * CS + 2 * p.bx, CS, r, x, y, c.mv[at][0],
                        c.mv[at][1], 4 * p.bw, 4 * p.bh);
    }
}

/* Transform, quantisation and reconstruction of the residual on the
 * prediction in work. */
void code_residual(const mb_job &j, quill_mb_work *work, quill_mb_coded *mb, int type, bool refine)
{
    memset(mb, 0, sizeof *mb);
    mb->type = type;
    for (int i = 0; i < 16; i++) {
        const int r = quill_blk_raster[i];
        const int nc = quill_mb_nc(j.ctx, mb, -1, j.mx, j.my, r & 3, r >> 2);
        const int nz = quill_mb_code_i4_block(j.ctx, j.src, work, mb->luma[r], r, nc, refine);
        mb->nnz[r] = static_cast<uint8_t>(nz);
        if (nz)
            mb->cbp_luma |= 1 << ((r >> 3) * 2 + ((r & 3) >> 1));
    }
    quill_mb_code_chroma(j.ctx, j.src, work, mb, j.mx, j.my, refine);
}

/* Drops the residual of each luma 8x8 whose coefficients cost more bits
 * than the distortion they remove is worth (pred: the prediction alone).
 * Cheap (exact bits of the coded blocks only), so every rd level does it. */
void drop_weak_8x8(const mb_job &j, quill_mb_work *work, quill_mb_work *pred, quill_mb_coded *mb)
{
    const quill_dsp *dsp = j.ctx->dsp;
    for (int b8 = 0; b8 < 4; b8++) {
        if (!(mb->cbp_luma & (1 << b8)))
            continue;
        const int x = (b8 & 1) * 8, y = (b8 >> 1) * 8;
        const uint8_t *s = j.src->y + y * 16 + x;
        const int with = dsp->ssd[QUILL_PIXEL_8x8](s, 16, work->y() + y * WS + x, WS);
        const int without = dsp->ssd[QUILL_PIXEL_8x8](s, 16, pred->y() + y * WS + x, WS);
        int bits = ue_bits(inter_cbp_code[mb->cbp_chroma << 4 | mb->cbp_luma]) -
                   ue_bits(inter_cbp_code[mb->cbp_chroma << 4 | (mb->cbp_luma & ~(1 << b8))]);
        for (int k = 0; k < 4; k++) {
            const int bx = x / 4 + (k & 1), by = y / 4 + (k >> 1);
            bits += quill_cavlc_block_bits(mb->luma[by * 4 + bx], 16,
                                           quill_mb_nc(j.ctx, mb, -1, j.mx, j.my, bx, by));
        }
        if (256ll * (without - with) > j.ctx->lambda * bits)
            continue;
        mb->cbp_luma &= ~(1 << b8);
        for (int k = 0; k < 4; k++) {
            const int r = (y / 4 + (k >> 1)) * 4 + x / 4 + (k & 1);
            memset(mb->luma[r], 0, sizeof mb->luma[r]);
            mb->nnz[r] = 0;
        }
        for (int row = 0; row < 8; row++)
            memcpy(work->y() + (y + row) * WS + x, pred->y() + (y + row) * WS + x, 8);
    }
}

int64_t distortion(const mb_job &j, quill_mb_work *work)
{
    const quill_dsp *dsp = j.ctx->dsp;
    return dsp->ssd[QUILL_PIXEL_16x16](j.src->y, 16, work->y(), WS) +
           dsp->ssd[QUILL_PIXEL_8x8](j.src->c[0], 8, work->c(0), CS) +
           dsp->ssd[QUILL_PIXEL_8x8](j.src->c[1], 8, work->c(1), CS);
}

template <class Sink>
void write_inter_header(Sink &s, const mb_job &j, const inter_cand &c, const quill_mb_coded *mb)
{
    static const int type_code[] = {0, 1, 2, 3};
    s.ue(type_code[c.type - QUILL_MB_P16x16]);
    if (c.type == QUILL_MB_P8x8)
        for (int b8 = 0; b8 < 4; b8++)
            s.ue(c.sub[b8]);
    part ps[16];
    int shape[16];
    const int n = cand_parts(c, ps, shape);
    const int nref = j.in->nref;
    if (nref > 1) {
        /* one index per partition, or per 8x8 of P_8x8 */
        const int nidx = c.type == QUILL_MB_P8x8 ? 4 : c.type == QUILL_MB_P16x16 ? 1 : 2;
        for (int i = 0; i < nidx; i++) {
            int at;
            if (c.type == QUILL_MB_P8x8)
                at = (i >> 1) * 8 + (i & 1) * 2;
            else
                at = ps[i].by * 4 + ps[i].bx;
            if (nref == 2)
                s.put(c.ref[at] ? 0u : 1u, 1);
            else
                s.ue(c.ref[at]);
        }
    }
    const quill_mvpred_ctx pc = pred_ctx(j, c);
    for (int i = 0; i < n; i++) {
        const int at = ps[i].by * 4 + ps[i].bx;
        int mvp[2];
        quill_mvpred(&pc, ps[i].bx, ps[i].by, ps[i].bw, c.ref[at], shape[i], mvp);
        s.se(c.mv[at][0] - mvp[0]);
        s.se(c.mv[at][1] - mvp[1]);
    }
    s.ue(inter_cbp_code[mb->cbp_chroma << 4 | mb->cbp_luma]);
    if (mb->cbp_luma || mb->cbp_chroma)
        s.se(0); /* mb_qp_delta: one QP per picture */
}

struct write_sink {
    quill_bits *w;
    void put(uint32_t code, int len) { quill_bits_put(w, code, len); }
    void ue(int v) { quill_bits_ue(w, static_cast<uint32_t>(v)); }
    void se(int v) { quill_bits_se(w, v); }
};

struct count_sink {
    int bits = 0;
    void put(uint32_t, int len) { bits += len; }
    void ue(int v) { bits += ue_bits(v); }
    void se(int v) { bits += quill_me_se_bits(v); }
};

int inter_bits(const mb_job &j, const inter_cand &c, const quill_mb_coded *mb)
{
    count_sink s;
    write_inter_header(s, j, c, mb);
    return s.bits + quill_mb_residual_bits(j.ctx, mb, j.mx, j.my);
}

/* The decision for one macroblock. */
struct mb_decision {
    quill_mb_work work[3]; /* skip, inter, intra */
    quill_mb_coded mb[3];
    inter_cand cand[2]; /* skip, inter */
    int chosen;         /* 0 skip, 1 inter, 2 intra */
};

bool all_zero(const quill_mb_coded *mb) { return !mb->cbp_luma && !mb->cbp_chroma; }

/* Whether the residual over the prediction `pred` quantises to nothing at
 * all, as code_residual() without refinement would find it: the blocks'
 * residuals do not depend on one another's reconstruction, so the first
 * level standing answers. */
bool residual_vanishes(const mb_job &j, const quill_mb_work *pred)
{
    const quill_mb_ctx *ctx = j.ctx;
    const quill_dsp *dsp = ctx->dsp;
    int16_t coef[16];
    for (int r = 0; r < 16; r++) {
        const int bx = 4 * (r & 3), by = 4 * (r >> 2);
        const quill_quant &q = ctx->luma;
        dsp->sub4x4_dct(coef, j.src->y + by * 16 + bx, 16, pred->y() + by * WS + bx, WS);
        if (dsp->quant4x4(coef, q.mf, q.bias, q.shift))
            return false;
    }
    const quill_quant &q = ctx->chroma;
    for (int p = 0; p < 2; p++) {
        int16_t dc[4];
        for (int b = 0; b < 4; b++) {
            const int x = 4 * (b & 1), y = 4 * (b >> 1);
            dsp->sub4x4_dct(coef, j.src->c[p] + y * 8 + x, 8, pred->c(p) + y * CS + x, CS);
            dc[b] = coef[0];
            coef[0] = 0; /* the DC goes through its own transform */
            if (dsp->quant4x4(coef, q.mf, q.bias, q.shift))
                return false;
        }
        dsp->dct2x2_dc(dc);
        if (dsp->quant_dc(dc, 4, q.mf_dc, q.bias_dc, q.shift + 1))
            return false;
    }
    return true;
}

/* True when the inter candidate's SATD cost lies below 3/4 of the best
 * Intra 16x16 SATD: intra coding then almost never wins (on camera content
 * this spares the intra analysis of most P macroblocks for about 0.5 % of
 * the bits). */
bool intra_hopeless(const mb_job &j, const inter_cand &ic, quill_mb_work *scratch)
{
    const int64_t est = quill_mb_intra_estimate(j.ctx, j.src, scratch, j.mx, j.my);
    return 4 * ic.cost < 3 * est;
}

void decide(const mb_job &j, const quill_mb_work &loaded, mb_decision &d)
{
    quill_mb_ctx *ctx = j.ctx;
    const int64_t lambda = ctx->lambda;
    int64_t best = INT64_MAX;
    d.chosen = 2;

    /* P_Skip: the predicted vector on the first reference, no residual. */
    inter_cand &skip = d.cand[0];
    clear_cand(skip, QUILL_MB_P16x16);
    int smv[2];
    {
        const quill_mvpred_ctx pc = pred_ctx(j, skip);
        quill_mvpred_skip(&pc, smv);
    }
    const bool skip_ok = quill_mv_inside(j.win, smv[0], smv[1]);
    if (skip_ok) {
        set_motion(skip, {0, 0, 4, 4}, 0, smv);
        d.work[0] = loaded;
        predict(j, skip, &d.work[0]);
        memset(&d.mb[0], 0, sizeof d.mb[0]);
        d.mb[0].type = QUILL_MB_PSKIP;
        if (residual_vanishes(j, &d.work[0])) { /* nothing worth coding: skip at once */
            d.chosen = 0;
            return;
        }
        best = 256 * distortion(j, &d.work[0]) + lambda;
        d.chosen = 0;
    }

    /* The best inter partitioning, coded. */
    inter_cand &ic = d.cand[1];
    inter_cand c16;
    ic = choose_inter(j, &c16);
    d.work[1] = loaded;
    predict(j, ic, &d.work[1]);
    quill_mb_work pred = d.work[1];
    code_residual(j, &d.work[1], &d.mb[1], ic.type, ctx->rd >= 1);
    drop_weak_8x8(j, &d.work[1], &pred, &d.mb[1]);
    if (ctx->rd >= 1 && ic.type != QUILL_MB_P16x16) {
        /* the partitions against the whole macroblock, by exact cost */
        quill_mb_work w16 = loaded;
        quill_mb_coded mb16;
        predict(j, c16, &w16);
        quill_mb_work pred16 = w16;
        code_residual(j, &w16, &mb16, QUILL_MB_P16x16, true);
        drop_weak_8x8(j, &w16, &pred16, &mb16);
        const int64_t part_cost =
            256 * distortion(j, &d.work[1]) + lambda * inter_bits(j, ic, &d.mb[1]);
        const int64_t whole_cost = 256 * distortion(j, &w16) + lambda * inter_bits(j, c16, &mb16);
        if (whole_cost <= part_cost) {
            ic = c16;
            d.work[1] = w16;
            d.mb[1] = mb16;
        }
    }
    const bool as_skip = skip_ok && ic.type == QUILL_MB_P16x16 && all_zero(&d.mb[1]) &&
                         ic.ref[0] == 0 && ic.mv[0][0] == smv[0] && ic.mv[0][1] == smv[1];
    const int64_t ic_cost =
        256 * distortion(j, &d.work[1]) + lambda * (as_skip ? 1 : inter_bits(j, ic, &d.mb[1]) + 1);
    if (ic_cost < best) {
        best = ic_cost;
        d.chosen = 1;
        if (as_skip) {
            d.chosen = 0;
            d.work[0] = d.work[1];
            d.mb[0].type = QUILL_MB_PSKIP;
        }
    }

    /* Intra, unless the inter prediction is already much closer than the
     * best Intra 16x16 one. */
    d.work[2] = loaded;
    if (intra_hopeless(j, ic, &d.work[2]))
        return;
    d.work[2] = loaded;
    quill_mb_analyse(ctx, j.src, &d.work[2], &d.mb[2], j.mx, j.my);
    const int64_t intra_cost =
        256 * distortion(j, &d.work[2]) + lambda * (quill_mb_bits(ctx, &d.mb[2], j.mx, j.my) + 1);
    if (intra_cost < best)
        d.chosen = 2;
}

void store_motion(quill_inter *in, int mx, int my, const inter_cand *c)
{
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++) {
            const size_t at = static_cast<size_t>(4 * my + y) * in->w4 + 4 * mx + x;
            in->ref[at] = c ? c->ref[y * 4 + x] : -1;
            in->mv[at][0] = c ? c->mv[y * 4 + x][0] : 0;
            in->mv[at][1] = c ? c->mv[y * 4 + x][1] : 0;
        }
}

}  // namespace

int quill_inter_init(quill_inter *in, const quill_dsp *dsp, const quill_param *param,
                     const quill_seq *seq)
{
    *in = quill_inter{};
    in->dsp = dsp;
    in->mb_width = seq->mb_width;
    in->mb_height = seq->mb_height;
    in->w4 = 4 * seq->mb_width;
    in->level_idc = seq->level_idc;
    in->max_refs = seq->max_refs;
    in->me = param->me;
    in->merange = param->merange;
    in->subme = param->subme;
    in->partitions = param->partitions;
    const size_t n4 = static_cast<size_t>(in->w4) * 4 * seq->mb_height;
    in->mv = static_cast<int16_t(*)[2]>(calloc(n4, sizeof *in->mv));
    in->ref = static_cast<int8_t *>(calloc(n4, 1));
    in->low_w = seq->width / 2;
    in->low_h = seq->height / 2;
    const size_t low = static_cast<size_t>(in->low_w) * in->low_h + 1;
    in->low[0] = static_cast<uint8_t *>(calloc(low, 1));
    in->low[1] = static_cast<uint8_t *>(calloc(low, 1));
    if (!in->mv || !in->ref || !in->low[0] || !in->low[1]) {
        quill_inter_free(in);
        return -ENOMEM;
    }
    return 0;
}

void quill_inter_free(quill_inter *in)
{
    for (int i = 0; i < in->pool_size; i++)
        quill_ref_free(&in->pool[i]);
    free(in->mv);
    free(in->ref);
    free(in->low[0]);
    free(in->low[1]);
    *in = quill_inter{};
}

void quill_inter_reset(quill_inter *in) { in->nref = 0; }

void quill_inter_add_ref(quill_inter *in, const quill_frame *rec, quill_pool *pool)
{
    quill_ref *slot = nullptr;
    if (in->nref == in->max_refs) {
        slot = in->list[--in->nref];
    } else {
        for (int i = 0; i < in->pool_size && !slot; i++) {
            bool used = false;
            for (int k = 0; k < in->nref; k++)
                used |= in->list[k] == &in->pool[i];
            if (!used)
                slot = &in->pool[i];
        }
        if (!slot) {
            if (in->pool_size == QUILL_MAX_REFS ||
                quill_ref_alloc(&in->pool[in->pool_size], in->mb_width, in->mb_height) < 0) {
                /* no memory for another reference: reuse the oldest */
                if (!in->nref)
                    return;
                slot = in->list[--in->nref];
            } else {
                slot = &in->pool[in->pool_size++];
            }
        }
    }
    quill_ref_build(slot, rec, in->dsp, pool);
    memmove(in->list + 1, in->list, static_cast<size_t>(in->nref) * sizeof in->list[0]);
    in->list[0] = slot;
    in->nref++;
}

struct quill_inter_scratch {
    quill_mb_source src;
    quill_mb_work loaded;
    mb_decision d;
};

quill_inter_scratch *quill_inter_scratch_new()
{
    return static_cast<quill_inter_scratch *>(malloc(sizeof(quill_inter_scratch)));
}

void quill_inter_scratch_delete(quill_inter_scratch *s) { free(s); }

quill_inter_saved quill_inter_begin(quill_mb_ctx *ctx)
{
    const quill_inter_saved saved{ctx->lambda, ctx->luma, ctx->chroma};
    ctx->mb_type_offset = 5;
    /* Intra macroblocks win a few P macroblocks only: below full RD their
     * modes are chosen by SATD. */
    ctx->intra_quick = ctx->rd < 2;
    /* P pictures weigh bits as a picture 4.5 QP coarser would (lambda
     * doubles every 3 QP, so 2^1.5 = 181 / 64): the detail is better kept
     * in the pictures the others predict from. Measured on camera content
     * against factors of 1.6 to 4, this one keeps the most. */
    ctx->lambda = saved.lambda * 181 / 64;
    /* Residuals of prediction from other pictures are mostly noise: a
     * dead zone of 1/6 (rounding down more often) before the levels are
     * refined. */
    for (int i = 0; i < 16; i++) {
        ctx->luma.bias[i] = (1 << ctx->luma.shift) / 6;
        ctx->chroma.bias[i] = (1 << ctx->chroma.shift) / 6;
    }
    return saved;
}

void quill_inter_end(quill_mb_ctx *ctx, const quill_inter_saved &saved)
{
    ctx->mb_type_offset = 0;
    ctx->intra_quick = false;
    ctx->lambda = saved.lambda;
    ctx->luma = saved.luma;
    ctx->chroma = saved.chroma;
}

void quill_inter_code_mb(quill_inter *in, quill_mb_ctx *ctx, quill_inter_scratch *s,
                         quill_row_bits *r, const quill_picture *pic, const quill_seq *seq, int mx,
                         int my)
{
    mb_decision &d = s->d;
    quill_mb_load(ctx, &s->src, &s->loaded, pic->plane, pic->stride, seq->width, seq->height, mx,
                  my);
    const mb_job j{
        in, ctx, &s->src,
        mx, my,  quill_mv_window_of(mx, my, seq->mb_width, seq->mb_height, seq->level_idc)};
    decide(j, s->loaded, d);
    const int k = d.chosen;
    if (k == 0) {
        r->skips++;
    } else {
        quill_row_bits_coded(r);
        if (k == 1) {
            write_sink ws{&r->w};
            write_inter_header(ws, j, d.cand[1], &d.mb[1]);
            quill_mb_write_residual(ctx, &r->w, &d.mb[1], mx, my);
        } else {
            quill_mb_write(ctx, &r->w, &d.mb[2], &s->src, mx, my);
        }
    }
    quill_mb_store(ctx, &d.work[k], &d.mb[k], mx, my);
    store_motion(in, mx, my, k == 2 ? nullptr : &d.cand[k]);
}

quill_deblock_motion quill_inter_deblock_motion(const quill_inter *in, const quill_mb_ctx *ctx)
{
    return quill_deblock_motion{ctx->nnz, in->mv, in->ref, in->w4};
}
