// pixmorph: converts one camera frame from a file or standard input.
//
//   pixmorph --from JPGL --to RGB3 --size 320x240 [--helper PATH] [--flags N] INPUT OUTPUT
//
// OUTPUT ending in .png, .ppm or .pgm gets an image; "-", a name without an
// extension, .raw, .bin and .yuv get the raw bytes; any other extension is
// refused. INPUT is read up to the largest frame its format and size allow.
// Exit status: 0 success, 1 the frame failed or decoded with errors (the
// output is still written when the frame was decoded) or an I/O error,
// 2 usage errors. Every message begins "pixmorph: ".
#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "image_out.h"
#include "pixmorph.h"
#include "toolkit_version.h"

namespace {

// Printed to standard error after a usage error and to standard output for --help.
const char usage_text[] =
    "usage: pixmorph --from FOURCC --to FOURCC --size WIDTHxHEIGHT [--helper PATH]\n"
    "                [--flags N] INPUT OUTPUT\n"
    "       pixmorph -h | --help | --version\n"
    "  INPUT and OUTPUT may be \"-\" for standard input and output. INPUT holds\n"
    "  one frame, at most as many bytes as the --from format allows at that size\n"
    "  (8 bytes a pixel for a format that only a --helper program knows).\n"
    "  An OUTPUT ending in .png, .ppm or .pgm is written as an image; \"-\", a name\n"
    "  without an extension, .raw, .bin and .yuv get the raw bytes.\n"
    "  Built-in conversions: JPGL to YU12, YV12, RGB3, BGR3; SONX to GBRG, RGB3, BGR3;\n"
    "  YUYV, YVYU, UYVY, VYUY, NV12, NV21, NV16, NV61, YU12, YV12, GREY, RGBP, RGBR,\n"
    "  RGB3, BGR3, BA81, GBRG, GRBG, RGGB, MJPG and JPEG to RGB3, BGR3, YU12, YV12, NV12.\n"
    "  --helper runs a decompressor program for frames in the --from format.\n"
    "Exit status: 0 success, 1 the frame failed or decoded with errors, or an I/O\n"
    "error, 2 usage error.\n";

const char *const message_prefix = "pixmorph: ";

// The format attribute has the compiler check arguments against fmt; message adds the tool's
// prefix and the newline, so callers pass neither.
void message(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

void message(const char *fmt, ...)
{
    std::fputs(message_prefix, stderr);
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
    std::fputc('\n', stderr);
}

// The library's message, under the tool's prefix.
void library_message(const pixmorph_data *pm)
{
    const char *text = pixmorph_get_error(pm);
    const char lib_prefix[] = "pix-morph: ";
    // Library texts begin with their own prefix; stripping it leaves only the tool's, so a message
    // reads "pixmorph: out of memory" rather than carrying both prefixes.
    if (std::strncmp(text, lib_prefix, sizeof lib_prefix - 1) == 0)
        text += sizeof lib_prefix - 1;
    std::fputs(message_prefix, stderr);
    std::fputs(text, stderr);
    const size_t n = std::strlen(text);
    // Library texts already end with a newline; one is added only when missing, including for
    // empty text.
    if (n == 0 || text[n - 1] != '\n')
        std::fputc('\n', stderr);
}

int usage(const char *msg)
{
    if (msg)
        message("%s", msg);
    std::fputs(usage_text, stderr);
    // Returning 2 lets callers write return usage(...) to exit with the usage status.
    return 2;
}

bool parse_fourcc(const char *s, uint32_t *out)
{
    // Only the length is checked: "RGB3" passes, "RGB" and "RGB24" do not, and any four bytes are
    // packed.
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
    // For "320x240", a is 320 and end stops at the x; the second strtol must then reach the
    // string's end, which refuses "320x", "x240" and "320x240p".
    if (end == s || *end != 'x' || errno)
        return false;
    const char *p = end + 1;
    long b = std::strtol(p, &end, 10);
    // Zero, negatives and values beyond int are refused only here, after both numbers are read.
    if (end == p || *end || errno || a <= 0 || b <= 0 || a > INT_MAX || b > INT_MAX)
        return false;
    *w = static_cast<int>(a);
    *h = static_cast<int>(b);
    return true;
}

const char *shown_name(const char *name, const char *std_stream)
{
    return std::strcmp(name, "-") == 0 ? std_stream : name;
}

// Reads the whole input, refusing more than limit bytes (checked by asking
// for one byte more). why_limit says where the limit comes from.
bool read_input(const char *name, int limit, const char *why_limit,
                std::vector<unsigned char> *data)
{
    const bool std_in = std::strcmp(name, "-") == 0;
    const char *shown = shown_name(name, "standard input");
    const int fd = std_in ? 0 : open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        message("cannot open %s: %s", name, std::strerror(errno));
        return false;
    }
    // Asking for one byte past the limit tells too much input from exactly enough: with limit 100,
    // a 101st byte means the input is refused, with no separate probe.
    const size_t most = static_cast<size_t>(limit) + 1;
    bool ok = true;
    for (;;) {
        const size_t chunk = 1 << 16;
        const size_t have = data->size();
        // Each read asks for at most 64 KiB and never past most, so the vector grows to at most
        // limit + 1 bytes.
        const size_t want = most - have < chunk ? most - have : chunk;
        data->resize(have + want);
        const ssize_t n = read(fd, data->data() + have, want);
        // An interrupted read drops the room it added and retries.
        if (n < 0 && errno == EINTR) {
            data->resize(have);
            continue;
        }
        // The vector shrinks back to the bytes received, so its size always equals what was read,
        // also on error.
        data->resize(have + (n > 0 ? static_cast<size_t>(n) : 0));
        if (n < 0) {
            message("error reading %s: %s", shown, std::strerror(errno));
            ok = false;
            break;
        }
        // End of input within the limit ends the loop with ok still true.
        if (n == 0)
            break;
        if (data->size() > static_cast<size_t>(limit)) {
            message("%s: more than %d bytes, %s", shown, limit, why_limit);
            ok = false;
            break;
        }
    }
    // Standard input is left open; only a file opened here is closed.
    if (!std_in)
        close(fd);
    return ok;
}

// How the destination format shows as an image.
bool image_kind_for(uint32_t fmt, image_kind *kind)
{
    // RGB24 and BGR24 give three bytes a pixel; every other listed format starts with width*height
    // one-byte samples, which are written as grey.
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
    const bool std_out = std::strcmp(name, "-") == 0;
    const char *shown = shown_name(name, "standard output");
    FILE *f = std_out ? stdout : std::fopen(name, "wb");
    if (!f) {
        message("cannot create %s: %s", name, std::strerror(errno));
        return -1;
    }
    errno = 0;
    int r;
    if (type == image_file::raw) {
        r = std::fwrite(frame.data(), 1, static_cast<size_t>(bytes), f) ==
                    static_cast<size_t>(bytes)
                ? 0
                : -1;
    } else {
        // main has already checked that fmt has an image kind, so the grey default is not used for
        // the formats it lets through.
        image_kind kind = image_kind::grey;
        image_kind_for(fmt, &kind);
        // BGR24 is turned into RGB order in place, changing the caller's frame; i + 2 < bytes
        // keeps each swap inside a whole triple.
        if (fmt == PIXMORPH_FMT_BGR24)
            for (size_t i = 0; i + 2 < static_cast<size_t>(bytes); i += 3)
                std::swap(frame[i], frame[i + 2]);
        r = write_image(f, type, kind, frame.data(), width, height);
    }
    // errno was zeroed before writing, so err stays 0 when the failure set no system reason, and
    // the message then blames the image library.
    int err = r ? errno : 0;
    // Buffered data meets the file here: a full disk shows now.
    if ((std_out ? std::fflush(f) : std::fclose(f)) != 0 && !r) {
        r = -1;
        err = errno;
    }
    if (r)
        message("error writing %s: %s", shown, err ? std::strerror(err) : "image library failure");
    return r;
}

}  // namespace

