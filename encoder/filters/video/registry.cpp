// The registry of video filters, linked through each table's `next` slot.
#include <string.h>

#include "filters/video/video.h"

namespace {
// Head of a singly linked list; the filter registered last comes first.
filter_module *first_filter;
}

extern "C" void quill_register_vid_filter(filter_module *filter)
{
    // Registering a table twice is ignored. Re-linking it would create a cycle through next.
    for (filter_module *f = first_filter; f; f = f->next)
        if (f == filter)
            return;
    filter->next = first_filter;
    first_filter = filter;
}

extern "C" void quill_register_vid_filters(void)
{
    quill_register_vid_filter(&cache_filter);
    quill_register_vid_filter(&select_every_filter);
    quill_register_vid_filter(&fix_vfr_pts_filter);
}

extern "C" filter_module *quill_first_vid_filter(void) { return first_filter; }

// Linear search by exact name. When names repeat, the most recently registered table wins.
extern "C" filter_module *quill_find_vid_filter(const char *name)
{
    for (filter_module *f = first_filter; f; f = f->next)
        if (!strcmp(f->name, name))
            return f;
    return nullptr;
}

extern "C" int quill_init_vid_filter(const char *name, void **handle, filter_module *filter,
                                     stream_info *info, quill_param *param, char *opt)
{
    filter_module *f = quill_find_vid_filter(name);
    if (!f) {
        quill_cli_log("quill", LOG_ERROR, "unknown filter `%s'\n", name);
        return -1;
    }
    // The filter's init receives the current chain head in *handle and *filter and may replace
    // both with itself.
    return f->init(handle, filter, info, param, opt);
}
