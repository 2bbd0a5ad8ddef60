// "select_every": keeps, out of every group of `step` source frames, the
// frames at the listed offsets, in the listed order.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "filters/video/video.h"

namespace {

const char module_name[] = "select_every";
const int max_pattern = 100;

struct select_every_state {
    void *prev_handle;
    filter_module prev_filter;
    int *pattern;
    int pattern_length;
    int step;
    int variable_rate;
    int64_t next_pts;
};

void help(int long_help)
{
    printf("      select_every:step,offset1[,...]\n");
    if (!long_help)
        return;
    printf("            apply a selection pattern to input frames\n"
           "            step: the number of frames in the pattern\n"
           "            offsets: the offset into the step to select a frame\n"
           "            see: AviSynth's SelectEvery, which takes the same step and offsets\n");
}

// Deepest jump back, within one group, from a requested frame to a later
// requested lower frame.
int cache_depth(const int *pattern, int length, int step)
{
    // Walks the pattern from its end. m is the smallest offset from position i onward, and d is
    // the largest pattern[i - 1] - m + 1. For step 4 and pattern 3,1: at i = 1, m becomes 1 and d
    // becomes 3; at i = 0 nothing changes, so the result is 3. The loop stops early once d reaches
    // step.
    int m = step, d = 0;
    for (int i = length - 1; i >= 0 && d != step; i--) {
        if (pattern[i] < m)
            m = pattern[i];
        if (i > 0 && pattern[i - 1] - m + 1 > d)
            d = pattern[i - 1] - m + 1;
    }
    return d;
}

int parse_options(select_every_state *s, char *opt, int *offsets)
{
    char *save = nullptr;
    for (char *piece = opt ? strtok_r(opt, ",", &save) : nullptr; piece;
         piece = strtok_r(nullptr, ",", &save)) {
        // A piece that yields -1 fails both the step check and the offset check.
        int value = quill_otoi(piece, -1);
        // The first piece is the step; every later piece is an offset.
        if (!s->step) {
            if (value <= 0) {
                quill_cli_log(module_name, LOG_ERROR, "invalid step `%s'\n", piece);
                return -1;
            }
            s->step = value;
            continue;
        }
        if (value < 0 || value >= s->step) {
            quill_cli_log(module_name, LOG_ERROR, "invalid offset `%s'\n", piece);
            return -1;
        }
        // offsets has room for max_pattern entries only.
        if (s->pattern_length == max_pattern) {
            quill_cli_log(module_name, LOG_ERROR, "max pattern size %d reached\n", max_pattern);
            return -1;
        }
        offsets[s->pattern_length++] = value;
    }
    if (!s->step) {
        quill_cli_log(module_name, LOG_ERROR, "no step size provided\n");
        return -1;
    }
    if (!s->pattern_length) {
        quill_cli_log(module_name, LOG_ERROR, "no offsets supplied\n");
        return -1;
    }
    return 0;
}

void update_stream_info(const select_every_state *s, stream_info *info)
{
    // When the pattern length equals the step, the counts and rates stay as they are.
    if (s->step == s->pattern_length)
        return;
    // Counts and rates are scaled by length / step, with the frame count truncated. For step 4 and
    // two offsets, 100 frames become 50, and 30000/1001 becomes 15000/1001 after reduction. A
    // variable-rate time base is scaled by the inverse.
    info->frame_count =
        (int)((uint64_t)((int64_t)s->pattern_length * info->frame_count) / (uint64_t)s->step);
    info->rate_num *= (uint32_t)s->pattern_length;
    info->rate_den *= (uint32_t)s->step;
    quill_reduce_fraction(&info->rate_num, &info->rate_den);
    if (info->variable_rate) {
        info->time_base_num *= (uint32_t)s->step;
        info->time_base_den *= (uint32_t)s->pattern_length;
        quill_reduce_fraction(&info->time_base_num, &info->time_base_den);
    }
}

// The chain becomes upstream, then cache, then select_every. The cache is installed first, with
// the computed depth passed as an integer cast to a pointer, and this stage then sits at the head
// above it.
int init(void **handle, filter_module *filter, stream_info *info, quill_param *param, char *opt)
{
    select_every_state *s = (select_every_state *)calloc(1, sizeof(*s));
    if (!s)
        return -1;
    int offsets[max_pattern];
    if (parse_options(s, opt, offsets) ||
        !(s->pattern = (int *)malloc(sizeof(int) * (size_t)s->pattern_length))) {
        free(s);
        return -1;
    }
    memcpy(s->pattern, offsets, sizeof(int) * (size_t)s->pattern_length);
    intptr_t depth = cache_depth(s->pattern, s->pattern_length, s->step);
    if (depth > QUILL_CACHE_MAX_DEPTH)
        quill_cli_log(module_name, LOG_ERROR,
                      "the pattern goes back %ld frames; at most %d can be held\n", (long)depth,
                      QUILL_CACHE_MAX_DEPTH);
    // A pattern deeper than the cache can hold is logged above and fails here, before any cache is
    // created.
    if (depth > QUILL_CACHE_MAX_DEPTH ||
        quill_init_vid_filter("cache", handle, filter, info, param, (char *)depth)) {
        free(s->pattern);
        free(s);
        return -1;
    }
    // info is scaled only after the cache is installed, so the cache saw the unscaled stream.
    update_stream_info(s, info);
    s->variable_rate = info->variable_rate;
    s->next_pts = 0;
    s->prev_handle = *handle;
    s->prev_filter = *filter;
    *handle = s;
    *filter = select_every_filter;
    return 0;
}

// Source frame read for output frame `frame`; -1 when out of range.
int source_frame(const select_every_state *s, int frame)
{
    if (frame < 0)
        return -1;
    // For step 4 and pattern 3,1, output frame 5 is in group 2 at index 1, so it reads source
    // frame 2 * 4 + 1 = 9.
    int64_t src =
        (int64_t)(frame / s->pattern_length) * s->step + s->pattern[frame % s->pattern_length];
    // Source numbers past INT32_MAX are rejected rather than truncated.
    return src > INT32_MAX ? -1 : (int)src;
}

int get_frame(void *handle, frame_pic *out, int frame)
{
    select_every_state *s = (select_every_state *)handle;
    int src = source_frame(s, frame);
    if (src < 0 || s->prev_filter.get_frame(s->prev_handle, out, src))
        return -1;
    // Variable-rate timestamps are renumbered as a running sum of durations from 0. Constant-rate
    // pts pass through unchanged.
    if (s->variable_rate) {
        out->pts = s->next_pts;
        s->next_pts += out->duration;
    }
    return 0;
}

int release_frame(void *handle, frame_pic *pic, int frame)
{
    select_every_state *s = (select_every_state *)handle;
    int src = source_frame(s, frame);
    // A frame is released under the same source number get_frame read it by.
    return src < 0 ? -1 : s->prev_filter.release_frame(s->prev_handle, pic, src);
}

void free_filter(void *handle)
{
    select_every_state *s = (select_every_state *)handle;
    // The upstream stage freed here is the cache installed in init.
    s->prev_filter.free_filter(s->prev_handle);
    free(s->pattern);
    free(s);
}

}  // namespace

extern "C" {
filter_module select_every_filter = {
    "select_every", help, init, get_frame, release_frame, free_filter, nullptr,
};
}
