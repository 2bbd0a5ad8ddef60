/*
 * Grows a byte buffer by doubling while keeping QUILL_BUF_PAD more bytes allocated past its
 * capacity, and appends one buffer's bytes escaped into another after reserving the escape's worst
 * case, so an escape kernel's run-ahead reads and writes stay inside the allocation.
 */
#include "buffer.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

static_assert(QUILL_BUF_PAD >= static_cast<int>(QUILL_ESCAPE_SRC_PAD), "source run-ahead");
static_assert(QUILL_BUF_PAD >= static_cast<int>(QUILL_ESCAPE_DST_PAD), "destination run-ahead");
static_assert(QUILL_BUF_PAD >= static_cast<int>(QUILL_ESCAPE_SRC_PAD_AVX2), "source run-ahead");
static_assert(QUILL_BUF_PAD >= static_cast<int>(QUILL_ESCAPE_DST_PAD_AVX2),
              "destination run-ahead");

int quill_buf_reserve(quill_buf *b, size_t extra)
{
    // Checked before adding, so that size + extra cannot wrap and the padded allocation stays
    // below SIZE_MAX.
    if (extra > SIZE_MAX / 2 - QUILL_BUF_PAD - b->size)
        return -ENOMEM;
    size_t need = b->size + extra;
    if (b->data && need <= b->cap)
        return 0;
    size_t cap = b->cap ? b->cap : 4096;
    // Starting from 4096, a need of 10000 gives 16384; past SIZE_MAX / 4 doubling could overflow,
    // so the capacity becomes need itself.
    while (cap < need)
        cap = cap > SIZE_MAX / 4 ? need : cap * 2;
    uint8_t *p = static_cast<uint8_t *>(realloc(b->data, cap + QUILL_BUF_PAD));
    if (!p)
        return -ENOMEM;
    memset(p + cap, 0, QUILL_BUF_PAD);
    b->data = p;
    b->cap = cap;
    return 0;
}

void quill_buf_free(quill_buf *b)
{
    free(b->data);
    *b = quill_buf{};
}

int quill_buf_append_escaped(quill_buf *out, quill_buf *src, quill_escape_fn fn)
{
    if (src->size == 0)
        return 0;
    /* The run-ahead reads these; give it defined bytes. */
    memset(src->data + src->size, 0, QUILL_BUF_PAD);
    uint64_t worst = quill_escape_max_size(src->size);
    if (worst > SIZE_MAX / 2)
        return -ENOMEM;
    int r = quill_buf_reserve(out, static_cast<size_t>(worst));
    if (r < 0)
        return r;
    uint8_t *dst = out->data + out->size;
    uint8_t *end = fn(dst, src->data, src->data + src->size);
    out->size += static_cast<size_t>(end - dst);
    return 0;
}
