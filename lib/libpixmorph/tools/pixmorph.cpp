// pixmorph: converts one camera frame from a file or standard input.
//
//   pixmorph --from JPGL --to RGB3 --size 320x240 [--helper PATH] [--flags N] INPUT OUTPUT
//
// OUTPUT ending in .png, .ppm or .pgm gets an image, anything else the raw
// bytes; "-" is standard input or output. Exit status: 0 success, 1 the frame
// failed or decoded with errors (the output is still written when the frame
// was decoded), 2 usage errors.
#include <getopt.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "image_out.h"
#include "pixmorph.h"

namespace {

const char usage_text[] =
    "usage: pixmorph --from FOURCC --to FOURCC --size WIDTHxHEIGHT [--helper PATH]\n"
    "                [--flags N] INPUT OUTPUT\n"
    "  INPUT and OUTPUT may be \"-\" for standard input and output; an OUTPUT\n"
    "  ending in .png, .ppm or .pgm is written as an image, otherwise raw.\n"
    "  Built-in conversions: JPGL to YU12, YV12, RGB3, BGR3; SONX to GBRG, RGB3, BGR3;\n"
    "  YUYV, YVYU, UYVY, VYUY, NV12, NV21, NV16, NV61, YU12, YV12, GREY, RGBP, RGBR,\n"
    "  RGB3, BGR3, BA81, GBRG, GRBG, RGGB, MJPG and JPEG to RGB3, BGR3, YU12, YV12, NV12.\n"
    "  --helper runs a decompressor program for frames in the --from format.\n";

int usage(const char *msg)
{
    if (msg)
        std::fprintf(stderr, "pixmorph: %s\n", msg);
    std::fputs(usage_text, stderr);
    return 2;
}

bool parse_fourcc(const char *s, uint32_t *out)
{
    if (std::strlen(s) != 4)
        return false;
    *out = PIXMORPH_FOURCC(s[0], s[1], s[2], s[3]);
    return true;
}

bool parse_size(const char *s, int *w, int *h)
{
    char *end;
    errno = 0;
    long a = std::strtol(s, &end, 10);
    if (end == s || *end != 'x' || errno)
        return false;
    const char *p = end + 1;
    long b = std::strtol(p, &end, 10);
    if (end == p || *end || errno || a <= 0 || b <= 0 || a > INT_MAX || b > INT_MAX)
        return false;
    *w = static_cast<int>(a);
    *h = static_cast<int>(b);
    return true;
}

bool read_all(const char *name, std::vector<unsigned char> *data)
{
    FILE *f = std::strcmp(name, "-") == 0 ? stdin : std::fopen(name, "rb");
    if (!f) {
        std::fprintf(stderr, "pixmorph: cannot open %s: %s\n", name, std::strerror(errno));
        return false;
    }
    unsigned char chunk[65536];
    size_t n;
    bool ok = true;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        if (data->size() + n > static_cast<size_t>(INT_MAX)) {
            std::fprintf(stderr, "pixmorph: %s: input too large\n", name);
            ok = false;
            break;
        }
        data->insert(data->end(), chunk, chunk + n);
    }
    if (ok && std::ferror(f)) {
        std::fprintf(stderr, "pixmorph: error reading %s\n", name);
        ok = false;
    }
    if (f != stdin)
        std::fclose(f);
    return ok;
}

// How the destination format shows as an image.
bool image_kind_for(uint32_t fmt, image_kind *kind)
{
    switch (fmt) {
    case PIXMORPH_FMT_RGB24:
    case PIXMORPH_FMT_BGR24:
        *kind = image_kind::rgb;
        return true;
    case PIXMORPH_FMT_SGBRG8:
    case PIXMORPH_FMT_GREY:
    case PIXMORPH_FMT_YUV420:  // the luma plane
    case PIXMORPH_FMT_YVU420:
    case PIXMORPH_FMT_NV12:
        *kind = image_kind::grey;
        return true;
    default:
        return false;
    }
}

