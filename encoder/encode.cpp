// The frame loop: asks the head of the chain for frame after frame, encodes
// each, writes it and gives the picture back.
#include <errno.h>
#include <math.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "encode.h"
#include "recon.h"

namespace {

// The name every message from this file is logged under.
const char module_name[] = "quill";

// Set by SIGINT or SIGTERM: the loop stops after the current frame and the
// output is finished properly.
volatile sig_atomic_t stop_requested;

void request_stop(int) { stop_requested = 1; }

void catch_stop_signals()
{
    // The handler only sets a flag. run_loop checks it before each frame, so the current frame
    // always completes and is written.
    struct sigaction sa = {};
    sa.sa_handler = request_stop;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

// The operating system's reason for the latest failure, from errno as the
// failing call left it.
const char *reason(int saved_errno) { return saved_errno ? strerror(saved_errno) : "write error"; }

void output_failed(const quill_options *opt, const char *what, int saved_errno)
{
    // The message is the output path, the reason, then `what`, which is either empty or starts
    // with " (". Example: "out.264: No space left on device (writing frame 7)".
    quill_cli_log(module_name, LOG_ERROR, "%s: %s%s\n", opt->output, reason(saved_errno), what);
}

// Status of the input or output: the named file, or the standard stream
// for "-". False when there is none to compare.
bool stat_of(const char *path, int std_fd, struct stat *st)
{
    // A nonzero strcmp means a real path. "-" looks at fd 0 for input or fd 1 for output. Returns
    // true when the status call succeeded.
    return strcmp(path, "-") ? !stat(path, st) : !fstat(std_fd, st);
}

// Writing to the file being read would destroy the input before it is read.
bool output_is_input(const quill_options *opt)
{
    struct stat in, out;
    // Only a regular output file counts, so writing to a pipe or a terminal is never refused.
    // Matching device and inode catch the same file reached under another name.
    return stat_of(opt->input, 0, &in) && stat_of(opt->output, 1, &out) && S_ISREG(out.st_mode) &&
           in.st_dev == out.st_dev && in.st_ino == out.st_ino;
}

// What the input tells of its samples, for the stream's VUI.
void describe_signal(const stream_info &info, quill_param *param)
{
    // Full range wins. Limited range is set only when the input states a range, otherwise the
    // range is left unspecified.
    param->range = info.full_range     ? QUILL_RANGE_FULL
                   : info.range_stated ? QUILL_RANGE_LIMITED
                                       : QUILL_RANGE_UNSPECIFIED;
    param->sar_num = info.aspect_num;
    param->sar_den = info.aspect_den;
    param->colour_primaries = info.colour_primaries;
    param->transfer_characteristics = info.transfer_characteristics;
    param->matrix_coefficients = info.matrix_coefficients;
    param->field_order = !info.interlaced       ? QUILL_FIELD_PROGRESSIVE
                         : info.top_field_first ? QUILL_FIELD_TOP_FIRST
                                                : QUILL_FIELD_BOTTOM_FIRST;
}

// Sums over the stream for the summary: by frame type (enum
// quill_frame_type), and for --psnr and --ssim.
constexpr int type_slots = 8;
struct quality_sums {
    int frames;
    double psnr[3];
    uint64_t sse[3], samples[3];
    double ssim;
    int type_frames[type_slots];
    int64_t type_qp[type_slots], type_bytes[type_slots];
};

struct session {
    quill_input in;
    quill_param param;
    quill_encoder *enc;
    const output_module *out;
    void *out_handle;
    int64_t end_pts;
    quill_recon_writer recon;
    int verbose;
    quality_sums sums;
};

const char *frame_type_name(int type)
{
    // Every type other than IDR and P, including slot 0, is named "I".
    return type == QUILL_FRAME_IDR ? "IDR" : type == QUILL_FRAME_P ? "P" : "I";
}

// Types below 1 or at type_slots and above all fall into slot 0, so the arrays are never indexed
// out of range.
int type_slot(int type) { return type > 0 && type < type_slots ? type : 0; }

void account_frame(session *s, const quill_frame_info *info, int frame)
{
    quality_sums &q = s->sums;
    q.frames++;
    for (int p = 0; p < 3; p++) {
        q.psnr[p] += info->psnr[p];
        q.sse[p] += info->sse[p];
        q.samples[p] += info->samples[p];
    }
    q.ssim += info->ssim;
    const int t = type_slot(info->type);
    q.type_frames[t]++;
    q.type_qp[t] += info->qp;
    q.type_bytes[t] += info->bytes;
    if (!s->verbose)
        return;
    // The PSNR text is written first. The SSIM text is appended at strlen(text), which is 0 when
    // PSNR is off.
    char text[160] = "";
    if (s->param.psnr)
        snprintf(text, sizeof text, ", PSNR Y %.3f U %.3f V %.3f", info->psnr[0], info->psnr[1],
                 info->psnr[2]);
    if (s->param.ssim)
        snprintf(text + strlen(text), sizeof text - strlen(text), ", SSIM %.5f", info->ssim);
    quill_cli_log(module_name, LOG_INFO, "frame %d: %s, QP %d, %lld bytes%s\n", frame,
                  frame_type_name(info->type), info->qp, (long long)info->bytes, text);
}

double psnr_of(uint64_t sse, uint64_t samples)
{
    // No samples gives 0. An SSE of zero reports 100 dB instead of dividing by zero. Example: sse
    // equal to samples gives 10*log10(65025), about 48.13.
    if (!samples)
        return 0;
    return sse ? 10 * log10(255.0 * 255.0 * (double)samples / (double)sse) : 100;
}

void print_summary(const session *s)
{
    const quality_sums &q = s->sums;
    if (!q.frames)
        return;
    // Every frame lands in exactly one slot, so summing the slots gives the QP total over all
    // frames.
    int64_t qp_sum = 0;
    for (int t = 0; t < type_slots; t++) {
        if (!q.type_frames[t])
            continue;
        qp_sum += q.type_qp[t];
        quill_cli_log(module_name, LOG_INFO, "frames %s: %d, average QP %.2f, size %.0f bytes\n",
                      frame_type_name(t), q.type_frames[t], (double)q.type_qp[t] / q.type_frames[t],
                      (double)q.type_bytes[t] / q.type_frames[t]);
    }
    quill_cli_log(module_name, LOG_INFO, "average QP %.2f\n", (double)qp_sum / q.frames);
    if (s->param.psnr) {
        // The "all" figure pools SSE and samples across the planes, so the luma plane weighs by
        // its sample count, unlike a mean of the three PSNRs.
        const uint64_t sse = q.sse[0] + q.sse[1] + q.sse[2];
        const uint64_t n = q.samples[0] + q.samples[1] + q.samples[2];
        quill_cli_log(module_name, LOG_INFO,
                      "PSNR mean Y %.3f U %.3f V %.3f, global Y %.3f U %.3f V %.3f all %.3f\n",
                      q.psnr[0] / q.frames, q.psnr[1] / q.frames, q.psnr[2] / q.frames,
                      psnr_of(q.sse[0], q.samples[0]), psnr_of(q.sse[1], q.samples[1]),
                      psnr_of(q.sse[2], q.samples[2]), psnr_of(sse, n));
    }
    if (s->param.ssim) {
        const double m = q.ssim / q.frames;
        quill_cli_log(module_name, LOG_INFO, "SSIM mean Y %.5f (%.3f dB)\n", m,
                      m < 1 ? -10 * log10(1 - m) : 100.0);
    }
}

int open_encoder(session *s)
{
    if (const char *conflict = quill_param_check(&s->param)) {
        quill_cli_log(module_name, LOG_ERROR, "%s\n", conflict);
        return -1;
    }
    if (quill_encoder_open(&s->param, &s->enc) < 0) {
        // Left null so the cleanup in quill_encode does not close an encoder that never opened.
        s->enc = nullptr;
        quill_cli_log(module_name, LOG_ERROR,
                      "could not open the encoder for %dx%d at %u/%u fps (no H.264 level "
                      "holds it)\n",
                      s->param.width, s->param.height, s->param.fps_num, s->param.fps_den);
        return -1;
    }
    return 0;
}

int open_recon(session *s, const quill_options *opt)
{
    if (!opt->recon)
        return 0;
    const stream_info &info = s->in.info;
    if (quill_recon_open(&s->recon, opt->recon, info.width, info.height, info.rate_num,
                         info.rate_den)) {
        quill_cli_log(module_name, LOG_ERROR, "could not create `%s'\n", opt->recon);
        return -1;
    }
    return 0;
}

int write_headers(session *s, const quill_options *opt)
{
    quill_nal *nals;
    int count;
    if (quill_encoder_headers(s->enc, &nals, &count) < 0) {
        quill_cli_log(module_name, LOG_ERROR, "could not make the stream headers\n");
        return -1;
    }
    // errno is cleared first, so an output module that fails without setting errno is reported as
    // "write error" by reason().
    errno = 0;
    if (s->out->set_param(s->out_handle, &s->param) ||
        s->out->write_headers(s->out_handle, nals, count)) {
        output_failed(opt, " (writing the stream headers)", errno);
        return -1;
    }
    return 0;
}

// A picture's length in time-base units: its own duration at a variable
// rate when known, else one frame period at the stream's rate (at least 1).
int64_t frame_duration(const session *s, const frame_pic *pic)
{
    const stream_info &info = s->in.info;
    // Constant rate returns 1 because pts is then the frame index (see encode_one). Variable rate
    // without a duration converts one frame period to time-base ticks, rounded to nearest.
    // Example: 30000/1001 fps with time base 1/30000 gives 1001*30000 / 30000 = 1001 ticks.
    if (info.variable_rate && pic->duration > 0)
        return pic->duration;
    if (!info.variable_rate)
        return 1;
    // rate_den / rate_num seconds in units of time_base_num / time_base_den
    uint64_t num = (uint64_t)info.rate_den * info.time_base_den;
    uint64_t den = (uint64_t)info.rate_num * info.time_base_num;
    uint64_t ticks = den ? (num + den / 2) / den : 0;
    // A zero rate, or a period too long for 32 bits, falls back to 1.
    return ticks > 0 && ticks < INT32_MAX ? (int64_t)ticks : 1;
}

// Encodes and writes one picture; the bytes written, or -1.
int encode_one(session *s, const quill_options *opt, const frame_pic *pic, int frame)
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
    errno = 0;
    int written = s->out->write_frame(s->out_handle, nals, count, &info);
    if (written < 0) {
        char what[48];
        snprintf(what, sizeof(what), " (writing frame %d)", frame);
        output_failed(opt, what, errno);
        return -1;
    }
    account_frame(s, &info, frame);
    if (s->recon.file) {
        quill_picture rec;
        // The reconstruction is fetched only after the frame was encoded and written. Failure at
        // this point ends the whole loop like a write failure.
        if (quill_encoder_recon(s->enc, &rec) < 0 || quill_recon_write(&s->recon, &rec) < 0) {
            quill_cli_log(module_name, LOG_ERROR,
                          "could not write the reconstruction of frame %d\n", frame);
            return -1;
        }
    }
    // The timestamp just past this frame. After the last frame it is handed to close_file.
    s->end_pts = qp.pts + frame_duration(s, pic);
    return written;
}

int run_loop(session *s, const quill_options *opt)
{
    int total = s->in.info.frame_count;
    // The --frames limit replaces the input's count when that count is unknown (0 or below) or
    // larger than the limit.
    if (opt->frames && (total <= 0 || opt->frames < total))
        total = opt->frames;
    // progress 1 forces the display. A negative value shows it only when not quiet and stderr is a
    // terminal. 0 hides it.
    int show = opt->progress == 1 || (opt->progress < 0 && !opt->quiet && isatty(2));
    quill_progress progress;
    quill_progress_start(&progress, show, total, (double)s->in.info.rate_num / s->in.info.rate_den);
    uint64_t bytes = 0;
    int frame = 0, result = 0;
    // opt->frames of 0 means no limit: the loop then ends only at the input's end, an error or a
    // stop signal.
    for (; !opt->frames || frame < opt->frames; frame++) {
        if (stop_requested)
            break;
        frame_pic pic = {};
        if (s->in.head.get_frame(s->in.head_handle, &pic, frame))
            break;  // the end of the input, or an error its stage reported
        int written = encode_one(s, opt, &pic, frame);
        // The picture is released even when encoding failed. A failed release also ends the loop
        // with an error.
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
    // An interrupted encode still finishes the output file, but it returns failure.
    if (stop_requested) {
        quill_cli_log(module_name, LOG_ERROR, "interrupted after %d frames\n", frame);
        result = -1;
    }
    quill_progress_finish(&progress, frame, bytes, opt->quiet);
    print_summary(s);
    // Reported only when nothing else failed, so an empty input is not silent.
    if (!frame && !result)
        quill_cli_log(module_name, LOG_ERROR, "no frame could be read from `%s'\n", opt->input);
    return result;
}

}  // namespace

int quill_encode(const quill_options *opt)
{
    // Zeroed so that the cleanup below sees null handles for whatever stage was never reached.
    session s = {};
    int result = -1;
    s.param = opt->param;
    s.verbose = opt->verbose;
    if (!quill_open_input(opt, &s.param, &s.in)) {
        const stream_info &info = s.in.info;
        s.param.width = info.width;
        s.param.height = info.height;
        s.param.fps_num = info.rate_num;
        s.param.fps_den = info.rate_den;
        s.param.timebase_num = info.time_base_num;
        s.param.timebase_den = info.time_base_den;
        describe_signal(info, &s.param);
        s.out = opt->out->module;
        errno = 0;
        // The encoder and the reconstruction file first: a setting the
        // encoder refuses leaves no output behind.
        if (output_is_input(opt)) {
            quill_cli_log(module_name, LOG_ERROR, "%s: is the input file; not overwriting it\n",
                          opt->output);
        } else if (!open_encoder(&s) && !open_recon(&s, opt)) {
            errno = 0;
            if (s.out->open_file(opt->output, &s.out_handle)) {
                s.out_handle = nullptr;
                output_failed(opt, "", errno);
            } else if (!write_headers(&s, opt)) {
                catch_stop_signals();
                result = run_loop(&s, opt);
            }
        }
    }
    // The reconstruction is closed first, then the output with end_pts, then the encoder, then the
    // input. These steps run whichever stage failed.
    if (quill_recon_close(&s.recon)) {
        quill_cli_log(module_name, LOG_ERROR, "could not finish writing `%s'\n", opt->recon);
        result = -1;
    }
    errno = 0;
    if (s.out_handle && s.out->close_file(s.out_handle, s.end_pts)) {
        output_failed(opt, " (finishing the file)", errno);
        result = -1;
    }
    if (s.enc)
        quill_encoder_close(s.enc);
    quill_close_input(&s.in);
    // Any error logged elsewhere, such as an input stage failure that ended the loop at get_frame,
    // also makes the run fail.
    return result || quill_cli_error_count ? -1 : 0;
}
