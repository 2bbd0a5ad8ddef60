// Bilinear demosaic of 8-bit GBRG Bayer (even lines G B G B ..., odd lines
// R G R G ...). Missing components are the mean of the nearest samples of
// that colour; at the picture edges the neighbours are mirrored, which keeps
// the Bayer phase.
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

struct bayer {
    const unsigned char *p;
    int w, h;
    int at(int x, int y) const { return p[static_cast<long>(mirror(y, h)) * w + mirror(x, w)]; }
    int cross(int x, int y) const  // mean of the four edge neighbours
    {
        return (at(x - 1, y) + at(x + 1, y) + at(x, y - 1) + at(x, y + 1) + 2) >> 2;
    }
    int diagonal(int x, int y) const  // mean of the four corner neighbours
    {
        return (at(x - 1, y - 1) + at(x + 1, y - 1) + at(x - 1, y + 1) + at(x + 1, y + 1) + 2) >> 2;
    }
    int horizontal(int x, int y) const { return (at(x - 1, y) + at(x + 1, y) + 1) >> 1; }
    int vertical(int x, int y) const { return (at(x, y - 1) + at(x, y + 1) + 1) >> 1; }
};

}  // namespace

void pixmorph_demosaic_gbrg(const unsigned char *src, unsigned char *dst, int width,
                            int height, int bgr)
{
    const bayer b{src, width, height};
    const int ri = bgr ? 2 : 0, bi = bgr ? 0 : 2;
    unsigned char *o = dst;
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++, o += 3) {
            int r, g, bl;
            int self = b.at(x, y);
            if ((y & 1) == 0 && (x & 1) == 0) {  // G on a blue line
                g = self;
                bl = b.horizontal(x, y);
                r = b.vertical(x, y);
            } else if ((y & 1) == 0) {  // B
                bl = self;
                g = b.cross(x, y);
                r = b.diagonal(x, y);
            } else if ((x & 1) == 0) {  // R
                r = self;
                g = b.cross(x, y);
                bl = b.diagonal(x, y);
            } else {  // G on a red line
                g = self;
                r = b.horizontal(x, y);
                bl = b.vertical(x, y);
            }
            o[ri] = static_cast<unsigned char>(r);
            o[1] = static_cast<unsigned char>(g);
            o[bi] = static_cast<unsigned char>(bl);
        }
    }
}
