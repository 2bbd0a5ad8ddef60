// Rate-distortion quantisation of transform blocks: coordinate descent over
// each level's nearest value, the one below it and zero, weighed with the
// block's exact CAVLC bits, then a search for the best end of the block.
#include "trellis.h"

#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "cavlc.h"
#include "tables.h"

namespace {

/* Energy (x4096) one unit of a coefficient puts into the 16 samples of its
 * block through the inverse 4x4 transform, by coefficient class: the rows
 * of the inverse transform have squared norms 4 (even) and 2.5 (odd). */
constexpr double class_energy[3] = {16, 6.25, 10};

struct problem {
    int n, nc;
    double lambda;
    const uint8_t *least; /* the fewest bits of a block, by its levels */
    double u[16];         /* magnitude of the exact quotient, scan order */
    double w[16];         /* SSD x256 of a level error of one */
    bool neg[16];
    /* The positions whose quotient rounds to a level (u >= 1/2), in scan
     * order: only these are set up and searched, the others stay zero. */
    int vars[16], nv;
};

double dist_of(const problem &p, int k, int mag)
{
    const double e = mag - p.u[k];
    return e * e * p.w[k];
}

double cost_of(const problem &p, const int16_t *lv, double dist)
{
    return dist + p.lambda * quill_cavlc_block_bits16(lv, p.n, p.nc);
}

/* Whether every block with `total` levels and distortion dist costs at
 * least `best`, so its bits need not be counted. */
bool cannot_beat(const problem &p, int total, double dist, double best)
{
    return dist + p.lambda * p.least[total] >= best;
}

int count_levels(const problem &p, const int16_t *lv)
{
    int total = 0;
    for (int i = 0; i < p.nv; i++)
        total += lv[p.vars[i]] != 0;
    return total;
}

int16_t with_sign(const problem &p, int k, int mag)
{
    return static_cast<int16_t>(p.neg[k] ? -mag : mag);
}

/* Moves single levels while that lowers the cost, until none of them
 * does; true when a level changed. The levels are visited in a cycle from
 * the highest frequency down, and the descent ends once every level has
 * been tried since the last move: a level just moved, or tried without a
 * move, stays where it is until another one moves. */
bool descend(const problem &p, const int *vars, int nv, const int *top, int16_t *lv, double *dist,
             double *best)
{
    bool any = false;
    /* The bound only matters where doubles carry excess precision (x87): a
     * cost rounded on its way to *best may stop falling strictly. */
    const int max_tries = 64 * nv;
    int quiet = 0;
    int total = count_levels(p, lv);
    for (int n = 0, i = nv - 1; quiet < nv && n < max_tries; n++, i = i ? i - 1 : nv - 1) {
        const int k = vars[i];
        const int cur = abs(lv[k]);
        int cands[3], nc = 0;
        cands[nc++] = top[k];
        if (top[k] > 1)
            cands[nc++] = top[k] - 1;
        cands[nc++] = 0;
        const double dcur = dist_of(p, k, cur);
        int keep = cur;
        double keep_dist = *dist;
        const int others = total - (cur != 0);
        for (int j = 0; j < nc; j++) {
            const int c = cands[j];
            if (c == cur)
                continue;
            const double d = *dist - dcur + dist_of(p, k, c);
            if (cannot_beat(p, others + (c != 0), d, *best))
                continue;
            lv[k] = with_sign(p, k, c);
            const double cc = cost_of(p, lv, d);
            if (cc < *best) {
                *best = cc;
                keep = c;
                keep_dist = d;
            }
        }
        lv[k] = with_sign(p, k, keep);
        if (keep != cur) {
            *dist = keep_dist;
            total = others + (keep != 0);
            any = true;
            quiet = 1;
        } else {
            quiet++;
        }
    }
    return any;
}

/* Drops every level from one non-zero level up, where that pays; true when
 * it did. */
bool cut_tail(const problem &p, const int *vars, int nv, int16_t *lv, double *dist, double *best)
{
    int16_t trial[16];
    memcpy(trial, lv, sizeof trial);
    double d = *dist;
    int cut = -1;
    double cut_dist = 0;
    int total = count_levels(p, lv);
    for (int i = nv - 1; i >= 0; i--) {
        const int k = vars[i];
        if (!trial[k])
            continue;
        d += dist_of(p, k, 0) - dist_of(p, k, abs(trial[k]));
        trial[k] = 0;
        if (cannot_beat(p, --total, d, *best))
            continue;
        const double c = cost_of(p, trial, d);
        if (c < *best) {
            *best = c;
            cut = i;
            cut_dist = d;
        }
    }
    if (cut < 0)
        return false;
    for (int i = cut; i < nv; i++)
        lv[vars[i]] = 0;
    *dist = cut_dist;
    return true;
}

/* Levels in scan order; returns the number of non-zero ones. The descent
 * stops in the first local minimum it meets, so it starts from the rounded
 * levels and from two dead zones (rounding offsets a third and a sixth),
 * and the cheapest end wins. The levels outside p.vars stay zero: their
 * distortion is the same for every candidate and is left out of the costs.
 * lv has 16 entries; those past p.n are left zero. */
int search(const problem &p, int16_t lv[16], int effort)
{
    const int *vars = p.vars, nv = p.nv;
    int top[16];
    memset(lv, 0, 16 * sizeof *lv);
    if (!nv)
        return 0;
    for (int i = 0; i < nv; i++) {
        const int k = vars[i];
        const int t = static_cast<int>(p.u[k] + 0.5);
        top[k] = t > QUILL_LEVEL_MAX ? QUILL_LEVEL_MAX : t;
    }
    double best = 0;
    const double offsets[3] = {0.5, 1.0 / 3, 1.0 / 6};
    int16_t starts[3][16];
    int nstarts = 0;
    for (int s = 0; s < (effort >= 2 ? 3 : 1); s++) {
        const double offset = offsets[s];
        int16_t cur[16] = {};
        double dist = 0;
        for (int i = 0; i < nv; i++) {
            const int k = vars[i];
            int t = static_cast<int>(p.u[k] + offset);
            if (t > top[k])
                t = top[k];
            cur[k] = with_sign(p, k, t);
            dist += dist_of(p, k, t);
        }
        /* A start met before ends where it ended. */
        bool seen = false;
        for (int j = 0; j < nstarts && !seen; j++)
            seen = !memcmp(starts[j], cur, sizeof cur);
        if (seen)
            continue;
        memcpy(starts[nstarts++], cur, sizeof cur);
        double cost = cost_of(p, cur, dist);
        descend(p, vars, nv, top, cur, &dist, &cost);
        if (cut_tail(p, vars, nv, cur, &dist, &cost))
            descend(p, vars, nv, top, cur, &dist, &cost);
        if (s == 0 || cost < best) {
            best = cost;
            memcpy(lv, cur, sizeof cur);
        }
    }
    int nz = 0;
    for (int i = 0; i < nv; i++)
        nz += lv[vars[i]] != 0;
    return nz;
}

/* Sets up position k of the problem from coefficient c with quantisation
 * factor mf (a level is c x mf / 2^shift) and error weight w; true when it
 * rounds to a level (a search variable). */
bool rounds_to_level(int c, int mf, int shift)
{
    return 2 * static_cast<int64_t>(abs(c)) * mf >= (int64_t{1} << shift);
}

void set_position(problem *p, int k, int c, int mf, int shift, double w)
{
    p->u[k] = static_cast<double>(static_cast<int64_t>(abs(c)) * mf) /
              static_cast<double>(int64_t{1} << shift);
    p->neg[k] = c < 0;
    p->w[k] = w;
}

/* SSD x256 of a level error of one at raster position pos. */
double level_weight(const quill_quant *q, int pos)
{
    const double step = static_cast<double>(q->scale[pos] << q->dq_shift);
    return 256.0 * step * step * class_energy[quill_coef_class[pos]] / 4096.0;
}

/* The search variables only, or with `all` every position too. */
void setup_4x4(problem *p, const quill_quant *q, int64_t lambda, const int16_t coef[16], int first,
               int nc, bool all = false)
{
    p->n = 16 - first;
    p->nc = nc;
    p->nv = 0;
    p->lambda = static_cast<double>(lambda);
    p->least = quill_cavlc_min_bits(nc);
    for (int k = 0; k < p->n; k++) {
        const int pos = quill_zigzag4x4[k + first];
        const bool var = rounds_to_level(coef[pos], q->mf[pos], q->shift);
        if (var)
            p->vars[p->nv++] = k;
        if (var || all)
            set_position(p, k, coef[pos], q->mf[pos], q->shift, level_weight(q, pos));
    }
}

}  // namespace

