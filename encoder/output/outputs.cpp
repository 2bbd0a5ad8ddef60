// The outputs that --muxer chooses from and the extensions that choose
// them. An output joins with one line here.
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "output/output.h"

namespace {
// Lower-case extensions without the dot, each list ended by a null.
const char *const flv_extensions[] = {"flv", nullptr};
const char *const raw_extensions[] = {"264", "h264", nullptr};
const char *const mp4_extensions[] = {"mp4", nullptr};
const char *const mkv_extensions[] = {"mkv", nullptr};
const char *const mov_extensions[] = {"mov", nullptr};
}  // namespace

extern "C" {

// Searches go in this order, so the first entry claiming an extension wins; a null name ends the
// table.
const output_entry quill_outputs[] = {
    {"flv", &flv_output, flv_extensions}, {"raw", &raw_output, raw_extensions},
    {"mp4", &mp4_output, mp4_extensions}, {"mkv", &matroska_output, mkv_extensions},
    {"mov", &mov_output, mov_extensions}, {nullptr, nullptr, nullptr},
};

const output_entry *quill_find_output(const char *name)
{
    for (const output_entry *o = quill_outputs; o->name; o++)
        if (!strcmp(o->name, name))
            return o;
    return nullptr;
}

const output_entry *quill_output_for_path(const char *path)
{
    if (!strcmp(path, "-"))
        return quill_find_output("flv");
    const char *dot = strrchr(path, '.');
    const char *slash = strrchr(path, '/');
    // A dot before the last slash belongs to a directory: "out.d/video" has no extension and gives
    // null.
    if (!dot || (slash && dot < slash))
        return nullptr;
    for (const output_entry *o = quill_outputs; o->name; o++)
        for (const char *const *e = o->extensions; *e; e++)
            if (!strcasecmp(*e, dot + 1))
                return o;
    return nullptr;
}

void quill_describe_outputs(char *buf, size_t size)
{
    size_t used = 0;
    buf[0] = '\0';
    // snprintf returns the length it wanted, so after truncation used reaches size and every loop
    // stops; snprintf still ends the text with a terminator. buf[0] needs size to be at least 1.
    for (const output_entry *o = quill_outputs; o->name && used < size; o++) {
        int n =
            snprintf(buf + used, size - used, "%s%s (", o == quill_outputs ? "" : ", ", o->name);
        used += n > 0 ? (size_t)n : 0;
        for (const char *const *e = o->extensions; *e && used < size; e++) {
            n = snprintf(buf + used, size - used, "%s.%s", e == o->extensions ? "" : ", ", *e);
            used += n > 0 ? (size_t)n : 0;
        }
        if (used < size) {
            n = snprintf(buf + used, size - used, ")");
            used += n > 0 ? (size_t)n : 0;
        }
    }
}

}  // extern "C"
