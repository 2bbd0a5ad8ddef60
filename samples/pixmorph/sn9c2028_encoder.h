// An SN9C2028 encoder for tests and benchmarks: a 12-byte header, then per
// row a literal pair and one delta code per sample, each chosen to come
// closest to the sample (the codec is lossy where steps do not fit).
#ifndef PIXMORPH_TEST_SN9C2028_ENCODER_H
#define PIXMORPH_TEST_SN9C2028_ENCODER_H

#include <cstdint>
#include <vector>

#include "bit_writer.h"

namespace pmtest {

const int sn9c2028_header_size = 12;

std::vector<uint8_t> sn9c2028_encode(const uint8_t *pixels, int width, int height);

// Delta codes for hand-made streams (8-bit writer).
enum class sn9c_code { same, plus3, minus3, plus8, minus8, minus20, plus20, absolute };
void sn9c2028_put(bit_writer &w, sn9c_code code, int absolute_n = 0);

}  // namespace pmtest

#endif