int main(int argc, char **argv)
{
    static const option options[] = {
        {"from", required_argument, nullptr, 'f'},  {"to", required_argument, nullptr, 't'},
        {"size", required_argument, nullptr, 's'},  {"helper", required_argument, nullptr, 'H'},
        {"flags", required_argument, nullptr, 'F'}, {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},     {nullptr, 0, nullptr, 0},
    };
    uint32_t from = 0, to = 0;
    int width = 0, height = 0, flags = 0;
    bool have_from = false, have_to = false, have_size = false;
    const char *helper = nullptr, *from_text = "";
    int c;
    // The only short option is -h; the others exist only in long form.
    while ((c = getopt_long(argc, argv, "h", options, nullptr)) != -1) {
        switch (c) {
        case 'f':
            // The assignment inside the test records whether the value parsed.
            if (!(have_from = parse_fourcc(optarg, &from)))
                return usage("--from takes a four-character code");
            from_text = optarg;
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
        case 'F': {
            char *end;
            errno = 0;
            // Base 0 takes decimal, 0x hexadecimal and leading-0 octal, so 0x10 and 16 give the
            // same flags.
            const long v = std::strtol(optarg, &end, 0);
            if (end == optarg || *end || errno || v < INT_MIN || v > INT_MAX)
                return usage("--flags takes an integer");
            flags = static_cast<int>(v);
            break;
        }
        case 'h':
            std::fputs(usage_text, stdout);
            return 0;
        case 'V':
            std::printf("pixmorph %s\n", TOOLKIT_VERSION);
            return 0;
        default:
            return usage(nullptr);
        }
    }
    // Checked after all options, so they may come in any order.
    if (!have_from || !have_to || !have_size)
        return usage("--from, --to and --size are required");
    if (argc - optind != 2)
        return usage("one INPUT and one OUTPUT are required");
    const char *in_name = argv[optind], *out_name = argv[optind + 1];

    // The output type is settled before any input is read, so a bad OUTPUT name fails early with
    // status 2.
    image_file type = image_file_for(out_name);
    image_kind kind;
    if (type == image_file::unknown) {
        // Room for a full path and the text; snprintf cuts a longer name short.
        char msg[PATH_MAX + 160];
        std::snprintf(msg, sizeof msg,
                      "%s: unknown extension: .png, .ppm and .pgm make an image; \"-\", no "
                      "extension, .raw, .bin and .yuv the raw bytes",
                      out_name);
        return usage(msg);
    }
    if (type != image_file::raw) {
        if (!image_file_supported(type))
            return usage("this build cannot write PNG files");
        if (!image_kind_for(to, &kind))
            return usage("this --to format cannot be written as an image");
        // A .ppm needs three-byte RGB pixels and a .pgm grey ones, so RGB3 to .pgm or YU12 to .ppm
        // is a usage error.
        if ((type == image_file::ppm && kind != image_kind::rgb) ||
            (type == image_file::pgm && kind != image_kind::grey))
            return usage(".ppm needs RGB3 or BGR3 output, .pgm a one-plane or YUV output");
    }

    // A frame needs no more than its format allows: /dev/zero or a stray
    // stream is refused after that much, not after 2 GiB.
    int limit = pixmorph_max_input_size(from, width, height);
    char why_limit[128];
    if (limit >= 0) {
        std::snprintf(why_limit, sizeof why_limit, "the largest %.4s frame of %dx%d", from_text,
                      width, height);
    } else {
        // Without a known size the tool reads up to 8 bytes a pixel: 320x240 allows 614400 bytes,
        // and the product is capped at INT_MAX.
        const long long most = 8LL * width * height;
        limit = most > INT_MAX ? INT_MAX : static_cast<int>(most);
        std::snprintf(why_limit, sizeof why_limit,
                      "the most read for a %dx%d frame in a format the library does not know",
                      width, height);
    }
    std::vector<unsigned char> input;
    if (!read_input(in_name, limit, why_limit, &input))
        return 1;
    // A negative size means the library has no layout for this output format.
    int dst_size = pixmorph_frame_size(to, width, height);
    if (dst_size < 0) {
        // A format only a decompressor program knows: room for 4 bytes a pixel.
        long long guess = 4LL * width * height;
        // Without --helper nothing could produce the unknown format, so that case and an oversized
        // guess are usage errors.
        if (!helper || guess > INT_MAX)
            return usage("unknown --to format or frame too large");
        dst_size = static_cast<int>(guess);
    }
    std::vector<unsigned char> frame(static_cast<size_t>(dst_size));

    pixmorph_data *pm = pixmorph_create();
    if (!pm) {
        message("out of memory");
        return 1;
    }
    // The program is registered only for the --from format; a registration failure is reported
    // with the library's text.
    if (helper && pixmorph_set_helper(pm, from, helper, flags)) {
        library_message(pm);
        pixmorph_destroy(pm);
        return 1;
    }
    int result = pixmorph_convert(pm, from, to, width, height, input.data(),
                                  static_cast<int>(input.size()), frame.data(), dst_size);
    // On failure the library reports how many bytes it still wrote, so a partly decoded frame can
    // be saved.
    int written = result >= 0 ? result : pixmorph_last_written(pm);
    if (result < 0)
        library_message(pm);
    pixmorph_destroy(pm);
    // Only a failure that produced no bytes stops before the output is written.
    if (written == 0 && result < 0)
        return 1;
    if (type != image_file::raw) {
        // An image needs a full plane: width*height*3 bytes for rgb, width*height for grey, which
        // for YUV output is the luma plane alone.
        int needed = pixmorph_frame_size(
            kind == image_kind::rgb ? PIXMORPH_FMT_RGB24 : PIXMORPH_FMT_GREY, width, height);
        if (written < needed) {
            message("%d bytes decoded, %d needed for the image", written, needed);
            return 1;
        }
    }
    // Raw output gets exactly the bytes written, not the whole buffer.
    if (write_output(out_name, type, to, frame, written, width, height))
        return 1;
    // A frame decoded with errors was still written above, yet the tool exits with status 1.
    return result < 0 ? 1 : 0;
}
