// SSE2 and AVX2 versions of the row kernels. Each function carries its own
// target attribute, so the file builds without -msse2/-mavx2 and nothing here
// runs unless the table (kernels.cpp) chose it for this processor. Every
// kernel works on whole blocks and hands the rest of the row to the C
// version; no block reads or writes past the row.
#include "pixel-kernels.h"

#if PIXMORPH_HAVE_X86
#include <immintrin.h>

// Per-function target attributes let each function use these instruction sets without the whole
// file being built for them.
#define SSE2 __attribute__((target("sse2")))
#define AVX2 __attribute__((target("avx2")))

namespace {

// ---- YUV -> RGB ----

struct coef_vectors {
    // Each coefficient broadcast to all eight 16-bit lanes, built once per call by load_coefs.
    __m128i cy, ybias, crv, cgu, cgv, cbu;
};

SSE2 inline coef_vectors load_coefs(const pixmorph_yuv_coefs *k)
{
    // cy goes through short only to fit the intrinsic's argument; the lane bits are kept and
    // _mm_mulhi_epu16 reads them unsigned, so a cy above 32767 keeps its value.
    return {_mm_set1_epi16(static_cast<short>(k->cy)),
            _mm_set1_epi16(k->ybias),
            _mm_set1_epi16(k->crv),
            _mm_set1_epi16(k->cgu),
            _mm_set1_epi16(k->cgv),
            _mm_set1_epi16(k->cbu)};
}

// Eight pixels: y8 holds Y << 8, su and sv (C - 128) << 8 in 16-bit lanes.
SSE2 inline void yuv_to_rgb8(__m128i y8, __m128i su, __m128i sv, const coef_vectors &k, __m128i *r,
                             __m128i *g, __m128i *b)
{
    // Same arithmetic as pixmorph_yuv2rgb_c_part lane by lane: an unsigned multiply-high for luma,
    // signed ones for chroma, saturating adds and a shift that drops the 5 fraction bits; the
    // caller's packus then clamps to 0..255.
    const __m128i l = _mm_add_epi16(_mm_mulhi_epu16(y8, k.cy), k.ybias);
    *r = _mm_srai_epi16(_mm_adds_epi16(l, _mm_mulhi_epi16(sv, k.crv)), 5);
    *g = _mm_srai_epi16(
        _mm_adds_epi16(_mm_adds_epi16(l, _mm_mulhi_epi16(su, k.cgu)), _mm_mulhi_epi16(sv, k.cgv)),
        5);
    *b = _mm_srai_epi16(_mm_adds_epi16(l, _mm_mulhi_epi16(su, k.cbu)), 5);
}

// Four pixels r g b 0 in 32-bit lanes -> 12 packed bytes at the bottom.
SSE2 inline __m128i squeeze_rgb0(__m128i p)
{
    // For one 64-bit half holding pixels P and Q: m1 keeps P's three bytes at 0..2, the 8-bit
    // shift moves Q's bytes from 4..6 to 3..5 where m2 keeps them, so each half has six packed
    // bytes and two zero bytes.
    const __m128i m1 = _mm_set1_epi64x(0x0000000000ffffffLL);
    const __m128i m2 = _mm_set1_epi64x(0x0000ffffff000000LL);
    const __m128i low = _mm_set_epi64x(0, -1);
    const __m128i t = _mm_or_si128(_mm_and_si128(p, m1), _mm_and_si128(_mm_srli_epi64(p, 8), m2));
    // The high half's six bytes then move down two bytes, from 8..13 to 6..11, next to the low
    // half's; bytes 12..15 end up zero.
    return _mm_or_si128(_mm_and_si128(t, low), _mm_srli_si128(_mm_andnot_si128(low, t), 2));
}

// Sixteen pixels from byte vectors of the three components to 48 bytes at
// dst; the last store writes 4 more bytes (zeros) after them.
SSE2 inline void store_rgb16(uint8_t *dst, __m128i c0, __m128i c1, __m128i c2)
{
    const __m128i z = _mm_setzero_si128();
    // Interleaving c0 with c1 and c2 with zero, then the 16-bit unpacks, gives 32-bit lanes of c0
    // c1 c2 0 for four pixels at a time.
    const __m128i ab_lo = _mm_unpacklo_epi8(c0, c1), ab_hi = _mm_unpackhi_epi8(c0, c1);
    const __m128i c_lo = _mm_unpacklo_epi8(c2, z), c_hi = _mm_unpackhi_epi8(c2, z);
    // Stores step 12 bytes but write 16, so each overwrites the four zero bytes of the one before;
    // only the last store's zeros, bytes 48..51, remain.
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst),
                     squeeze_rgb0(_mm_unpacklo_epi16(ab_lo, c_lo)));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 12),
                     squeeze_rgb0(_mm_unpackhi_epi16(ab_lo, c_lo)));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 24),
                     squeeze_rgb0(_mm_unpacklo_epi16(ab_hi, c_hi)));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 36),
                     squeeze_rgb0(_mm_unpackhi_epi16(ab_hi, c_hi)));
}

