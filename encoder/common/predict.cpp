// Intra prediction (C references): 4x4 and 16x16 luma, 8x8 chroma.
#include <string.h>

#include "dsp.h"

namespace {

// Clamps to 0..255. Only the plane modes need it, because their linear ramp can run past the edge
// values.
inline uint8_t clip_pixel(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// Only the low byte of v reaches memset; every caller passes a mean or 128, which lies in 0..255.
template <int W, int H>
void fill(uint8_t *dst, int stride, int v)
{
    for (int y = 0; y < H; y++)
        memset(dst + y * stride, v, W);
}

// Every row copies the W pixels directly above the block, so that row must already hold
// reconstructed pixels.
template <int W, int H>
void pred_v(uint8_t *dst, int stride)
{
    for (int y = 0; y < H; y++)
        memcpy(dst + y * stride, dst - stride, W);
}

// Each row is filled with the pixel just left of its first column.
template <int W, int H>
void pred_h(uint8_t *dst, int stride)
{
    for (int y = 0; y < H; y++)
        memset(dst + y * stride, dst[y * stride - 1], W);
}

// Sums N pixels of the row above, starting at column from; sum_left below does the same down the
// left column, starting at row from.
template <int N>
int sum_top(const uint8_t *dst, int stride, int from = 0)
{
    int s = 0;
    for (int x = 0; x < N; x++)
        s += dst[from + x - stride];
    return s;
}

template <int N>
int sum_left(const uint8_t *dst, int stride, int from = 0)
{
    int s = 0;
    for (int y = 0; y < N; y++)
        s += dst[(from + y) * stride - 1];
    return s;
}

// LOG is log2 N, so shifting by LOG + 1 divides the sum of the 2N edge pixels by their count, with
// rounding. For 4x4 with the top row all 100 and the left column all 104: (400 + 416 + 4) >> 3 =
// 102.
template <int N, int LOG>
void pred_dc(uint8_t *dst, int stride)
{
    fill<N, N>(dst, stride, (sum_top<N>(dst, stride) + sum_left<N>(dst, stride) + N) >> (LOG + 1));
}

// Rounded mean of the left column alone, adding N / 2 before the shift; pred_dc_top below does the
// same on the row above.
template <int N, int LOG>
void pred_dc_left(uint8_t *dst, int stride)
{
    fill<N, N>(dst, stride, (sum_left<N>(dst, stride) + N / 2) >> LOG);
}

template <int N, int LOG>
void pred_dc_top(uint8_t *dst, int stride)
{
    fill<N, N>(dst, stride, (sum_top<N>(dst, stride) + N / 2) >> LOG);
}

template <int W, int H>
void pred_dc_128(uint8_t *dst, int stride)
{
    fill<W, H>(dst, stride, 128);
}

/* 4x4 directional modes from the edge: top[-1..7] (top[-1] is the corner)
 * and left[-1..3]. */
struct edge4 {
    // Index 0 of both arrays holds the corner, so top(-1) and left(-1) both return it and the
    // modes below can step off either edge onto the corner.
    int t[9]; /* t[0] = corner, t[1 + i] = row above, i = 0..7 */
    int l[5]; /* l[0] = corner, l[1 + i] = left column, i = 0..3 */
    int top(int i) const { return t[i + 1]; }
    int left(int i) const { return l[i + 1]; }
};

// Reads the corner, eight pixels above (four over the block and four past its right edge) and four
// on the left, whether or not the calling mode uses them, so all of them must be readable.
edge4 load_edge(const uint8_t *dst, int stride)
{
    edge4 e;
    e.t[0] = dst[-stride - 1];
    for (int i = 0; i < 8; i++)
        e.t[i + 1] = dst[i - stride];
    e.l[0] = e.t[0];
    for (int i = 0; i < 4; i++)
        e.l[i + 1] = dst[i * stride - 1];
    return e;
}

// Rounded 1-2-1 smoothing of three neighbours; f2 below is the rounded mean of two.
inline int f3(int a, int b, int c) { return (a + 2 * b + c + 2) >> 2; }

inline int f2(int a, int b) { return (a + b + 1) >> 1; }

// Each pixel depends only on x + y and filters top(x + y) through top(x + y + 2). The bottom-right
// pixel would need top(8), which is not loaded, so it uses top(7) twice: (top(6) + 3 * top(7) + 2)
// >> 2 equals f3(top(6), top(7), top(7)).
void pred4_ddl(uint8_t *dst, int stride)
{
    const edge4 e = load_edge(dst, stride);
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++)
            dst[y * stride + x] = static_cast<uint8_t>(
                x == 3 && y == 3 ? (e.top(6) + 3 * e.top(7) + 2) >> 2
                                 : f3(e.top(x + y), e.top(x + y + 1), e.top(x + y + 2)));
}

// Each pixel depends on x - y. Above the diagonal it filters the row above, and below the diagonal
// it filters the left column; a difference of 1 reaches index -1, the corner. The diagonal itself
// is f3(top(0), corner, left(0)).
void pred4_ddr(uint8_t *dst, int stride)
{
    const edge4 e = load_edge(dst, stride);
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++) {
            int v;
            if (x > y)
                v = f3(e.top(x - y - 2), e.top(x - y - 1), e.top(x - y));
            else if (x < y)
                v = f3(e.left(y - x - 2), e.left(y - x - 1), e.left(y - x));
            else
                v = f3(e.top(0), e.top(-1), e.left(0));
            dst[y * stride + x] = static_cast<uint8_t>(v);
        }
}

