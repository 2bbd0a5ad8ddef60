/* Pictures of the lavf reader: their planes point into a decoded libavcodec
 * frame that the picture holds a reference to until it is released. */
#ifndef QUILL_LAVF_PICTURE_H
#define QUILL_LAVF_PICTURE_H

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include "quill_host.h"

/* What reader_data of a lavf picture points to. */
struct lavf_picture_data {
    AVPacket *packet; /* the packet last read for this picture */
    AVFrame *frame;   /* the decoded frame the planes point into */
};

/* The picture's colour space for a libavutil pixel format: CSP_LIBAV_FLAG
 * with the format, the full-range formats folded onto their ordinary twins
 * with *full_range set (cleared otherwise). */
int lavf_colour_space(int pixel_format, int *full_range);

/* The reader's picture slots. Pictures never own plane memory. */
int lavf_picture_alloc(frame_pic *pic, int colour_space, int width, int height);
int lavf_picture_clean(frame_pic *pic);
int lavf_release_frame(frame_pic *pic, void *handle);

/* Points the picture's planes at the frame held in its reader_data. */
void lavf_picture_fill(frame_pic *pic, const AVFrame *frame, int *full_range);

#endif
