/*
 * Measures how far one 8-bit plane is from another. quill_plane_sse sums squared differences row
 * by row, and quill_psnr turns that sum into decibels. quill_plane_ssim averages SSIM over
 * overlapping windows, each built from raw sums of the two windows' samples.
 */
#include "metrics.h"

#include <math.h>

uint64_t quill_plane_sse(const uint8_t *a, int as, const uint8_t *b, int bs, int w, int h)
{
    uint64_t sum = 0;
    for (int y = 0; y < h; y++) {
        const uint8_t *ra = a + static_cast<int64_t>(y) * as,
                      *rb = b + static_cast<int64_t>(y) * bs;
        // Each sample adds at most 255 * 255 = 65025, so a 32-bit row sum holds rows up to 66051
        // samples wide before it is added into the 64-bit total.
        uint32_t row = 0;
        for (int x = 0; x < w; x++) {
            int d = ra[x] - rb[x];
            row += static_cast<uint32_t>(d * d);
        }
        sum += row;
    }
    return sum;
}

// An empty measure (n = 0) gives 0, and equal planes give the 100 dB cap. An error of 1 per sample
// (sse = n) gives 10 * log10(65025), about 48.13 dB.
double quill_psnr(uint64_t sse, uint64_t n)
{
    if (!n)
        return 0;
    if (!sse)
        return 100;
    double v = 10 * log10(255.0 * 255.0 * static_cast<double>(n) / static_cast<double>(sse));
    return v > 100 ? 100 : v;
}

namespace {

double window_ssim(const uint8_t *a, int as, const uint8_t *b, int bs, int w, int h)
{
    // These are the SSIM stabilising constants for a dynamic range of 255: (0.01 * 255)^2 and
    // (0.03 * 255)^2.
    const double c1 = (0.01 * 255) * (0.01 * 255), c2 = (0.03 * 255) * (0.03 * 255);
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const double va = a[y * as + x], vb = b[y * bs + x];
            sa += va;
            sb += vb;
            saa += va * va;
            sbb += vb * vb;
            sab += va * vb;
        }
    const double n = static_cast<double>(w) * h;
    const double ma = sa / n, mb = sb / n;
    const double var_a = saa / n - ma * ma, var_b = sbb / n - mb * mb, cov = sab / n - ma * mb;
    return ((2 * ma * mb + c1) * (2 * cov + c2)) /
           ((ma * ma + mb * mb + c1) * (var_a + var_b + c2));
}

}  // namespace

double quill_plane_ssim(const uint8_t *a, int as, const uint8_t *b, int bs, int w, int h)
{
    if (w <= 0 || h <= 0)
        return 0;
    // A window that would cross the right or bottom edge is skipped, so trailing columns can go
    // unmeasured. With w = 18, windows start at x = 0, 4 and 8, and columns 16 and 17 are never
    // covered.
    const int ww = w < 8 ? w : 8, wh = h < 8 ? h : 8;
    double sum = 0;
    int count = 0;
    for (int y = 0; y + wh <= h; y += 4)
        for (int x = 0; x + ww <= w; x += 4) {
            sum += window_ssim(a + static_cast<int64_t>(y) * as + x, as,
                               b + static_cast<int64_t>(y) * bs + x, bs, ww, wh);
            count++;
        }
    return count ? sum / count : 0;
}
