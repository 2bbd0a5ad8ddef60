// Coefficients from the definitions: with luma weights Kr, Kb and
// Kg = 1 - Kr - Kb,
//   Y' = Kr R + Kg G + Kb B,  Pb = (B - Y') / (2 (1 - Kb)),  Pr = (R - Y') / (2 (1 - Kr))
// and the ranges: limited Y = 16 + 219 Y', U = 128 + 224 Pb (values 0..1
// scaled from 0..255); full Y = 255 Y', U = 128 + 255 Pb.
#include "colour.h"

#include <cmath>

#include "pixmorph.h"

namespace {

struct weights {
    double kr, kb, kg;
};

weights weights_for(int colorspace)
{
    if (colorspace == PIXMORPH_COLORSPACE_BT709)
        return {0.2126, 0.0722, 1.0 - 0.2126 - 0.0722};
    return {0.299, 0.114, 1.0 - 0.299 - 0.114};
}

struct scales {
    double y, c, black;  // Y scale and chroma scale relative to 255; black level
};

scales scales_for(int range)
{
    if (range == PIXMORPH_RANGE_FULL)
        return {1.0, 1.0, 0.0};
    return {219.0 / 255.0, 224.0 / 255.0, 16.0};
}

int16_t q13(double v) { return static_cast<int16_t>(std::lround(v * 8192.0)); }

int32_t q16(double v) { return static_cast<int32_t>(std::lround(v * 65536.0)); }

}  // namespace

pixmorph_yuv_coefs pixmorph_yuv_coefs_for(int colorspace, int range)
{
    const weights w = weights_for(colorspace);
    const scales s = scales_for(range);
    const double yg = 1.0 / s.y, cg = 1.0 / s.c;
    pixmorph_yuv_coefs k;
    // ((Y << 8) * cy) >> 16 = Y * yg in Q5: cy = yg * 2^13.
    k.cy = static_cast<uint16_t>(std::lround(yg * 8192.0));
    // Black level in Q5 taken off, half a unit of rounding added.
    k.ybias = static_cast<int16_t>(16 - std::lround(s.black * yg * 32.0));
    k.crv = q13(cg * 2.0 * (1.0 - w.kr));
    k.cbu = q13(cg * 2.0 * (1.0 - w.kb));
    k.cgu = q13(-cg * 2.0 * (1.0 - w.kb) * w.kb / w.kg);
    k.cgv = q13(-cg * 2.0 * (1.0 - w.kr) * w.kr / w.kg);
    return k;
}

pixmorph_rgb_coefs pixmorph_rgb_coefs_for(int colorspace, int range)
{
    const weights w = weights_for(colorspace);
    const scales s = scales_for(range);
    pixmorph_rgb_coefs k;
    k.yr = q16(s.y * w.kr);
    k.yg = q16(s.y * w.kg);
    k.yb = q16(s.y * w.kb);
    k.yoff = q16(s.black + 0.5);
    const double cb = s.c / (2.0 * (1.0 - w.kb)), cr = s.c / (2.0 * (1.0 - w.kr));
    // Pb = (B - Y') cb: the R and G weights are -Kr cb and -Kg cb.
    k.ur = q16(-w.kr * cb);
    k.ug = q16(-w.kg * cb);
    k.ub = q16((1.0 - w.kb) * cb);
    k.vr = q16((1.0 - w.kr) * cr);
    k.vg = q16(-w.kg * cr);
    k.vb = q16(-w.kb * cr);
    k.coff = q16(128.5);
    return k;
}
