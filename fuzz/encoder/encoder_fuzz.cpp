// The encoder on small pictures and parameters chosen by the input. Every
// stream it writes must decode with FFmpeg's H.264 decoder into exactly the
// encoder's reconstruction.
//
// Input: 8 parameter bytes, then picture samples (used cyclically; all
// zero when there are none).
//   byte 0: width - 1 (mod 40)      byte 1: height - 1 (mod 40)
//   byte 2: keyint (mod 4)          byte 3: picture count - 1 (mod 4)
//   byte 4: qp (mod 52)
//   byte 5: bits 0-1 rd (mod 3), bit 2 lossless, bits 3-4 partitions
//           (mod 3), bits 5-6 motion search (mod 3)
//   byte 6: bits 0-1 refs - 1, bits 2-4 subme (mod 5), bit 5 scene cuts off
//   byte 7: merange 4 + (mod 61; mod 13 with the exhaustive search)
// The rest of the parameters keep their defaults. choose_params is the one
// place that reads these bytes.
//
// The work of one input is bounded so that a campaign runs many: at most
// 16 macroblocks coded over all its pictures, 8 with the RD quantiser
// (several times the cost per macroblock). An input asking for more keeps
// every setting and loses pictures first (down to two, so that one is
// predicted), then whole macroblock columns or rows (a partial one stays
// partial); one macroblock in two pictures is within every budget.
#include "fuzz_entries.h"

#include <cstdlib>
#include <algorithm>
#include <vector>

#include "quill.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

namespace {

const size_t param_bytes = 8;
const int mb_budget = 16, mb_budget_rd = 8;

struct picture {
    int w = 0, h = 0;
    std::vector<uint8_t> plane[3];
    int pw(int i) const { return i ? (w + 1) / 2 : w; }
    int ph(int i) const { return i ? (h + 1) / 2 : h; }
};

int macroblocks(const quill_param &param)
{
    return ((param.width + 15) / 16) * ((param.height + 15) / 16);
}

void bound_work(quill_param &param, int *count)
{
    const int budget = param.rd ? mb_budget_rd : mb_budget;
    while (*count > 2 && macroblocks(param) * *count > budget)
        (*count)--;
    while (macroblocks(param) * *count > budget && (param.width > 16 || param.height > 16)) {
        if (param.width >= param.height)
            param.width -= 16;
        else
            param.height -= 16;
    }
}

quill_param choose_params(const uint8_t *p, int *count)
{
    quill_param param;
    quill_param_default(&param);
    param.width = 1 + p[0] % 40;
    param.height = 1 + p[1] % 40;
    param.keyint = p[2] % 4;
    *count = 1 + p[3] % 4;
    param.qp = p[4] % 52;
    param.rd = (p[5] & 3) % 3;
    param.lossless = (p[5] >> 2) & 1;
    param.partitions = ((p[5] >> 3) & 3) % 3;
    param.me = ((p[5] >> 5) & 3) % 3;
    param.refs = 1 + (p[6] & 3);
    param.subme = ((p[6] >> 2) & 7) % 5;
    if (p[6] & 0x20)
        param.scenecut = 0;
    // The exhaustive search costs the square of its range: kept short there.
    param.merange = 4 + p[7] % (param.me == QUILL_ME_ESA ? 13 : 61);
    bound_work(param, count);
    return param;
}

picture make_picture(int w, int h, const uint8_t *samples, size_t n, size_t *at)
{
    picture pic;
    pic.w = w;
    pic.h = h;
    for (int i = 0; i < 3; i++) {
        pic.plane[i].resize(static_cast<size_t>(pic.pw(i)) * static_cast<size_t>(pic.ph(i)));
        for (uint8_t &s : pic.plane[i])
            s = n ? samples[(*at)++ % n] : 0;
    }
    return pic;
}

// What the decoder must give back for a picture: the encoder's own
// reconstruction, which covers the picture size rounded up to even (the
// stream crops in steps of two).
picture reconstruction(quill_encoder *enc, int w, int h)
{
    quill_picture rec = {};
    if (quill_encoder_recon(enc, &rec) < 0)
        std::abort();
    picture out;
    out.w = (w + 1) & ~1;
    out.h = (h + 1) & ~1;
    for (int i = 0; i < 3; i++) {
        out.plane[i].resize(static_cast<size_t>(out.pw(i)) * static_cast<size_t>(out.ph(i)));
        for (int y = 0; y < out.ph(i); y++)
            std::copy_n(rec.plane[i] + static_cast<ptrdiff_t>(y) * rec.stride[i], out.pw(i),
                        out.plane[i].begin() + static_cast<ptrdiff_t>(y) * out.pw(i));
    }
    return out;
}

// The lossless path codes every sample as is; an odd size gains one
// replicated column or row.
bool lossless_match(const picture &src, const picture &rec)
{
    for (int i = 0; i < 3; i++)
        for (int y = 0; y < rec.ph(i); y++)
            for (int x = 0; x < rec.pw(i); x++) {
                int sy = y < src.ph(i) ? y : src.ph(i) - 1, sx = x < src.pw(i) ? x : src.pw(i) - 1;
                if (rec.plane[i][static_cast<size_t>(y * rec.pw(i) + x)] !=
                    src.plane[i][static_cast<size_t>(sy * src.pw(i) + sx)])
                    return false;
            }
    return true;
}

void append(std::vector<uint8_t> &stream, const quill_nal *nals, int count)
{
    for (int i = 0; i < count; i++)
        stream.insert(stream.end(), nals[i].payload, nals[i].payload + nals[i].size);
}

bool same(const AVFrame *f, const picture &want)
{
    if (f->format != AV_PIX_FMT_YUV420P || f->width != want.w || f->height != want.h)
        return false;
    for (int i = 0; i < 3; i++)
        for (int y = 0; y < want.ph(i); y++)
            for (int x = 0; x < want.pw(i); x++)
                if (f->data[i][y * f->linesize[i] + x] !=
                    want.plane[i][static_cast<size_t>(y * want.pw(i) + x)])
                    return false;
    return true;
}

// Decodes the Annex B stream; the pictures in output order.
struct decoder {
    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext *ctx = avcodec_alloc_context3(codec);
    AVCodecParserContext *parser = av_parser_init(AV_CODEC_ID_H264);
    AVPacket *pkt = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    int errors = 0;

