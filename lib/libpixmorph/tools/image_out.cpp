#include "image_out.h"

#include <cstring>
#include <strings.h>

#ifdef PIXMORPH_WITH_PNG
#include <png.h>
#endif

namespace {

bool ends_with(const char *s, const char *tail)
{
    size_t n = std::strlen(s), m = std::strlen(tail);
    return n >= m && strcasecmp(s + n - m, tail) == 0;
}

int write_netpbm(FILE *out, image_kind kind, const unsigned char *pixels, int width, int height)
{
    const size_t bytes = static_cast<size_t>(width) * height * (kind == image_kind::rgb ? 3 : 1);
    if (std::fprintf(out, "P%c\n%d %d\n255\n", kind == image_kind::rgb ? '6' : '5', width,
                     height) < 0 ||
        std::fwrite(pixels, 1, bytes, out) != bytes)
        return -1;
    return 0;
}

#ifdef PIXMORPH_WITH_PNG
int write_png(FILE *out, image_kind kind, const unsigned char *pixels, int width, int height)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png)
        return -1;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return -1;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return -1;
    }
    png_init_io(png, out);
    const int channels = kind == image_kind::rgb ? 3 : 1;
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 kind == image_kind::rgb ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; y++)
        png_write_row(png, pixels + static_cast<size_t>(y) * width * channels);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return 0;
}
#endif

}  // namespace

image_file image_file_for(const char *name)
{
    if (ends_with(name, ".png"))
        return image_file::png;
    if (ends_with(name, ".ppm"))
        return image_file::ppm;
    if (ends_with(name, ".pgm"))
        return image_file::pgm;
    return image_file::raw;
}

bool image_file_supported(image_file f)
{
#ifdef PIXMORPH_WITH_PNG
    (void)f;
    return true;
#else
    return f != image_file::png;
#endif
}

int write_image(FILE *out, image_file f, image_kind kind, const unsigned char *pixels,
                int width, int height)
{
#ifdef PIXMORPH_WITH_PNG
    if (f == image_file::png)
        return write_png(out, kind, pixels, width, height);
#endif
    if (f == image_file::ppm || f == image_file::pgm)
        return write_netpbm(out, kind, pixels, width, height);
    return -1;
}
