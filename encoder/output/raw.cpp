// Raw H.264 output: the encoder's Annex B NAL units as they come.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "output/output.h"

namespace {

struct raw_output_state {
    FILE *file;
};

int open_file(const char *path, void **handle)
{
    raw_output_state *s = (raw_output_state *)calloc(1, sizeof(*s));
    if (!s)
        return -1;
    s->file = strcmp(path, "-") ? fopen(path, "wb") : stdout;
    if (!s->file) {
        free(s);
        return -1;
    }
    // A picture is written in one block straight from the encoder's buffer.
    setvbuf(s->file, nullptr, _IONBF, 0);
    *handle = s;
    return 0;
}

int set_param(void *, const quill_param *) { return 0; }

// The encoder repeats SPS and PPS before every IDR picture, the first one
// included, so the stream needs no separate headers.
int write_headers(void *, const quill_nal *, int) { return 0; }

int write_frame(void *handle, const quill_nal *nals, int count, const quill_frame_info *)
{
    raw_output_state *s = (raw_output_state *)handle;
    size_t total = 0;
    // NAL units that lie back to back go out in one write.
    for (int i = 0; i < count;) {
        const uint8_t *start = nals[i].payload;
        size_t size = nals[i].size;
        for (i++; i < count && nals[i].payload == start + size; i++)
            size += nals[i].size;
        if (fwrite(start, 1, size, s->file) != size)
            return -1;
        total += size;
    }
    return (int)total;
}

int close_file(void *handle, int64_t)
{
    raw_output_state *s = (raw_output_state *)handle;
    if (!s)
        return 0;
    int result = fclose(s->file) ? -1 : 0;
    free(s);
    return result;
}

}  // namespace

extern "C" const output_module raw_output = {
    "raw", open_file, set_param, write_headers, write_frame, close_file,
};
