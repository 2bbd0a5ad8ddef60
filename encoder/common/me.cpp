// Motion search of one partition.
#include "me.h"

#include "quill.h"

namespace {

int clampi(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// Shared state of one partition's search: the block, its reference luma and the full-sample
// rectangle that make_searcher derives from the window and range. quill_me_full and
// quill_me_refine each build their own copy.
struct searcher {
    const quill_me_block *b;
    int stride;
    const uint8_t *base;        /* reference luma at the block's position */
    int xmin, xmax, ymin, ymax; /* full-sample search area */
    // Rate estimate in quarter samples, with each component coded as a signed Exp-Golomb
    // difference from the prediction. For mv (6, -4) and mvp (2, 0), the differences 4 and -4 cost
    // 7 bits each, so the result is 14 * lambda.
    int64_t bits_cost(int mvx, int mvy) const
    {
        return b->lambda * (quill_me_se_bits(mvx - b->mvp[0]) + quill_me_se_bits(mvy - b->mvp[1]));
    }
    // The position is in full samples, so bits are charged at 4x. The SAD is scaled by 256 to
    // match lambda, which is already x256.
    int64_t full_cost(int x, int y) const
    {
        return 256ll * b->dsp->sad_blk[b->size](b->src, 16, base + y * stride + x, stride) +
               bits_cost(4 * x, 4 * y);
    }
    // Costs are on the SATD scale, so they cannot be compared with full_cost.
    int64_t sub_cost(int mvx, int mvy) const
    {
        const quill_cmp_fn satd = b->dsp->satd_blk[b->size];
        /* whole and half samples are compared where they lie */
        if (const uint8_t *at = quill_mc_luma_in_place(b->ref, b->x, b->y, mvx, mvy))
            return 256ll * satd(b->src, 16, at, b->ref->f.stride[0]) + bits_cost(mvx, mvy);
        // The prediction uses stride 16, the same as the source, so one SATD call fits both paths.
        // The block is at most 16x16.
        alignas(16) uint8_t pred[16 * 16];
        quill_mc_luma(b->dsp, pred, 16, b->ref, b->x, b->y, mvx, mvy, b->w, b->h);
        return 256ll * satd(b->src, 16, pred, 16) + bits_cost(mvx, mvy);
    }
};

/* Moves (bx, by) to the cheapest of the offsets around it while that
 * improves, at most `rounds` times. */
template <int N>
void pattern(const searcher &s, const int (&offs)[N][2], int rounds, int &bx, int &by,
             int64_t &best)
{
    // Each round tries every offset around the current centre and moves to the cheapest one that
    // beats best. Offsets outside the rectangle are skipped, and the loop stops early once the
    // centre stays cheapest. On entry, best must hold the cost of (bx, by).
    for (int r = 0; r < rounds; r++) {
        int nx = bx, ny = by;
        for (const auto &o : offs) {
            const int x = bx + o[0], y = by + o[1];
            if (x < s.xmin || x > s.xmax || y < s.ymin || y > s.ymax)
                continue;
            const int64_t c = s.full_cost(x, y);
            if (c < best) {
                best = c;
                nx = x;
                ny = y;
            }
        }
        if (nx == bx && ny == by)
            return;
        bx = nx;
        by = ny;
    }
}

constexpr int diamond[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
constexpr int square[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};
constexpr int hexagon[6][2] = {{-2, 0}, {2, 0}, {-1, -2}, {1, -2}, {-1, 2}, {1, 2}};

// Quarter-sample rounds of the eight neighbours at distance step: 2 means half samples, 1 means
// quarter samples. Vectors are bounded by the block's window, not by the full-sample rectangle.
void refine(const searcher &s, int step, int rounds, int &mvx, int &mvy, int64_t &best)
{
    for (int r = 0; r < rounds; r++) {
        int nx = mvx, ny = mvy;
        for (const auto &o : square) {
            const int x = mvx + o[0] * step, y = mvy + o[1] * step;
            if (!quill_mv_inside(s.b->win, x, y))
                continue;
            const int64_t c = s.sub_cost(x, y);
            if (c < best) {
                best = c;
                nx = x;
                ny = y;
            }
        }
        if (nx == mvx && ny == mvy)
            return;
        mvx = nx;
        mvy = ny;
    }
}

}  // namespace

namespace {

searcher make_searcher(const quill_me_block *b)
{
    searcher s;
    s.b = b;
    s.stride = b->ref->f.stride[0];
    s.base = b->ref->f.plane[0] + static_cast<ptrdiff_t>(b->y) * s.stride + b->x;
    /* Full-sample vectors inside the window, within range of the
     * prediction (brought into the window). */
    const int wx0 = -((-b->win.x_min) >> 2), wx1 = b->win.x_max >> 2;
    // The lower bound is rounded up (a ceiling) and the upper bound down, which keeps 4 * x inside
    // the window. For x_min = -13 this gives -3 (-12 quarter samples), whereas -13 >> 2 would give
    // -4 (-16), which lies outside.
    const int wy0 = -((-b->win.y_min) >> 2), wy1 = b->win.y_max >> 2;
    // The prediction is rounded to the nearest full sample, with ties going up: 6 becomes 2 and -6
    // becomes -1.
    const int cx = clampi((b->mvp[0] + 2) >> 2, wx0, wx1);
    const int cy = clampi((b->mvp[1] + 2) >> 2, wy0, wy1);
    // The centre is already inside [wx0, wx1], so each bound lands in the window and min never
    // exceeds max.
    s.xmin = clampi(cx - b->range, wx0, wx1);
    s.xmax = clampi(cx + b->range, wx0, wx1);
    s.ymin = clampi(cy - b->range, wy0, wy1);
    s.ymax = clampi(cy + b->range, wy0, wy1);
    return s;
}

}  // namespace

// Candidates may hold any values: each is rounded and clamped into the rectangle before it is
// costed. The search then starts from the cheapest of these and the rounded prediction.
quill_me_result quill_me_full(const quill_me_block *b, const int (*cands)[2], int ncand)
{
    const searcher s = make_searcher(b);
    int bx = clampi((b->mvp[0] + 2) >> 2, s.xmin, s.xmax);
    int by = clampi((b->mvp[1] + 2) >> 2, s.ymin, s.ymax);
    int64_t best = s.full_cost(bx, by);
    for (int i = 0; i < ncand; i++) {
        const int x = clampi((cands[i][0] + 2) >> 2, s.xmin, s.xmax);
        const int y = clampi((cands[i][1] + 2) >> 2, s.ymin, s.ymax);
        const int64_t c = s.full_cost(x, y);
        if (c < best) {
            best = c;
            bx = x;
            by = y;
        }
    }
    // Only a strictly lower cost replaces best, so on ties the earlier point in raster order, or
    // the starting point, is kept.
    if (b->method == QUILL_ME_ESA) {
        for (int y = s.ymin; y <= s.ymax; y++)
            for (int x = s.xmin; x <= s.xmax; x++) {
                const int64_t c = s.full_cost(x, y);
                if (c < best) {
                    best = c;
                    bx = x;
                    by = y;
                }
            }
    } else if (b->method == QUILL_ME_HEX) {
        // The hexagon moves for up to range rounds. One square round then checks the eight
        // neighbours that the hexagon never visits.
        pattern(s, hexagon, b->range, bx, by, best);
        pattern(s, square, 1, bx, by, best);
    } else {
        pattern(s, diamond, b->range, bx, by, best);
    }

    quill_me_result r;
    // The vector goes back to quarter samples. Its cost is SAD-based, which is why refine
    // recomputes it.
    r.mv[0] = 4 * bx;
    r.mv[1] = 4 * by;
    r.cost = best;
    return r;
}

quill_me_result quill_me_refine(const quill_me_block *b, const quill_me_result &full)
{
    const searcher s = make_searcher(b);
    quill_me_result r = full;
    // The start is re-costed by SATD so that every comparison in refine uses one scale. Rounds run
    // as follows: subme 1 does one half-sample round; 2 adds one quarter round; 3 does one half
    // and two quarter rounds; 4 does two half and three quarter rounds.
    r.cost = s.sub_cost(r.mv[0], r.mv[1]);
    if (b->subme >= 1)
        refine(s, 2, b->subme >= 4 ? 2 : 1, r.mv[0], r.mv[1], r.cost);
    if (b->subme >= 2)
        refine(s, 1, b->subme >= 4 ? 3 : b->subme == 3 ? 2 : 1, r.mv[0], r.mv[1], r.cost);
    return r;
}

quill_me_result quill_me_search(const quill_me_block *b, const int (*cands)[2], int ncand)
{
    return quill_me_refine(b, quill_me_full(b, cands, ncand));
}
