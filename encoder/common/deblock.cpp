// Loop filter kernels (C references) and the filtering of a picture.
#include <stdlib.h>

#include "deblock.h"
#include "dsp.h"
#include "tables.h"

namespace {

inline int clip3(int lo, int hi, int v) { return v < lo ? lo : v > hi ? hi : v; }

inline uint8_t clip_pixel(int v) { return static_cast<uint8_t>(clip3(0, 255, v)); }

/* `step` crosses the edge, `along` walks along it; `per_tc` samples share
 * one tc0 value. */
void filter_normal(uint8_t *pix, int step, int along, int n, int per_tc, bool luma, int alpha,
                   int beta, const int8_t tc0[4])
{
    for (int i = 0; i < n; i++, pix += along) {
        // Each tc0 entry covers per_tc consecutive samples along the edge (4 for luma, 2 for
        // chroma); a negative entry, which filter_edge gives for strength 0, leaves those samples
        // untouched.
        const int tc_base = tc0[i / per_tc];
        if (tc_base < 0)
            continue;
        const int p0 = pix[-step], p1 = pix[-2 * step], q0 = pix[0], q1 = pix[step];
        // A sample line is filtered only when the step across the edge is under alpha and both
        // sides are flat within beta; a larger step is kept as a real edge of the picture.
        if (abs(p0 - q0) >= alpha || abs(p1 - p0) >= beta || abs(q1 - q0) >= beta)
            continue;
        int tc = tc_base;
        // For luma, each side whose p2 or q2 lies within beta of p0 or q0 also gets its second
        // sample moved by at most tc0, and widens the limit for p0 and q0 by one: tc0 2 with both
        // sides flat gives tc 4.
        if (luma) {
            const int p2 = pix[-3 * step], q2 = pix[2 * step];
            const bool ap = abs(p2 - p0) < beta, aq = abs(q2 - q0) < beta;
            if (ap) {
                pix[-2 * step] = static_cast<uint8_t>(
                    p1 + clip3(-tc_base, tc_base, (p2 + ((p0 + q0 + 1) >> 1) - (p1 << 1)) >> 1));
                tc++;
            }
            if (aq) {
                pix[step] = static_cast<uint8_t>(
                    q1 + clip3(-tc_base, tc_base, (q2 + ((p0 + q0 + 1) >> 1) - (q1 << 1)) >> 1));
                tc++;
            }
        } else {
            // Chroma moves only p0 and q0, with the limit tc0 + 1.
            tc++;
        }
        // Example: p1 100, p0 100, q0 108, q1 108 gives (32 - 8 + 4) >> 3 = 3, clipped to 2 when
        // tc is 2, so p0 becomes 102 and q0 106.
        const int delta = clip3(-tc, tc, (((q0 - p0) * 4) + (p1 - q1) + 4) >> 3);
        pix[-step] = clip_pixel(p0 + delta);
        pix[0] = clip_pixel(q0 - delta);
    }
}

// Strength 4 filtering: no tc limit; samples are replaced by weighted averages across the edge
// instead of being nudged.
void filter_strong(uint8_t *pix, int step, int along, int n, bool luma, int alpha, int beta)
{
    for (int i = 0; i < n; i++, pix += along) {
        const int p0 = pix[-step], p1 = pix[-2 * step], q0 = pix[0], q1 = pix[step];
        if (abs(p0 - q0) >= alpha || abs(p1 - p0) >= beta || abs(q1 - q0) >= beta)
            continue;
        if (!luma) {
            pix[-step] = static_cast<uint8_t>((2 * p1 + p0 + q1 + 2) >> 2);
            pix[0] = static_cast<uint8_t>((2 * q1 + q0 + p1 + 2) >> 2);
            continue;
        }
        const int p2 = pix[-3 * step], q2 = pix[2 * step];
        // Luma smooths three samples deep only when the step is small against alpha (under 12 for
        // alpha 40) and that side is flat up to p2 or q2; it then also reads p3 or q3.
        const bool small_gap = abs(p0 - q0) < ((alpha >> 2) + 2);
        if (small_gap && abs(p2 - p0) < beta) {
            const int p3 = pix[-4 * step];
            pix[-step] = static_cast<uint8_t>((p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3);
            pix[-2 * step] = static_cast<uint8_t>((p2 + p1 + p0 + q0 + 2) >> 2);
            pix[-3 * step] = static_cast<uint8_t>((2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3);
        } else {
            pix[-step] = static_cast<uint8_t>((2 * p1 + p0 + q1 + 2) >> 2);
        }
        if (small_gap && abs(q2 - q0) < beta) {
            const int q3 = pix[3 * step];
            pix[0] = static_cast<uint8_t>((p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3);
            pix[step] = static_cast<uint8_t>((p0 + q0 + q1 + q2 + 2) >> 2);
            pix[2 * step] = static_cast<uint8_t>((2 * q3 + 3 * q2 + q1 + q0 + p0 + 4) >> 3);
        } else {
            pix[0] = static_cast<uint8_t>((2 * q1 + q0 + p1 + 2) >> 2);
        }
    }
}

// Step 1 crosses a vertical edge and the stride walks down its 16 rows, four per tc0 entry; the _h
// variants swap the two.
void luma_v(uint8_t *pix, int stride, int alpha, int beta, const int8_t tc0[4])
{
    filter_normal(pix, 1, stride, 16, 4, true, alpha, beta, tc0);
}

void luma_h(uint8_t *pix, int stride, int alpha, int beta, const int8_t tc0[4])
{
    filter_normal(pix, stride, 1, 16, 4, true, alpha, beta, tc0);
}

void luma_intra_v(uint8_t *pix, int stride, int alpha, int beta)
{
    filter_strong(pix, 1, stride, 16, true, alpha, beta);
}

void luma_intra_h(uint8_t *pix, int stride, int alpha, int beta)
{
    filter_strong(pix, stride, 1, 16, true, alpha, beta);
}

// Chroma edges are 8 samples long, two per tc0 entry, since each luma strength covers four luma
// samples and so two chroma ones.
void chroma_v(uint8_t *pix, int stride, int alpha, int beta, const int8_t tc0[4])
{
    filter_normal(pix, 1, stride, 8, 2, false, alpha, beta, tc0);
}

void chroma_h(uint8_t *pix, int stride, int alpha, int beta, const int8_t tc0[4])
{
    filter_normal(pix, stride, 1, 8, 2, false, alpha, beta, tc0);
}

void chroma_intra_v(uint8_t *pix, int stride, int alpha, int beta)
{
    filter_strong(pix, 1, stride, 8, false, alpha, beta);
}

void chroma_intra_h(uint8_t *pix, int stride, int alpha, int beta)
{
    filter_strong(pix, stride, 1, 8, false, alpha, beta);
}

/* Filters one edge of one plane with the strengths bs[4] (one per 4 luma
 * samples) at the averaged QP, moved by the slice's offsets. */
void filter_edge(const quill_dsp *dsp, uint8_t *pix, int stride, int dir, bool chroma, int qp,
                 const uint8_t bs[4], int alpha_offset, int beta_offset)
{
    const int index_a = clip3(0, QUILL_QP_MAX, qp + alpha_offset);
    const int index_b = clip3(0, QUILL_QP_MAX, qp + beta_offset);
    const int alpha = quill_deblock_alpha[index_a], beta = quill_deblock_beta[index_b];
    // A zero alpha or beta would reject every sample line anyway, so the kernel call is skipped.
    if (!alpha || !beta)
        return;
    // Only bs[0] is checked: quill_deblock_strengths sets all four entries alike whenever any is
    // 4.
    if (bs[0] == 4) { /* intra edges have the same strength all along */
        if (chroma)
            dsp->deblock_chroma_intra[dir](pix, stride, alpha, beta);
        else
            dsp->deblock_luma_intra[dir](pix, stride, alpha, beta);
        return;
    }
    int8_t tc0[4];
    for (int i = 0; i < 4; i++)
        tc0[i] = static_cast<int8_t>(bs[i] ? quill_deblock_tc0[index_a][bs[i] - 1] : -1);
    if (chroma)
        dsp->deblock_chroma[dir](pix, stride, alpha, beta, tc0);
    else
        dsp->deblock_luma[dir](pix, stride, alpha, beta, tc0);
}

/* Strength between two inter blocks. */
uint8_t inter_strength(const quill_deblock_motion *m, size_t p, size_t q)
{
    // Coefficients on either side give strength 2 before motion is looked at.
    if (m->nnz[p] || m->nnz[q])
        return 2;
    // Otherwise a different reference or a vector component differing by 4 or more quarter samples
    // gives 1: vectors (3, 0) and (7, 0) differ by 4.
    if (m->ref[p] != m->ref[q] || abs(m->mv[p][0] - m->mv[q][0]) >= 4 ||
        abs(m->mv[p][1] - m->mv[q][1]) >= 4)
        return 1;
    return 0;
}

void inter_edge(const quill_deblock_motion *m, int mx, int my, int dir, int edge, uint8_t bs[4])
{
    for (int i = 0; i < 4; i++) {
        // For vertical edges q is in column edge, row i, and p its left neighbour; for horizontal
        // edges q is in row edge and p the block above, so on edge 0 p lies in the neighbouring
        // macroblock.
        const int qx = 4 * mx + (dir ? i : edge), qy = 4 * my + (dir ? edge : i);
        const size_t q = static_cast<size_t>(qy) * m->w4 + qx;
        const size_t p = dir ? q - m->w4 : q - 1;
        bs[i] = inter_strength(m, p, q);
    }
}

bool is_intra(const quill_mb_info &mb) { return mb.type <= 2; /* I4x4, I16x16, I_PCM */ }

}  // namespace

// Index 0 of each table filters vertical edges and index 1 horizontal ones, matching the dir of
// quill_deblock_strengths and quill_deblock_mb.
void quill_deblock_init_c(quill_dsp *dsp)
{
    dsp->deblock_luma[0] = luma_v;
    dsp->deblock_luma[1] = luma_h;
    dsp->deblock_luma_intra[0] = luma_intra_v;
    dsp->deblock_luma_intra[1] = luma_intra_h;
    dsp->deblock_chroma[0] = chroma_v;
    dsp->deblock_chroma[1] = chroma_h;
    dsp->deblock_chroma_intra[0] = chroma_intra_v;
    dsp->deblock_chroma_intra[1] = chroma_intra_h;
}

void quill_deblock_strengths(const quill_mb_info *mbs, int mb_width,
                             const quill_deblock_motion *motion, int mx, int my,
                             quill_mb_strengths bs)
{
    const quill_mb_info &cur = mbs[my * mb_width + mx];
    for (int dir = 0; dir < 2; dir++) {
        // The left edge has a neighbour except in column 0, the top edge except in row 0.
        const bool has_neighbour = dir ? my > 0 : mx > 0;
        for (int edge = 0; edge < 4; edge++) {
            uint8_t *s = bs[dir][edge];
            if (edge == 0) {
                const quill_mb_info *nb = !has_neighbour ? nullptr
                                          : dir          ? &mbs[(my - 1) * mb_width + mx]
                                                         : &mbs[my * mb_width + mx - 1];
                // Without motion every macroblock counts as intra, so an intra picture gets 4 on
                // every macroblock edge inside the picture and 3 on inner edges.
                if (!nb)
                    s[0] = s[1] = s[2] = s[3] = 0; /* the picture's edge */
                else if (!motion || is_intra(cur) || is_intra(*nb))
                    s[0] = s[1] = s[2] = s[3] = 4; /* intra macroblock edge */
                else
                    inter_edge(motion, mx, my, dir, edge, s);
            } else if (!motion || is_intra(cur)) {
                s[0] = s[1] = s[2] = s[3] = 3; /* intra inner edge */
            } else {
                inter_edge(motion, mx, my, dir, edge, s);
            }
        }
    }
}

void quill_deblock_mb(const quill_dsp *dsp, quill_frame *f, const quill_mb_info *mbs, int mb_width,
                      const quill_mb_strengths bs, int mx, int my, int alpha_offset,
                      int beta_offset)
{
    const quill_mb_info &cur = mbs[my * mb_width + mx];
    const int qp = cur.qp_deblock;
    const int qpc = quill_chroma_qp[qp];
    uint8_t *y = f->plane[0] + 16 * (my * f->stride[0] + mx);
    uint8_t *c[2] = {f->plane[1] + 8 * (my * f->stride[1] + mx),
                     f->plane[2] + 8 * (my * f->stride[2] + mx)};
    for (int dir = 0; dir < 2; dir++) {
        // Edges of one direction lie 4 samples apart (4 columns for vertical edges, 4 rows for
        // horizontal ones); all vertical edges are filtered before the horizontal ones.
        const int ys = dir ? 4 * f->stride[0] : 4;
        const int cs = dir ? 4 * f->stride[1] : 4;
        for (int edge = 0; edge < 4; edge++) {
            const uint8_t *s = bs[dir][edge];
            if (!(s[0] | s[1] | s[2] | s[3]))
                continue;
            int q = qp, qc = qpc;
            if (edge == 0) { /* across the macroblock edge: the QPs averaged */
                const quill_mb_info &nb =
                    dir ? mbs[(my - 1) * mb_width + mx] : mbs[my * mb_width + mx - 1];
                q = (qp + nb.qp_deblock + 1) >> 1;
                // The chroma QP is the average of each side's mapped chroma QP, not the mapping of
                // the averaged luma QP.
                qc = (qpc + quill_chroma_qp[nb.qp_deblock] + 1) >> 1;
            }
            filter_edge(dsp, y + edge * ys, f->stride[0], dir, false, q, s, alpha_offset,
                        beta_offset);
            // Chroma has edges only at luma edges 0 and 2: edge 2 falls 4 chroma samples in, the
            // middle of the 8-sample block, and uses that luma edge's strengths.
            if (!(edge & 1))
                for (int p = 0; p < 2; p++)
                    filter_edge(dsp, c[p] + edge / 2 * cs, f->stride[p + 1], dir, true, qc, s,
                                alpha_offset, beta_offset);
        }
    }
}

void quill_deblock_picture(const quill_dsp *dsp, quill_frame *f, const quill_mb_info *mbs,
                           int mb_width, int mb_height, const quill_deblock_motion *motion,
                           int alpha_offset, int beta_offset)
{
    for (int my = 0; my < mb_height; my++) {
        for (int mx = 0; mx < mb_width; mx++) {
            quill_mb_strengths bs;
            // Raster order filters the left and above-right macroblocks first; strengths come only
            // from mbs and motion, so computing them just before each macroblock is unaffected by
            // the filtering already done.
            quill_deblock_strengths(mbs, mb_width, motion, mx, my, bs);
            quill_deblock_mb(dsp, f, mbs, mb_width, bs, mx, my, alpha_offset, beta_offset);
        }
    }
}
