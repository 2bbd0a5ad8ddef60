// FLV byte writer.
#include <stdlib.h>
#include <string.h>

#include "output/flv_bytestream.h"

namespace {

// Buffers start at 16 bytes and grow only by doubling, so a capacity is always 16 times a power of
// two.
const uint64_t first_capacity = 16;
// Growth stops at 2^31 bytes, a size that still fits the 32-bit capacity field.
const uint64_t max_capacity = (uint64_t)1 << 31;

// Makes room for n more bytes by the doubling rule; false (and the sticky
// error set) when it cannot.
bool reserve(flv_writer *w, uint64_t n)
{
    // Computed in 64 bits, so used plus a 32-bit n cannot wrap around.
    uint64_t need = (uint64_t)w->used + n;
    if (need <= w->capacity)
        return true;
    // The new size restarts at 16 and doubles until it covers the need: used 30 with n 10 needs
    // 40, giving 16, 32, then 64.
    uint64_t cap = first_capacity;
    while (cap < need)
        cap *= 2;
    // Past the limit realloc is never called; when realloc fails the old block stays valid and in
    // place.
    uint8_t *data = cap <= max_capacity ? (uint8_t *)realloc(w->data, (size_t)cap) : nullptr;
    if (!data) {
        // Without room nothing is written, and the sticky flag makes every later flush fail.
        w->error = 1;
        return false;
    }
    w->data = data;
    w->capacity = (uint32_t)cap;
    return true;
}

}  // namespace

extern "C" {

flv_writer *flv_create_writer(const char *path)
{
    flv_writer *w = (flv_writer *)calloc(1, sizeof(*w));
    if (!w)
        return nullptr;
    w->file = strcmp(path, "-") ? fopen(path, "wb") : stdout;
    if (!w->file) {
        free(w);
        return nullptr;
    }
    // The writer's buffer is the only buffer: a flush reaches the file at once.
    setvbuf(w->file, nullptr, _IONBF, 0);
    return w;
}

int flv_close_writer(flv_writer *w)
{
    if (!w)
        return 0;
    // Bytes still in the buffer are not written here, so callers flush first.
    int result = fclose(w->file) ? -1 : 0;
    free(w->data);
    free(w);
    return result;
}

void flv_put_byte(flv_writer *w, uint8_t b)
{
    if (reserve(w, 1))
        w->data[w->used++] = b;
}

void flv_put_be16(flv_writer *w, uint16_t val)
{
    flv_put_byte(w, (uint8_t)(val >> 8));
    flv_put_byte(w, (uint8_t)val);
}

void flv_put_be24(flv_writer *w, uint32_t val)
{
    flv_put_byte(w, (uint8_t)(val >> 16));
    flv_put_byte(w, (uint8_t)(val >> 8));
    flv_put_byte(w, (uint8_t)val);
}

void flv_put_be32(flv_writer *w, uint32_t val)
{
    flv_put_byte(w, (uint8_t)(val >> 24));
    // The top byte goes first, then the low 24 bits, giving four bytes in big-endian order.
    flv_put_be24(w, val);
}

void flv_put_be64(flv_writer *w, uint64_t val)
{
    // The high word goes before the low word, which gives eight bytes most significant first.
    flv_put_be32(w, (uint32_t)(val >> 32));
    flv_put_be32(w, (uint32_t)val);
}

void flv_put_tag(flv_writer *w, const char *tag)
{
    // Only the characters are written, with no length and no terminator.
    flv_append_data(w, (const uint8_t *)tag, (uint32_t)strlen(tag));
}

void flv_put_amf_string(flv_writer *w, const char *str)
{
    // The length is kept to 16 bits, and only that many bytes follow, so the prefix and the
    // payload agree: 70000 bytes give a length of 4464.
    uint16_t len = (uint16_t)strlen(str);
    flv_put_be16(w, len);
    flv_append_data(w, (const uint8_t *)str, len);
}

uint64_t flv_dbl2int(double value)
{
    uint64_t bits;
    // Copies the IEEE bit pattern; written big-endian, it is an AMF0 number.
    memcpy(&bits, &value, sizeof(bits));
    return bits;
}

void flv_put_amf_double(flv_writer *w, double d)
{
    flv_put_byte(w, 0);  // AMF0 number marker
    flv_put_be64(w, flv_dbl2int(d));
}

int flv_append_data(flv_writer *w, const uint8_t *data, uint32_t size)
{
    if (!reserve(w, size))
        return -1;
    // With a size of zero the copy is skipped, so data may be null.
    if (size)
        memcpy(w->data + w->used, data, size);
    w->used += size;
    return 0;
}

void flv_rewrite_amf_be24(flv_writer *w, uint32_t value, uint32_t position)
{
    // Works in 64 bits; a field that reaches past the written bytes is ignored: with 10 bytes
    // used, position 8 is left alone.
    if ((uint64_t)position + 3 > w->used)
        return;
    w->data[position] = (uint8_t)(value >> 16);
    w->data[position + 1] = (uint8_t)(value >> 8);
    w->data[position + 2] = (uint8_t)value;
}

int flv_flush_data(flv_writer *w)
{
    if (w->error)
        return -1;
    if (!w->used)
        return 0;
    // After a short write, used stays as it was, so the buffer is kept.
    if (fwrite(w->data, 1, w->used, w->file) != w->used)
        return -1;
    // Counts only the bytes that reached the file.
    w->flushed_total += w->used;
    w->used = 0;
    return 0;
}

}  // extern "C"
