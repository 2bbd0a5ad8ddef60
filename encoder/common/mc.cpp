// Motion compensation: the C kernels of the function table, reference
// pictures with half-sample planes, and block prediction from them.
#include "mc.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <functional>

#include "threads.h"

namespace {

constexpr int PAD = QUILL_FRAME_PAD;
/* Samples of the padded border the search leaves unused, so that the
 * half-sample planes (computed 3 samples inside the border) cover every
 * sample a vector of the window reaches. */
constexpr int MARGIN = 4;

inline uint8_t clip_pixel(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// Six-tap filter with weights 1, -5, 20, 20, -5, 1, summing to 32: one pass is normalised by >> 5,
// two by >> 10.
inline int tap6(int a, int b, int c, int d, int e, int f)
{
    return a - 5 * b + 20 * c + 20 * d - 5 * e + f;
}

// For each row this produces the horizontal (h), vertical (v) and centre (c) half samples. It
// reads 2 rows and columns before each sample and 3 after, so the source needs that much border.
// tmp must hold width + 5 entries.
void hpel_filter_c(uint8_t *dh, uint8_t *dv, uint8_t *dc, int ds, const uint8_t *src, int ss,
                   int width, int height, int16_t *tmp)
{
    /* One simple loop per output, which the compiler turns into vector
     * code (this file is built with the vectoriser on). */
    for (int y = 0; y < height; y++) {
        const uint8_t *s = src + static_cast<ptrdiff_t>(y) * ss;
        uint8_t *h = dh + static_cast<ptrdiff_t>(y) * ds;
        uint8_t *v = dv + static_cast<ptrdiff_t>(y) * ds;
        uint8_t *c = dc + static_cast<ptrdiff_t>(y) * ds;
        /* Unrounded vertical sums from column -2 to width + 2. */
        const uint8_t *s0 = s - 2 - 2 * ss, *s1 = s - 2 - ss, *s2 = s - 2, *s3 = s - 2 + ss,
                      *s4 = s - 2 + 2 * ss, *s5 = s - 2 + 3 * ss;
        // tmp[x] is the unrounded vertical sum at column x - 2.
        for (int x = 0; x < width + 5; x++)
            tmp[x] = static_cast<int16_t>(tap6(s0[x], s1[x], s2[x], s3[x], s4[x], s5[x]));
        const uint8_t *r = s - 2;
        // r[x + 2] is column x, so the taps span columns x - 2 to x + 3.
        for (int x = 0; x < width; x++)
            h[x] = clip_pixel((tap6(r[x], r[x + 1], r[x + 2], r[x + 3], r[x + 4], r[x + 5]) + 16) >>
                              5);
        for (int x = 0; x < width; x++)
            v[x] = clip_pixel((tmp[x + 2] + 16) >> 5);
        // The centre filters the unrounded vertical sums horizontally; both gains of 32 give the
        // divisor 1024, rounded by adding 512.
        for (int x = 0; x < width; x++)
            c[x] = clip_pixel(
                (tap6(tmp[x], tmp[x + 1], tmp[x + 2], tmp[x + 3], tmp[x + 4], tmp[x + 5]) + 512) >>
                10);
    }
}

void pixel_avg_c(uint8_t *dst, int ds, const uint8_t *a, int as, const uint8_t *b, int bs, int w,
                 int h)
{
    // The average rounds up: 3 and 4 give 4.
    for (int y = 0; y < h; y++, dst += ds, a += as, b += bs)
        for (int x = 0; x < w; x++)
            dst[x] = static_cast<uint8_t>((a[x] + b[x] + 1) >> 1);
}

void copy_block_c(uint8_t *dst, int ds, const uint8_t *src, int ss, int w, int h)
{
    for (int y = 0; y < h; y++, dst += ds, src += ss)
        memcpy(dst, src, static_cast<size_t>(w));
}

void mc_chroma_c(uint8_t *dst, int ds, const uint8_t *src, int ss, int dx, int dy, int w, int h)
{
    // Bilinear weights in eighths that sum to 64. Example: dx 2 and dy 0 give a 48 and b 16. The
    // source needs one extra column and row.
    const int a = (8 - dx) * (8 - dy), b = dx * (8 - dy), c = (8 - dx) * dy, d = dx * dy;
    for (int y = 0; y < h; y++, dst += ds, src += ss)
        for (int x = 0; x < w; x++)
            dst[x] = static_cast<uint8_t>(
                (a * src[x] + b * src[x + 1] + c * src[x + ss] + d * src[x + ss + 1] + 32) >> 6);
}

/* Which planes (0 full, 1 h, 2 v, 3 c) and offsets make each quarter
 * position: the average of two samples, or one sample when both are the
 * same. Indexed by (mvy & 3) * 4 + (mvx & 3). */
struct qpel_source {
    uint8_t p0, x0, y0, p1, x1, y1;
};
constexpr qpel_source qpel_table[16] = {
    {0, 0, 0, 0, 0, 0}, {0, 0, 0, 1, 0, 0}, {1, 0, 0, 1, 0, 0}, {1, 0, 0, 0, 1, 0},
    {0, 0, 0, 2, 0, 0}, {1, 0, 0, 2, 0, 0}, {1, 0, 0, 3, 0, 0}, {1, 0, 0, 2, 1, 0},
    {2, 0, 0, 2, 0, 0}, {2, 0, 0, 3, 0, 0}, {3, 0, 0, 3, 0, 0}, {3, 0, 0, 2, 1, 0},
    {2, 0, 0, 0, 0, 1}, {2, 0, 0, 1, 0, 1}, {3, 0, 0, 1, 0, 1}, {2, 1, 0, 1, 0, 1},
};

// Example: level_idc 30 gives 256, and 31 gives 512.
int level_mv_range(int level_idc)
{
    /* Vertical vector range in full samples. */
    return level_idc <= 10 ? 64 : level_idc <= 20 ? 128 : level_idc <= 30 ? 256 : 512;
}

int clamp_coord(int v, int n) { return v < 0 ? 0 : v >= n ? n - 1 : v; }

}  // namespace

void quill_mc_init_c(quill_dsp *dsp)
{
    dsp->hpel_filter = hpel_filter_c;
    dsp->pixel_avg = pixel_avg_c;
    dsp->copy_block = copy_block_c;
    dsp->mc_chroma = mc_chroma_c;
}

// The ref is zeroed first so that quill_ref_free can release a partial allocation. The three
// half-sample planes share one allocation, sized and strided like the padded luma plane.
int quill_ref_alloc(quill_ref *r, int mb_width, int mb_height)
{
    *r = quill_ref{};
    int e = quill_frame_alloc(&r->f, mb_width, mb_height);
    if (e < 0)
        return e;
    const size_t plane = static_cast<size_t>(r->f.stride[0]) * (r->f.height[0] + 2 * PAD);
    r->hpel_storage = static_cast<uint8_t *>(calloc(3, plane));
    // Each band has its own tmp row, which must hold width + 2 * (PAD - 3) + 5 entries of the
    // widened rows hpel filters.
    r->tmp_stride = r->f.width[0] + 2 * PAD + 16;
    r->tmp = static_cast<int16_t *>(
        calloc(static_cast<size_t>(QUILL_REF_BANDS * r->tmp_stride), sizeof(int16_t)));
    if (!r->hpel_storage || !r->tmp) {
        quill_ref_free(r);
        return -ENOMEM;
    }
    // The origin sits PAD rows and columns in, matching the luma plane, because luma_sources
    // addresses all four planes with one offset and stride.
    const size_t offset = static_cast<size_t>(PAD) * r->f.stride[0] + PAD;
    for (int i = 0; i < 3; i++)
        r->hpel[i] = r->hpel_storage + i * plane + offset;
    return 0;
}

void quill_ref_free(quill_ref *r)
{
    quill_frame_free(&r->f);
    free(r->hpel_storage);
    free(r->tmp);
    *r = quill_ref{};
}

// The order is required: every band is copied, then the border is extended, then the half samples
// are filtered, since the filter reads the border.
void quill_ref_build(quill_ref *r, const quill_frame *rec, const quill_dsp *dsp, quill_pool *pool)
{
    /* band b of n covers rows [h * b / n, h * (b + 1) / n) of a plane h high */
    auto rows = [](int h, int b, int *y0) {
        *y0 = h * b / QUILL_REF_BANDS;
        return h * (b + 1) / QUILL_REF_BANDS - *y0;
    };
    auto copy = [&](int b, int) {
        for (int p = 0; p < 3; p++) {
            int y0;
            const int h = rows(rec->height[p], b, &y0);
            copy_block_c(r->f.plane[p] + static_cast<ptrdiff_t>(y0) * r->f.stride[p],
                         r->f.stride[p],
                         rec->plane[p] + static_cast<ptrdiff_t>(y0) * rec->stride[p],
                         rec->stride[p], rec->width[p], h);
        }
    };
    const int s = r->f.stride[0];
    // Filtering rows and columns -in to size + in - 1 reads from -(PAD - 1) to size + PAD - 1 with
    // the taps, inside the border.
    const int in = PAD - 3; /* first and last samples whose taps lie in the border */
    auto hpel = [&](int b, int) {
        int y0;
        const int h = rows(r->f.height[0] + 2 * in, b, &y0);
        const ptrdiff_t at = static_cast<ptrdiff_t>(y0 - in) * s - in;
        dsp->hpel_filter(r->hpel[0] + at, r->hpel[1] + at, r->hpel[2] + at, s, r->f.plane[0] + at,
                         s, r->f.width[0] + 2 * in, h, r->tmp + b * r->tmp_stride);
    };
    quill_for_each(pool, QUILL_REF_BANDS, std::ref(copy));
    quill_frame_extend_border(&r->f);
    quill_for_each(pool, QUILL_REF_BANDS, std::ref(hpel));
}

// Window in quarter samples. The block's left edge may move to PAD - MARGIN samples left of the
// picture, and its right edge (16 columns plus one for the taps) to as far past it. The vertical
// range is then limited by level, and the horizontal range to -8192..8191.
quill_mv_window quill_mv_window_of(int mx, int my, int mb_width, int mb_height, int level_idc)
{
    const int w = 16 * mb_width, h = 16 * mb_height;
    quill_mv_window win;
    win.x_min = 4 * (-PAD + MARGIN - 16 * mx);
    win.x_max = 4 * (w + PAD - MARGIN - 17 - 16 * mx);
    win.y_min = 4 * (-PAD + MARGIN - 16 * my);
    win.y_max = 4 * (h + PAD - MARGIN - 17 - 16 * my);
    const int lv = 4 * level_mv_range(level_idc);
    if (win.y_min < -lv)
        win.y_min = -lv;
    // Example: level 30 limits the vertical range to -1024..1023 quarter samples.
    if (win.y_max > lv - 1)
        win.y_max = lv - 1;
    if (win.x_min < -8192)
        win.x_min = -8192;
    if (win.x_max > 8191)
        win.x_max = 8191;
    return win;
}

namespace {

/* The one or two plane samples a prediction averages (a == b: one). */
void luma_sources(const quill_ref *r, int x, int y, int mvx, int mvy, const uint8_t **a,
                  const uint8_t **b)
{
    const int s = r->f.stride[0];
    const qpel_source &q = qpel_table[(mvy & 3) * 4 + (mvx & 3)];
    const uint8_t *planes[4] = {r->f.plane[0], r->hpel[0], r->hpel[1], r->hpel[2]};
    // The shift floors negative vectors: mvx -5 gives integer part -2 and fraction 3, which is
    // -1.25 samples.
    const ptrdiff_t at = static_cast<ptrdiff_t>(y + (mvy >> 2)) * s + x + (mvx >> 2);
    *a = planes[q.p0] + at + q.y0 * s + q.x0;
    *b = planes[q.p1] + at + q.y1 * s + q.x1;
}

}  // namespace

// Returns a pointer into a plane when the position needs no averaging, so the caller can read it
// without copying; otherwise it returns null.
const uint8_t *quill_mc_luma_in_place(const quill_ref *r, int x, int y, int mvx, int mvy)
{
    const uint8_t *a, *b;
    luma_sources(r, x, y, mvx, mvy, &a, &b);
    return a == b ? a : nullptr;
}

void quill_mc_luma(const quill_dsp *dsp, uint8_t *dst, int ds, const quill_ref *r, int x, int y,
                   int mvx, int mvy, int w, int h)
{
    const int s = r->f.stride[0];
    const uint8_t *a, *b;
    luma_sources(r, x, y, mvx, mvy, &a, &b);
    if (a == b)
        dsp->copy_block(dst, ds, a, s, w, h);
    else
        dsp->pixel_avg(dst, ds, a, s, b, s, w, h);
}

// Chroma is at half resolution, so the same quarter-sample vector is in eighth chroma samples: >>
// 3 is the integer part, & 7 the fraction. x, y, w and h are luma units and are halved here.
void quill_mc_chroma(const quill_dsp *dsp, uint8_t *dst_cb, uint8_t *dst_cr, int ds,
                     const quill_ref *r, int x, int y, int mvx, int mvy, int w, int h)
{
    uint8_t *dst[2] = {dst_cb, dst_cr};
    for (int p = 0; p < 2; p++) {
        const int s = r->f.stride[p + 1];
        const uint8_t *src =
            r->f.plane[p + 1] + static_cast<ptrdiff_t>(y / 2 + (mvy >> 3)) * s + x / 2 + (mvx >> 3);
        dsp->mc_chroma(dst[p], ds, src, s, mvx & 7, mvy & 7, w / 2, h / 2);
    }
}

// Computes each sample directly from the plane, clamping coordinates to replicate edges, without
// the padded half-sample planes. Its results can therefore be checked against quill_mc_luma. The
// letters in the case comments name the sample positions.
void quill_mc_luma_reference(uint8_t *dst, int ds, const uint8_t *plane, int stride, int pw, int ph,
                             int x, int y, int mvx, int mvy, int w, int h)
{
    auto G = [&](int gx, int gy) {
        return static_cast<int>(
            plane[static_cast<ptrdiff_t>(clamp_coord(gy, ph)) * stride + clamp_coord(gx, pw)]);
    };
    /* Unrounded half samples: horizontal at (gx + 1/2, gy), vertical at
     * (gx, gy + 1/2); the centre from the vertical ones. */
    auto b1 = [&](int gx, int gy) {
        return tap6(G(gx - 2, gy), G(gx - 1, gy), G(gx, gy), G(gx + 1, gy), G(gx + 2, gy),
                    G(gx + 3, gy));
    };
    auto h1 = [&](int gx, int gy) {
        return tap6(G(gx, gy - 2), G(gx, gy - 1), G(gx, gy), G(gx, gy + 1), G(gx, gy + 2),
                    G(gx, gy + 3));
    };
    auto bh = [&](int gx, int gy) { return clip_pixel((b1(gx, gy) + 16) >> 5); };
    auto hv = [&](int gx, int gy) { return clip_pixel((h1(gx, gy) + 16) >> 5); };
    // The centre is computed the same way as in hpel_filter_c: the vertical sums, unrounded, are
    // filtered horizontally.
    auto jc = [&](int gx, int gy) {
        return clip_pixel((tap6(h1(gx - 2, gy), h1(gx - 1, gy), h1(gx, gy), h1(gx + 1, gy),
                                h1(gx + 2, gy), h1(gx + 3, gy)) +
                           512) >>
                          10);
    };
    const int fx = mvx & 3, fy = mvy & 3;
    for (int j = 0; j < h; j++)
        for (int i = 0; i < w; i++) {
            const int gx = x + i + (mvx >> 2), gy = y + j + (mvy >> 2);
            const int G0 = G(gx, gy), b = bh(gx, gy), hh = hv(gx, gy);
            int v = 0;
            switch (fy * 4 + fx) {
            case 0:
                v = G0;
                break;
            case 1:
                v = (G0 + b + 1) >> 1;
                break; /* a */
            case 2:
                v = b;
                break; /* b */
            case 3:
                v = (b + G(gx + 1, gy) + 1) >> 1;
                break; /* c */
            case 4:
                v = (G0 + hh + 1) >> 1;
                break; /* d */
            case 5:
                v = (b + hh + 1) >> 1;
                break; /* e */
            case 6:
                v = (b + jc(gx, gy) + 1) >> 1;
                break; /* f */
            case 7:
                v = (b + hv(gx + 1, gy) + 1) >> 1;
                break; /* g */
            case 8:
                v = hh;
                break; /* h */
            case 9:
                v = (hh + jc(gx, gy) + 1) >> 1;
                break; /* i */
            case 10:
                v = jc(gx, gy);
                break; /* j */
            case 11:
                v = (jc(gx, gy) + hv(gx + 1, gy) + 1) >> 1;
                break; /* k */
            case 12:
                v = (hh + G(gx, gy + 1) + 1) >> 1;
                break; /* n */
            case 13:
                v = (hh + bh(gx, gy + 1) + 1) >> 1;
                break; /* p */
            case 14:
                v = (jc(gx, gy) + bh(gx, gy + 1) + 1) >> 1;
                break; /* q */
            default:
                v = (hv(gx + 1, gy) + bh(gx, gy + 1) + 1) >> 1;
                break; /* r */
            }
            dst[static_cast<ptrdiff_t>(j) * ds + i] = static_cast<uint8_t>(v);
        }
}

// Same weights as mc_chroma_c with clamped coordinates. Here x, y, w and h are already in chroma
// samples, not halved.
void quill_mc_chroma_reference(uint8_t *dst, int ds, const uint8_t *plane, int stride, int pw,
                               int ph, int x, int y, int mvx, int mvy, int w, int h)
{
    auto C = [&](int cx, int cy) {
        return static_cast<int>(
            plane[static_cast<ptrdiff_t>(clamp_coord(cy, ph)) * stride + clamp_coord(cx, pw)]);
    };
    const int fx = mvx & 7, fy = mvy & 7;
    for (int j = 0; j < h; j++)
        for (int i = 0; i < w; i++) {
            const int cx = x + i + (mvx >> 3), cy = y + j + (mvy >> 3);
            dst[static_cast<ptrdiff_t>(j) * ds + i] = static_cast<uint8_t>(
                ((8 - fx) * (8 - fy) * C(cx, cy) + fx * (8 - fy) * C(cx + 1, cy) +
                 (8 - fx) * fy * C(cx, cy + 1) + fx * fy * C(cx + 1, cy + 1) + 32) >>
                6);
        }
}
