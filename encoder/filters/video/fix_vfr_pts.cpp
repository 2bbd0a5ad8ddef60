// "fix_vfr_pts": gives every picture of a variable-rate stream a duration
// (the distance to the next picture's pts when it has none, at least 1) and
// renumbers timestamps as the running sum of durations from 0.
//
// Frames received from upstream are released there exactly once: `holder`
// tells whether ahead_pic is held as look-ahead by this filter, was handed
// out downstream (which releases it through us), or holds nothing.
#include <stdint.h>
#include <stdlib.h>

#include "filters/video/video.h"

namespace {

enum ahead_holder { HELD_BY_NONE, HELD_AS_LOOKAHEAD, HELD_DOWNSTREAM };

struct fix_vfr_pts_state {
    void *prev_handle;
    filter_module prev_filter;
    frame_pic own_pic;
    frame_pic ahead_pic;
    int own_pic_ready;
    int ahead_frame;  // look-ahead frame number, -1 for none
    int ahead_result;
    ahead_holder holder;
    int64_t next_pts;
    int64_t last_duration;
};

int init(void **handle, filter_module *filter, stream_info *info, quill_param *, char *)
{
    if (!info->variable_rate)
        return 0;
    fix_vfr_pts_state *s = (fix_vfr_pts_state *)calloc(1, sizeof(*s));
    if (!s)
        return -1;
    s->ahead_frame = -1;
    s->prev_handle = *handle;
    s->prev_filter = *filter;
    *handle = s;
    *filter = fix_vfr_pts_filter;
    return 0;
}

int release_ahead(fix_vfr_pts_state *s, int frame)
{
    s->holder = HELD_BY_NONE;
    return s->prev_filter.release_frame(s->prev_handle, &s->ahead_pic, frame);
}

int fetch_ahead(fix_vfr_pts_state *s, int frame)
{
    int result = s->prev_filter.get_frame(s->prev_handle, &s->ahead_pic, frame);
    s->holder = result ? HELD_BY_NONE : HELD_AS_LOOKAHEAD;
    return result;
}

// Copies ahead_pic (frame f) into own_pic, releases it upstream and fetches
// frame f + 1 as the look-ahead that measures f's duration.
int hand_out_own(fix_vfr_pts_state *s, frame_pic *out, int f)
{
    if (!s->own_pic_ready) {
        const frame_image &im = s->ahead_pic.image;
        if (quill_cli_pic_alloc(&s->own_pic, im.colour_space, im.width, im.height)) {
            release_ahead(s, f);
            return -1;
        }
        s->own_pic_ready = 1;
    }
    int copied = quill_cli_pic_copy(&s->own_pic, &s->ahead_pic);
    if (release_ahead(s, f) || copied)
        return -1;
    s->ahead_frame = f + 1;
    s->ahead_result = fetch_ahead(s, f + 1);
    if (!s->ahead_result) {
        s->last_duration = s->ahead_pic.pts - s->own_pic.pts;
        if (s->last_duration <= 0)
            s->last_duration = 1;
    }
    s->own_pic.duration = s->last_duration;
    *out = s->own_pic;
    return 0;
}

int get_frame(void *handle, frame_pic *out, int f)
{
    fix_vfr_pts_state *s = (fix_vfr_pts_state *)handle;
    if (f == s->ahead_frame) {
        if (s->ahead_result)
            return s->ahead_result;
    } else {
        if (s->holder == HELD_AS_LOOKAHEAD && release_ahead(s, s->ahead_frame)) {
            s->ahead_frame = -1;
            return -1;
        }
        s->ahead_frame = -1;
        if (fetch_ahead(s, f))
            return -1;
    }
    if (s->ahead_pic.duration) {
        // Handed out as it is: downstream releases it through us.
        s->holder = HELD_DOWNSTREAM;
        s->ahead_frame = -1;
        *out = s->ahead_pic;
    } else {
        s->ahead_frame = -1;
        if (hand_out_own(s, out, f))
            return -1;
    }
    out->pts = s->next_pts;
    s->next_pts += out->duration;
    return 0;
}

int release_frame(void *handle, frame_pic *pic, int f)
{
    fix_vfr_pts_state *s = (fix_vfr_pts_state *)handle;
    if (s->ahead_frame >= 0 && f == s->ahead_frame - 1)
        return 0;  // handed out from own_pic, released upstream already
    if (s->holder == HELD_DOWNSTREAM)
        s->holder = HELD_BY_NONE;
    return s->prev_filter.release_frame(s->prev_handle, pic, f);
}

void free_filter(void *handle)
{
    fix_vfr_pts_state *s = (fix_vfr_pts_state *)handle;
    if (s->holder == HELD_AS_LOOKAHEAD)
        release_ahead(s, s->ahead_frame);
    s->prev_filter.free_filter(s->prev_handle);
    if (s->own_pic_ready)
        quill_cli_pic_clean(&s->own_pic);
    free(s);
}

}  // namespace

extern "C" {
filter_module fix_vfr_pts_filter = {
    "fix_vfr_pts", nullptr, init, get_frame, release_frame, free_filter, nullptr,
};
}