// ---- packed 4:2:2 ----

// Bytes of 16-bit lanes: the even ones (low) or the odd ones (high).
SSE2 inline __m128i even_bytes(__m128i a, __m128i b)
{
    // Masking to the low byte keeps every lane within 0..255, so the saturating pack copies the
    // bytes unchanged.
    const __m128i m = _mm_set1_epi16(0x00ff);
    return _mm_packus_epi16(_mm_and_si128(a, m), _mm_and_si128(b, m));
}
SSE2 inline __m128i odd_bytes(__m128i a, __m128i b)
{
    // The shift leaves each odd byte alone in its lane, again within 0..255.
    return _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
}

// 32 pixels (64 bytes) -> 32 Y and 32 interleaved chroma bytes.
SSE2 inline void split422_32(const uint8_t *src, int luma_first, __m128i *y0, __m128i *y1,
                             __m128i *cc0, __m128i *cc1)
{
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 32));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 48));
    // With luma first the even bytes are luma and the odd ones chroma; y0 gets pixels 0-15, y1
    // pixels 16-31, and cc0 and cc1 their chroma bytes, still alternating between the two
    // components.
    if (luma_first) {
        *y0 = even_bytes(a, b), *y1 = even_bytes(c, d);
        *cc0 = odd_bytes(a, b), *cc1 = odd_bytes(c, d);
    } else {
        *y0 = odd_bytes(a, b), *y1 = odd_bytes(c, d);
        *cc0 = even_bytes(a, b), *cc1 = even_bytes(c, d);
    }
}

// ---- AVX2 helpers ----

struct coef_vectors256 {
    __m256i cy, ybias, crv, cgu, cgv, cbu;
};

AVX2 inline coef_vectors256 load_coefs256(const pixmorph_yuv_coefs *k)
{
    return {_mm256_set1_epi16(static_cast<short>(k->cy)),
            _mm256_set1_epi16(k->ybias),
            _mm256_set1_epi16(k->crv),
            _mm256_set1_epi16(k->cgu),
            _mm256_set1_epi16(k->cgv),
            _mm256_set1_epi16(k->cbu)};
}

// Sixteen pixels from their Y bytes and chroma words: components as 16-bit
// lanes.
AVX2 inline void yuv_to_rgb16(__m128i yb, __m256i su, __m256i sv, const coef_vectors256 &k,
                              __m256i *r, __m256i *g, __m256i *b)
{
    // Widening the 16 Y bytes and shifting by 8 gives Y << 8, the input yuv_to_rgb8 gets from its
    // unpack with zero.
    const __m256i y8 = _mm256_slli_epi16(_mm256_cvtepu8_epi16(yb), 8);
    const __m256i l = _mm256_add_epi16(_mm256_mulhi_epu16(y8, k.cy), k.ybias);
    *r = _mm256_srai_epi16(_mm256_adds_epi16(l, _mm256_mulhi_epi16(sv, k.crv)), 5);
    *g = _mm256_srai_epi16(_mm256_adds_epi16(_mm256_adds_epi16(l, _mm256_mulhi_epi16(su, k.cgu)),
                                             _mm256_mulhi_epi16(sv, k.cgv)),
                           5);
    *b = _mm256_srai_epi16(_mm256_adds_epi16(l, _mm256_mulhi_epi16(su, k.cbu)), 5);
}

