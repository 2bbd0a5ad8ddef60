// Scene-change detection: each picture's luma at half size, in 8x8
// blocks, costs as intra (absolute deviation from the block mean) and as
// inter (the best absolute difference against the previous picture within
// +-4 samples); a picture whose inter cost comes close to its intra cost
// starts a new scene.
#include <stdlib.h>

#include "inter.h"
#include "quill.h"

namespace {

void downscale(uint8_t *dst, int dw, int dh, const quill_picture *pic)
{
    const uint8_t *src = pic->plane[0];
    const int s = pic->stride[0];
    for (int y = 0; y < dh; y++)
        for (int x = 0; x < dw; x++) {
            const uint8_t *p = src + static_cast<ptrdiff_t>(2 * y) * s + 2 * x;
            dst[y * dw + x] = static_cast<uint8_t>((p[0] + p[1] + p[s] + p[s + 1] + 2) >> 2);
        }
}

/* Against the block of the previous picture at (x0, y0), which may lie
 * partly outside: coordinates are clamped into the picture. */
int block_sad(const quill_dsp *dsp, const uint8_t *a, const uint8_t *prev, int w, int h, int x0,
              int y0)
{
    if (x0 >= 0 && y0 >= 0 && x0 + 8 <= w && y0 + 8 <= h)
        return dsp->sad[QUILL_PIXEL_8x8](a, w, prev + y0 * w + x0, w);
    int sum = 0;
    for (int y = 0; y < 8; y++) {
        const int py = y0 + y < 0 ? 0 : y0 + y >= h ? h - 1 : y0 + y;
        for (int x = 0; x < 8; x++) {
            const int px = x0 + x < 0 ? 0 : x0 + x >= w ? w - 1 : x0 + x;
            sum += abs(a[y * w + x] - prev[py * w + px]);
        }
    }
    return sum;
}

/* The lowest SAD of the block at `a` over the blocks of `at` (the same
 * place in the previous picture) moved by -4..4 in each direction, all
 * inside the picture: four candidates a call where the row allows. */
int best_sad_inside(const quill_dsp *dsp, const uint8_t *a, const uint8_t *at, int w)
{
    int best = dsp->sad[QUILL_PIXEL_8x8](a, w, at, w);
    for (int dy = -4; dy <= 4; dy++) {
        const uint8_t *r = at + dy * w - 4;
        int s[4];
        for (int dx = 0; dx < 8; dx += 4) {
            dsp->sad_x4[QUILL_PIXEL_8x8](a, w, r + dx, r + dx + 1, r + dx + 2, r + dx + 3, w, s);
            for (int k = 0; k < 4; k++)
                best = s[k] < best ? s[k] : best;
        }
        const int last = dsp->sad[QUILL_PIXEL_8x8](a, w, r + 8, w);
        best = last < best ? last : best;
    }
    return best;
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
                           int sensitivity)
{
    (void)width;
    (void)height;
    const int w = in->low_w, h = in->low_h;
    uint8_t *cur = in->low[0], *prev = in->low[1];
    downscale(cur, w, h, pic);
    const bool had = in->have_low;
    in->have_low = true;
    in->low[0] = prev;
    in->low[1] = cur;
    /* too small a picture to judge: fewer than four blocks */
    if (!had || (w / 8) * (h / 8) < 4 || sensitivity <= 0)
        return false;
    int64_t intra = 0, inter = 0;
    for (int by = 0; by + 8 <= h; by += 8)
        for (int bx = 0; bx + 8 <= w; bx += 8) {
            const uint8_t *c = cur + by * w + bx;
            intra += block_deviation(c, w);
            int best;
            if (bx >= 4 && by >= 4 && bx + 12 <= w && by + 12 <= h)
                best = best_sad_inside(in->dsp, c, prev + by * w + bx, w);
            else {
                best = block_sad(in->dsp, c, prev, w, h, bx, by);
                for (int dy = -4; dy <= 4; dy++)
                    for (int dx = -4; dx <= 4; dx++) {
                        const int sad = block_sad(in->dsp, c, prev, w, h, bx + dx, by + dy);
                        if (sad < best)
                            best = sad;
                    }
            }
            inter += best;
        }
    /* Sensitivity 40 cuts where the inter cost reaches 70 % of the intra
     * cost, 100 at 25 %. */
    const int64_t threshold = 100 - sensitivity * 3 / 4;
    return inter * 100 > intra * threshold && inter > 0;
}
