/* quill input readers and the table the core chooses them from. */
#ifndef QUILL_INPUT_H
#define QUILL_INPUT_H

#include "quill_host.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const input_reader y4m_input;
extern const input_reader lavf_input;

/* One reader the command line can name with --demuxer. */
typedef struct reader_entry {
    const char *name;
    const input_reader *reader;
    /* Lower-case file-name extensions that --demuxer auto gives to this
     * reader, null-terminated; null makes the reader the one for any input
     * that no other reader claims. */
    const char *const *extensions;
} reader_entry;

/* The readers, ended by an entry with a null name. */
extern const reader_entry quill_readers[];

/* The entry called `name`, or null. */
const reader_entry *quill_find_reader(const char *name);
/* The entry --demuxer auto picks for `path`: the reader that claims its
 * extension, else the one whose signature starts the file, else the one for
 * any input, else the first one. */
const reader_entry *quill_reader_for_path(const char *path);

#ifdef __cplusplus
}
#endif

#endif
