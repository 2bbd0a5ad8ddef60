// JPEG-lite colour conversion, 16.16 fixed point:
//   R = clamp((yuvTbl_y[Y] + yuvTbl_u1[U]) >> 16)
//   G = clamp((yuvTbl_y[Y] - yuvTbl_u2[U] - yuvTbl_v1[V]) >> 16)
//   B = clamp((yuvTbl_y[Y] + yuvTbl_v2[V]) >> 16)
// with the chroma of pixel 4g + k interpolated between samples g and g + 1.
// The SSE2 path computes exactly the same values.
#include "jpgl-colour.h"

#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

int yuvTbl_y[256];
int yuvTbl_u1[256];
int yuvTbl_u2[256];
int yuvTbl_v1[256];
int yuvTbl_v2[256];

inline unsigned char clamp8(int v)
{
    return static_cast<unsigned char>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// Pixel groups g0 .. g1-1 of one line. Group g is pixels 4g .. 4g+3, with
// chroma s0 = c[g] and s1 = c[g+1] giving s0, (3 s0 + s1) >> 2,
// (s0 + s1) >> 1 and (s0 + 3 s1) >> 2 for its four pixels.
void convert_groups(const unsigned char *yl, const unsigned char *ul, const unsigned char *vl,
                    int g0, int g1, int ri, int bi, unsigned char *o)
{
    for (int g = g0; g < g1; g++) {
        int u0 = ul[g], u1 = ul[g + 1], v0 = vl[g], v1 = vl[g + 1];
        const int us[4] = {u0, (3 * u0 + u1) >> 2, (u0 + u1) >> 1, (u0 + 3 * u1) >> 2};
        const int vs[4] = {v0, (3 * v0 + v1) >> 2, (v0 + v1) >> 1, (v0 + 3 * v1) >> 2};
        for (int k = 0; k < 4; k++, o += 3) {
            int y = yuvTbl_y[yl[4 * g + k]];
            o[ri] = clamp8((y + yuvTbl_u1[us[k]]) >> 16);
            o[1] = clamp8((y - yuvTbl_u2[us[k]] - yuvTbl_v1[vs[k]]) >> 16);
            o[bi] = clamp8((y + yuvTbl_v2[vs[k]]) >> 16);
        }
    }
}

#ifdef __SSE2__
// With Y' = Y - 16, U' = U - 128, V' = V - 128 in 16-bit lanes, the factors
// are split into a multiple of 65536 and a rest that pmaddwd sums exactly in
// 32 bits; as (k * 65536 + m) >> 16 = k + (m >> 16):
//   R = (Y' + 2U') + ((10748 Y' - 26477 U') >> 16)
//   G = (Y' - U') + ((10748 Y' + 12255 U' - 25625 V') >> 16)
//   B = (Y' + 2V') + ((10748 Y' + 1180 V') >> 16)
// (76284 = 65536 + 10748, 104595 = 131072 - 26477, 53281 = 65536 - 12255,
// 132252 = 131072 + 1180). Packing to bytes with saturation is the clamp.

inline __m128i pairs(short k0, short k1)  // (k0, k1) in every 32-bit lane
{
    return _mm_unpacklo_epi16(_mm_set1_epi16(k0), _mm_set1_epi16(k1));
}

// (m >> 16) of eight 32-bit sums in two registers, as int16.
inline __m128i high16(__m128i lo, __m128i hi)
{
    return _mm_packs_epi32(_mm_srai_epi32(lo, 16), _mm_srai_epi32(hi, 16));
}

// R, G, B of eight pixels as int16 (before the clamp).
inline void convert8(__m128i y, __m128i u, __m128i v, __m128i *r, __m128i *g, __m128i *b)
{
    const __m128i k_r = pairs(10748, -26477), k_g = pairs(10748, 12255), k_gv = pairs(0, 25625),
                  k_b = pairs(10748, 1180);
    const __m128i yu0 = _mm_unpacklo_epi16(y, u), yu1 = _mm_unpackhi_epi16(y, u);
    const __m128i yv0 = _mm_unpacklo_epi16(y, v), yv1 = _mm_unpackhi_epi16(y, v);
    *r = _mm_add_epi16(_mm_add_epi16(y, _mm_add_epi16(u, u)),
                       high16(_mm_madd_epi16(yu0, k_r), _mm_madd_epi16(yu1, k_r)));
    *g = _mm_add_epi16(_mm_sub_epi16(y, u),
                       high16(_mm_sub_epi32(_mm_madd_epi16(yu0, k_g), _mm_madd_epi16(yv0, k_gv)),
                              _mm_sub_epi32(_mm_madd_epi16(yu1, k_g), _mm_madd_epi16(yv1, k_gv))));
    *b = _mm_add_epi16(_mm_add_epi16(y, _mm_add_epi16(v, v)),
                       high16(_mm_madd_epi16(yv0, k_b), _mm_madd_epi16(yv1, k_b)));
}

// Chroma of eight pixel groups (32 pixels) from samples c[0] .. c[8], as
// four registers of eight int16 values minus 128: per group s0,
// (3 s0 + s1) >> 2, (s0 + s1) >> 1, (s0 + 3 s1) >> 2.
inline void chroma32(const unsigned char *c, __m128i out[4])
{
    const __m128i zero = _mm_setzero_si128();
    __m128i a = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(c)), zero);
    __m128i b = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(c + 1)), zero);
    __m128i a3 = _mm_add_epi16(a, _mm_add_epi16(a, a)), b3 = _mm_add_epi16(b, _mm_add_epi16(b, b));
    const __m128i bias = _mm_set1_epi16(128);
    __m128i t0 = _mm_sub_epi16(a, bias);
    __m128i t1 = _mm_sub_epi16(_mm_srli_epi16(_mm_add_epi16(a3, b), 2), bias);
    __m128i t2 = _mm_sub_epi16(_mm_srli_epi16(_mm_add_epi16(a, b), 1), bias);
    __m128i t3 = _mm_sub_epi16(_mm_srli_epi16(_mm_add_epi16(a, b3), 2), bias);
    const __m128i p01l = _mm_unpacklo_epi16(t0, t1), p01h = _mm_unpackhi_epi16(t0, t1);
    const __m128i p23l = _mm_unpacklo_epi16(t2, t3), p23h = _mm_unpackhi_epi16(t2, t3);
    out[0] = _mm_unpacklo_epi32(p01l, p23l);
    out[1] = _mm_unpackhi_epi32(p01l, p23l);
    out[2] = _mm_unpacklo_epi32(p01h, p23h);
    out[3] = _mm_unpackhi_epi32(p01h, p23h);
}

