// The head of every chain: hands on the reader's pictures. Frame n of the
// chain is frame n + first_frame of the stream.
#include <stdlib.h>

#include "filters/video/video.h"

namespace {

struct source_state {
    const input_reader *reader;
    void *reader_handle;
    frame_pic pic;
    int first_frame;
    int variable_rate;
};

// Reads stream frame `frame + first_frame` into the single shared pic and then copies that struct
// into *out. The planes in *out therefore point at the same buffers as s->pic, and the next call
// overwrites them.
int get_frame(void *handle, frame_pic *out, int frame)
{
    source_state *s = (source_state *)handle;
    if (s->reader->read_frame(&s->pic, s->reader_handle, frame + s->first_frame))
        return -1;
    // At a constant rate the pts is the chain's own frame number. For example, with first_frame
    // 10, chain frame 0 reads stream frame 10 and gets pts 0.
    if (!s->variable_rate) {
        s->pic.pts = frame;
        s->pic.duration = 0;
    }
    *out = s->pic;
    return 0;
}

// Ignores its picture and frame arguments. It releases whatever the reader holds for the shared
// pic, and a reader with no release_frame needs nothing.
int release_frame(void *handle, frame_pic *, int)
{
    source_state *s = (source_state *)handle;
    return s->reader->release_frame ? s->reader->release_frame(&s->pic, s->reader_handle) : 0;
}

void free_filter(void *handle)
{
    source_state *s = (source_state *)handle;
    s->reader->picture_clean(&s->pic);
    free(s);
}

const filter_module source_filter = {
    "source", nullptr, nullptr, get_frame, release_frame, free_filter, nullptr,
};

}  // namespace

extern "C" int quill_source_filter_init(void **handle, filter_module *filter,
                                        const input_reader *reader, void *reader_handle,
                                        const stream_info *info, int first_frame)
{
    source_state *s = (source_state *)calloc(1, sizeof(*s));
    if (!s)
        return -1;
    // CSP_BOTTOM_UP_FLAG is cleared before allocating, so picture_alloc sees only the layout bits.
    if (reader->picture_alloc(&s->pic, info->colour_space & ~CSP_BOTTOM_UP_FLAG, info->width,
                              info->height)) {
        free(s);
        return -1;
    }
    s->reader = reader;
    s->reader_handle = reader_handle;
    s->first_frame = first_frame;
    s->variable_rate = info->variable_rate;
    *handle = s;
    *filter = source_filter;
    return 0;
}
