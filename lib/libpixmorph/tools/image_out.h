// Writing decoded frames as images: packed RGB or grey, as PNG (when built
// with libpng), PPM or PGM.
#ifndef PIXMORPH_IMAGE_OUT_H
#define PIXMORPH_IMAGE_OUT_H

#include <cstdio>

enum class image_kind { rgb, grey };
enum class image_file { raw, png, ppm, pgm, unknown };

// The file type chosen by the name's extension (case ignored): raw for "-",
// for a name without an extension and for .raw, .bin and .yuv; an image for
// .png, .ppm and .pgm; unknown for any other extension.
image_file image_file_for(const char *name);

// Whether this build can write the file type.
bool image_file_supported(image_file f);

// Writes width x height pixels (3 bytes each for rgb, 1 for grey). Returns 0,
// or -1 with errno telling the reason when the system gave one (else 0).
int write_image(FILE *out, image_file f, image_kind kind, const unsigned char *pixels, int width,
                int height);

#endif