// Four pixels of four bytes (c0 c1 c2 0) to twelve packed bytes in the low
// part of the register.
inline __m128i pack12(__m128i px)
{
    const __m128i lo3 = _mm_set1_epi64x(0x0000000000ffffffLL);
    const __m128i hi3 = _mm_set1_epi64x(0x0000ffffff000000LL);
    __m128i q = _mm_or_si128(_mm_and_si128(px, lo3), _mm_and_si128(_mm_srli_epi64(px, 8), hi3));
    return _mm_or_si128(_mm_move_epi64(q), _mm_slli_si128(_mm_unpackhi_epi64(q, q), 6));
}

// Sixteen pixels from bytes of the first, second and third component to 48
// packed bytes at o, plus up to 4 bytes past them that later pixels
// overwrite.
inline void store48(__m128i first, __m128i second, __m128i third, unsigned char *o)
{
    // Written out without arrays: indexed register arrays end up on the
    // stack and stall the loads that follow.
    const __m128i zero = _mm_setzero_si128();
    const __m128i fs0 = _mm_unpacklo_epi8(first, second), fs1 = _mm_unpackhi_epi8(first, second);
    const __m128i t0 = _mm_unpacklo_epi8(third, zero), t1 = _mm_unpackhi_epi8(third, zero);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(o), pack12(_mm_unpacklo_epi16(fs0, t0)));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(o + 12), pack12(_mm_unpackhi_epi16(fs0, t0)));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(o + 24), pack12(_mm_unpacklo_epi16(fs1, t1)));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(o + 36), pack12(_mm_unpackhi_epi16(fs1, t1)));
}

