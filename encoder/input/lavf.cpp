// libavformat reader: opens any container libavformat demultiplexes, decodes
// its lowest-numbered video stream with libavcodec and hands the decoder's
// pictures on without copying pixels.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/pixdesc.h>
}
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "input/input.h"
#include "input/lavf_picture.h"

namespace {

const char module_name[] = "lavf";

struct lavf_reader {
    AVFormatContext *format_context;
    AVCodecContext *codec_context;
    int stream_index;
    int next_frame;             // the number the next decoded frame gets
    int timestamps_wanted;      // variable_rate at open, cleared when frame 0 has no timestamp
    frame_pic *primed_pic;      // frame 0, decoded during open, until handed out or dropped
    int input_ended;            // the demuxer is done and the decoder is draining
    int width, height, format;  // of frame 0; every later frame must match
};

void drop_primed(lavf_reader *r)
{
    if (!r->primed_pic)
        return;
    lavf_picture_clean(r->primed_pic);
    free(r->primed_pic);
    r->primed_pic = nullptr;
}

void free_reader(lavf_reader *r)
{
    drop_primed(r);
    avcodec_free_context(&r->codec_context);
    avformat_close_input(&r->format_context);
    free(r);
}

// Gives the decoder the next packet of the video stream, or the empty
// packet that drains its delayed frames once the input is exhausted.
void feed_decoder(lavf_reader *r, AVPacket *packet)
{
    for (;;) {
        av_packet_unref(packet);
        if (av_read_frame(r->format_context, packet) < 0) {
            r->input_ended = 1;
            avcodec_send_packet(r->codec_context, nullptr);
            return;
        }
        if (packet->stream_index != r->stream_index)
            continue;
        if (avcodec_send_packet(r->codec_context, packet) < 0)
            quill_cli_log(module_name, LOG_WARNING, "video decoding failed on frame %d\n",
                          r->next_frame);
        return;
    }
}

// Decodes the next frame into the picture's frame: 0, or -1 at the end of
// the input.
int decode_next(lavf_reader *r, lavf_picture_data *d)
{
    // A decoder that fails again and again without asking for input is
    // taken to be finished, so that reading cannot loop for ever.
    const int max_failures = 64;
    int failures = 0;
    for (;;) {
        int ret = avcodec_receive_frame(r->codec_context, d->frame);
        if (ret == 0)
            return 0;
        if (ret == AVERROR_EOF)
            return -1;
        if (ret != AVERROR(EAGAIN)) {
            quill_cli_log(module_name, LOG_WARNING, "video decoding failed on frame %d\n",
                          r->next_frame);
            if (++failures > max_failures)
                return -1;
            continue;
        }
        if (r->input_ended)
            return -1;
        failures = 0;
        feed_decoder(r, d->packet);
    }
}

void set_timestamp(lavf_reader *r, frame_pic *pic, const AVFrame *frame, stream_info *info)
{
    if (!r->timestamps_wanted)
        return;
    pic->pts = 0;
    pic->duration = 0;
    // frame->pts is the pts of the packet that began the frame; pkt_dts the
    // dts of the packet that completed it.
    if (r->codec_context->has_b_frames && frame->pts != AV_NOPTS_VALUE) {
        pic->pts = frame->pts;
    } else if (frame->pkt_dts != AV_NOPTS_VALUE) {
        pic->pts = frame->pkt_dts;
    } else if (info) {
        info->variable_rate = 0;
        r->timestamps_wanted = 0;
    }
}

void forget_planes(frame_pic *pic, lavf_picture_data *d)
{
    av_frame_unref(d->frame);
    memset(pic->image.planes, 0, sizeof(pic->image.planes));
    memset(pic->image.strides, 0, sizeof(pic->image.strides));
}

// Hands the primed frame 0 over to `pic`.
void take_primed(lavf_reader *r, frame_pic *pic)
{
    frame_pic *primed = r->primed_pic;
    frame_image image = pic->image;
    pic->image = primed->image;
    primed->image = image;
    pic->pts = primed->pts;
    void *data = pic->reader_data;
    pic->reader_data = primed->reader_data;
    primed->reader_data = data;
    drop_primed(r);
}

// Decodes frame f into pic; `info` is given for frame 0 during open.
int decode_frame(frame_pic *pic, lavf_reader *r, int f, stream_info *info)
{
    if (r->primed_pic && !info) {
        if (f == 0) {
            take_primed(r, pic);
            return 0;
        }
        drop_primed(r);
    }
    if (f < r->next_frame) {
        quill_cli_log(module_name, LOG_ERROR, "frame %d was already read\n", f);
        return -1;
    }
    lavf_picture_data *d = (lavf_picture_data *)pic->reader_data;
    if (!d)
        return -1;  // not a picture of this reader's picture_alloc
    // From here on the picture's earlier frame is gone: on failure its
    // planes must not point at it.
    while (f >= r->next_frame) {
        if (decode_next(r, d)) {
            forget_planes(pic, d);
            return -1;
        }
        r->next_frame++;
    }
    const AVFrame *frame = d->frame;
    if (info) {
        r->width = frame->width;
        r->height = frame->height;
        r->format = frame->format;
    } else if (frame->width != r->width || frame->height != r->height ||
               frame->format != r->format) {
        quill_cli_log(module_name, LOG_ERROR, "frame %d changes the picture format\n", f);
        forget_planes(pic, d);
        return -1;
    }
    int full_range = 0;
    lavf_picture_fill(pic, frame, &full_range);
    if (info) {
        info->full_range = full_range;
        info->interlaced = frame->interlaced_frame;
        info->top_field_first = frame->top_field_first;
    }
    set_timestamp(r, pic, frame, info);
    return 0;
}

// "video_size" and "pixel_format" for raw input; null when no size is given.
AVDictionary *raw_options(const reader_options *opt)
{
    AVDictionary *dict = nullptr;
    if (!opt || !opt->frame_size)
        return nullptr;
    av_dict_set(&dict, "video_size", opt->frame_size, 0);
    av_dict_set(&dict, "pixel_format",
                opt->pixel_format ? opt->pixel_format : av_get_pix_fmt_name((AVPixelFormat)0), 0);
    return dict;
}

int open_container(lavf_reader *r, const char *path, const reader_options *opt)
{
    const AVInputFormat *format = nullptr;
    if (opt && opt->format_name) {
        format = av_find_input_format(opt->format_name);
        if (!format) {
            quill_cli_log(module_name, LOG_ERROR, "unknown file format: %s\n", opt->format_name);
            return -1;
        }
    }
    AVDictionary *dict = raw_options(opt);
    int ret = avformat_open_input(&r->format_context, path, format, &dict);
    av_dict_free(&dict);
    if (ret) {
        quill_cli_log(module_name, LOG_ERROR, "could not open input file\n");
        return -1;
    }
    if (avformat_find_stream_info(r->format_context, nullptr) < 0) {
        quill_cli_log(module_name, LOG_ERROR, "could not find input stream info\n");
        return -1;
    }
    r->stream_index = -1;
    for (unsigned i = 0; i < r->format_context->nb_streams; i++) {
        AVStream *st = r->format_context->streams[i];
        if (r->stream_index < 0 && st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            r->stream_index = (int)i;
        else
            st->discard = AVDISCARD_ALL;
    }
    if (r->stream_index < 0) {
        quill_cli_log(module_name, LOG_ERROR, "could not find video stream\n");
        return -1;
    }
    return 0;
}

int open_decoder(lavf_reader *r)
{
    const AVCodecParameters *par = r->format_context->streams[r->stream_index]->codecpar;
    const AVCodec *codec = avcodec_find_decoder(par->codec_id);
    if (!codec || !(r->codec_context = avcodec_alloc_context3(codec)) ||
        avcodec_parameters_to_context(r->codec_context, par) < 0 ||
        avcodec_open2(r->codec_context, codec, nullptr)) {
        quill_cli_log(module_name, LOG_ERROR, "could not find decoder for video stream\n");
        return -1;
    }
    return 0;
}

// The text after the last '.' of the path, or the whole path.
const char *extension(const char *path)
{
    const char *dot = strrchr(path, '.');
    return dot ? dot + 1 : path;
}

int open_file(const char *path, void **handle, stream_info *info, reader_options *opt)
{
    lavf_reader *r = (lavf_reader *)calloc(1, sizeof(*r));
    if (!r)
        return -1;
    const char *url = strcmp(path, "-") ? path : "pipe:";
    if (open_container(r, url, opt) || open_decoder(r)) {
        free_reader(r);
        return -1;
    }
    const AVStream *st = r->format_context->streams[r->stream_index];
    r->next_frame = 0;
    info->rate_num = (uint32_t)st->r_frame_rate.num;
    info->rate_den = (uint32_t)st->r_frame_rate.den;
    info->simple_input = 0;
    info->time_base_num = (uint32_t)st->time_base.num;
    info->time_base_den = (uint32_t)st->time_base.den;
    r->timestamps_wanted = info->variable_rate;

    r->primed_pic = (frame_pic *)calloc(1, sizeof(frame_pic));
    if (!r->primed_pic ||
        lavf_picture_alloc(r->primed_pic, CSP_LIBAV_FLAG, info->width, info->height)) {
        free(r->primed_pic);
        r->primed_pic = nullptr;
        quill_cli_log(module_name, LOG_ERROR, "malloc failed\n");
        free_reader(r);
        return -1;
    }
    if (decode_frame(r->primed_pic, r, 0, info)) {
        free_reader(r);
        return -1;
    }
    const AVCodecContext *ctx = r->codec_context;
    info->width = ctx->width;
    info->height = ctx->height;
    info->colour_space = r->primed_pic->image.colour_space;
    info->frame_count = st->nb_frames > 0 && st->nb_frames <= INT_MAX ? (int)st->nb_frames : 0;
    // The container's pixel aspect when the coded stream gives none (FFV1,
    // raw video).
    AVRational sar = ctx->sample_aspect_ratio;
    if ((sar.num <= 0 || sar.den <= 0) && st->sample_aspect_ratio.num > 0 &&
        st->sample_aspect_ratio.den > 0)
        sar = st->sample_aspect_ratio;
    info->aspect_num = (uint32_t)sar.num;
    info->aspect_den = (uint32_t)sar.den;
    if (ctx->color_range == AVCOL_RANGE_JPEG)
        info->full_range = 1;
    info->range_stated = info->full_range || ctx->color_range == AVCOL_RANGE_MPEG;
    // RGB input reaches the encoder through a conversion with its own
    // matrix: only a YUV input's matrix describes the output.
    info->colour_primaries = ctx->color_primaries;
    info->transfer_characteristics = ctx->color_trc;
    info->matrix_coefficients = ctx->colorspace != AVCOL_SPC_RGB ? ctx->colorspace : 0;
    if (!strcasecmp(extension(path), "avs") &&
        (ctx->pix_fmt == AV_PIX_FMT_BGR24 || ctx->pix_fmt == AV_PIX_FMT_BGRA))
        info->colour_space |= CSP_BOTTOM_UP_FLAG;
    *handle = r;
    return 0;
}

int read_frame(frame_pic *pic, void *handle, int frame)
{
    return decode_frame(pic, (lavf_reader *)handle, frame, nullptr);
}

int close_file(void *handle)
{
    free_reader((lavf_reader *)handle);
    return 0;
}

}  // namespace

extern "C" const input_reader lavf_input = {
    open_file, lavf_picture_alloc, read_frame, lavf_release_frame, lavf_picture_clean, close_file,
};
