// The frame loop: asks the head of the chain for frame after frame, encodes
// each, writes it and gives the picture back.
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include "encode.h"

namespace {

const char module_name[] = "quill";

// Set by SIGINT or SIGTERM: the loop stops after the current frame and the
// output is finished properly.
volatile sig_atomic_t stop_requested;

void request_stop(int)
{
    stop_requested = 1;
}

void catch_stop_signals()
{
    struct sigaction sa = {};
    sa.sa_handler = request_stop;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

const output_module *choose_output(const quill_options *opt)
{
    if (!strcmp(opt->muxer, "flv"))
        return &flv_output;
    if (!strcmp(opt->muxer, "raw"))
        return &raw_output;
    return quill_output_for_path(opt->output);
}

struct session {
    quill_input in;
    quill_param param;
    quill_encoder *enc;
    const output_module *out;
    void *out_handle;
    int64_t end_pts;
};

int open_encoder(session *s)
{
    quill_nal *nals;
    int count;
    if (quill_encoder_open(&s->param, &s->enc) < 0) {
        s->enc = nullptr;
        quill_cli_log(module_name, LOG_ERROR, "could not open the encoder\n");
        return -1;
    }
    if (quill_encoder_headers(s->enc, &nals, &count) < 0 ||
        s->out->set_param(s->out_handle, &s->param) ||
        s->out->write_headers(s->out_handle, nals, count)) {
        quill_cli_log(module_name, LOG_ERROR, "could not write the stream headers\n");
        return -1;
    }
    return 0;
}

// Encodes and writes one picture; the bytes written, or -1.
int encode_one(session *s, const frame_pic *pic, int frame)
{
    quill_picture qp = {};
    for (int p = 0; p < 3; p++) {
        qp.plane[p] = pic->image.planes[p];
        qp.stride[p] = pic->image.strides[p];
    }
    qp.pts = s->in.info.variable_rate ? pic->pts : frame;
    quill_nal *nals;
    int count;
    quill_frame_info info = {};
    if (quill_encoder_encode(s->enc, &qp, &nals, &count, &info) < 0) {
        quill_cli_log(module_name, LOG_ERROR, "could not encode frame %d\n", frame);
        return -1;
    }
    int written = s->out->write_frame(s->out_handle, nals, count, &info);
    if (written < 0) {
        quill_cli_log(module_name, LOG_ERROR, "could not write frame %d\n", frame);
        return -1;
    }
    int64_t duration = s->in.info.variable_rate && pic->duration > 0 ? pic->duration : 1;
    s->end_pts = qp.pts + duration;
    return written;
}

int run_loop(session *s, const quill_options *opt)
{
    int total = s->in.info.frame_count;
    if (opt->frames && (total <= 0 || opt->frames < total))
        total = opt->frames;
    int show = opt->progress == 1 || (opt->progress < 0 && !opt->quiet && isatty(2));
    quill_progress progress;
    quill_progress_start(&progress, show, total,
                         (double)s->in.info.rate_num / s->in.info.rate_den);
    uint64_t bytes = 0;
    int frame = 0, result = 0;
    for (; !opt->frames || frame < opt->frames; frame++) {
        if (stop_requested)
            break;
        frame_pic pic = {};
        if (s->in.head.get_frame(s->in.head_handle, &pic, frame))
            break;  // the end of the input, or an error its stage reported
        int written = encode_one(s, &pic, frame);
        if (s->in.head.release_frame(s->in.head_handle, &pic, frame)) {
            quill_cli_log(module_name, LOG_ERROR, "could not release frame %d\n", frame);
            result = -1;
        }
        if (written < 0 || result) {
            result = -1;
            break;
        }
        bytes += (uint64_t)written;
        quill_progress_update(&progress, frame + 1, bytes);
    }
    if (stop_requested) {
        quill_cli_log(module_name, LOG_ERROR, "interrupted after %d frames\n", frame);
        result = -1;
    }
    quill_progress_finish(&progress, frame, bytes, opt->quiet);
    if (!frame && !result)
        quill_cli_log(module_name, LOG_ERROR, "no frame could be read from `%s'\n", opt->input);
    return result;
}

}  // namespace

int quill_encode(const quill_options *opt)
{
    session s = {};
    int result = -1;
    if (!quill_open_input(opt, &s.param, &s.in)) {
        const stream_info &info = s.in.info;
        s.param.width = info.width;
        s.param.height = info.height;
        s.param.fps_num = info.rate_num;
        s.param.fps_den = info.rate_den;
        s.param.timebase_num = info.time_base_num;
        s.param.timebase_den = info.time_base_den;
        s.param.keyint = opt->keyint;
        s.out = choose_output(opt);
        if (s.out->open_file(opt->output, &s.out_handle)) {
            s.out_handle = nullptr;
            quill_cli_log(module_name, LOG_ERROR, "could not open output file `%s'\n",
                          opt->output);
        } else if (!open_encoder(&s)) {
            catch_stop_signals();
            result = run_loop(&s, opt);
        }
    }
    if (s.out_handle && s.out->close_file(s.out_handle, s.end_pts)) {
        quill_cli_log(module_name, LOG_ERROR, "could not finish writing `%s'\n", opt->output);
        result = -1;
    }
    if (s.enc)
        quill_encoder_close(s.enc);
    quill_close_input(&s.in);
    return result || quill_cli_error_count ? -1 : 0;
}