// 16-bit lanes of a (pixels 0-15) and b (16-31) -> 32 bytes in pixel order.
AVX2 inline __m256i pack_ordered(__m256i a, __m256i b)
{
    // packus works within each 128-bit half, giving quadwords a0-7, b0-7, a8-15, b8-15; the
    // permute 0xd8 takes them in the order 0, 2, 1, 3, which is a0-7, a8-15, b0-7, b8-15.
    return _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xd8);
}

// Shuffle masks that spread 16 bytes of one component over 48 bytes of
// three-component pixels: masks[chunk][component].
struct rgb_masks {
    // alignas keeps each 16-byte row aligned, as the _mm_load_si128 in store_rgb16_avx2 needs.
    alignas(16) signed char m[3][3][16];
};

constexpr rgb_masks make_rgb_masks()
{
    rgb_masks t{};
    for (int chunk = 0; chunk < 3; chunk++)
        for (int comp = 0; comp < 3; comp++)
            for (int i = 0; i < 16; i++) {
                // Output byte n of the 48 is component n % 3 of pixel n / 3; the mask picks that
                // source byte for the matching component, and -128 (high bit set) makes
                // _mm_shuffle_epi8 write zero otherwise. Example: chunk 1, i = 2 is n = 18,
                // component 0 of pixel 6.
                const int n = 16 * chunk + i;
                t.m[chunk][comp][i] = static_cast<signed char>(n % 3 == comp ? n / 3 : -128);
            }
    return t;
}

// constexpr, so the table exists at compile time and needs no setup call before the kernels run.
constexpr rgb_masks masks = make_rgb_masks();

AVX2 inline void store_rgb16_avx2(uint8_t *dst, __m128i c0, __m128i c1, __m128i c2)
{
    // The OR of the three shuffles fills each output byte exactly once, and the three stores write
    // exactly 48 bytes, so unlike store_rgb16 nothing lands past the block.
    for (int chunk = 0; chunk < 3; chunk++) {
        const __m128i *m = reinterpret_cast<const __m128i *>(masks.m[chunk]);
        const __m128i o = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(c0, _mm_load_si128(m)),
                                                    _mm_shuffle_epi8(c1, _mm_load_si128(m + 1))),
                                       _mm_shuffle_epi8(c2, _mm_load_si128(m + 2)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 16 * chunk), o);
    }
}

// 64 pixels (128 bytes) -> 64 Y (two vectors) and 64 interleaved chroma bytes.
AVX2 inline __m256i even_bytes256(__m256i a, __m256i b)
{
    const __m256i m = _mm256_set1_epi16(0x00ff);
    return pack_ordered(_mm256_and_si256(a, m), _mm256_and_si256(b, m));
}
AVX2 inline __m256i odd_bytes256(__m256i a, __m256i b)
{
    return pack_ordered(_mm256_srli_epi16(a, 8), _mm256_srli_epi16(b, 8));
}

AVX2 inline void split422_64(const uint8_t *src, int luma_first, __m256i *y0, __m256i *y1,
                             __m256i *cc0, __m256i *cc1)
{
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + 32));
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + 64));
    const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + 96));
    if (luma_first) {
        *y0 = even_bytes256(a, b), *y1 = even_bytes256(c, d);
        *cc0 = odd_bytes256(a, b), *cc1 = odd_bytes256(c, d);
    } else {
        *y0 = odd_bytes256(a, b), *y1 = odd_bytes256(c, d);
        *cc0 = even_bytes256(a, b), *cc1 = even_bytes256(c, d);
    }
}

}  // namespace

