// MP4, Matroska and QuickTime output through libavformat's muxers: the
// encoder's parameter sets become the avcC record of the stream, each
// picture one packet of length-prefixed NAL units.
extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "output/avcc.h"
#include "output/output.h"

namespace {

// An Annex B start code is as long as the 32-bit length prefix that replaces it, so a packet is
// exactly the sum of its NAL sizes.
const int start_code_size = 4;

// Calls come in order: open, set_param, write_headers, any number of write_frame, then close_file.
struct lavf_output_state {
    AVFormatContext *oc;
    AVStream *st;
    // Each picture waits until the next one arrives, whose dts gives its duration.
    AVPacket *held;  // the latest picture, written once its duration is known
    int have_held;
    int header_written;
    int failed;  // a write failed: the trailer is not written
    quill_param param;
    AVRational time_base;  // of the pts and dts handed in
    // The first picture's dts, subtracted from every pts and dts so that the output starts at dts
    // 0.
    int64_t first_dts;
    int have_first;
};

// Leaves the reason of a libavformat failure in errno.
int fail(int averror)
{
    // AVERROR of an errno code is its negative, so small negative values map back to errno; other
    // libavformat codes become EIO.
    errno = averror < 0 && averror > -4096 ? -averror : EIO;
    return -1;
}

void free_state(lavf_output_state *s)
{
    av_packet_free(&s->held);
    if (s->oc) {
        // Muxers marked AVFMT_NOFILE do no I/O through pb, so only the others have a pb to close.
        if (!(s->oc->oformat->flags & AVFMT_NOFILE))
            avio_closep(&s->oc->pb);
        avformat_free_context(s->oc);
    }
    free(s);
}

int open_with(const char *muxer, const char *path, void **handle)
{
    lavf_output_state *s = (lavf_output_state *)calloc(1, sizeof(*s));
    if (!s)
        return -1;
    // "-" becomes libavformat's URL for standard output.
    const char *url = strcmp(path, "-") ? path : "pipe:1";
    int ret = avformat_alloc_output_context2(&s->oc, nullptr, muxer, url);
    // Each step runs only when every earlier one succeeded, and the first error code is kept in
    // ret.
    if (ret >= 0 && !(s->held = av_packet_alloc()))
        ret = AVERROR(ENOMEM);
    if (ret >= 0)
        ret = avio_open(&s->oc->pb, url, AVIO_FLAG_WRITE);
    if (ret < 0) {
        int e = ret;
        free_state(s);
        return fail(e);
    }
    *handle = s;
    return 0;
}

int set_param(void *handle, const quill_param *param)
{
    lavf_output_state *s = (lavf_output_state *)handle;
    s->param = *param;
    // Timestamps arrive in this base; the muxer may change the stream's base in
    // avformat_write_header, which is why packets are rescaled later.
    s->time_base = AVRational{(int)param->timebase_num, (int)param->timebase_den};
    if (!(s->st = avformat_new_stream(s->oc, nullptr)))
        return fail(AVERROR(ENOMEM));
    AVCodecParameters *par = s->st->codecpar;
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->codec_id = AV_CODEC_ID_H264;
    // The size the stream itself gives: odd sizes are coded one larger.
    par->width = (param->width + 1) & ~1;
    par->height = (param->height + 1) & ~1;
    par->sample_aspect_ratio = AVRational{(int)param->sar_num, (int)param->sar_den};
    par->color_range = (AVColorRange)param->range;
    // A code point of 0 means the input gave none, so libavformat's default is kept.
    if (param->colour_primaries)
        par->color_primaries = (AVColorPrimaries)param->colour_primaries;
    if (param->transfer_characteristics)
        par->color_trc = (AVColorTransferCharacteristic)param->transfer_characteristics;
    if (param->matrix_coefficients)
        par->color_space = (AVColorSpace)param->matrix_coefficients;
    if (param->field_order == QUILL_FIELD_TOP_FIRST)
        par->field_order = AV_FIELD_TT;
    else if (param->field_order == QUILL_FIELD_BOTTOM_FIRST)
        par->field_order = AV_FIELD_BB;
    s->st->sample_aspect_ratio = par->sample_aspect_ratio;
    s->st->time_base = s->time_base;
    s->st->avg_frame_rate = AVRational{(int)param->fps_num, (int)param->fps_den};
    return 0;
}

// The AVC decoder configuration record of one SPS and one PPS.
int write_headers(void *handle, const quill_nal *nals, int count)
{
    lavf_output_state *s = (lavf_output_state *)handle;
    std::vector<uint8_t> record;
    if (!quill_make_avcc(nals, count, record)) {
        errno = EINVAL;
        return -1;
    }
    const size_t size = record.size();
    // The extradata gets libavformat's zeroed padding behind it.
    uint8_t *avcc = (uint8_t *)av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE);
    if (!avcc)
        return fail(AVERROR(ENOMEM));
    memcpy(avcc, record.data(), size);
    AVCodecParameters *par = s->st->codecpar;
    par->extradata = avcc;
    par->extradata_size = (int)size;
    AVDictionary *opts = nullptr;
    // MP4 and QuickTime put their index at the end; an output that cannot
    // seek gets a fragmented file instead.
    if (!(s->oc->pb->seekable & AVIO_SEEKABLE_NORMAL))
        av_dict_set(&opts, "movflags", "frag_keyframe+empty_moov", 0);
    // This call may replace st->time_base and removes the options it used from opts.
    int ret = avformat_write_header(s->oc, &opts);
    av_dict_free(&opts);
    if (ret < 0)
        return fail(ret);
    s->header_written = 1;
    return 0;
}

