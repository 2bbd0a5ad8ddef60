// Opens the input and builds the filter chain the frame loop reads from.
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "cli.h"
#include "filters/video/convert.h"
#include "filters/video/video.h"

namespace {

const char module_name[] = "quill";
const int max_dimension = 16384;

// A demuxer other than "auto" is looked up by name. For "auto", the reader is chosen from the
// input path.
const reader_entry *choose_reader(const quill_options *opt)
{
    if (strcmp(opt->demuxer, "auto"))
        return quill_find_reader(opt->demuxer);
    return quill_reader_for_path(opt->input);
}

// Checks the stream and settles its rate and time base.
int settle_timing(const quill_options *opt, stream_info *info)
{
    // Both sides must lie in 1 to 16384.
    if (info->width <= 0 || info->height <= 0 || info->width > max_dimension ||
        info->height > max_dimension) {
        quill_cli_log(module_name, LOG_ERROR, "unsupported picture size %dx%d\n", info->width,
                      info->height);
        return -1;
    }
    // A given rate replaces the input's and makes the stream constant rate.
    if (opt->fps_num) {
        info->rate_num = opt->fps_num;
        info->rate_den = opt->fps_den;
        info->variable_rate = 0;
    }
    if (!info->rate_num || !info->rate_den) {
        quill_cli_log(module_name, LOG_WARNING, "no frame rate in the input; using 25/1\n");
        info->rate_num = 25;
        info->rate_den = 1;
    }
    // A variable rate is kept only if the reader supplied a time base.
    if (info->variable_rate && (!info->time_base_num || !info->time_base_den))
        info->variable_rate = 0;
    // At a constant rate the time base is one frame period: 30000/1001 gives 1001/30000.
    if (!info->variable_rate) {
        info->time_base_num = info->rate_den;
        info->time_base_den = info->rate_num;
    }
    return 0;
}

int add_filter(quill_input *in, const char *name, quill_param *param, char *options)
{
    // The new filter becomes the chain's head and may change in->info, for example its size or
    // rate.
    if (quill_init_vid_filter(name, &in->head_handle, &in->head, &in->info, param, options)) {
        quill_cli_log(module_name, LOG_ERROR, "could not set up filter `%s'\n", name);
        return -1;
    }
    return 0;
}

}  // namespace

int quill_open_input(const quill_options *opt, quill_param *param, quill_input *in)
{
    // Zeroing first lets quill_close_input run after any failure below, with no reader and no
    // chain to release.
    memset(in, 0, sizeof(*in));
    const reader_entry *entry = choose_reader(opt);
    if (!entry) {
        quill_cli_log(module_name, LOG_ERROR, "unknown demuxer `%s'\n", opt->demuxer);
        return -1;
    }
    if (strcmp(opt->input, "-")) {
        // The operating system's reason, before a reader says only that it
        // failed. (No open: a named pipe would wait for its writer.)
        if (access(opt->input, R_OK)) {
            quill_cli_log(module_name, LOG_ERROR, "%s: %s\n", opt->input, strerror(errno));
            return -1;
        }
    }
    reader_options ropt = opt->reader;
    ropt.demuxer = entry->name;
    // Set before open_file so the reader learns whether variable-rate timing is wanted.
    in->info.variable_rate = !opt->force_cfr;
    if (entry->reader->open_file(opt->input, &in->reader_handle, &in->info, &ropt)) {
        in->reader_handle = nullptr;
        quill_cli_log(module_name, LOG_ERROR, "could not open input file `%s' (%s)\n", opt->input,
                      entry->name);
        return -1;
    }
    // reader is set only after a successful open, so quill_close_input calls close_file only for
    // an open reader.
    in->reader = entry->reader;
    stream_info *info = &in->info;
    if (settle_timing(opt, info))
        return -1;
    // An unknown count (0 or less) skips the check. Otherwise 100 frames with seek 30 leave 70.
    if (info->frame_count > 0) {
        if (opt->seek >= info->frame_count) {
            quill_cli_log(module_name, LOG_ERROR, "cannot seek to frame %d of %d\n", opt->seek,
                          info->frame_count);
            return -1;
        }
        info->frame_count -= opt->seek;
    }
    if (quill_source_filter_init(&in->head_handle, &in->head, in->reader, in->reader_handle, info,
                                 opt->seek))
        return -1;
    // From here on quill_close_input frees the chain through its head.
    in->chain_built = 1;
    if (info->colour_space != CSP_YUV420P &&
        quill_convert_filter_init(&in->head_handle, &in->head, info))
        return -1;
    if (info->variable_rate && add_filter(in, "fix_vfr_pts", param, nullptr))
        return -1;
    for (int i = 0; i < opt->filter_count; i++)
        if (add_filter(in, opt->filters[i].name, param, opt->filters[i].options))
            return -1;
    // At a constant rate a picture's pts is its number: the time base is
    // one frame period of the rate the filters leave.
    if (!info->variable_rate) {
        info->time_base_num = info->rate_den;
        info->time_base_den = info->rate_num;
    }
    return 0;
}

void quill_close_input(quill_input *in)
{
    // The chain is freed before the reader it reads from, and the final memset makes a second
    // close do nothing.
    if (in->chain_built)
        in->head.free_filter(in->head_handle);
    if (in->reader)
        in->reader->close_file(in->reader_handle);
    memset(in, 0, sizeof(*in));
}