// Chroma words (C - 128) << 8 for 16 pixels from their 8 samples.
SSE2 inline void chroma_words(__m128i c, __m128i *lo, __m128i *hi)
{
    const __m128i z = _mm_setzero_si128(), bias = _mm_set1_epi16(static_cast<short>(0x8000));
    // Duplicating each sample gives one byte per pixel; unpacking under zero puts it in the high
    // byte, C << 8, and xor with 0x8000 subtracts 128 << 8: C = 200 gives 0xC800 ^ 0x8000 =
    // 0x4800, that is 72 << 8. Only the low eight samples are used.
    const __m128i cc = _mm_unpacklo_epi8(c, c);
    *lo = _mm_xor_si128(_mm_unpacklo_epi8(z, cc), bias);
    *hi = _mm_xor_si128(_mm_unpackhi_epi8(z, cc), bias);
}

// Blocks of 16 pixels write 4 bytes past their 48: a block runs while two
// more pixels follow it.
SSE2 void pixmorph_yuv2rgb_sse2(const uint8_t *y, const uint8_t *u, const uint8_t *v, uint8_t *dst,
                                int width, const pixmorph_yuv_coefs *k, int bgr)
{
    const coef_vectors kv = load_coefs(k);
    const __m128i z = _mm_setzero_si128();
    int x = 0;
    // The 18 covers the 4 zero bytes the last store writes past the block: they fall within the
    // next two pixels' 6 bytes, which the next block or the C tail writes afterwards.
    for (; x + 18 <= width; x += 16) {
        const int c = x / 2;
        const __m128i yb = _mm_loadu_si128(reinterpret_cast<const __m128i *>(y + x));
        __m128i ulo, uhi, vlo, vhi;
        // Eight chroma bytes from c = x / 2 serve the block's 16 pixels.
        chroma_words(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(u + c)), &ulo, &uhi);
        chroma_words(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(v + c)), &vlo, &vhi);
        __m128i r0, g0, b0, r1, g1, b1;
        yuv_to_rgb8(_mm_unpacklo_epi8(z, yb), ulo, vlo, kv, &r0, &g0, &b0);
        yuv_to_rgb8(_mm_unpackhi_epi8(z, yb), uhi, vhi, kv, &r1, &g1, &b1);
        // Packing with unsigned saturation clamps each component to 0..255.
        const __m128i r = _mm_packus_epi16(r0, r1), g = _mm_packus_epi16(g0, g1),
                      b = _mm_packus_epi16(b0, b1);
        // BGR order comes from passing the component vectors to the store swapped.
        if (bgr)
            store_rgb16(dst + 3 * x, b, g, r);
        else
            store_rgb16(dst + 3 * x, r, g, b);
    }
    // Pixels from x to the end of the row go to the C version, which writes nothing past the row.
    pixmorph_yuv2rgb_c_part(y, u, v, dst, width, k, bgr, x, width);
}

SSE2 void pixmorph_unpack422_sse2(const uint8_t *src, uint8_t *y, uint8_t *c0, uint8_t *c1,
                                  int width, int luma_first)
{
    int x = 0;
    // Each block reads 64 source bytes and writes 32 luma bytes and 16 bytes to each chroma plane.
    for (; x + 32 <= width; x += 32) {
        __m128i ya, yb, cca, ccb;
        split422_32(src + 2 * x, luma_first, &ya, &yb, &cca, &ccb);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(y + x), ya);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(y + x + 16), yb);
        // cca and ccb alternate first and second chroma bytes, so a second even/odd split
        // separates the two planes.
        _mm_storeu_si128(reinterpret_cast<__m128i *>(c0 + x / 2), even_bytes(cca, ccb));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(c1 + x / 2), odd_bytes(cca, ccb));
    }
    // Pointers and width move to the first pixel not done; the C version then reads (width - x) /
    // 2 groups.
    pixmorph_unpack422_c(src + 2 * x, y + x, c0 + x / 2, c1 + x / 2, width - x, luma_first);
}

