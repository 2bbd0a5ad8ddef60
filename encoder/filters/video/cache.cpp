// The host's "cache" stage: keeps copies of the most recent frames so that
// any frame up to `depth` behind the highest one requested can be served
// again. Upstream frames are copied and released at once.
#include <stdint.h>
#include <stdlib.h>

#include "filters/video/video.h"

namespace {

const char module_name[] = "cache";

struct cache_state {
    void *prev_handle;
    filter_module prev_filter;
    int slot_count;    // depth + 1
    frame_pic *slots;  // frame n lives in slot n % slot_count
    int *slot_frame;   // frame each slot holds, -1 for none
    int highest;       // highest frame fetched, -1 before the first
};

int init(void **handle, filter_module *filter, stream_info *, quill_param *, char *opt)
{
    intptr_t depth = (intptr_t)opt;
    if (depth < 0 || depth > QUILL_CACHE_MAX_DEPTH)
        return -1;
    cache_state *s = (cache_state *)calloc(1, sizeof(*s));
    if (!s)
        return -1;
    s->slot_count = (int)depth + 1;
    s->slots = (frame_pic *)calloc((size_t)s->slot_count, sizeof(*s->slots));
    s->slot_frame = (int *)malloc((size_t)s->slot_count * sizeof(*s->slot_frame));
    if (!s->slots || !s->slot_frame) {
        free(s->slots);
        free(s->slot_frame);
        free(s);
        return -1;
    }
    for (int i = 0; i < s->slot_count; i++)
        s->slot_frame[i] = -1;
    s->highest = -1;
    s->prev_handle = *handle;
    s->prev_filter = *filter;
    *handle = s;
    *filter = cache_filter;
    return 0;
}

bool same_format(const frame_image &a, const frame_image &b)
{
    return a.colour_space == b.colour_space && a.width == b.width && a.height == b.height;
}

// Fetches frame f from upstream into its slot.
int fetch(cache_state *s, int f)
{
    frame_pic in = {};
    if (s->prev_filter.get_frame(s->prev_handle, &in, f))
        return -1;
    int slot = f % s->slot_count;
    frame_pic *pic = &s->slots[slot];
    s->slot_frame[slot] = -1;
    int failed = 0;
    if (pic->image.planes[0] && !same_format(pic->image, in.image))
        quill_cli_pic_clean(pic);
    if (!pic->image.planes[0] &&
        quill_cli_pic_alloc(pic, in.image.colour_space, in.image.width, in.image.height))
        failed = 1;
    if (!failed && quill_cli_pic_copy(pic, &in)) {
        quill_cli_log(module_name, LOG_ERROR, "cannot copy frame %d\n", f);
        failed = 1;
    }
    if (s->prev_filter.release_frame(s->prev_handle, &in, f) || failed)
        return -1;
    s->slot_frame[slot] = f;
    s->highest = f;
    return 0;
}

int get_frame(void *handle, frame_pic *out, int frame)
{
    cache_state *s = (cache_state *)handle;
    if (frame < 0)
        return -1;
    if (frame > s->highest) {
        int first = frame - (s->slot_count - 1);
        for (int f = first > s->highest + 1 ? first : s->highest + 1; f <= frame; f++)
            if (fetch(s, f))
                return -1;
    }
    int slot = frame % s->slot_count;
    if (s->slot_frame[slot] != frame) {
        quill_cli_log(module_name, LOG_ERROR, "frame %d is no longer held\n", frame);
        return -1;
    }
    *out = s->slots[slot];
    return 0;
}

int release_frame(void *, frame_pic *, int) { return 0; }

void free_filter(void *handle)
{
    cache_state *s = (cache_state *)handle;
    s->prev_filter.free_filter(s->prev_handle);
    for (int i = 0; i < s->slot_count; i++)
        if (s->slots[i].image.planes[0])
            quill_cli_pic_clean(&s->slots[i]);
    free(s->slots);
    free(s->slot_frame);
    free(s);
}

}  // namespace

extern "C" {
filter_module cache_filter = {
    "cache", nullptr, init, get_frame, release_frame, free_filter, nullptr,
};
}