// Writes the held picture, `duration` ticks long in the input time base.
int write_held(lavf_output_state *s, int64_t duration)
{
    if (!s->have_held)
        return 0;
    s->have_held = 0;
    // A negative duration, from a dts that goes backwards, is clamped to 0.
    s->held->duration = duration > 0 ? duration : 0;
    // Moves pts, dts and duration from the input base to the one the muxer chose.
    av_packet_rescale_ts(s->held, s->time_base, s->st->time_base);
    s->held->stream_index = s->st->index;
    int ret = av_write_frame(s->oc, s->held);
    // Unreferencing leaves the packet empty, ready for av_new_packet to fill it again.
    av_packet_unref(s->held);
    if (ret < 0) {
        // After a failed write the trailer is skipped at close.
        s->failed = 1;
        return fail(ret);
    }
    return 0;
}

int write_frame(void *handle, const quill_nal *nals, int count, const quill_frame_info *info)
{
    lavf_output_state *s = (lavf_output_state *)handle;
    // The first call fixes the time origin for the whole stream.
    if (!s->have_first) {
        s->first_dts = info->dts;
        s->have_first = 1;
    }
    // Parameter sets travel in the avcC record, not in the pictures.
    size_t size = 0;
    for (int i = 0; i < count; i++) {
        // Each NAL unit must at least hold its start code, and its body must fit the 32-bit length
        // prefix.
        if (nals[i].size < start_code_size || nals[i].size - start_code_size > UINT32_MAX) {
            errno = EINVAL;
            return -1;
        }
        if (nals[i].type != QUILL_NAL_SPS && nals[i].type != QUILL_NAL_PPS)
            size += nals[i].size;
    }
    // Keeps the size plus padding within av_new_packet's int size.
    if (size > INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE) {
        errno = EFBIG;
        return -1;
    }
    int64_t dts = info->dts - s->first_dts;
    // Before any picture is held, held->dts is AV_NOPTS_VALUE and the duration is 0. Otherwise it
    // is the gap between dts values: 3000 then 6000 gives 3000. The argument is read before
    // write_held resets the packet.
    if (write_held(s, dts - (s->held->dts == AV_NOPTS_VALUE ? dts : s->held->dts)))
        return -1;
    AVPacket *pkt = s->held;
    int ret = av_new_packet(pkt, (int)size);
    if (ret < 0)
        return fail(ret);
    uint8_t *p = pkt->data;
    for (int i = 0; i < count; i++) {
        if (nals[i].type == QUILL_NAL_SPS || nals[i].type == QUILL_NAL_PPS)
            continue;
        // A NAL unit of 20 bytes gets the prefix 00 00 00 10 followed by its 16-byte body, with
        // the start code dropped.
        uint32_t body = (uint32_t)(nals[i].size - start_code_size);
        p[0] = (uint8_t)(body >> 24);
        p[1] = (uint8_t)(body >> 16);
        p[2] = (uint8_t)(body >> 8);
        p[3] = (uint8_t)body;
        memcpy(p + start_code_size, nals[i].payload + start_code_size, body);
        p += nals[i].size;
    }
    // The pts moves by the same offset as the dts, so their difference is kept; the first pts may
    // lie above 0.
    pkt->pts = info->pts - s->first_dts;
    pkt->dts = dts;
    if (info->keyframe)
        pkt->flags |= AV_PKT_FLAG_KEY;
    s->have_held = 1;
    // This counts the packet payload only, not the container's own bytes.
    return (int)size;
}

int close_file(void *handle, int64_t end_pts)
{
    lavf_output_state *s = (lavf_output_state *)handle;
    if (!s)
        return 0;
    int result = 0, saved_errno = 0;
    // held->pts already has first_dts removed, so this is end_pts minus the picture's input pts: a
    // last pts of 9 with end_pts 10 lasts 1 tick.
    if (s->have_held && write_held(s, end_pts - s->first_dts - s->held->pts)) {
        result = -1;
        saved_errno = errno;
    }
    // The trailer is written only when the header went out and no picture failed.
    if (s->header_written && !s->failed) {
        int ret = av_write_trailer(s->oc);
        // The first failure wins; its errno is saved because the calls after it may change errno.
        if (ret < 0 && !result) {
            result = fail(ret);
            saved_errno = errno;
        }
    }
    // avio_closep nulls pb, so free_state does not close it again.
    if (!(s->oc->oformat->flags & AVFMT_NOFILE)) {
        int ret = avio_closep(&s->oc->pb);
        if (ret < 0 && !result) {
            result = fail(ret);
            saved_errno = errno;
        }
    }
    free_state(s);
    if (result)
        errno = saved_errno;
    return result;
}

int open_mp4(const char *path, void **handle) { return open_with("mp4", path, handle); }

int open_matroska(const char *path, void **handle) { return open_with("matroska", path, handle); }

int open_mov(const char *path, void **handle) { return open_with("mov", path, handle); }

}  // namespace

extern "C" {
// The three tables differ only in name and muxer, and share every other slot.
const output_module mp4_output = {
    "mp4", open_mp4, set_param, write_headers, write_frame, close_file,
};
const output_module matroska_output = {
    "mkv", open_matroska, set_param, write_headers, write_frame, close_file,
};
const output_module mov_output = {
    "mov", open_mov, set_param, write_headers, write_frame, close_file,
};
}
