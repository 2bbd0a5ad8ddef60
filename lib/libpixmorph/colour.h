// Colour spaces and ranges: fixed-point coefficients for YUV <-> RGB, built
// from the luma weights Kr and Kb of BT.601 and BT.709.
#ifndef LIBPIXMORPH_COLOUR_H
#define LIBPIXMORPH_COLOUR_H

#include <stdint.h>

#include "pixel-kernels.h"

// YUV -> RGB for the kernels (see pixel-kernels.h).
pixmorph_yuv_coefs pixmorph_yuv_coefs_for(int colorspace, int range);

// RGB -> YUV in Q16:
//   Y = (yr R + yg G + yb B + yoff) >> 16
//   U = (ur R + ug G + ub B + coff) >> 16, V likewise with vr, vg, vb
// clamped to 0..255; the offsets hold the black level, 128 and the rounding.
struct pixmorph_rgb_coefs {
    int32_t yr, yg, yb, yoff;
    int32_t ur, ug, ub, vr, vg, vb, coff;
};
pixmorph_rgb_coefs pixmorph_rgb_coefs_for(int colorspace, int range);

static inline uint8_t pixmorph_rgb_to_y(const pixmorph_rgb_coefs *k, int r, int g, int b)
{
    const int v = (k->yr * r + k->yg * g + k->yb * b + k->yoff) >> 16;
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}
static inline uint8_t pixmorph_rgb_to_u(const pixmorph_rgb_coefs *k, int r, int g, int b)
{
    const int v = (k->ur * r + k->ug * g + k->ub * b + k->coff) >> 16;
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}
static inline uint8_t pixmorph_rgb_to_v(const pixmorph_rgb_coefs *k, int r, int g, int b)
{
    const int v = (k->vr * r + k->vg * g + k->vb * b + k->coff) >> 16;
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

#endif
