// Block comparison kernels (C references).
#include <stdlib.h>

#include "dsp.h"

namespace {

// Sum of absolute differences over a W by H block. Each pointer steps by its own stride, so the
// two blocks may sit in buffers of different widths. The largest 16x16 result is 255 * 256 =
// 65280.
template <int W, int H>
int sad(const uint8_t *a, int as, const uint8_t *b, int bs)
{
    int sum = 0;
    for (int y = 0; y < H; y++, a += as, b += bs)
        for (int x = 0; x < W; x++)
            sum += abs(a[x] - b[x]);
    return sum;
}

// Sum of squared differences. The largest 16x16 result is 255 * 255 * 256 = 16646400, which fits
// in an int.
template <int W, int H>
int ssd(const uint8_t *a, int as, const uint8_t *b, int bs)
{
    int sum = 0;
    for (int y = 0; y < H; y++, a += as, b += bs)
        for (int x = 0; x < W; x++) {
            int d = a[x] - b[x];
            sum += d * d;
        }
    return sum;
}

// Hadamard-transforms the 4x4 difference and sums the absolute outputs. The first loop runs
// butterflies along each row into t, and the second runs them down each column. With a uniform
// difference d >= 0, each row leaves 4d in its first slot. Column 0 then gives 16d and every other
// output is 0, so the result is 16d >> 1 = 8d, which is half the SAD of 16d.
int satd4x4(const uint8_t *a, int as, const uint8_t *b, int bs)
{
    int t[16];
    for (int y = 0; y < 4; y++, a += as, b += bs) {
        int d0 = a[0] - b[0], d1 = a[1] - b[1], d2 = a[2] - b[2], d3 = a[3] - b[3];
        int s01 = d0 + d1, m01 = d0 - d1, s23 = d2 + d3, m23 = d2 - d3;
        t[y * 4 + 0] = s01 + s23;
        t[y * 4 + 1] = s01 - s23;
        t[y * 4 + 2] = m01 - m23;
        t[y * 4 + 3] = m01 + m23;
    }
    int sum = 0;
    for (int x = 0; x < 4; x++) {
        int s01 = t[x] + t[4 + x], m01 = t[x] - t[4 + x];
        int s23 = t[8 + x] + t[12 + x], m23 = t[8 + x] - t[12 + x];
        sum += abs(s01 + s23) + abs(s01 - s23) + abs(m01 - m23) + abs(m01 + m23);
    }
    return sum >> 1;
}

// Tiles the block into 4x4 pieces, so W and H must be multiples of 4; the score is the sum of
// their satd4x4 values.
template <int W, int H>
int satd(const uint8_t *a, int as, const uint8_t *b, int bs)
{
    int sum = 0;
    for (int y = 0; y < H; y += 4)
        for (int x = 0; x < W; x += 4)
            sum += satd4x4(a + y * as + x, as, b + y * bs + x, bs);
    return sum;
}

// Scores one source block against three candidates that share stride rs, and writes the scores in
// the order r0, r1, r2.
template <int W, int H>
void sad_x3(const uint8_t *fenc, int fs, const uint8_t *r0, const uint8_t *r1, const uint8_t *r2,
            int rs, int scores[3])
{
    scores[0] = sad<W, H>(fenc, fs, r0, rs);
    scores[1] = sad<W, H>(fenc, fs, r1, rs);
    scores[2] = sad<W, H>(fenc, fs, r2, rs);
}

template <int W, int H>
void sad_x4(const uint8_t *fenc, int fs, const uint8_t *r0, const uint8_t *r1, const uint8_t *r2,
            const uint8_t *r3, int rs, int scores[4])
{
    sad_x3<W, H>(fenc, fs, r0, r1, r2, rs, scores);
    scores[3] = sad<W, H>(fenc, fs, r3, rs);
}

}  // namespace

// Square sizes go in the tables indexed by QUILL_PIXEL_*, and all seven block shapes go in sad_blk
// and satd_blk indexed by QUILL_BLK_*. 4x4 SATD uses satd4x4 directly.
void quill_pixel_init_c(quill_dsp *dsp)
{
    dsp->sad[QUILL_PIXEL_16x16] = sad<16, 16>;
    dsp->sad[QUILL_PIXEL_8x8] = sad<8, 8>;
    dsp->sad[QUILL_PIXEL_4x4] = sad<4, 4>;
    dsp->satd[QUILL_PIXEL_16x16] = satd<16, 16>;
    dsp->satd[QUILL_PIXEL_8x8] = satd<8, 8>;
    dsp->satd[QUILL_PIXEL_4x4] = satd4x4;
    dsp->ssd[QUILL_PIXEL_16x16] = ssd<16, 16>;
    dsp->ssd[QUILL_PIXEL_8x8] = ssd<8, 8>;
    dsp->ssd[QUILL_PIXEL_4x4] = ssd<4, 4>;
    dsp->sad_x3[QUILL_PIXEL_16x16] = sad_x3<16, 16>;
    dsp->sad_x3[QUILL_PIXEL_8x8] = sad_x3<8, 8>;
    dsp->sad_x3[QUILL_PIXEL_4x4] = sad_x3<4, 4>;
    dsp->sad_x4[QUILL_PIXEL_16x16] = sad_x4<16, 16>;
    dsp->sad_x4[QUILL_PIXEL_8x8] = sad_x4<8, 8>;
    dsp->sad_x4[QUILL_PIXEL_4x4] = sad_x4<4, 4>;
    dsp->sad_blk[QUILL_BLK_16x16] = sad<16, 16>;
    dsp->sad_blk[QUILL_BLK_16x8] = sad<16, 8>;
    dsp->sad_blk[QUILL_BLK_8x16] = sad<8, 16>;
    dsp->sad_blk[QUILL_BLK_8x8] = sad<8, 8>;
    dsp->sad_blk[QUILL_BLK_8x4] = sad<8, 4>;
    dsp->sad_blk[QUILL_BLK_4x8] = sad<4, 8>;
    dsp->sad_blk[QUILL_BLK_4x4] = sad<4, 4>;
    dsp->satd_blk[QUILL_BLK_16x16] = satd<16, 16>;
    dsp->satd_blk[QUILL_BLK_16x8] = satd<16, 8>;
    dsp->satd_blk[QUILL_BLK_8x16] = satd<8, 16>;
    dsp->satd_blk[QUILL_BLK_8x8] = satd<8, 8>;
    dsp->satd_blk[QUILL_BLK_8x4] = satd<8, 4>;
    dsp->satd_blk[QUILL_BLK_4x8] = satd<4, 8>;
    dsp->satd_blk[QUILL_BLK_4x4] = satd4x4;
}