SSE2 void pixmorph_pack420_sse2(const uint8_t *src0, const uint8_t *src1, uint8_t *y0, uint8_t *y1,
                                uint8_t *c0, uint8_t *c1, int width, int luma_first)
{
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        __m128i ya, yb, pa, pb, qa, qb;
        split422_32(src0 + 2 * x, luma_first, &ya, &yb, &pa, &pb);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(y0 + x), ya);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(y0 + x + 16), yb);
        split422_32(src1 + 2 * x, luma_first, &ya, &yb, &qa, &qb);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(y1 + x), ya);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(y1 + x + 16), yb);
        // Averaging the interleaved chroma bytes of both rows before splitting gives the same
        // rounded means as pixmorph_pack420_c, since each byte meets its counterpart from the
        // other row at the same position.
        const __m128i ca = _mm_avg_epu8(pa, qa), cb = _mm_avg_epu8(pb, qb);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(c0 + x / 2), even_bytes(ca, cb));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(c1 + x / 2), odd_bytes(ca, cb));
    }
    pixmorph_pack420_c(src0 + 2 * x, src1 + 2 * x, y0 + x, y1 + x, c0 + x / 2, c1 + x / 2,
                       width - x, luma_first);
}

// Chroma words (C - 128) << 8 for 32 pixels from their 16 samples, in
// pixel order: pixels 0-15 in lo, 16-31 in hi.
AVX2 inline void chroma_words256(__m128i c, __m256i *lo, __m256i *hi)
{
    const __m256i bias = _mm256_set1_epi16(static_cast<short>(0x8000));
    *lo =
        _mm256_xor_si256(_mm256_slli_epi16(_mm256_cvtepu8_epi16(_mm_unpacklo_epi8(c, c)), 8), bias);
    *hi =
        _mm256_xor_si256(_mm256_slli_epi16(_mm256_cvtepu8_epi16(_mm_unpackhi_epi8(c, c)), 8), bias);
}

SSE2 void pixmorph_vfilter_sse2(const uint8_t *a, const uint8_t *b, uint8_t *out, int n)
{
    // Working in 16-bit lanes leaves room for 3a + b + 2, at most 1022; after the shift every
    // value fits a byte, so the pack changes none.
    const __m128i z = _mm_setzero_si128(), two = _mm_set1_epi16(2);
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a + i));
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + i));
        __m128i lo = _mm_unpacklo_epi8(va, z), hi = _mm_unpackhi_epi8(va, z);
        // 3a is formed as a + a + a, then b is added.
        lo = _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(lo, lo), lo), _mm_unpacklo_epi8(vb, z));
        hi = _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(hi, hi), hi), _mm_unpackhi_epi8(vb, z));
        lo = _mm_srli_epi16(_mm_add_epi16(lo, two), 2);
        hi = _mm_srli_epi16(_mm_add_epi16(hi, two), 2);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), _mm_packus_epi16(lo, hi));
    }
    pixmorph_vfilter_c(a + i, b + i, out + i, n - i);
}

SSE2 void pixmorph_split_sse2(const uint8_t *src, uint8_t *first, uint8_t *second, int n)
{
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        // 32 interleaved source bytes give 16 bytes to each output.
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 2 * i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 2 * i + 16));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(first + i), even_bytes(a, b));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(second + i), odd_bytes(a, b));
    }
    pixmorph_split_c(src + 2 * i, first + i, second + i, n - i);
}

