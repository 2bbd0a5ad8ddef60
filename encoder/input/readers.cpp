// The readers that --demuxer chooses from. A reader joins with one line here.
#include <stdio.h>
#include <strings.h>
#include <string.h>

#include "input/input.h"

namespace {
const char *const y4m_extensions[] = {"y4m", nullptr};

// Readers that --demuxer auto also picks by the first bytes of a file.
struct signature {
    const char *reader;
    const char *magic;
};
const signature signatures[] = {{"y4m", "YUV4MPEG2 "}};

// The entry whose signature starts the file at `path`, or null.
const reader_entry *reader_by_signature(const char *path)
{
    if (!strcmp(path, "-"))
        return nullptr;  // standard input cannot be read twice
    char head[16] = {};
    FILE *f = fopen(path, "rb");
    if (!f)
        return nullptr;
    size_t n = fread(head, 1, sizeof(head) - 1, f);
    fclose(f);
    for (const signature &s : signatures)
        if (n >= strlen(s.magic) && !memcmp(head, s.magic, strlen(s.magic)))
            return quill_find_reader(s.reader);
    return nullptr;
}
}

extern "C" const reader_entry quill_readers[] = {
    {"y4m", &y4m_input, y4m_extensions},
    {"lavf", &lavf_input, nullptr},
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
    if (const reader_entry *r = reader_by_signature(path))
        return r;
    return any ? any : &quill_readers[0];
}
