/* quill's --recon output: the encoder's reconstruction as YUV4MPEG2. */
#ifndef QUILL_RECON_H
#define QUILL_RECON_H

#include <stdint.h>
#include <stdio.h>

#include "quill.h"

typedef struct quill_recon_writer {
    FILE *file;
    int width, height;
} quill_recon_writer;

/* Creates the file and writes the stream header; 0, or -1 (errno set). */
int quill_recon_open(quill_recon_writer *w, const char *path, int width, int height,
                     uint32_t fps_num, uint32_t fps_den);
/* One frame of the visible picture; 0 or -1. */
int quill_recon_write(quill_recon_writer *w, const quill_picture *pic);
/* 0, or -1 when anything written was lost. */
int quill_recon_close(quill_recon_writer *w);

#endif
