/* FLV byte writer: a growable buffer bound to one output file, with
 * primitives for big-endian integers, text, AMF0 values and raw data. */
#ifndef QUILL_FLV_BYTESTREAM_H
#define QUILL_FLV_BYTESTREAM_H

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct flv_writer {
    uint8_t *data;
    uint32_t used;
    uint32_t capacity;
    FILE *file;
    uint64_t flushed_total;
    /* Set when a primitive could not make room: bytes are missing from the
     * stream, and flv_flush_data fails from then on. */
    int error;
} flv_writer;

/* "-" writes to standard output. Null when the record cannot be allocated
 * or the file cannot be opened. */
flv_writer *flv_create_writer(const char *path);
/* Flushes nothing: releases the buffer and the record and closes the file
 * (standard output too). 0, or -1 when closing reports a write error. */
int flv_close_writer(flv_writer *w);

void flv_put_byte(flv_writer *w, uint8_t b);
void flv_put_be16(flv_writer *w, uint16_t val);
void flv_put_be24(flv_writer *w, uint32_t val);
void flv_put_be32(flv_writer *w, uint32_t val);
void flv_put_be64(flv_writer *w, uint64_t val);
void flv_put_tag(flv_writer *w, const char *tag);
void flv_put_amf_string(flv_writer *w, const char *str);
void flv_put_amf_double(flv_writer *w, double d);
uint64_t flv_dbl2int(double value);
int flv_append_data(flv_writer *w, const uint8_t *data, uint32_t size);
void flv_rewrite_amf_be24(flv_writer *w, uint32_t value, uint32_t position);
int flv_flush_data(flv_writer *w);

#ifdef __cplusplus
}
#endif

#endif
