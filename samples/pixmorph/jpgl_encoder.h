// A JPEG-lite encoder for tests and benchmarks: forward transform (the exact
// inverse of the decoder's 4x4 transform, in floating point), quantisation
// with one of the four tables, DC coding and the run/amplitude code with its
// two escapes.
#ifndef PIXMORPH_TEST_JPGL_ENCODER_H
#define PIXMORPH_TEST_JPGL_ENCODER_H

#include <cstdint>
#include <vector>

#include "bit_writer.h"

namespace pmtest {

// A picture as the codec holds it: luma width x height, and the two chroma
// components at 4:1:1 (width/4 samples a line, every line).
struct jpgl_planes {
    int width = 0, height = 0;
    std::vector<uint8_t> y, u, v;
};

struct jpgl_options {
    int table = 0;            // dequantisation table 0..3
    bool relative_dc = true;  // use relative DC codes where the step fits
};

std::vector<uint8_t> jpgl_encode(const jpgl_planes &p, const jpgl_options &o = {});

// Packed RGB to planes, inverting the decoder's colour formulas (the
// decoder's U term drives red, its V term blue).
jpgl_planes jpgl_planes_from_rgb(const uint8_t *rgb, int width, int height);

// Pieces of a block, for hand-made streams. The writer must be a 16-bit one.
void jpgl_put_dc_absolute(bit_writer &w, int table, int value);  // value -128..127
void jpgl_put_dc_relative(bit_writer &w, int table, int delta);  // delta -16..15
// One coefficient after `run` zeros: the shortest code, an escape if needed.
void jpgl_put_coef(bit_writer &w, int run, int level);
void jpgl_put_short_escape(bit_writer &w, int run, int level);  // run 0..7, |level| <= 31
void jpgl_put_long_escape(bit_writer &w, int run, int level);   // run 0..15, |level| <= 15
void jpgl_put_eob(bit_writer &w);

// The decoder's colour conversion, for comparisons.
void jpgl_yuv_to_rgb(int y, int u, int v, uint8_t rgb[3]);

}  // namespace pmtest

#endif
