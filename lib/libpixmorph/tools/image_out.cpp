/*
 * Writes a packed frame to an open stream as binary PGM or PPM, or as an 8-bit PNG when built with
 * libpng, and maps output names to file types. image_file_for looks at the name alone,
 * image_file_supported says whether this build can write the type, and write_image sends the frame
 * to the matching writer. write_image returns -1 for raw and unknown types, so the caller writes
 * raw bytes itself.
 */
#include "image_out.h"

#include <cerrno>
#include <cstring>
#include <strings.h>

#ifdef PIXMORPH_WITH_PNG
#include <png.h>
#endif

namespace {

int write_netpbm(FILE *out, image_kind kind, const unsigned char *pixels, int width, int height)
{
    // One byte a sample: 320x240 rgb is 320*240*3 = 230400 bytes after the header.
    const size_t bytes = static_cast<size_t>(width) * height * (kind == image_kind::rgb ? 3 : 1);
    if (std::fprintf(out, "P%c\n%d %d\n255\n", kind == image_kind::rgb ? '6' : '5', width, height) <
            0 ||
        std::fwrite(pixels, 1, bytes, out) != bytes)
        return -1;
    return 0;
}

#ifdef PIXMORPH_WITH_PNG
// Errors leave libpng through png_longjmp, landing at the setjmp in write_png.
[[noreturn]] void png_failed(png_structp png, png_const_charp) { png_longjmp(png, 1); }

void png_warned(png_structp, png_const_charp) {}

int write_png(FILE *out, image_kind kind, const unsigned char *pixels, int width, int height)
{
    // libpng's own handlers would print their own messages: ours keep the
    // system's reason in errno for the caller's message.
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_failed, png_warned);
    if (!png)
        return -1;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return -1;
    }
    // errno is saved around png_destroy_write_struct so the caller reports the write's reason, not
    // one left by cleanup.
    if (setjmp(png_jmpbuf(png))) {
        const int err = errno;
        png_destroy_write_struct(&png, &info);
        errno = err;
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
    if (std::strcmp(name, "-") == 0)
        return image_file::raw;
    const char *base = std::strrchr(name, '/');
    base = base ? base + 1 : name;
    const char *dot = std::strrchr(base, '.');
    // "dir/.profile" and "frame." are raw, as is "a.b/frame", whose only dot is in the directory
    // part.
    if (!dot || dot == base || !dot[1])  // none, a hidden file's dot, or a trailing dot
        return image_file::raw;
    static const struct {
        const char *ext;
        image_file type;
    } types[] = {
        {"raw", image_file::raw}, {"bin", image_file::raw}, {"yuv", image_file::raw},
        {"png", image_file::png}, {"ppm", image_file::ppm}, {"pgm", image_file::pgm},
    };
    for (const auto &t : types)
        if (strcasecmp(dot + 1, t.ext) == 0)
            return t.type;
    // "frame.jpg" ends up here.
    return image_file::unknown;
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

int write_image(FILE *out, image_file f, image_kind kind, const unsigned char *pixels, int width,
                int height)
{
#ifdef PIXMORPH_WITH_PNG
    if (f == image_file::png)
        return write_png(out, kind, pixels, width, height);
#endif
    if (f == image_file::ppm || f == image_file::pgm)
        return write_netpbm(out, kind, pixels, width, height);
    return -1;
}