// Blocks of 32 pixels.
AVX2 void pixmorph_yuv2rgb_avx2(const uint8_t *y, const uint8_t *u, const uint8_t *v, uint8_t *dst,
                                int width, const pixmorph_yuv_coefs *k, int bgr)
{
    const coef_vectors256 kv = load_coefs256(k);
    int x = 0;
    // Only x + 32 <= width is needed here, since store_rgb16_avx2 writes no bytes past its 48.
    for (; x + 32 <= width; x += 32) {
        const int c = x / 2;
        __m256i u0, u1, v0, v1;
        // Sixteen chroma bytes from c = x / 2 serve the 32 pixels; c + 16 <= width / 2 holds
        // whenever the block runs.
        chroma_words256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(u + c)), &u0, &u1);
        chroma_words256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(v + c)), &v0, &v1);
        const __m128i y0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(y + x));
        const __m128i y1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(y + x + 16));
        __m256i r0, g0, b0, r1, g1, b1;
        yuv_to_rgb16(y0, u0, v0, kv, &r0, &g0, &b0);
        yuv_to_rgb16(y1, u1, v1, kv, &r1, &g1, &b1);
        // pack_ordered puts pixels 0-31 in order, so the low 128 bits hold pixels 0-15 and the
        // high 128 bits pixels 16-31.
        __m256i r = pack_ordered(r0, r1), g = pack_ordered(g0, g1), b = pack_ordered(b0, b1);
        // For BGR the red and blue vectors swap before the stores.
        if (bgr) {
            const __m256i t = r;
            r = b;
            b = t;
        }
        store_rgb16_avx2(dst + 3 * x, _mm256_castsi256_si128(r), _mm256_castsi256_si128(g),
                         _mm256_castsi256_si128(b));
        store_rgb16_avx2(dst + 3 * x + 48, _mm256_extracti128_si256(r, 1),
                         _mm256_extracti128_si256(g, 1), _mm256_extracti128_si256(b, 1));
    }
    // The rest of the row goes straight to the C version, from x.
    pixmorph_yuv2rgb_c_part(y, u, v, dst, width, k, bgr, x, width);
}

AVX2 void pixmorph_unpack422_avx2(const uint8_t *src, uint8_t *y, uint8_t *c0, uint8_t *c1,
                                  int width, int luma_first)
{
    int x = 0;
    for (; x + 64 <= width; x += 64) {
        __m256i ya, yb, cca, ccb;
        split422_64(src + 2 * x, luma_first, &ya, &yb, &cca, &ccb);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(y + x), ya);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(y + x + 32), yb);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(c0 + x / 2), even_bytes256(cca, ccb));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(c1 + x / 2), odd_bytes256(cca, ccb));
    }
    // The rest goes to the SSE2 version, which takes blocks of 32 and passes what remains on to C.
    pixmorph_unpack422_sse2(src + 2 * x, y + x, c0 + x / 2, c1 + x / 2, width - x, luma_first);
}

AVX2 void pixmorph_pack420_avx2(const uint8_t *src0, const uint8_t *src1, uint8_t *y0, uint8_t *y1,
                                uint8_t *c0, uint8_t *c1, int width, int luma_first)
{
    int x = 0;
    for (; x + 64 <= width; x += 64) {
        __m256i ya, yb, pa, pb, qa, qb;
        split422_64(src0 + 2 * x, luma_first, &ya, &yb, &pa, &pb);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(y0 + x), ya);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(y0 + x + 32), yb);
        split422_64(src1 + 2 * x, luma_first, &ya, &yb, &qa, &qb);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(y1 + x), ya);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(y1 + x + 32), yb);
        // Same average-before-split as pixmorph_pack420_sse2, on twice as many bytes.
        const __m256i ca = _mm256_avg_epu8(pa, qa), cb = _mm256_avg_epu8(pb, qb);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(c0 + x / 2), even_bytes256(ca, cb));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(c1 + x / 2), odd_bytes256(ca, cb));
    }
    // The remaining pixels go through the SSE2 version and then C.
    pixmorph_pack420_sse2(src0 + 2 * x, src1 + 2 * x, y0 + x, y1 + x, c0 + x / 2, c1 + x / 2,
                          width - x, luma_first);
}

#endif
