// Motion vector prediction of P macroblocks: the neighbouring blocks A
// (left), B (above), C (above right, or D above left when C is not
// there), the directional rules of 16x8 and 8x16 partitions, the median,
// and the vector of P_Skip.
#include "inter.h"

namespace {

constexpr int NOT_AVAILABLE = -2;

struct neighbour {
    int ref; /* NOT_AVAILABLE, -1 (intra), or the index */
    int mv[2];
};

/* The block at (bx, by) in 4x4 blocks relative to the macroblock; blocks
 * inside it come from the current macroblock's arrays. */
neighbour fetch(const quill_mvpred_ctx *c, int bx, int by)
{
    neighbour n{NOT_AVAILABLE, {0, 0}};
    const quill_inter *in = c->in;
    if (bx >= 0 && bx < 4 && by >= 0) {
        const int at = by * 4 + bx;
        n.ref = c->cur_ref[at];
        n.mv[0] = c->cur_mv[at][0];
        n.mv[1] = c->cur_mv[at][1];
        return n;
    }
    if (by >= 0 && bx >= 4)
        return n;
    if (by < 0 && c->my == 0)
        return n;
    if (bx < 0 && c->mx == 0)
        return n;
    if (bx >= 4 && c->mx + 1 >= in->mb_width)
        return n;
    const size_t at = static_cast<size_t>(4 * c->my + by) * in->w4 + 4 * c->mx + bx;
    n.ref = in->ref[at];
    if (n.ref >= 0) { /* intra blocks predict as zero vectors */
        n.mv[0] = in->mv[at][0];
        n.mv[1] = in->mv[at][1];
    }
    return n;
}

/* Whether the block above right of a partition has been coded already. */
bool c_available(int bx, int by, int bw)
{
    const int cx = bx + bw, cy = by - 1;
    if (cy < 0)
        return true; /* macroblock above or above right: fetch checks it */
    if (cx >= 4)
        return false;
    const int cur8 = (by / 2) * 2 + bx / 2, c8 = (cy / 2) * 2 + cx / 2;
    return c8 <= cur8;
}

int median(int a, int b, int c)
{
    const int lo = a < b ? a : b, hi = a < b ? b : a;
    return c < lo ? lo : c > hi ? hi : c;
}

}  // namespace

void quill_mvpred(const quill_mvpred_ctx *c, int bx, int by, int bw, int ref, int shape, int mvp[2])
{
    const neighbour a = fetch(c, bx - 1, by);
    const neighbour b = fetch(c, bx, by - 1);
    neighbour cc =
        c_available(bx, by, bw) ? fetch(c, bx + bw, by - 1) : neighbour{NOT_AVAILABLE, {0, 0}};
    if (cc.ref == NOT_AVAILABLE)
        cc = fetch(c, bx - 1, by - 1);
    const neighbour *pick = nullptr;
    if (shape == 1)
        pick = by == 0 ? (b.ref == ref ? &b : nullptr) : (a.ref == ref ? &a : nullptr);
    else if (shape == 2)
        pick = bx == 0 ? (a.ref == ref ? &a : nullptr) : (cc.ref == ref ? &cc : nullptr);
    if (pick) {
        mvp[0] = pick->mv[0];
        mvp[1] = pick->mv[1];
        return;
    }
    const int matches = (a.ref == ref) + (b.ref == ref) + (cc.ref == ref);
    if (matches == 1) {
        pick = a.ref == ref ? &a : b.ref == ref ? &b : &cc;
    } else if (matches == 0 && b.ref == NOT_AVAILABLE && cc.ref == NOT_AVAILABLE &&
               a.ref != NOT_AVAILABLE) {
        pick = &a;
    }
    if (pick) {
        mvp[0] = pick->mv[0];
        mvp[1] = pick->mv[1];
        return;
    }
    for (int k = 0; k < 2; k++)
        mvp[k] = median(a.mv[k], b.mv[k], cc.mv[k]);
}

void quill_mvpred_skip(const quill_mvpred_ctx *c, int mvp[2])
{
    const neighbour a = fetch(c, -1, 0);
    const neighbour b = fetch(c, 0, -1);
    mvp[0] = mvp[1] = 0;
    if (a.ref == NOT_AVAILABLE || b.ref == NOT_AVAILABLE)
        return;
    if ((a.ref == 0 && !a.mv[0] && !a.mv[1]) || (b.ref == 0 && !b.mv[0] && !b.mv[1]))
        return;
    quill_mvpred(c, 0, 0, 4, 0, 0, mvp);
}
