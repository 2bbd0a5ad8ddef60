// Bilinear demosaic of 8-bit Bayer. Written for GBRG (even lines G B G B
// ..., odd lines R G R G ...); the other orders are GBRG with the columns
// shifted by one (BGGR) and/or red and blue exchanged (GRBG, RGGB). Missing
// components are the mean of the nearest samples of that colour; at the
// picture edges the neighbours are mirrored, which keeps the Bayer phase.
#include "libpixmorph-priv.h"

namespace {

inline int mirror(int i, int n)
{
    if (i < 0)
        i = -i;
    if (i >= n)
        i = 2 * n - 2 - i;
    return i < 0 ? 0 : (i >= n ? n - 1 : i);
}

// Samples around the picture's edges, mirrored.
struct edge_access {
    const unsigned char *p;
    int w, h;
    int at(int x, int y) const { return p[static_cast<long>(mirror(y, h)) * w + mirror(x, w)]; }
};

// Samples inside the picture, one pixel away from every edge.
struct inner_access {
    const unsigned char *p;
    int w, h;
    int at(int x, int y) const { return p[static_cast<long>(y) * w + x]; }
};

template <class A>
inline void demosaic_pixel(const A &a, int x, int y, int xo, int ri, int bi, unsigned char *o)
{
    auto cross = [&] {  // mean of the four edge neighbours
        return (a.at(x - 1, y) + a.at(x + 1, y) + a.at(x, y - 1) + a.at(x, y + 1) + 2) >> 2;
    };
    auto diagonal = [&] {  // mean of the four corner neighbours
        return (a.at(x - 1, y - 1) + a.at(x + 1, y - 1) + a.at(x - 1, y + 1) + a.at(x + 1, y + 1) +
                2) >>
               2;
    };
    auto horizontal = [&] { return (a.at(x - 1, y) + a.at(x + 1, y) + 1) >> 1; };
    auto vertical = [&] { return (a.at(x, y - 1) + a.at(x, y + 1) + 1) >> 1; };
    int r, g, b;
    const int self = a.at(x, y);
    const int px = (x ^ xo) & 1;
    if ((y & 1) == 0 && px == 0) {  // G on a blue line
        g = self;
        b = horizontal();
        r = vertical();
    } else if ((y & 1) == 0) {  // B
        b = self;
        g = cross();
        r = diagonal();
    } else if (px == 0) {  // R
        r = self;
        g = cross();
        b = diagonal();
    } else {  // G on a red line
        g = self;
        r = horizontal();
        b = vertical();
    }
    o[ri] = static_cast<unsigned char>(r);
    o[1] = static_cast<unsigned char>(g);
    o[bi] = static_cast<unsigned char>(b);
}

}  // namespace

void pixmorph_demosaic(uint32_t fmt, const unsigned char *src, unsigned char *dst, int width,
                       int height, int bgr)
{
    const int xo = fmt == PIXMORPH_FMT_SBGGR8 || fmt == PIXMORPH_FMT_SRGGB8;
    const int swap = fmt == PIXMORPH_FMT_SGRBG8 || fmt == PIXMORPH_FMT_SRGGB8;
    const edge_access edge{src, width, height};
    const inner_access inner{src, width, height};
    const int ri = (bgr ^ swap) ? 2 : 0, bi = 2 - ri;
    for (int y = 0; y < height; y++) {
        unsigned char *o = dst + static_cast<long>(y) * width * 3;
        if (y == 0 || y == height - 1 || width < 3) {
            for (int x = 0; x < width; x++)
                demosaic_pixel(edge, x, y, xo, ri, bi, o + 3 * x);
            continue;
        }
        demosaic_pixel(edge, 0, y, xo, ri, bi, o);
        for (int x = 1; x < width - 1; x++)
            demosaic_pixel(inner, x, y, xo, ri, bi, o + 3 * x);
        demosaic_pixel(edge, width - 1, y, xo, ri, bi, o + 3 * (width - 1));
    }
}

void pixmorph_demosaic_gbrg(const unsigned char *src, unsigned char *dst, int width, int height,
                            int bgr)
{
    pixmorph_demosaic(PIXMORPH_FMT_SGBRG8, src, dst, width, height, bgr);
}