// With z = 2x - y, even z >= 0 averages two top pixels and odd z >= 0 filters three, both ending
// at top(x - y / 2); pixel (0, 0) gives f2(corner, top(0)). z = -1 covers pixels (0, 1) and (1,
// 3). Smaller z covers (0, 2) and (0, 3), which filter down the left column; (0, 2) uses left(1),
// left(0) and the corner.
void pred4_vr(uint8_t *dst, int stride)
{
    const edge4 e = load_edge(dst, stride);
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++) {
            int z = 2 * x - y, v;
            int i = x - (y >> 1);
            if (z >= 0 && !(z & 1))
                v = f2(e.top(i - 1), e.top(i));
            else if (z >= 0)
                v = f3(e.top(i - 2), e.top(i - 1), e.top(i));
            else if (z == -1)
                v = f3(e.left(0), e.left(-1), e.top(0));
            else
                v = f3(e.left(y - 1), e.left(y - 2), e.left(y - 3));
            dst[y * stride + x] = static_cast<uint8_t>(v);
        }
}

// Mirrors pred4_vr across the diagonal, with z = 2y - x and the edges swapped. Pixels with z below
// -1 are (2, 0) and (3, 0), which filter along the row above; (2, 0) uses top(1), top(0) and the
// corner.
void pred4_hd(uint8_t *dst, int stride)
{
    const edge4 e = load_edge(dst, stride);
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++) {
            int z = 2 * y - x, v;
            int i = y - (x >> 1);
            if (z >= 0 && !(z & 1))
                v = f2(e.left(i - 1), e.left(i));
            else if (z >= 0)
                v = f3(e.left(i - 2), e.left(i - 1), e.left(i));
            else if (z == -1)
                v = f3(e.left(0), e.left(-1), e.top(0));
            else
                v = f3(e.top(x - 1), e.top(x - 2), e.top(x - 3));
            dst[y * stride + x] = static_cast<uint8_t>(v);
        }
}

// Even rows average pairs of top pixels and odd rows filter three, each starting at top(x + y /
// 2). Every two rows shift one column right, reaching top(6) at the bottom-right.
void pred4_vl(uint8_t *dst, int stride)
{
    const edge4 e = load_edge(dst, stride);
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++) {
            int i = x + (y >> 1);
            int v = y & 1 ? f3(e.top(i), e.top(i + 1), e.top(i + 2)) : f2(e.top(i), e.top(i + 1));
            dst[y * stride + x] = static_cast<uint8_t>(v);
        }
}

// Uses only the left column. With z = x + 2y, every pixel past z = 5 copies left(3). Pixel (1, 2),
// where z = 5, is f3(left(2), left(3), left(3)) because left(4) is not loaded.
void pred4_hu(uint8_t *dst, int stride)
{
    const edge4 e = load_edge(dst, stride);
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++) {
            int z = x + 2 * y, v;
            int i = y + (x >> 1);
            if (z > 5)
                v = e.left(3);
            else if (z == 5)
                v = (e.left(2) + 3 * e.left(3) + 2) >> 2;
            else if (z & 1)
                v = f3(e.left(i), e.left(i + 1), e.left(i + 2));
            else
                v = f2(e.left(i), e.left(i + 1));
            dst[y * stride + x] = static_cast<uint8_t>(v);
        }
}

// h and v weigh differences of edge pixels mirrored about position 7 by their distance. At i = 7,
// top[6 - i] is top[-1], and the left read at row -1 is the same corner. With every edge pixel
// equal to p, h = v = 0 and a = 32p, so each pixel is (32p + 16) >> 5 = p.
void pred16_plane(uint8_t *dst, int stride)
{
    const uint8_t *top = dst - stride;
    int h = 0, v = 0;
    for (int i = 0; i < 8; i++) {
        h += (i + 1) * (top[8 + i] - top[6 - i]);
        v += (i + 1) * (dst[(8 + i) * stride - 1] - dst[(6 - i) * stride - 1]);
    }
    int a = 16 * (dst[15 * stride - 1] + top[15]);
    int b = (5 * h + 32) >> 6, c = (5 * v + 32) >> 6;
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++)
            dst[y * stride + x] = clip_pixel((a + b * (x - 7) + c * (y - 7) + 16) >> 5);
}