// Sixteen pixels with their chroma (int16, minus 128) in two halves.
inline void convert16(const unsigned char *yl, __m128i u0, __m128i u1, __m128i v0, __m128i v1,
                      bool bgr, unsigned char *o)
{
    const __m128i zero = _mm_setzero_si128(), bias = _mm_set1_epi16(16);
    __m128i y16 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(yl));
    __m128i ylo = _mm_sub_epi16(_mm_unpacklo_epi8(y16, zero), bias);
    __m128i yhi = _mm_sub_epi16(_mm_unpackhi_epi8(y16, zero), bias);
    __m128i r0, g0, b0, r1, g1, b1;
    convert8(ylo, u0, v0, &r0, &g0, &b0);
    convert8(yhi, u1, v1, &r1, &g1, &b1);
    __m128i r = _mm_packus_epi16(r0, r1), g = _mm_packus_epi16(g0, g1),
            b = _mm_packus_epi16(b0, b1);
    if (bgr)
        store48(b, g, r, o);
    else
        store48(r, g, b, o);
}

// Thirty-two pixels of one line (chroma samples c[0] .. c[8]).
inline void convert32(const unsigned char *yl, const unsigned char *ul, const unsigned char *vl,
                      bool bgr, unsigned char *o)
{
    __m128i u[4], v[4];
    chroma32(ul, u);
    chroma32(vl, v);
    convert16(yl, u[0], u[1], v[0], v[1], bgr, o);
    convert16(yl + 16, u[2], u[3], v[2], v[3], bgr, o + 48);
}
#endif

}  // namespace

void pixmorph_jpgl_colour_init()
{
    for (int k = 0; k < 256; k++) {
        yuvTbl_y[k] = 76284 * (k - 16);
        yuvTbl_u1[k] = 104595 * (k - 128);
        yuvTbl_u2[k] = 53281 * (k - 128);
        yuvTbl_v1[k] = 25625 * (k - 128);
        yuvTbl_v2[k] = 132252 * (k - 128);
    }
}

void pixmorph_jpgl_rgb_lines(const unsigned char *y, const unsigned char *u, const unsigned char *v,
                             int cstride, int width, bool bgr, [[maybe_unused]] bool frame_end,
                             unsigned char *out)
{
    const int ri = bgr ? 2 : 0, bi = bgr ? 0 : 2;
    for (int r = 0; r < 4; r++) {
        const unsigned char *yl = y + static_cast<size_t>(r) * width;
        const unsigned char *ul = u + r * cstride, *vl = v + r * cstride;
        unsigned char *o = out + static_cast<size_t>(r) * width * 3;
        int x = 0;
#ifdef __SSE2__
        // Each block of 32 stores up to 4 bytes past itself: at the end of
        // the frame the last block goes the scalar way.
        const int simd_end = (frame_end && r == 3) ? width - 1 : width;
        for (; x <= simd_end - 32; x += 32)
            convert32(yl + x, ul + x / 4, vl + x / 4, bgr, o + 3 * static_cast<size_t>(x));
#endif
        convert_groups(yl, ul, vl, x / 4, width / 4, ri, bi, o + 3 * static_cast<size_t>(x));
    }
}

void pixmorph_jpgl_resample_chroma(const unsigned char *src, int cstride, int width,
                                   unsigned char *dst)
{
    const int cw = width / 2;
    for (int k = 0; k < 2; k++) {
        const unsigned char *a = src + 2 * k * cstride;
        const unsigned char *b = a + cstride;
        unsigned char *o = dst + k * cw;
        for (int g = 0; g < width / 4; g++) {
            int a0 = a[g], a1 = (a[g] + a[g + 1]) >> 1;
            int b0 = b[g], b1 = (b[g] + b[g + 1]) >> 1;
            o[2 * g] = static_cast<unsigned char>((a0 + b0 + 1) >> 1);
            o[2 * g + 1] = static_cast<unsigned char>((a1 + b1 + 1) >> 1);
        }
    }
}
