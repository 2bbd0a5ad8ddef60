// The readers that --demuxer chooses from. A reader joins with one line here.
#include <fcntl.h>
#include <stdio.h>
#include <strings.h>
#include <string.h>
#include <unistd.h>

#include "input/input.h"

namespace {
const char *const y4m_extensions[] = {"y4m", nullptr};

// Readers that --demuxer auto also picks by the first bytes of a file.
struct signature {
    const char *reader;
    const char *magic;
};
const signature signatures[] = {{"y4m", "YUV4MPEG2 "}};

// Reads up to `size` bytes from the start of `path` without consuming them:
// a named file is opened on its own; standard input is read with pread when
// it is a file and copied with tee(2) when it is a pipe. The byte count.
size_t peek_start(const char *path, char *buf, size_t size)
{
    if (strcmp(path, "-")) {
        FILE *f = fopen(path, "rb");
        if (!f)
            return 0;
        size_t n = fread(buf, 1, size, f);
        fclose(f);
        return n;
    }
    off_t here = lseek(0, 0, SEEK_CUR);
    if (here >= 0) {
        ssize_t n = pread(0, buf, size, here);
        return n > 0 ? (size_t)n : 0;
    }
    int p[2];
    if (pipe(p))
        return 0;
    ssize_t n = tee(0, p[1], size, 0);
    if (n > 0)
        n = read(p[0], buf, (size_t)n);
    close(p[0]);
    close(p[1]);
    return n > 0 ? (size_t)n : 0;
}

// The entry whose signature starts the input at `path`, or null.
const reader_entry *reader_by_signature(const char *path)
{
    char head[16] = {};
    size_t n = peek_start(path, head, sizeof(head) - 1);
    for (const signature &s : signatures)
        if (n >= strlen(s.magic) && !memcmp(head, s.magic, strlen(s.magic)))
            return quill_find_reader(s.reader);
    return nullptr;
}
}  // namespace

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