// The same ramp on 8x8, centred on position 3 and built from four mirrored pairs per edge. The
// gradients are scaled by 34 / 64 instead of 5 / 64.
void predc_plane(uint8_t *dst, int stride)
{
    const uint8_t *top = dst - stride;
    int h = 0, v = 0;
    for (int i = 0; i < 4; i++) {
        h += (i + 1) * (top[4 + i] - top[2 - i]);
        v += (i + 1) * (dst[(4 + i) * stride - 1] - dst[(2 - i) * stride - 1]);
    }
    int a = 16 * (dst[7 * stride - 1] + top[7]);
    int b = (34 * h + 32) >> 6, c = (34 * v + 32) >> 6;
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++)
            dst[y * stride + x] = clip_pixel((a + b * (x - 3) + c * (y - 3) + 16) >> 5);
}

/* Chroma DC: each 4x4 quarter has its own value. The top-left and
 * bottom-right quarters use both edges, the top-right prefers the row
 * above and the bottom-left the column on the left. */
void predc_dc(uint8_t *dst, int stride)
{
    // t0 and t1 sum the left and right halves of the row above, and l0 and l1 the upper and lower
    // halves of the left column. Each quarter is the rounded mean of the sums it uses.
    int t0 = sum_top<4>(dst, stride), t1 = sum_top<4>(dst, stride, 4);
    int l0 = sum_left<4>(dst, stride), l1 = sum_left<4>(dst, stride, 4);
    fill<4, 4>(dst, stride, (t0 + l0 + 4) >> 3);
    fill<4, 4>(dst + 4, stride, (t1 + 2) >> 2);
    fill<4, 4>(dst + 4 * stride, stride, (l1 + 2) >> 2);
    fill<4, 4>(dst + 4 * stride + 4, stride, (t1 + l1 + 4) >> 3);
}

// The upper four rows, at full width, take the rounded mean of the four left pixels beside them;
// the lower four rows take the next four.
void predc_dc_left(uint8_t *dst, int stride)
{
    int l0 = (sum_left<4>(dst, stride) + 2) >> 2, l1 = (sum_left<4>(dst, stride, 4) + 2) >> 2;
    fill<8, 4>(dst, stride, l0);
    fill<8, 4>(dst + 4 * stride, stride, l1);
}

// Columns 0..3 take the rounded mean of the four pixels above them and columns 4..7 that of the
// next four, over all eight rows.
void predc_dc_top(uint8_t *dst, int stride)
{
    int t0 = (sum_top<4>(dst, stride) + 2) >> 2, t1 = (sum_top<4>(dst, stride, 4) + 2) >> 2;
    fill<4, 8>(dst, stride, t0);
    fill<4, 8>(dst + 4, stride, t1);
}

}  // namespace

// DC_LEFT, DC_TOP and DC_128 read only the left edge, only the top edge, or neither, so they can
// stand in where an edge is absent. Every entry predicts in place, reading its edges through dst
// and stride.
void quill_predict_init_c(quill_dsp *dsp)
{
    quill_pred_fn *p4 = dsp->pred4x4;
    p4[QUILL_I4_V] = pred_v<4, 4>;
    p4[QUILL_I4_H] = pred_h<4, 4>;
    p4[QUILL_I4_DC] = pred_dc<4, 2>;
    p4[QUILL_I4_DDL] = pred4_ddl;
    p4[QUILL_I4_DDR] = pred4_ddr;
    p4[QUILL_I4_VR] = pred4_vr;
    p4[QUILL_I4_HD] = pred4_hd;
    p4[QUILL_I4_VL] = pred4_vl;
    p4[QUILL_I4_HU] = pred4_hu;
    p4[QUILL_I4_DC_LEFT] = pred_dc_left<4, 2>;
    p4[QUILL_I4_DC_TOP] = pred_dc_top<4, 2>;
    p4[QUILL_I4_DC_128] = pred_dc_128<4, 4>;

    quill_pred_fn *p16 = dsp->pred16x16;
    p16[QUILL_I16_V] = pred_v<16, 16>;
    p16[QUILL_I16_H] = pred_h<16, 16>;
    p16[QUILL_I16_DC] = pred_dc<16, 4>;
    p16[QUILL_I16_PLANE] = pred16_plane;
    p16[QUILL_I16_DC_LEFT] = pred_dc_left<16, 4>;
    p16[QUILL_I16_DC_TOP] = pred_dc_top<16, 4>;
    p16[QUILL_I16_DC_128] = pred_dc_128<16, 16>;

    quill_pred_fn *pc = dsp->pred8x8c;
    pc[QUILL_IC_DC] = predc_dc;
    pc[QUILL_IC_H] = pred_h<8, 8>;
    pc[QUILL_IC_V] = pred_v<8, 8>;
    pc[QUILL_IC_PLANE] = predc_plane;
    pc[QUILL_IC_DC_LEFT] = predc_dc_left;
    pc[QUILL_IC_DC_TOP] = predc_dc_top;
    pc[QUILL_IC_DC_128] = pred_dc_128<8, 8>;
}
