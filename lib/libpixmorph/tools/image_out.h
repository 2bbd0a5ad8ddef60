// Writing decoded frames as images: packed RGB or grey, as PNG (when built
// with libpng), PPM or PGM.
#ifndef PIXMORPH_IMAGE_OUT_H
#define PIXMORPH_IMAGE_OUT_H

#include <cstdio>

enum class image_kind { rgb, grey };
enum class image_file { raw, png, ppm, pgm };

// The file type chosen by the name's extension.
image_file image_file_for(const char *name);

// Whether this build can write the file type.
bool image_file_supported(image_file f);

// Writes width x height pixels (3 bytes each for rgb, 1 for grey). Returns 0
// or -1 with errno-style failure already reported on stderr.
int write_image(FILE *out, image_file f, image_kind kind, const unsigned char *pixels,
                int width, int height);

#endif