    decoder()
    {
        if (!ctx || !parser || !pkt || !frame || avcodec_open2(ctx, codec, nullptr) < 0)
            std::abort();  // the harness itself is broken
    }
    ~decoder()
    {
        av_frame_free(&frame);
        av_packet_free(&pkt);
        av_parser_close(parser);
        avcodec_free_context(&ctx);
    }
    void send(const uint8_t *data, int size, const std::vector<picture> &want, size_t *got)
    {
        if (avcodec_send_packet(ctx, data ? pkt : nullptr) < 0)
            errors++;
        while (avcodec_receive_frame(ctx, frame) == 0) {
            if (*got >= want.size() || !same(frame, want[*got]))
                std::abort();  // a picture the encoder did not mean
            (*got)++;
            av_frame_unref(frame);
        }
        (void)size;
    }
    size_t run(const std::vector<uint8_t> &stream, const std::vector<picture> &want)
    {
        size_t got = 0;
        // The parser reads ahead in whole words: the stream goes to it with
        // FFmpeg's zeroed input padding behind it.
        std::vector<uint8_t> padded(stream.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        std::copy(stream.begin(), stream.end(), padded.begin());
        const uint8_t *p = padded.data();
        int left = static_cast<int>(stream.size());
        // Once the data is used up, calls with no data flush the parser's
        // last unit.
        for (;;) {
            const bool flushing = left == 0;
            uint8_t *out = nullptr;
            int out_size = 0;
            int used = av_parser_parse2(parser, ctx, &out, &out_size, flushing ? nullptr : p, left,
                                        AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
            if (used < 0)
                std::abort();
            p += used;
            left -= used;
            if (out_size) {
                pkt->data = out;
                pkt->size = out_size;
                send(out, out_size, want, &got);
            } else if (flushing) {
                break;
            }
        }
        send(nullptr, 0, want, &got);
        return got;
    }
};

}  // namespace

int quill_fuzz_encoder(const uint8_t *data, size_t size)
{
    if (size < param_bytes)
        return 0;
    av_log_set_level(AV_LOG_QUIET);
    int count = 0;
    quill_param param = choose_params(data, &count);
    const uint8_t *samples = data + param_bytes;
    size_t n = size - param_bytes, at = 0;

    quill_encoder *enc = nullptr;
    if (quill_encoder_open(&param, &enc) < 0)
        std::abort();  // every choice above is a valid setting
    std::vector<uint8_t> stream;
    std::vector<picture> want;
    quill_nal *nals = nullptr;
    int nal_count = 0;
    if (quill_encoder_headers(enc, &nals, &nal_count) < 0)
        std::abort();
    for (int i = 0; i < count; i++) {
        picture pic = make_picture(param.width, param.height, samples, n, &at);
        quill_picture in = {};
        for (int c = 0; c < 3; c++) {
            in.plane[c] = pic.plane[c].data();
            in.stride[c] = pic.pw(c);
        }
        in.pts = i;
        quill_frame_info info = {};
        if (quill_encoder_encode(enc, &in, &nals, &nal_count, &info) < 0)
            std::abort();  // a valid picture must encode
        append(stream, nals, nal_count);
        want.push_back(reconstruction(enc, param.width, param.height));
        if (param.lossless && !lossless_match(pic, want.back()))
            std::abort();  // lossless coding changed a sample
    }
    quill_encoder_close(enc);

    decoder dec;
    if (dec.run(stream, want) != want.size() || dec.errors)
        std::abort();  // pictures lost or refused by the decoder
    return 0;
}
