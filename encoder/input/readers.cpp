// The readers that --demuxer chooses from. A reader joins with one line here.
#include <strings.h>
#include <string.h>

#include "input/input.h"

namespace {
const char *const y4m_extensions[] = {"y4m", nullptr};
}

extern "C" const reader_entry quill_readers[] = {
    {"y4m", &y4m_input, y4m_extensions},
    {nullptr, nullptr, nullptr},
};

extern "C" const reader_entry *quill_find_reader(const char *name)
{
    for (const reader_entry *r = quill_readers; r->name; r++)
        if (!strcmp(r->name, name))
            return r;
    return nullptr;
}

extern "C" const reader_entry *quill_reader_for_path(const char *path)
{
    const char *dot = strrchr(path, '.');
    const char *slash = strrchr(path, '/');
    const char *ext = dot && (!slash || dot > slash) ? dot + 1 : nullptr;
    const reader_entry *any = nullptr;
    for (const reader_entry *r = quill_readers; r->name; r++) {
        if (!r->extensions) {
            any = r;
            continue;
        }
        if (!ext)
            continue;
        for (const char *const *e = r->extensions; *e; e++)
            if (!strcasecmp(*e, ext))
                return r;
    }
    return any ? any : &quill_readers[0];
}
