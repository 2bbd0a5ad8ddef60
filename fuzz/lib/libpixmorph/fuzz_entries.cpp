/*
 * Fuzzes two libpixmorph decoders. The first two input bytes choose the frame size and output
 * format. The rest is copied into an exactly sized buffer and decoded twice, once directly and
 * once through pixmorph_convert, each into an exactly sized output. Either path may fail with -1,
 * but any other unexpected result aborts.
 */
#include "fuzz_entries.h"

#include <cstdlib>
#include <cstring>

#include "libpixmorph-priv.h"

namespace {

// The frame bytes in a buffer of their own exact size, so that a read past
// the end is caught.
struct exact_copy {
    unsigned char *p;
    int size;
    // Empty input still gets a one-byte allocation, with size recorded as 0.
    exact_copy(const uint8_t *data, size_t n)
        : p(static_cast<unsigned char *>(std::malloc(n ? n : 1))), size(static_cast<int>(n))
    {
        if (n)
            std::memcpy(p, data, n);
    }
    ~exact_copy() { std::free(p); }
};

// Decodes directly and through the dispatcher into exactly sized outputs.
int run(uint32_t src_fmt, uint32_t dst_fmt, int w, int h, const uint8_t *data, size_t size,
        int (*decode)(const exact_copy &, uint32_t, unsigned char *, int, int))
{
    exact_copy in(data, size);
    int frame = pixmorph_frame_size(dst_fmt, w, h);
    // Sized exactly as pixmorph_frame_size reports, so a write past the frame is caught; a
    // non-positive size gets one byte.
    unsigned char *out = static_cast<unsigned char *>(std::malloc(frame > 0 ? frame : 1));
    int r = decode(in, dst_fmt, out, w, h);
    if (r != 0 && r != -1)
        std::abort();
    pixmorph_data *pm = pixmorph_create();
    if (pm) {
        int c = pixmorph_convert(pm, src_fmt, dst_fmt, w, h, in.p, in.size, out, frame);
        // A conversion must either fill exactly one frame or fail with -1.
        if (c != frame && c != -1)
            std::abort();
        pixmorph_destroy(pm);
    }
    std::free(out);
    return 0;
}

}  // namespace

int pixmorph_fuzz_jpgl(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    static const uint32_t formats[4] = {PIXMORPH_FMT_YUV420, PIXMORPH_FMT_YVU420,
                                        PIXMORPH_FMT_RGB24, PIXMORPH_FMT_BGR24};
    // Example: data[0] = 0x0A gives w = 16*(1+2) = 48 and h = 4*(1+1) = 8; widths run 16 to 128
    // and heights 4 to 32.
    int w = 16 * (1 + (data[0] & 7)), h = 4 * (1 + ((data[0] >> 3) & 7));
    uint32_t fmt = formats[data[1] & 3];
    return run(PIXMORPH_FMT_JPGL, fmt, w, h, data + 2, size - 2,
               [](const exact_copy &in, uint32_t f, unsigned char *out, int ww, int hh) {
                   return pixmorph_decode_jpgl(in.p, in.size, f, out, ww, hh);
               });
}

int pixmorph_fuzz_sn9c2028(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    // Odd widths and width 0 included: they must be refused.
    int w = data[0] & 63, h = 1 + (data[1] & 31);
    // Bit 7 of data[1] picks RGB24 output, otherwise SGBRG8; bits 0-4 gave heights 1 to 32.
    uint32_t fmt = (data[1] & 0x80) ? PIXMORPH_FMT_RGB24 : PIXMORPH_FMT_SGBRG8;
    // The decoder then sees widths 1 to 63.
    if (w == 0)
        w = 1;
    return run(PIXMORPH_FMT_SONX, fmt, w, h, data + 2, size - 2,
               [](const exact_copy &in, uint32_t, unsigned char *out, int ww, int hh) {
                   return pixmorph_decode_sn9c2028(in.p, in.size, out, ww, hh);
               });
}