int write_output(const char *name, image_file type, uint32_t fmt, std::vector<unsigned char> &frame,
                 int bytes, int width, int height)
{
    FILE *f = std::strcmp(name, "-") == 0 ? stdout : std::fopen(name, "wb");
    if (!f) {
        std::fprintf(stderr, "pixmorph: cannot create %s: %s\n", name, std::strerror(errno));
        return -1;
    }
    int r;
    if (type == image_file::raw) {
        r = std::fwrite(frame.data(), 1, static_cast<size_t>(bytes), f) ==
                    static_cast<size_t>(bytes) ? 0 : -1;
    } else {
        image_kind kind = image_kind::grey;
        image_kind_for(fmt, &kind);
        if (fmt == PIXMORPH_FMT_BGR24)
            for (size_t i = 0; i + 2 < static_cast<size_t>(bytes); i += 3)
                std::swap(frame[i], frame[i + 2]);
        r = write_image(f, type, kind, frame.data(), width, height);
    }
    if (f == stdout ? std::fflush(f) != 0 : std::fclose(f) != 0)
        r = -1;
    if (r)
        std::fprintf(stderr, "pixmorph: error writing %s\n", name);
    return r;
}

}  // namespace

int main(int argc, char **argv)
{
    static const option options[] = {
        {"from", required_argument, nullptr, 'f'},  {"to", required_argument, nullptr, 't'},
        {"size", required_argument, nullptr, 's'},  {"helper", required_argument, nullptr, 'H'},
        {"flags", required_argument, nullptr, 'F'}, {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    uint32_t from = 0, to = 0;
    int width = 0, height = 0, flags = 0;
    bool have_from = false, have_to = false, have_size = false;
    const char *helper = nullptr;
    int c;
    while ((c = getopt_long(argc, argv, "", options, nullptr)) != -1) {
        switch (c) {
        case 'f':
            if (!(have_from = parse_fourcc(optarg, &from)))
                return usage("--from takes a four-character code");
            break;
        case 't':
            if (!(have_to = parse_fourcc(optarg, &to)))
                return usage("--to takes a four-character code");
            break;
        case 's':
            if (!(have_size = parse_size(optarg, &width, &height)))
                return usage("--size takes WIDTHxHEIGHT, both positive");
            break;
        case 'H':
            helper = optarg;
            break;
        case 'F':
            flags = std::atoi(optarg);
            break;
        case 'h':
            std::fputs(usage_text, stdout);
            return 0;
        default:
            return usage(nullptr);
        }
    }
    if (!have_from || !have_to || !have_size)
        return usage("--from, --to and --size are required");
    if (argc - optind != 2)
        return usage("one INPUT and one OUTPUT are required");
    const char *in_name = argv[optind], *out_name = argv[optind + 1];

    image_file type = image_file_for(out_name);
    image_kind kind;
    if (type != image_file::raw) {
        if (!image_file_supported(type))
            return usage("this build cannot write PNG files");
        if (!image_kind_for(to, &kind))
            return usage("this --to format cannot be written as an image");
        if ((type == image_file::ppm && kind != image_kind::rgb) ||
            (type == image_file::pgm && kind != image_kind::grey))
            return usage(".ppm needs RGB3 or BGR3 output, .pgm a one-plane or YUV output");
    }

    std::vector<unsigned char> input;
    if (!read_all(in_name, &input))
        return 1;
    int dst_size = pixmorph_frame_size(to, width, height);
    if (dst_size < 0) {
        // A format only a decompressor program knows: room for 4 bytes a pixel.
        long long guess = 4LL * width * height;
        if (!helper || guess > INT_MAX)
            return usage("unknown --to format or frame too large");
        dst_size = static_cast<int>(guess);
    }
    std::vector<unsigned char> frame(static_cast<size_t>(dst_size));

    pixmorph_data *pm = pixmorph_create();
    if (!pm) {
        std::fprintf(stderr, "pixmorph: out of memory\n");
        return 1;
    }
    if (helper && pixmorph_set_helper(pm, from, helper, flags)) {
        std::fputs(pixmorph_get_error(pm), stderr);
        pixmorph_destroy(pm);
        return 1;
    }
    int result = pixmorph_convert(pm, from, to, width, height, input.data(),
                                  static_cast<int>(input.size()), frame.data(), dst_size);
    int written = result >= 0 ? result : pixmorph_last_written(pm);
    if (result < 0)
        std::fputs(pixmorph_get_error(pm), stderr);
    pixmorph_destroy(pm);
    if (written == 0 && result < 0)
        return 1;
    if (type != image_file::raw) {
        int needed = pixmorph_frame_size(kind == image_kind::rgb ? PIXMORPH_FMT_RGB24
                                                                 : PIXMORPH_FMT_GREY,
                                         width, height);
        if (written < needed) {
            std::fprintf(stderr, "pixmorph: %d bytes decoded, %d needed for the image\n",
                         written, needed);
            return 1;
        }
    }
    if (write_output(out_name, type, to, frame, written, width, height))
        return 1;
    return result < 0 ? 1 : 0;
}
