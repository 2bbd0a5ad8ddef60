/*
 * Builds the test picture from smooth functions of the normalised position: a red ramp across, a
 * green ramp down, a Gaussian spot centred at (0.6, 0.45) added to red and green, and a sine band
 * in blue. bayer_gbrg keeps one channel per pixel, chosen by line and column parity, giving one
 * byte per sample.
 */
#include "test_pictures.h"

#include <algorithm>
#include <cmath>

namespace pmtest {

std::vector<uint8_t> smooth_rgb(int width, int height)
{
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
    const double pi = 3.14159265358979;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            // Normalised coordinates from 0 up to 1, so the pattern scales with the picture size.
            double fx = static_cast<double>(x) / width, fy = static_cast<double>(y) / height;
            double dx = fx - 0.6, dy = fy - 0.45;
            double disc = std::exp(-(dx * dx + dy * dy) * 18.0);  // a soft bright spot
            double r = 40 + 170 * fx + 40 * disc;
            double g = 60 + 120 * fy + 60 * disc * std::cos(2 * pi * fx);
            double b = 128 + 90 * std::sin(2 * pi * (fx + fy) * 0.75);
            uint8_t *p = &rgb[3 * (static_cast<size_t>(y) * width + x)];
            p[0] = static_cast<uint8_t>(std::clamp(static_cast<int>(r), 0, 255));
            p[1] = static_cast<uint8_t>(std::clamp(static_cast<int>(g), 0, 255));
            p[2] = static_cast<uint8_t>(std::clamp(static_cast<int>(b), 0, 255));
        }
    return rgb;
}

std::vector<uint8_t> bayer_gbrg(const std::vector<uint8_t> &rgb, int width, int height)
{
    std::vector<uint8_t> out(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            // Channel 1 is green, 2 blue, 0 red: even lines G B, odd lines R G.
            int channel = (y & 1) == 0 ? ((x & 1) == 0 ? 1 : 2) : ((x & 1) == 0 ? 0 : 1);
            out[static_cast<size_t>(y) * width + x] =
                rgb[3 * (static_cast<size_t>(y) * width + x) + channel];
        }
    return out;
}

}  // namespace pmtest
