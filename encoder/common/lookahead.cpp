// Scene-change detection: each picture's luma at half size, in 8x8
// blocks, costs as intra (absolute deviation from the block mean) and as
// inter (the best absolute difference against the previous picture within
// +-4 samples); a picture whose inter cost comes close to its intra cost
// starts a new scene.
#include <stdlib.h>

#include <atomic>
#include <functional>

#include "inter.h"
#include "quill.h"
#include "threads.h"

namespace {

/* Lines y0 to y1 - 1 of the half-size luma. */
void downscale(uint8_t *dst, int dw, int y0, int y1, const quill_picture *pic)
{
    const uint8_t *src = pic->plane[0];
    const int s = pic->stride[0];
    for (int y = y0; y < y1; y++)
        for (int x = 0; x < dw; x++) {
            const uint8_t *p = src + static_cast<ptrdiff_t>(2 * y) * s + 2 * x;
            dst[y * dw + x] = static_cast<uint8_t>((p[0] + p[1] + p[s] + p[s + 1] + 2) >> 2);
        }
}

/* The lowest SAD of the block at `a` (stride as) over the blocks of `at`
 * (stride rs: the same place in the previous picture) moved by -4..4 in
 * each direction: four candidates a call where the row allows. */
int best_sad(const quill_dsp *dsp, const uint8_t *a, int as, const uint8_t *at, int rs)
{
    int best = dsp->sad[QUILL_PIXEL_8x8](a, as, at, rs);
    for (int dy = -4; dy <= 4; dy++) {
        const uint8_t *r = at + dy * rs - 4;
        int s[4];
        for (int dx = 0; dx < 8; dx += 4) {
            dsp->sad_x4[QUILL_PIXEL_8x8](a, as, r + dx, r + dx + 1, r + dx + 2, r + dx + 3, rs, s);
            for (int k = 0; k < 4; k++)
                best = s[k] < best ? s[k] : best;
        }
        const int last = dsp->sad[QUILL_PIXEL_8x8](a, as, r + 8, rs);
        best = last < best ? last : best;
    }
    return best;
}

/* best_sad() for a block whose search area reaches past the picture: the
 * area copied with its coordinates clamped into the picture. */
int best_sad_edge(const quill_dsp *dsp, const uint8_t *a, const uint8_t *prev, int w, int h, int x0,
                  int y0)
{
    uint8_t area[16 * 16];
    for (int y = 0; y < 16; y++) {
        const int py = y0 - 4 + y < 0 ? 0 : y0 - 4 + y >= h ? h - 1 : y0 - 4 + y;
        for (int x = 0; x < 16; x++) {
            const int px = x0 - 4 + x < 0 ? 0 : x0 - 4 + x >= w ? w - 1 : x0 - 4 + x;
            area[y * 16 + x] = prev[py * w + px];
        }
    }
    return best_sad(dsp, a, w, area + 4 * 16 + 4, 16);
}

int block_deviation(const uint8_t *a, int stride)
{
    int mean = 0;
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++)
            mean += a[y * stride + x];
    mean = (mean + 32) >> 6;
    int sum = 0;
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++)
            sum += abs(a[y * stride + x] - mean);
    return sum;
}

}  // namespace

bool quill_inter_scene_cut(quill_inter *in, const quill_picture *pic, int width, int height,
                           int sensitivity, quill_pool *pool)
{
    (void)width;
    (void)height;
    const int w = in->low_w, h = in->low_h;
    uint8_t *cur = in->low[0], *prev = in->low[1];
    const bool had = in->have_low;
    in->have_low = true;
    in->low[0] = prev;
    in->low[1] = cur;
    /* too small a picture to judge: fewer than four blocks */
    const int block_rows = h / 8;
    if (!had || (w / 8) * block_rows < 4 || sensitivity <= 0) {
        downscale(cur, w, 0, h, pic);
        return false;
    }
    /* Each row of blocks reads only its own lines of the new picture. */
    std::atomic<int64_t> intra{0}, inter{0};
    auto row = [&](int r, int) {
        const int by = 8 * r;
        downscale(cur, w, by, r == block_rows - 1 ? h : by + 8, pic);
        int64_t row_intra = 0, row_inter = 0;
        for (int bx = 0; bx + 8 <= w; bx += 8) {
            const uint8_t *c = cur + by * w + bx;
            row_intra += block_deviation(c, w);
            row_inter += bx >= 4 && by >= 4 && bx + 12 <= w && by + 12 <= h
                             ? best_sad(in->dsp, c, w, prev + by * w + bx, w)
                             : best_sad_edge(in->dsp, c, prev, w, h, bx, by);
        }
        intra.fetch_add(row_intra, std::memory_order_relaxed);
        inter.fetch_add(row_inter, std::memory_order_relaxed);
    };
    quill_for_each(pool, block_rows, std::ref(row));
    /* Sensitivity 40 cuts where the inter cost reaches 70 % of the intra
     * cost, 100 at 25 %. */
    const int64_t threshold = 100 - sensitivity * 3 / 4;
    return inter * 100 > intra * threshold && inter > 0;
}
