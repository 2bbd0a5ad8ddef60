// Test pictures: a smooth colour picture (gradients and soft shapes) that
// both codecs reproduce closely, and its GBRG Bayer mosaic.
#ifndef PIXMORPH_TEST_PICTURES_H
#define PIXMORPH_TEST_PICTURES_H

#include <cstdint>
#include <vector>

namespace pmtest {

// Packed RGB, width x height.
std::vector<uint8_t> smooth_rgb(int width, int height);

// GBRG mosaic of packed RGB (even lines G B, odd lines R G).
std::vector<uint8_t> bayer_gbrg(const std::vector<uint8_t> &rgb, int width, int height);

}  // namespace pmtest

#endif
