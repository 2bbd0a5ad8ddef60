// FLV output: file header, onMetaData, the AVC sequence header and one
// video tag per picture with length-prefixed NAL units.
#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "output/avcc.h"
#include "output/flv_bytestream.h"
#include "output/output.h"
#include "quill_host.h"

namespace {

const uint8_t tag_script = 0x12;
const uint8_t tag_video = 0x09;
const uint8_t codec_avc = 7;
const uint8_t frame_key = 0x10, frame_inter = 0x20;
const uint32_t flush_threshold = 1 << 20;
const int start_code_size = 4;
const uint32_t max_tag_data = 0xffffff;  // the 24-bit size field of a tag

struct flv_output_state {
    flv_writer *w;
    quill_param param;
    uint64_t duration_offset;  // file offsets of the placeholder doubles
    uint64_t filesize_offset;
    int64_t first_dts;
    int have_first;
    off_t base;  // where the stream starts in the file; -1: cannot tell
};

int open_file(const char *path, void **handle)
{
    flv_output_state *s = (flv_output_state *)calloc(1, sizeof(*s));
    if (!s || !(s->w = flv_create_writer(path))) {
        free(s);
        return -1;
    }
    // Standard output may already hold data, or be a pipe.
    s->base = ftello(s->w->file);
    flv_put_tag(s->w, "FLV");
    flv_put_byte(s->w, 1);     // version
    flv_put_byte(s->w, 0x01);  // video only
    flv_put_be32(s->w, 9);     // header size
    flv_put_be32(s->w, 0);     // previous tag size
    *handle = s;
    return 0;
}

uint64_t file_offset(const flv_writer *w) { return w->flushed_total + w->used; }

// Starts a tag; returns the buffer position of its data-size field.
uint32_t begin_tag(flv_writer *w, uint8_t type, int64_t timestamp_ms)
{
    flv_put_byte(w, type);
    uint32_t size_pos = w->used;
    flv_put_be24(w, 0);
    flv_put_be24(w, (uint32_t)timestamp_ms);
    flv_put_byte(w, (uint8_t)((uint64_t)timestamp_ms >> 24));
    flv_put_be24(w, 0);  // stream id
    return size_pos;
}

void end_tag(flv_writer *w, uint32_t size_pos)
{
    uint32_t data_size = w->used - size_pos - 10;
    flv_rewrite_amf_be24(w, data_size, size_pos);
    flv_put_be32(w, data_size + 11);
}

void put_property(flv_writer *w, const char *name, double value)
{
    flv_put_amf_string(w, name);
    flv_put_amf_double(w, value);
}

int set_param(void *handle, const quill_param *param)
{
    flv_output_state *s = (flv_output_state *)handle;
    flv_writer *w = s->w;
    s->param = *param;
    uint32_t size_pos = begin_tag(w, tag_script, 0);
    flv_put_byte(w, 2);  // AMF0 string
    flv_put_amf_string(w, "onMetaData");
    flv_put_byte(w, 8);  // AMF0 ECMA array
    flv_put_be32(w, 6);
    put_property(w, "width", param->width);
    put_property(w, "height", param->height);
    put_property(w, "framerate", param->fps_den ? (double)param->fps_num / param->fps_den : 0);
    put_property(w, "videocodecid", codec_avc);
    flv_put_amf_string(w, "duration");
    s->duration_offset = file_offset(w) + 1;
    flv_put_amf_double(w, 0);
    flv_put_amf_string(w, "filesize");
    s->filesize_offset = file_offset(w) + 1;
    flv_put_amf_double(w, 0);
    flv_put_amf_string(w, "");
    flv_put_byte(w, 9);  // object end
    end_tag(w, size_pos);
    return 0;
}

int write_headers(void *handle, const quill_nal *nals, int count)
{
    flv_output_state *s = (flv_output_state *)handle;
    flv_writer *w = s->w;
    std::vector<uint8_t> avcc;
    if (!quill_make_avcc(nals, count, avcc))
        return -1;
    uint32_t size_pos = begin_tag(w, tag_video, 0);
    flv_put_byte(w, frame_key | codec_avc);
    flv_put_byte(w, 0);  // AVC sequence header
    flv_put_be24(w, 0);
    flv_append_data(w, avcc.data(), (uint32_t)avcc.size());
    end_tag(w, size_pos);
    return flv_flush_data(w);
}

// Milliseconds of a pts or dts, rounded to nearest.
int64_t to_ms(const flv_output_state *s, int64_t t)
{
    if (!s->param.timebase_den)
        return 0;
    return llround((double)t * s->param.timebase_num * 1000.0 / s->param.timebase_den);
}

int write_frame(void *handle, const quill_nal *nals, int count, const quill_frame_info *info)
{
    flv_output_state *s = (flv_output_state *)handle;
    flv_writer *w = s->w;
    if (!s->have_first) {
        s->first_dts = info->dts;
        s->have_first = 1;
    }
    // Checked before any byte of the tag goes in: a tag whose size does not
    // fit its 24-bit field would make the rest of the file unreadable.
    uint64_t data_size = 5;
    for (int i = 0; i < count; i++) {
        if (nals[i].size < start_code_size) {
            errno = EINVAL;
            return -1;
        }
        data_size += nals[i].size;  // 4-byte length instead of the start code
    }
    if (data_size > max_tag_data) {
        quill_cli_log("flv", LOG_ERROR,
                      "a picture of %llu bytes does not fit in an FLV tag (at most 16 MiB);"
                      " write .264 or .mp4 instead\n",
                      (unsigned long long)data_size);
        errno = EFBIG;
        return -1;
    }
    uint64_t start = file_offset(w);
    int64_t dts_ms = to_ms(s, info->dts - s->first_dts);
    int64_t cts_ms = to_ms(s, info->pts - s->first_dts) - dts_ms;
    uint32_t size_pos = begin_tag(w, tag_video, dts_ms);
    flv_put_byte(w, (info->keyframe ? frame_key : frame_inter) | codec_avc);
    flv_put_byte(w, 1);  // NAL units
    flv_put_be24(w, (uint32_t)cts_ms);
    for (int i = 0; i < count; i++) {
        uint32_t body = (uint32_t)(nals[i].size - start_code_size);
        flv_put_be32(w, body);
        flv_append_data(w, nals[i].payload + start_code_size, body);
    }
    end_tag(w, size_pos);
    if (w->error || (w->used >= flush_threshold && flv_flush_data(w)))
        return -1;
    return (int)(file_offset(w) - start);
}

// Writes a big-endian double at a file offset, when the file can seek.
int patch_double(FILE *f, uint64_t offset, double value)
{
    uint8_t bytes[8];
    uint64_t bits = flv_dbl2int(value);
    for (int i = 0; i < 8; i++)
        bytes[i] = (uint8_t)(bits >> (56 - 8 * i));
    if (fseeko(f, (off_t)offset, SEEK_SET) || fwrite(bytes, 1, sizeof(bytes), f) != sizeof(bytes))
        return -1;
    return 0;
}

// The placeholders can be filled in when the output is a regular file that
// quill wrote from `base` to where it stands now, and a write after a seek
// lands where it is aimed (no O_APPEND).
bool can_patch(const flv_output_state *s)
{
    int fd = fileno(s->w->file);
    struct stat st;
    if (s->base < 0 || fstat(fd, &st) || !S_ISREG(st.st_mode))
        return false;
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_APPEND))
        return false;
    off_t here = ftello(s->w->file);
    return here >= 0 && (uint64_t)(here - s->base) == s->w->flushed_total;
}

int close_file(void *handle, int64_t end_pts)
{
    flv_output_state *s = (flv_output_state *)handle;
    if (!s)
        return 0;
    flv_writer *w = s->w;
    int result = flv_flush_data(w);
    if (!result && can_patch(s)) {
        double seconds = s->param.timebase_den ? (double)(end_pts - s->first_dts) *
                                                     s->param.timebase_num / s->param.timebase_den
                                               : 0;
        if (patch_double(w->file, s->base + s->duration_offset, seconds) ||
            patch_double(w->file, s->base + s->filesize_offset, (double)w->flushed_total) ||
            fseeko(w->file, 0, SEEK_END))
            result = -1;
    }
    if (flv_close_writer(w))
        result = -1;
    free(s);
    return result;
}

}  // namespace

extern "C" const output_module flv_output = {
    "flv", open_file, set_param, write_headers, write_frame, close_file,
};