int quill_rdq_4x4(const quill_quant *q, int64_t lambda, int16_t coef[16], int first, int nc,
                  int effort)
{
    problem p;
    setup_4x4(&p, q, lambda, coef, first, nc);
    int16_t lv[16];
    const int nz = search(p, lv, effort);
    if (first)
        coef[0] = 0;
    for (int k = 0; k < p.n; k++)
        coef[quill_zigzag4x4[k + first]] = lv[k];
    return nz;
}

int quill_rdq_dc(const quill_quant *q, int64_t lambda, int16_t *coef, int n, int nc, int effort)
{
    problem p;
    p.n = n;
    p.nc = nc;
    p.lambda = static_cast<double>(lambda);
    p.least = quill_cavlc_min_bits(nc);
    p.nv = 0;
    /* A DC level reaches all 16 (chroma: 4) blocks through the inverse
     * Hadamard transform and every sample of each block. */
    const double w = 256.0 * static_cast<double>(q->dc_qmul) * q->dc_qmul / 65536.0;
    for (int k = 0; k < n; k++) {
        const int c = coef[n == 16 ? quill_zigzag4x4[k] : k];
        if (rounds_to_level(c, q->mf_dc, q->shift + 1)) {
            p.vars[p.nv++] = k;
            set_position(&p, k, c, q->mf_dc, q->shift + 1, w);
        }
    }
    int16_t lv[16];
    const int nz = search(p, lv, effort);
    for (int k = 0; k < n; k++)
        coef[n == 16 ? quill_zigzag4x4[k] : k] = lv[k];
    return nz;
}

double quill_rdq_4x4_cost(const quill_quant *q, int64_t lambda, const int16_t coef[16],
                          const int16_t levels[16], int first, int nc)
{
    problem p;
    setup_4x4(&p, q, lambda, coef, first, nc, true);
    int16_t lv[16] = {};
    double dist = 0;
    for (int k = 0; k < p.n; k++) {
        const int pos = quill_zigzag4x4[k + first];
        lv[k] = levels[pos];
        dist += dist_of(p, k, p.neg[k] ? -levels[pos] : levels[pos]);
    }
    return cost_of(p, lv, dist);
}
