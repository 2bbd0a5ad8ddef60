// Row kernels of the raw-format conversions: a C version of each, SSE2 and
// AVX2 versions on x86, and the table that picks them by the processor.
// The SIMD versions give the same bytes as the C ones.
#ifndef LIBPIXMORPH_PIXEL_KERNELS_H
#define LIBPIXMORPH_PIXEL_KERNELS_H

#include <stdint.h>

// YUV -> RGB in 16-bit fixed point. Every term is a 16x16 -> high-16 product
// giving a value with 5 fraction bits:
//   l = ((Y << 8) * cy) >> 16 (unsigned) + ybias
//   R = l + (((V - 128) << 8) * crv >> 16)
//   G = l + (((U - 128) << 8) * cgu >> 16) + (((V - 128) << 8) * cgv >> 16)
//   B = l + (((U - 128) << 8) * cbu >> 16)
// and each component is clamp(sum >> 5, 0, 255). The coefficients are Q13
// (cgu and cgv negative); ybias holds the black level and the rounding.
struct pixmorph_yuv_coefs {
    uint16_t cy;
    int16_t ybias;
    int16_t crv, cgu, cgv, cbu;
};

// One row of width (even) pixels from Y and half-width U and V rows into
// packed RGB (bgr = 0) or BGR. Each pair of pixels takes its chroma sample
// unfiltered, as libswscale does for packed RGB output.
typedef void (*pixmorph_yuv2rgb_fn)(const uint8_t *y, const uint8_t *u, const uint8_t *v,
                                    uint8_t *dst, int width, const pixmorph_yuv_coefs *k, int bgr);

// One row of packed 4:2:2 (width even) into a Y row and two half-width
// chroma rows: c0 gets the first chroma sample of each pair, c1 the second.
// luma_first: Y0 C0 Y1 C1 (YUYV, YVYU); otherwise C0 Y0 C1 Y1 (UYVY, VYUY).
typedef void (*pixmorph_unpack422_fn)(const uint8_t *src, uint8_t *y, uint8_t *c0, uint8_t *c1,
                                      int width, int luma_first);

// Two rows of packed 4:2:2 into two Y rows and one 4:2:0 chroma row pair:
// each chroma sample is the rounded-up mean of the two rows' samples.
typedef void (*pixmorph_pack420_fn)(const uint8_t *src0, const uint8_t *src1, uint8_t *y0,
                                    uint8_t *y1, uint8_t *c0, uint8_t *c1, int width,
                                    int luma_first);

// A 4:2:0 chroma row filtered to a luma row: out = (3 a + b + 2) >> 2 for n
// bytes, a the own chroma row and b its neighbour on the luma row's side.
typedef void (*pixmorph_vfilter_fn)(const uint8_t *a, const uint8_t *b, uint8_t *out, int n);

// n byte pairs into their first and second bytes (semi-planar chroma).
typedef void (*pixmorph_split_fn)(const uint8_t *src, uint8_t *first, uint8_t *second, int n);

enum pixmorph_kernel_level {
    PIXMORPH_KERNEL_C = 0,
    PIXMORPH_KERNEL_SSE2 = 1,
    PIXMORPH_KERNEL_AVX2 = 2,
};

struct pixmorph_kernels {
    const char *name;  // "c", "sse2" or "avx2"
    pixmorph_kernel_level level;
    pixmorph_yuv2rgb_fn yuv2rgb;
    pixmorph_unpack422_fn unpack422;
    pixmorph_pack420_fn pack420;
    pixmorph_vfilter_fn vfilter;
    pixmorph_split_fn split;
};

// Best level this processor runs.
pixmorph_kernel_level pixmorph_kernel_best(void);
// Kernels of one level; a level above the processor's best is lowered to it.
pixmorph_kernels pixmorph_kernels_for(pixmorph_kernel_level level);
// The kernels the conversions use: the best level unless forced lower.
const pixmorph_kernels *pixmorph_kernels_get(void);
// For tests and benchmarks: use another level (lowered to the best);
// returns the level now in use.
pixmorph_kernel_level pixmorph_kernels_force(pixmorph_kernel_level level);

// The C versions, also the tails of the SIMD versions.
void pixmorph_yuv2rgb_c(const uint8_t *y, const uint8_t *u, const uint8_t *v, uint8_t *dst,
                        int width, const pixmorph_yuv_coefs *k, int bgr);
void pixmorph_unpack422_c(const uint8_t *src, uint8_t *y, uint8_t *c0, uint8_t *c1, int width,
                          int luma_first);
void pixmorph_vfilter_c(const uint8_t *a, const uint8_t *b, uint8_t *out, int n);
void pixmorph_split_c(const uint8_t *src, uint8_t *first, uint8_t *second, int n);
// Pixels x0 .. x1-1 (x0 even) of a pixmorph_yuv2rgb_c row.
void pixmorph_yuv2rgb_c_part(const uint8_t *y, const uint8_t *u, const uint8_t *v, uint8_t *dst,
                             int width, const pixmorph_yuv_coefs *k, int bgr, int x0, int x1);
void pixmorph_pack420_c(const uint8_t *src0, const uint8_t *src1, uint8_t *y0, uint8_t *y1,
                        uint8_t *c0, uint8_t *c1, int width, int luma_first);

#if PIXMORPH_HAVE_X86
void pixmorph_yuv2rgb_sse2(const uint8_t *y, const uint8_t *u, const uint8_t *v, uint8_t *dst,
                           int width, const pixmorph_yuv_coefs *k, int bgr);
void pixmorph_unpack422_sse2(const uint8_t *src, uint8_t *y, uint8_t *c0, uint8_t *c1, int width,
                             int luma_first);
void pixmorph_pack420_sse2(const uint8_t *src0, const uint8_t *src1, uint8_t *y0, uint8_t *y1,
                           uint8_t *c0, uint8_t *c1, int width, int luma_first);
void pixmorph_vfilter_sse2(const uint8_t *a, const uint8_t *b, uint8_t *out, int n);
void pixmorph_split_sse2(const uint8_t *src, uint8_t *first, uint8_t *second, int n);
void pixmorph_yuv2rgb_avx2(const uint8_t *y, const uint8_t *u, const uint8_t *v, uint8_t *dst,
                           int width, const pixmorph_yuv_coefs *k, int bgr);
void pixmorph_unpack422_avx2(const uint8_t *src, uint8_t *y, uint8_t *c0, uint8_t *c1, int width,
                             int luma_first);
void pixmorph_pack420_avx2(const uint8_t *src0, const uint8_t *src1, uint8_t *y0, uint8_t *y1,
                           uint8_t *c0, uint8_t *c1, int width, int luma_first);
#endif

#endif
