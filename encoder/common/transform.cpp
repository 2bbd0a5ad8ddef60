// 4x4 integer transforms and the DC Hadamard transforms (C references).
// The inverse paths keep a decoder's 16-bit intermediate storage and
// rounding so that the reconstruction equals the decoded picture.
#include "dsp.h"

namespace {

// Clamps a sum of a prediction sample and a residual to the 0..255 sample range.
inline uint8_t clip_pixel(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

/* 16-bit storage of a 32-bit result, wrapping like the decoder's. */
inline int16_t wrap16(uint32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }

// Subtracts the prediction from the source, then runs the integer butterfly over rows and then
// columns. The output is in raster order. The magnitude grows at most sixfold per pass from |d| <=
// 255, so the results (at most 9180) fit int16. Example: a flat difference of 1 gives {4,0,0,0} in
// every row, then out[0] = 16 and every other entry 0.
void sub4x4_dct(int16_t out[16], const uint8_t *src, int ss, const uint8_t *pred, int ps)
{
    int t[16];
    for (int y = 0; y < 4; y++) {
        const uint8_t *s = src + y * ss, *p = pred + y * ps;
        int d0 = s[0] - p[0], d1 = s[1] - p[1], d2 = s[2] - p[2], d3 = s[3] - p[3];
        int s03 = d0 + d3, m03 = d0 - d3, s12 = d1 + d2, m12 = d1 - d2;
        t[y * 4 + 0] = s03 + s12;
        t[y * 4 + 1] = 2 * m03 + m12;
        t[y * 4 + 2] = s03 - s12;
        t[y * 4 + 3] = m03 - 2 * m12;
    }
    for (int x = 0; x < 4; x++) {
        int d0 = t[x], d1 = t[4 + x], d2 = t[8 + x], d3 = t[12 + x];
        int s03 = d0 + d3, m03 = d0 - d3, s12 = d1 + d2, m12 = d1 - d2;
        out[x] = static_cast<int16_t>(s03 + s12);
        out[4 + x] = static_cast<int16_t>(2 * m03 + m12);
        out[8 + x] = static_cast<int16_t>(s03 - s12);
        out[12 + x] = static_cast<int16_t>(m03 - 2 * m12);
    }
}

// Inverse transform of dequantised coefficients, added to the prediction already in dst. Each pass
// does its arithmetic in uint32_t, so overflow wraps with defined behaviour. Each pass result is
// truncated to 16 bits by wrap16.
void add4x4_idct(uint8_t *dst, int stride, const int16_t coef[16])
{
    int16_t t[16];
    for (int i = 0; i < 16; i++)
        t[i] = coef[i];
    // The DC term reaches every one of the 16 outputs with weight 1 through both passes. Adding 32
    // here therefore rounds the final >>6. Example: DC 64 alone becomes 96, which gives 96 in
    // every sample, and 96 >> 6 adds 1 to each pixel.
    t[0] = wrap16(static_cast<uint32_t>(t[0]) + 32);
    /* Rows, stored back as 16-bit values. */
    for (int y = 0; y < 4; y++) {
        int16_t *r = t + y * 4;
        uint32_t z0 = static_cast<uint32_t>(r[0]) + static_cast<uint32_t>(r[2]);
        uint32_t z1 = static_cast<uint32_t>(r[0]) - static_cast<uint32_t>(r[2]);
        // r[1] >> 1 shifts the promoted int, so negative odd values round down before the
        // subtraction.
        uint32_t z2 = static_cast<uint32_t>(r[1] >> 1) - static_cast<uint32_t>(r[3]);
        uint32_t z3 = static_cast<uint32_t>(r[1]) + static_cast<uint32_t>(r[3] >> 1);
        r[0] = wrap16(z0 + z3);
        r[1] = wrap16(z1 + z2);
        r[2] = wrap16(z1 - z2);
        r[3] = wrap16(z0 - z3);
    }
    /* Columns, rounded (the 32 added above) and added to the prediction. */
    for (int x = 0; x < 4; x++) {
        uint32_t z0 = static_cast<uint32_t>(t[x]) + static_cast<uint32_t>(t[8 + x]);
        uint32_t z1 = static_cast<uint32_t>(t[x]) - static_cast<uint32_t>(t[8 + x]);
        uint32_t z2 = static_cast<uint32_t>(t[4 + x] >> 1) - static_cast<uint32_t>(t[12 + x]);
        uint32_t z3 = static_cast<uint32_t>(t[4 + x]) + static_cast<uint32_t>(t[12 + x] >> 1);
        // Column results are not stored back to 16 bits. They are scaled by >>6 straight from 32
        // bits.
        const int v[4] = {static_cast<int>(z0 + z3), static_cast<int>(z1 + z2),
                          static_cast<int>(z1 - z2), static_cast<int>(z0 - z3)};
        for (int y = 0; y < 4; y++)
            dst[y * stride + x] = clip_pixel(dst[y * stride + x] + (v[y] >> 6));
    }
}

/* Hadamard of a 4x4 raster block into 32-bit values. */
void hadamard4x4(const int16_t in[16], int out[16])
{
    int t[16];
    for (int y = 0; y < 4; y++) {
        const int16_t *r = in + y * 4;
        int s01 = r[0] + r[1], m01 = r[0] - r[1], s23 = r[2] + r[3], m23 = r[2] - r[3];
        t[y * 4 + 0] = s01 + s23;
        t[y * 4 + 1] = s01 - s23;
        t[y * 4 + 2] = m01 - m23;
        t[y * 4 + 3] = m01 + m23;
    }
    for (int x = 0; x < 4; x++) {
        int s01 = t[x] + t[4 + x], m01 = t[x] - t[4 + x];
        int s23 = t[8 + x] + t[12 + x], m23 = t[8 + x] - t[12 + x];
        out[x] = s01 + s23;
        out[4 + x] = s01 - s23;
        out[8 + x] = m01 - m23;
        out[12 + x] = m01 + m23;
    }
}

void dct4x4_dc(int16_t dc[16])
{
    int f[16];
    hadamard4x4(dc, f);
    for (int i = 0; i < 16; i++) {
        // Halves with rounding away from zero on .5: 3 becomes 2, -3 becomes -2, 1 stays 1. The
        // result is then saturated to int16.
        int v = (f[i] + (f[i] > 0)) >> 1;
        dc[i] = static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
    }
}

// Inverse luma DC: Hadamard, times qmul, +32, then >>6. The product is formed unsigned so that it
// wraps, and is shifted as a signed int. Example: f = 4, qmul = 16 gives (64 + 32) >> 6 = 1.
void idct4x4_dc_dequant(int16_t dc[16], int qmul)
{
    int f[16];
    hadamard4x4(dc, f);
    for (int i = 0; i < 16; i++)
        dc[i] = wrap16(static_cast<uint32_t>(
            static_cast<int>(static_cast<uint32_t>(f[i]) * static_cast<uint32_t>(qmul) + 32u) >>
            6));
}

// in is a 2x2 block in raster order. out[1] is the left-minus-right column difference and out[2]
// the top-minus-bottom row difference.
void hadamard2x2(const int16_t in[4], int out[4])
{
    int s01 = in[0] + in[1], m01 = in[0] - in[1], s23 = in[2] + in[3], m23 = in[2] - in[3];
    out[0] = s01 + s23;
    out[1] = m01 + m23;
    out[2] = s01 - s23;
    out[3] = m01 - m23;
}

// Unlike the 4x4 DC path, no halving here. The sums only saturate to int16.
void dct2x2_dc(int16_t dc[4])
{
    int f[4];
    hadamard2x2(dc, f);
    for (int i = 0; i < 4; i++)
        dc[i] = static_cast<int16_t>(f[i] < -32768 ? -32768 : f[i] > 32767 ? 32767 : f[i]);
}

// Scaled by >>5 without a rounding offset. Example: f = 4, qmul = 16 gives 64 >> 5 = 2.
void idct2x2_dc_dequant(int16_t dc[4], int qmul)
{
    int f[4];
    hadamard2x2(dc, f);
    for (int i = 0; i < 4; i++)
        dc[i] = wrap16(static_cast<uint32_t>(
            static_cast<int>(static_cast<uint32_t>(f[i]) * static_cast<uint32_t>(qmul)) >> 5));
}

}  // namespace

// Points the dsp table's transform entries at the plain C versions above.
void quill_transform_init_c(quill_dsp *dsp)
{
    dsp->sub4x4_dct = sub4x4_dct;
    dsp->add4x4_idct = add4x4_idct;
    dsp->dct4x4_dc = dct4x4_dc;
    dsp->idct4x4_dc_dequant = idct4x4_dc_dequant;
    dsp->dct2x2_dc = dct2x2_dc;
    dsp->idct2x2_dc_dequant = idct2x2_dc_dequant;
}
