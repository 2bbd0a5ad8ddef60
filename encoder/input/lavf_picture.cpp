// Pictures of the lavf reader.
#include <stdlib.h>
#include <string.h>

#include "input/lavf_picture.h"

// Example: AV_PIX_FMT_YUVJ420P gives CSP_LIBAV_FLAG with AV_PIX_FMT_YUV420P and sets *full_range
// to 1. Every other format passes through unchanged with *full_range 0.
int lavf_colour_space(int pixel_format, int *full_range)
{
    struct fold {
        AVPixelFormat full, ordinary;
    };
    static const fold folds[] = {
        {AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUV420P},
        {AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUV422P},
        {AV_PIX_FMT_YUVJ444P, AV_PIX_FMT_YUV444P},
    };
    *full_range = 0;
    for (const fold &f : folds)
        if (pixel_format == f.full) {
            *full_range = 1;
            pixel_format = f.ordinary;
        }
    return CSP_LIBAV_FLAG | pixel_format;
}

// The host allocator, given CSP_LIBAV_FLAG, only records format and size. Setting plane_count to 4
// matches the four data pointers that lavf_picture_fill copies.
int lavf_picture_alloc(frame_pic *pic, int colour_space, int width, int height)
{
    // The planes always come from the decoder: allocate none here.
    if (quill_cli_pic_alloc(pic, colour_space | CSP_LIBAV_FLAG, width, height))
        return -1;
    pic->image.plane_count = 4;
    lavf_picture_data *d = (lavf_picture_data *)calloc(1, sizeof(*d));
    if (!d || !(d->packet = av_packet_alloc()) || !(d->frame = av_frame_alloc())) {
        // Frees whichever of the packet and frame pair was already made before returning failure.
        if (d)
            av_packet_free(&d->packet);
        free(d);
        return -1;
    }
    pic->reader_data = d;
    return 0;
}

// Freeing the frame drops the decoder buffers the planes point into. Zeroing clears reader_data,
// so a second clean does nothing.
int lavf_picture_clean(frame_pic *pic)
{
    lavf_picture_data *d = (lavf_picture_data *)pic->reader_data;
    if (d) {
        av_packet_free(&d->packet);
        av_frame_free(&d->frame);
        free(d);
    }
    memset(pic, 0, sizeof(*pic));
    return 0;
}

// Drops the packet and frame contents but keeps both objects for the next decode. The plane
// pointers are left as they were.
int lavf_release_frame(frame_pic *pic, void *)
{
    lavf_picture_data *d = (lavf_picture_data *)pic->reader_data;
    if (d) {
        av_packet_unref(d->packet);
        av_frame_unref(d->frame);
    }
    return 0;
}

// The plane pointers are borrowed from `frame` and are valid only while it keeps its reference.
void lavf_picture_fill(frame_pic *pic, const AVFrame *frame, int *full_range)
{
    for (int p = 0; p < 4; p++) {
        pic->image.planes[p] = frame->data[p];
        pic->image.strides[p] = frame->linesize[p];
    }
    pic->image.width = frame->width;
    pic->image.height = frame->height;
    pic->image.colour_space = lavf_colour_space(frame->format, full_range);
}
