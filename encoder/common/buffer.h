/* Growable byte buffer whose storage always extends QUILL_BUF_PAD bytes
 * past its capacity. Every buffer handed to an escape kernel is one of
 * these, so the kernels' run-ahead stays inside owned memory. */
#ifndef QUILL_BUFFER_H
#define QUILL_BUFFER_H

#include <stddef.h>
#include <stdint.h>

#include "bitstream.h"

#define QUILL_BUF_PAD 128

struct quill_buf {
    uint8_t *data; /* NULL until the first reserve */
    size_t size;   /* bytes in use */
    size_t cap;    /* usable bytes; QUILL_BUF_PAD more are allocated */
};

/* Makes room for `extra` more bytes after `size`; keeps the contents.
 * Returns 0 or -ENOMEM. */
int quill_buf_reserve(quill_buf *b, size_t extra);
void quill_buf_free(quill_buf *b);

/* Appends src's bytes escaped with `fn`: reserves the worst case (one
 * inserted byte per two) first, so the kernel's writes, run-ahead included,
 * stay inside `out`; the padding after src's bytes is zeroed for the
 * kernel's reads. Returns 0 or -ENOMEM. */
int quill_buf_append_escaped(quill_buf *out, quill_buf *src, quill_escape_fn fn);

#endif
