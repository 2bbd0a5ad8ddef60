/*
 * Writes fields most significant bit first into a growable quill_buf. Bits gather in acc, with n
 * counting them, and each full byte is appended to the buffer. Every append reserves space first,
 * and a failure is kept in err, after which all further writes are dropped. Exp-Golomb codes,
 * padding to a byte boundary and bit-range copies are all built on quill_bits_put.
 * quill_bits_claim and quill_bits_bytes append whole bytes at the buffer's end, ahead of any bits
 * still pending in acc.
 */
#include "bitwriter.h"

#include <errno.h>
#include <string.h>

void quill_bits_init(quill_bits *w, quill_buf *buf)
{
    *w = quill_bits{buf, 0, 0, 0, nullptr, nullptr};
}

static void put_byte(quill_bits *w, uint8_t v)
{
    // Once err is set it stays set, so each later byte is discarded without another reserve.
    if (w->err || (w->err = quill_buf_reserve(w->buf, 1)) < 0)
        return;
    w->buf->data[w->buf->size++] = v;
}

void quill_bits_put(quill_bits *w, uint32_t v, int nbits)
{
    while (nbits > 0) {
        // Takes only as many bits as fit in the current byte. With n = 5 and nbits = 6, take is 3,
        // and the top 3 of the 6 bits go first.
        int take = nbits < 8 - w->n ? nbits : 8 - w->n;
        nbits -= take;
        uint32_t part = (v >> nbits) & ((1u << take) - 1);
        w->acc = (w->acc << take) | part;
        w->n += take;
        if (w->n == 8) {
            put_byte(w, static_cast<uint8_t>(w->acc));
            w->acc = 0;
            w->n = 0;
        }
    }
}

void quill_bits_ue(quill_bits *w, uint32_t v)
{
    // x = v + 1 and len = floor(log2 x), so the code is len zeros and then x in len + 1 bits. For
    // v = 3, x = 4 and len = 2, which gives 00100.
    uint64_t x = static_cast<uint64_t>(v) + 1;
    int len = 0;
    while ((x >> len) > 1)
        len++;
    quill_bits_put(w, 0, len);
    if (len >= 32) { /* v == 0xffffffff: 33 significant bits */
        quill_bits_put(w, 1, 1);
        quill_bits_put(w, static_cast<uint32_t>(x), 32);
    } else {
        quill_bits_put(w, static_cast<uint32_t>(x), len + 1);
    }
}

void quill_bits_se(quill_bits *w, int32_t v)
{
    // Maps positive v to 2v - 1 and the rest to -2v. So 2 becomes 3 and -2 becomes 4.
    uint32_t mag = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
    quill_bits_ue(w, v > 0 ? 2 * mag - 1 : 2 * mag);
}

void quill_bits_align_zero(quill_bits *w)
{
    // The callback gets the bit position before any padding is added.
    if (w->on_align)
        w->on_align(w->opaque, 8 * w->buf->size + static_cast<size_t>(w->n));
    if (w->n)
        quill_bits_put(w, 0, 8 - w->n);
}

void quill_bits_trailing(quill_bits *w)
{
    quill_bits_put(w, 1, 1);
    quill_bits_align_zero(w);
}

void quill_bits_bytes(quill_bits *w, const uint8_t *p, size_t n)
{
    uint8_t *d = quill_bits_claim(w, n);
    if (d)
        memcpy(d, p, n);
}

uint8_t *quill_bits_claim(quill_bits *w, size_t n)
{
    if (w->err || (w->err = quill_buf_reserve(w->buf, n)) < 0)
        return nullptr;
    uint8_t *d = w->buf->data + w->buf->size;
    w->buf->size += n;
    return d;
}

// Copies nbits starting at bit `from` of src. Each output byte is cut from two adjacent source
// bytes: with shift 3, (p0 << 8 | p1) >> 5 yields source bits 3 to 10.
void quill_bits_copy(quill_bits *w, const uint8_t *src, size_t from, size_t nbits)
{
    const uint8_t *p = src + from / 8;
    const int shift = static_cast<int>(from % 8);
    for (; nbits >= 8; nbits -= 8, p++) {
        const uint32_t two = shift ? (static_cast<uint32_t>(p[0]) << 8 | p[1]) : p[0] << 8u;
        quill_bits_put(w, (two >> (8 - shift)) & 0xff, 8);
    }
    if (nbits) {
        // The tail reads p[1] only when the last bits cross into it.
        const uint32_t two =
            static_cast<uint32_t>(p[0]) << 8 | (shift + static_cast<int>(nbits) > 8 ? p[1] : 0u);
        quill_bits_put(w, (two >> (16 - shift - static_cast<int>(nbits))) & ((1u << nbits) - 1),
                       static_cast<int>(nbits));
    }
}
