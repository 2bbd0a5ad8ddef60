// C versions of the row kernels; the SIMD versions finish their rows with
// them.
#include "pixel-kernels.h"

namespace {

// Keeps the high 16 bits of the product, rounded down, as _mm_mulhi_epi16 does, so the C tail
// gives the same bytes as the vector blocks: mulhi(-256, 100) is -25600 >> 16 = -1, not 0.
inline int mulhi(int a, int b)
{
    return (a * b) >> 16;  // floor, as the vector multiply-high instructions
}

// Values carry 5 fraction bits: the shift drops them and the result saturates to 0..255, as the
// vector srai by 5 followed by packus does.
inline uint8_t clamp_q5(int v)
{
    v >>= 5;
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

}  // namespace

// Converts only pixels x0 up to x1, so a SIMD kernel can hand over the pixels its blocks left;
// each chroma sample serves the pixel pair x and x + 1 through c = x >> 1.
void pixmorph_yuv2rgb_c_part(const uint8_t *y, const uint8_t *u, const uint8_t *v, uint8_t *dst,
                             int width, const pixmorph_yuv_coefs *k, int bgr, int x0, int x1)
{
    (void)width;
    // Red and blue trade byte positions for BGR; green stays in the middle.
    const int ri = bgr ? 2 : 0, bi = bgr ? 0 : 2;
    for (int x = x0; x < x1; x++) {
        const int c = x >> 1;
        const int su = (u[c] - 128) * 256, sv = (v[c] - 128) * 256;
        // Luma goes to the high byte and is scaled by an unsigned multiply-high, as
        // _mm_mulhi_epu16 does in the vector path.
        const int l = static_cast<int>((static_cast<uint32_t>(y[x]) << 8) * k->cy >> 16) + k->ybias;
        uint8_t *o = dst + 3 * x;
        o[ri] = clamp_q5(l + mulhi(sv, k->crv));
        o[1] = clamp_q5(l + mulhi(su, k->cgu) + mulhi(sv, k->cgv));
        o[bi] = clamp_q5(l + mulhi(su, k->cbu));
    }
}

void pixmorph_yuv2rgb_c(const uint8_t *y, const uint8_t *u, const uint8_t *v, uint8_t *dst,
                        int width, const pixmorph_yuv_coefs *k, int bgr)
{
    pixmorph_yuv2rgb_c_part(y, u, v, dst, width, k, bgr, 0, width);
}

// Each 4-byte group holds two pixels: luma in bytes 0 and 2 and chroma in 1 and 3 when luma_first
// is set, the other way round otherwise; an odd last pixel is not read.
void pixmorph_unpack422_c(const uint8_t *src, uint8_t *y, uint8_t *c0, uint8_t *c1, int width,
                          int luma_first)
{
    const int yo = luma_first ? 0 : 1, co = luma_first ? 1 : 0;
    for (int i = 0; i < width / 2; i++) {
        const uint8_t *p = src + 4 * i;
        y[2 * i] = p[yo];
        y[2 * i + 1] = p[yo + 2];
        c0[i] = p[co];
        c1[i] = p[co + 2];
    }
}

void pixmorph_pack420_c(const uint8_t *src0, const uint8_t *src1, uint8_t *y0, uint8_t *y1,
                        uint8_t *c0, uint8_t *c1, int width, int luma_first)
{
    const int yo = luma_first ? 0 : 1, co = luma_first ? 1 : 0;
    for (int i = 0; i < width / 2; i++) {
        const uint8_t *p = src0 + 4 * i, *q = src1 + 4 * i;
        y0[2 * i] = p[yo];
        y0[2 * i + 1] = p[yo + 2];
        y1[2 * i] = q[yo];
        y1[2 * i + 1] = q[yo + 2];
        // Rounded vertical mean, as _mm_avg_epu8 gives: 10 and 13 give 12.
        c0[i] = static_cast<uint8_t>((p[co] + q[co] + 1) >> 1);
        c1[i] = static_cast<uint8_t>((p[co + 2] + q[co + 2] + 1) >> 1);
    }
}

// Weighted 3:1 mean with rounding: a = 10, b = 13 gives (30 + 13 + 2) >> 2 = 11.
void pixmorph_vfilter_c(const uint8_t *a, const uint8_t *b, uint8_t *out, int n)
{
    for (int i = 0; i < n; i++)
        out[i] = static_cast<uint8_t>((3 * a[i] + b[i] + 2) >> 2);
}

void pixmorph_split_c(const uint8_t *src, uint8_t *first, uint8_t *second, int n)
{
    for (int i = 0; i < n; i++) {
        first[i] = src[2 * i];
        second[i] = src[2 * i + 1];
    }
}
