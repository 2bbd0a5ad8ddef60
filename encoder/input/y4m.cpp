// YUV4MPEG2 reader: a stream header line, then frames of "FRAME" plus
// optional parameters, a newline and the raw planes.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include "input/input.h"

namespace {

const char module_name[] = "y4m";
// Longest stream or frame header line, newline included. FFmpeg alone
// writes stream headers of 80 to 90 bytes; tags of other writers may add more.
const int max_line = 1024;
const int max_planes = 3;

struct y4m_reader {
    FILE *stream;
    int next_frame;
    int header_length;
    int frame_header_length;
    int64_t frame_size;
    int64_t plane_sizes[max_planes];
    int regular_file;  // seeks instead of reading skipped frames
};

// Colour space named by a C tag value (or the text after XYSCSS=), which
// ends at a space or the newline; *depth gets the bits per sample. The
// chroma siting variants of 4:2:0 are 8-bit 4:2:0; a "pN" suffix means
// N-bit samples stored as 16-bit words. Anything else is not handled.
const char *const sitings_420[] = {"jpeg", "paldv", "mpeg2"};

int colour_space_of(const char *value, int *depth)
{
    static const struct {
        const char *name;
        int csp;
    } layouts[] = {{"420", CSP_YUV420P}, {"422", CSP_YUV422P}, {"444", CSP_YUV444P}};
    size_t length = strcspn(value, " \n");
    *depth = 8;
    for (const auto &l : layouts) {
        if (length < 3 || strncmp(value, l.name, 3))
            continue;
        const char *suffix = value + 3;
        size_t n = length - 3;
        if (!n)
            return l.csp;
        if (l.csp == CSP_YUV420P)
            for (const char *siting : sitings_420)
                if (n == strlen(siting) && !strncasecmp(suffix, siting, n))
                    return l.csp;
        if ((*suffix == 'p' || *suffix == 'P') && n >= 2 && n <= 3 &&
            strspn(suffix + 1, "0123456789") == n - 1) {
            // The depths libswscale takes as 16-bit words.
            int bits = atoi(suffix + 1);
            if (bits == 9 || bits == 10 || bits == 12 || bits == 14 || bits == 16) {
                *depth = bits;
                return l.csp | CSP_HIGH_DEPTH_FLAG;
            }
        }
        return CSP_MAX;
    }
    return CSP_MAX;
}

bool ends_value(char c) { return c == ' ' || c == '\n'; }

// The value of an XCOLORRANGE tag: FULL or LIMITED; others are ignored.
void read_range(const char *value, stream_info *info)
{
    if (!strncmp(value, "FULL", 4) && ends_value(value[4])) {
        info->full_range = 1;
        info->range_stated = 1;
    } else if (!strncmp(value, "LIMITED", 7) && ends_value(value[7])) {
        info->full_range = 0;
        info->range_stated = 1;
    }
}

// The byte after the next space at or after p; the line ends in a space.
char *after_space(char *p, char *end)
{
    char *s = (char *)memchr(p, ' ', (size_t)(end - p) + 1);
    return s ? s + 1 : end + 1;
}

void read_rational(const char *value, uint32_t *num, uint32_t *den)
{
    unsigned n, d;
    if (sscanf(value, "%u:%u", &n, &d) == 2 && n && d) {
        uint32_t rn = n, rd = d;
        quill_reduce_fraction(&rn, &rd);
        *num = rn;
        *den = rd;
    }
}

// Parses the tags of the header line in line[10 .. end), where *end is the
// space appended after the newline.
int parse_tags(char *line, char *end, stream_info *info)
{
    int csp = 0, fallback_csp = 0, depth = 8, fallback_depth = 8;
    char *p = line + 10;
    while (p < end) {
        char tag = *p;
        char *value = p + 1;
        switch (tag) {
        case ' ':
            p++;
            break;
        case 'W':
        case 'H': {
            char *num_end;
            long v = strtol(value, &num_end, 10);
            (tag == 'W' ? info->width : info->height) = (int)v;
            p = num_end + 1;
            break;
        }
        case 'I':
            if (*value == 'm') {
                info->interlaced = 1;
            } else if (*value == 't') {
                info->interlaced = 1;
                info->top_field_first = 1;
            } else if (*value == 'b') {
                info->interlaced = 1;
                info->top_field_first = 0;
            }
            p += 3;
            break;
        case 'F':
            read_rational(value, &info->rate_num, &info->rate_den);
            p = after_space(p, end);
            break;
        case 'A':
            read_rational(value, &info->aspect_num, &info->aspect_den);
            p = after_space(p, end);
            break;
        case 'C':
            csp = colour_space_of(value, &depth);
            p = after_space(p, end);
            break;
        case 'X':
            if (!strncmp(value, "YSCSS=", 6))
                fallback_csp = colour_space_of(value + 6, &fallback_depth);
            else if (!strncmp(value, "COLORRANGE=", 11))
                read_range(value + 11, info);
            p = after_space(p, end);
            break;
        default:
            p += 2;
            break;
        }
    }
    if (!csp && fallback_csp) {
        csp = fallback_csp;
        depth = fallback_depth;
    }
    if (!csp)
        csp = CSP_YUV420P;
    info->bit_depth = depth;
    return csp;
}

// Reads the header line into line (room for max_line + 2 bytes); its
// length with the newline, or -1 without a newline in max_line bytes.
int read_header_line(FILE *f, char *line)
{
    for (int n = 0; n < max_line; n++) {
        int c = getc(f);
        if (c == EOF)
            return -1;
        line[n] = (char)c;
        if (c == '\n') {
            line[n + 1] = ' ';
            line[n + 2] = '\0';
            return n + 1;
        }
    }
    if (!strncmp(line, "YUV4MPEG2", 9))
        quill_cli_log(module_name, LOG_ERROR, "stream header line longer than %d bytes\n",
                      max_line);
    return -1;
}

// Reads the rest of a frame header line after "FRAME", newline included;
// the count of bytes before the newline, or -1 (after a message when
// `report` is set).
int read_frame_params(FILE *f, bool report)
{
    for (int n = 0;; n++) {
        if (n + 6 > max_line) {
            if (report)
                quill_cli_log(module_name, LOG_ERROR, "frame header line longer than %d bytes\n",
                              max_line);
            return -1;
        }
        int c = getc(f);
        if (c == '\n')
            return n;
        if (c == EOF) {
            if (report)
                quill_cli_log(module_name, LOG_ERROR, "bad frame header!\n");
            return -1;
        }
    }
}

// Seeks in a file assume that every frame header is as long as the first
// one: it is measured before anything is computed from it. Nothing is
// changed when the first frame header cannot be read.
void measure_frame_header(y4m_reader *r)
{
    char magic[5];
    int n = -1;
    if (fread(magic, 1, 5, r->stream) == 5 && !memcmp(magic, "FRAME", 5))
        n = read_frame_params(r->stream, false);  // a bad one is reported when read
    if (fseeko(r->stream, r->header_length, SEEK_SET))
        r->regular_file = 0;  // reads on from where it is; cannot happen on a file
    if (n >= 0)
        r->frame_header_length = n + 6;
}

void count_frames(y4m_reader *r, stream_info *info)
{
    off_t here = ftello(r->stream);
    if (here < 0 || fseeko(r->stream, 0, SEEK_END))
        return;
    off_t size = ftello(r->stream);
    if (fseeko(r->stream, here, SEEK_SET) || size < r->header_length)
        return;
    info->frame_count = (int)((uint64_t)(size - r->header_length) / (uint64_t)r->frame_size);
}

void close_reader(y4m_reader *r)
{
    if (r->stream)
        fclose(r->stream);
    free(r);
}

int open_file(const char *path, void **handle, stream_info *info, reader_options *)
{
    y4m_reader *r = (y4m_reader *)calloc(1, sizeof(*r));
    if (!r)
        return -1;
    info->variable_rate = 0;
    r->stream = strcmp(path, "-") ? fopen(path, "rb") : stdin;
    if (!r->stream) {
        free(r);
        return -1;
    }
    r->frame_header_length = 6;
    char line[max_line + 2];
    int length = read_header_line(r->stream, line);
    if (length < 0 || strncmp(line, "YUV4MPEG2", 9)) {
        close_reader(r);
        return -1;
    }
    r->header_length = length;
    int csp = parse_tags(line, line + length, info);
    if ((csp & CSP_MASK) <= CSP_NONE || (csp & CSP_MASK) >= CSP_MAX) {
        quill_cli_log(module_name, LOG_ERROR, "colorspace unhandled\n");
        close_reader(r);
        return -1;
    }
    info->simple_input = 1;
    info->frame_count = 0;
    info->colour_space = csp;
    struct stat st;
    r->regular_file = fstat(fileno(r->stream), &st) || S_ISREG(st.st_mode);
    if (r->regular_file)
        measure_frame_header(r);
    r->frame_size = r->frame_header_length;
    for (int i = 0; i < quill_cli_csps[csp & CSP_MASK].plane_count && i < max_planes; i++) {
        r->plane_sizes[i] = quill_cli_pic_plane_size(csp, info->width, info->height, i);
        r->frame_size += r->plane_sizes[i];
    }
    if (r->regular_file)
        count_frames(r, info);
    *handle = r;
    return 0;
}

// A frame that the stream ends inside of is lost data, not the end of the
// stream: it is reported, so that the host does not take it for success.
int truncated()
{
    quill_cli_log(module_name, LOG_ERROR, "truncated frame at the end of the stream\n");
    return -1;
}

int read_one_frame(y4m_reader *r, frame_pic *pic)
{
    char magic[6] = {};
    size_t got = fread(magic, 1, 5, r->stream);
    if (got != 5)
        return got ? truncated() : -1;
    if (memcmp(magic, "FRAME", 5)) {
        uint32_t word = (uint32_t)(uint8_t)magic[0] | (uint32_t)(uint8_t)magic[1] << 8 |
                        (uint32_t)(uint8_t)magic[2] << 16 | (uint32_t)(uint8_t)magic[3] << 24;
        quill_cli_log(module_name, LOG_ERROR, "bad header magic (%x <=> %s)\n", word, magic);
        return -1;
    }
    int n = read_frame_params(r->stream, true);
    if (n < 0)
        return -1;
    r->frame_size = r->frame_size - r->frame_header_length + (n + 6);
    r->frame_header_length = n + 6;
    for (int i = 0; i < pic->image.plane_count && i < max_planes; i++)
        if (fread(pic->image.planes[i], 1, (size_t)r->plane_sizes[i], r->stream) !=
            (size_t)r->plane_sizes[i])
            return truncated();
    return 0;
}

int read_frame(frame_pic *pic, void *handle, int frame)
{
    y4m_reader *r = (y4m_reader *)handle;
    if (frame > r->next_frame) {
        if (r->regular_file) {
            if (fseeko(r->stream, (off_t)(r->header_length + (int64_t)frame * r->frame_size),
                       SEEK_SET))
                return -1;
        } else {
            // Skipped frames keep counting, so next_frame stays the number of
            // the frame the stream is positioned at.
            while (r->next_frame < frame) {
                if (read_one_frame(r, pic))
                    return -1;
                r->next_frame++;
            }
        }
    }
    if (read_one_frame(r, pic))
        return -1;
    r->next_frame = frame + 1;
    return 0;
}

int close_file(void *handle)
{
    if (handle)
        close_reader((y4m_reader *)handle);
    return 0;
}

}  // namespace

extern "C" const input_reader y4m_input = {
    open_file, quill_cli_pic_alloc, read_frame, nullptr, quill_cli_pic_clean, close_file,
};
