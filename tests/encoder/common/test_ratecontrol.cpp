// Rate control: conflicting settings, speed presets, the average bit rate
// reached, the buffer model checked by simulation over the real output, and
// exact decoding of streams whose QP changes from picture to picture.
#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "encode_pictures.h"
#include "h264_decode.h"
#include "quill.h"
#include "support/temp_dir.h"

namespace {

using Settings = std::vector<std::pair<const char *, const char *>>;

/* Default parameters with `settings` parsed in order; false if one failed. */
bool parse_all(quill_param *p, const Settings &settings)
{
    quill_param_default(p);
    for (const auto &s : settings)
        if (quill_param_parse(p, s.first, s.second) != QUILL_PARAM_OK)
            return false;
    return true;
}

// Each setting becomes " name=value", or just " name" when its value is null, as for a flag like
// lossless; for example {{"qp","30"},{"crf","20"}} gives " qp=30 crf=20". An empty list reads "
// (defaults)" so failure messages never show a blank.
std::string describe(const Settings &settings)
{
    std::string text;
    for (const auto &s : settings)
        text += std::string(" ") + s.first + (s.second ? std::string("=") + s.second : "");
    return text.empty() ? " (defaults)" : text;
}

/* ---- settings ---- */

TEST(QuillRateParam, ConflictsAreRefusedNamingBoth)
{
    // One row per combination: the settings in the order they are parsed, an optional picture
    // size, and the text the check must return.
    struct Case {
        Settings settings;
        int width, height;      /* 0: picture-size checks left out */
        const char *message;    /* nullptr: accepted */
        const char *other_name; /* a second name the message must hold */
    };
    // The first rows must pass the check. In the rest, the same pair given in either order yields
    // the same message. The row's other_name is whichever of the pair came second, so the message
    // must hold both names whatever the order.
    const Case cases[] = {
        {{}, 0, 0, nullptr, nullptr},
        {{{"qp", "30"}}, 64, 48, nullptr, nullptr},
        {{{"crf", "18.5"}}, 64, 48, nullptr, nullptr},
        {{{"bitrate", "500"}}, 64, 48, nullptr, nullptr},
        {{{"bitrate", "500"}, {"maxrate", "500"}, {"bufsize", "500"}}, 64, 48, nullptr, nullptr},
        {{{"maxrate", "800"}, {"bufsize", "400"}}, 64, 48, nullptr, nullptr}, /* capped crf */
        {{{"lossless", nullptr}, {"qp", "0"}}, 64, 48, nullptr, nullptr},
        {{{"qp", "30"}, {"crf", "20"}}, 0, 0, "qp and crf cannot be combined", "crf"},
        {{{"crf", "20"}, {"qp", "30"}}, 0, 0, "qp and crf cannot be combined", "qp"},
        {{{"qp", "30"}, {"bitrate", "500"}}, 0, 0, "qp and bitrate cannot be combined", "bitrate"},
        {{{"bitrate", "500"}, {"qp", "30"}}, 0, 0, "qp and bitrate cannot be combined", "qp"},
        {{{"bitrate", "500"}, {"crf", "20"}}, 0, 0, "crf and bitrate cannot be combined", "crf"},
        {{{"qp", "20"}, {"maxrate", "900"}, {"bufsize", "900"}},
         0,
         0,
         "qp and maxrate cannot be combined",
         "qp"},
        {{{"bufsize", "900"}}, 0, 0, "bufsize needs maxrate", "maxrate"},
        {{{"bitrate", "500"}, {"maxrate", "900"}}, 0, 0, "maxrate needs bufsize", "bufsize"},
        {{{"bitrate", "500"}, {"maxrate", "400"}, {"bufsize", "900"}},
         0,
         0,
         "maxrate 400 kbit/s is below bitrate 500 kbit/s",
         "bitrate"},
        {{{"lossless", nullptr}, {"bitrate", "500"}}, 0, 0, "lossless and bitrate", "bitrate"},
        {{{"lossless", nullptr}, {"crf", "10"}}, 0, 0, "lossless and crf", "crf"},
        {{{"lossless", nullptr}, {"maxrate", "500"}, {"bufsize", "500"}},
         0,
         0,
         "lossless and maxrate",
         "maxrate"},
        /* 640x480 is 1200 macroblocks: even the coarsest picture needs more. */
        {{{"bitrate", "500"}, {"maxrate", "1000"}, {"bufsize", "2"}},
         640,
         480,
         "bufsize 2 kbit cannot hold one 640x480 picture",
         "bufsize"},
        {{{"maxrate", "20"}, {"bufsize", "2000"}},
         640,
         480,
         "maxrate 20 kbit/s cannot carry one 640x480 picture a frame at 25 fps",
         "maxrate"},
    };
    // Each row is parsed, then checked, then, when it has a picture size, opened as an encoder.
    for (const Case &c : cases) {
        const std::string what = describe(c.settings);
        quill_param p;
        // Parsing must succeed even for conflicting rows: here only quill_param_check refuses
        // combinations, so parse_all has to reach it.
        ASSERT_TRUE(parse_all(&p, c.settings)) << what << ": " << quill_param_error();
        // Width and height are set after parsing. A size of 0 leaves out the checks that depend on
        // the picture, such as whether bufsize can hold one coded picture.
        p.width = c.width;
        p.height = c.height;
        const char *msg = quill_param_check(&p);
        if (!c.message) {
            EXPECT_EQ(nullptr, msg) << what << ": " << msg;
        } else {
            ASSERT_NE(nullptr, msg) << what;
            EXPECT_NE(nullptr, strstr(msg, c.message)) << what << ": " << msg;
            EXPECT_NE(nullptr, strstr(msg, c.other_name)) << what << ": " << msg;
            // The message must fit on one line.
            EXPECT_EQ(nullptr, strchr(msg, '\n')) << what << ": one line";
        }
        // The encoder is opened only for rows with a real picture size.
        if (!c.width)
            continue;
        /* The encoder refuses exactly what the check refuses. */
        quill_encoder *enc = nullptr;
        // Opening must agree with the check. A refusal returns a negative value and leaves enc
        // null; acceptance returns 0.
        const int r = quill_encoder_open(&p, &enc);
        if (c.message) {
            EXPECT_LT(r, 0) << what;
            EXPECT_EQ(nullptr, enc) << what;
        } else {
            EXPECT_EQ(0, r) << what;
        }
        // enc is closed in both branches, including when it stayed null after a refused open.
        quill_encoder_close(enc);
    }
    /* Settings made directly, not by name, are checked by their values. */
    quill_param p;
    quill_param_default(&p);
    // Setting the mode field by hand, without going through parse, still has to be validated. A
    // bit-rate mode with no bit rate is refused until bitrate is given.
    p.rc = QUILL_RC_BITRATE;
    EXPECT_NE(nullptr, quill_param_check(&p)) << "no bit rate given";
    p.bitrate = 300;
    EXPECT_EQ(nullptr, quill_param_check(&p));
    // With CRF as the mode, a NaN quality value must be refused.
    p.crf = NAN;
    p.rc = QUILL_RC_CRF;
    EXPECT_NE(nullptr, quill_param_check(&p)) << "crf not a number";
}

TEST(QuillRateParam, RealValues)
{
    struct Case {
        const char *text;
        bool ok;
        double value;
    };
    // The range is 0 to 51 inclusive, and fractions are allowed. 51.01 and -0.5 fall just outside
    // it. nan, inf and the overflowing 1e999 are refused, as are trailing text, an empty string
    // and a null pointer.
    const Case cases[] = {
        {"18.5", true, 18.5}, {"0", true, 0},     {"51", true, 51},    {"23.25", true, 23.25},
        {"51.01", false, 0},  {"-0.5", false, 0}, {"nan", false, 0},   {"inf", false, 0},
        {"2x", false, 0},     {"", false, 0},     {nullptr, false, 0}, {"1e999", false, 0},
    };
    for (const Case &c : cases) {
        quill_param p;
        quill_param_default(&p);
        // A byte copy taken before parsing shows that a refused value leaves every field of the
        // struct untouched.
        const quill_param before = p;
        const int r = quill_param_parse(&p, "crf", c.text);
        if (c.ok) {
            EXPECT_EQ(QUILL_PARAM_OK, r) << c.text;
            EXPECT_EQ(c.value, p.crf) << c.text;
            // A good crf value also switches the rate-control mode to CRF.
            EXPECT_EQ(QUILL_RC_CRF, p.rc);
        } else {
            EXPECT_EQ(QUILL_PARAM_BAD_VALUE, r) << (c.text ? c.text : "(null)");
            EXPECT_NE(nullptr, strstr(quill_param_error(), "for crf: a number from 0 to 51"))
                << quill_param_error();
            EXPECT_EQ(0, memcmp(&before, &p, sizeof p)) << "changed by a failed parse";
        }
    }
    bool described = false;
    // The descriptor list is walked until it returns null. It must contain a crf entry marked as
    // real with the bounds 0 and 51.
    for (int i = 0; const quill_param_desc *d = quill_param_describe(i); i++)
        described |= !strcmp(d->name, "crf") && d->is_real && d->min == 0 && d->max == 51;
    EXPECT_TRUE(described);
}

TEST(QuillRateParam, ExplicitSettingsOverrideThePresetInEitherOrder)
{
    // The member pointer lets one table read and compare several int fields of quill_param.
    struct Field {
        const char *name, *value;
        int quill_param::*field;
        int expected;
    };
    const Field fields[] = {
        {"me", "dia", &quill_param::me, QUILL_ME_DIA},
        {"merange", "12", &quill_param::merange, 12},
        {"subme", "1", &quill_param::subme, 1},
        {"partitions", "16x16", &quill_param::partitions, QUILL_PART_16x16},
        {"refs", "2", &quill_param::refs, 2},
        {"rd", "0", &quill_param::rd, 0},
    };
    // This is the reference for what the slowest preset alone sets.
    quill_param slowest;
    ASSERT_TRUE(parse_all(&slowest, {{"preset", "slowest"}}));
    quill_param medium;
    quill_param_default(&medium);
    EXPECT_EQ(QUILL_PRESET_MEDIUM, medium.preset);
    for (const Field &f : fields) {
        /* The slowest preset changes every one of them from medium's. */
        EXPECT_NE(medium.*f.field, slowest.*f.field) << f.name;
        EXPECT_NE(f.expected, slowest.*f.field) << f.name;
        // The explicit setting must win whether the preset is parsed before it or after it.
        for (bool preset_first : {true, false}) {
            quill_param p;
            const Settings s = preset_first ? Settings{{"preset", "slowest"}, {f.name, f.value}}
                                            : Settings{{f.name, f.value}, {"preset", "slowest"}};
            ASSERT_TRUE(parse_all(&p, s)) << quill_param_error();
            EXPECT_EQ(f.expected, p.*f.field) << f.name << (preset_first ? " after" : " before");
            // Every other field in the table must still hold the slowest preset's value.
            for (const Field &g : fields) {
                if (&g != &f) {
                    EXPECT_EQ(slowest.*g.field, p.*g.field)
                        << g.name << " keeps the preset's value beside " << f.name;
                }
            }
        }
    }
    quill_param p;
    // An unknown preset name is refused, and the error lists the accepted names.
    EXPECT_FALSE(parse_all(&p, {{"preset", "quickest"}}));
    EXPECT_NE(nullptr, strstr(quill_param_error(), "one of fastest,fast,medium,slow,slowest"));
}

/* ---- pictures ---- */

struct Clip {
    int w, h;
    double fps;
    // Each frame is stored as the luma plane followed by Cb and Cr. Each chroma plane is ((w+1)/2)
    // by ((h+1)/2), so a width of 5 gives chroma 3 samples wide.
    std::vector<std::vector<uint8_t>> frames; /* planar 4:2:0 */
    size_t luma() const { return static_cast<size_t>(w) * h; }
};

/* harsh: every sample 0 or 255, which even QP 51 cannot make small */
enum class Look { still, noise, harsh, moving };

void add_frame(Clip &c, Look look, int index, std::mt19937 &rng)
{
    const int cw = (c.w + 1) / 2, ch = (c.h + 1) / 2;
    std::vector<uint8_t> f(c.luma() + 2 * static_cast<size_t>(cw) * ch);
    /* moving: a pattern panning by a sample a frame, with some grain that
     * grows and shrinks every second, so complexity keeps changing */
    const int shift = look == Look::moving ? index : 0;
    // index/25 counts whole seconds, and %3 cycles the grain through 2, 12 and 22. Frame 30, for
    // example, is in second 1 and gets grain 12, so its added noise lies in [-12, 12].
    const int grain = look == Look::moving ? 2 + 10 * ((index / 25) % 3) : 0;
    for (int y = 0; y < c.h; y++)
        for (int x = 0; x < c.w; x++) {
            int v;
            if (look == Look::noise) {
                v = static_cast<int>(rng() & 255);
            } else if (look == Look::harsh) {
                v = rng() & 1 ? 255 : 0;
            } else {
                // This is a smooth pattern of amplitude 60 plus a diagonal ramp. It can leave the
                // 0 to 255 range, which the clamp below absorbs.
                const double s = 128 + 60 * sin((x + shift) / 5.0) * cos(y / 4.0) + (x - y) / 3.0;
                v = static_cast<int>(s) +
                    (grain ? static_cast<int>(rng() % (2 * grain + 1)) - grain : 0);
            }
            f[static_cast<size_t>(y) * c.w + x] = static_cast<uint8_t>(std::clamp(v, 0, 255));
        }
    // Chroma follows the same look as luma. Noise and harsh frames draw random values; the others
    // get a ramp from 100 to 149 that moves with shift.
    for (size_t i = c.luma(); i < f.size(); i++)
        f[i] = look == Look::noise   ? static_cast<uint8_t>(rng())
               : look == Look::harsh ? static_cast<uint8_t>(rng() & 1 ? 255 : 0)
                                     : static_cast<uint8_t>(100 + (i * 7 + shift) % 50);
    c.frames.push_back(std::move(f));
}

Clip make_clip(int w, int h, std::vector<std::pair<Look, int>> parts, unsigned seed)
{
    // Every clip runs at 25 frames per second.
    Clip c{w, h, 25, {}};
    std::mt19937 rng(seed);
    int index = 0;
    // index runs on across parts, so a moving part's pan and grain depend on its place in the
    // whole clip. A single generator serves all parts, so the seed fixes every sample.
    for (const auto &part : parts)
        for (int i = 0; i < part.second; i++)
            add_frame(c, part.first, index++, rng);
    return c;
}

using quill_test::Encoded;

double kbps(const Encoded &e)
{
    // Bytes become kilobits, divided by the clip's duration in seconds at 25 fps. For example,
    // 50000 bytes over 100 frames is 400 kbit over 4 s, which is 100 kbit/s.
    return static_cast<double>(e.stream.size()) * 8 / 1000 / (e.info.size() / 25.0);
}

/* The clip's frames as pictures, through the shared encode loop. */
Encoded encode(const Clip &c, quill_param par)
{
    std::vector<quill_test::Picture> pics;
    for (const std::vector<uint8_t> &f : c.frames) {
        quill_test::Picture p;
        p.w = c.w;
        p.h = c.h;
        size_t at = 0;
        // The flat frame is cut into three planes in order, using the picture's own plane sizes to
        // advance the offset.
        for (int i = 0; i < 3; i++) {
            const size_t n = static_cast<size_t>(p.pw(i)) * p.ph(i);
            p.plane[i].assign(f.begin() + static_cast<ptrdiff_t>(at),
                              f.begin() + static_cast<ptrdiff_t>(at + n));
            at += n;
        }
        pics.push_back(std::move(p));
    }
    return quill_test::encode(pics, par);
}

// This simulates a buffer that starts full at bufsize kbit. Each picture drains its bits, then
// maxrate/fps refills it, capped at full. For example, maxrate 100, bufsize 40 and fps 25 give a
// capacity of 40000 bits and a refill of 4000 bits per frame. The function returns the index of
// the first picture larger than what the buffer holds, or -1 if none is.
int first_underflow(const Encoded &e, int maxrate, int bufsize, double fps)
{
    const double size = bufsize * 1000.0, per_frame = maxrate * 1000.0 / fps;
    double fill = size;
    for (size_t i = 0; i < e.info.size(); i++) {
        const double bits = static_cast<double>(e.info[i].bytes) * 8;
        if (bits > fill)
            return static_cast<int>(i);
        // Refill beyond capacity is lost, so a run of small pictures cannot bank credit for later.
        fill = std::min(size, fill - bits + per_frame);
    }
    return -1;
}

/* ---- bit rate ---- */

TEST(QuillRateControl, AverageBitRateMeetsTheTarget)
{
    // 100 frames is 4 seconds of changing content.
    const Clip clip = make_clip(112, 64, {{Look::moving, 100}}, 3);
    struct Case {
        Settings settings;
        double kbps;
    };
    const Case cases[] = {
        {{{"bitrate", "150"}}, 150},
        {{{"bitrate", "700"}}, 700},
        {{{"bitrate", "400"}, {"maxrate", "600"}, {"bufsize", "400"}}, 400},
        {{{"bitrate", "400"}, {"keyint", "1"}}, 400},
    };
    for (const Case &c : cases) {
        quill_param par;
        ASSERT_TRUE(parse_all(&par, c.settings));
        par.rd = 0; /* the fast mode decision: rate control is the same */
        const Encoded e = encode(clip, par);
        ASSERT_EQ(clip.frames.size(), e.info.size());
        // Five percent of the target, so 150 kbit/s may land anywhere from 142.5 to 157.5.
        EXPECT_NEAR(c.kbps, kbps(e), c.kbps * 0.05) << describe(c.settings);
        // Counting distinct QPs shows the target was reached by adapting per picture rather than
        // by one fixed QP.
        std::set<int> qps;
        for (const quill_frame_info &i : e.info)
            qps.insert(i.qp);
        EXPECT_GT(qps.size(), 1u) << describe(c.settings) << ": the QP follows the content";
    }
}

/* Constant quality: lower crf, more bits and a better picture; a fraction
 * of a step falls between its neighbours. */
TEST(QuillRateControl, ConstantQualityOrdersByCrf)
{
    const Clip clip = make_clip(64, 48, {{Look::moving, 10}}, 4);
    std::vector<size_t> sizes;
    for (const char *crf : {"18", "18.5", "26", "34"}) {
        quill_param par;
        ASSERT_TRUE(parse_all(&par, {{"crf", crf}}));
        sizes.push_back(encode(clip, par).stream.size());
    }
    // 18.5 is only half a step above 18, so an equal size is allowed there. The whole steps must
    // strictly shrink.
    EXPECT_GE(sizes[0], sizes[1]);
    EXPECT_GT(sizes[0], sizes[2]);
    EXPECT_GT(sizes[2], sizes[3]);
}

/* Constant QP: inter pictures take exactly the QP asked for; intra pictures
 * that inter pictures predict from take it 3 lower (not below 0); when every
 * picture is intra, every picture takes exactly the QP asked for. */
TEST(QuillRateControl, ConstantQpLowersOnlyPredictedFromIntraPictures)
{
    struct Case {
        const char *qp, *keyint;
        int intra_qp; /* expected of IDR and I pictures */
        bool inter;   /* P pictures expected */
    };
    // Rows with P pictures expect the intra QP 3 lower, floored at 0, so qp 2 expects 0. With
    // keyint 1 every picture is intra and keeps the QP asked for, including the ends 0 and 51.
    const Case cases[] = {
        {"30", "4", 27, true},  {"30", "0", 27, true},  {"2", "3", 0, true},
        {"51", "5", 48, true},  {"30", "1", 30, false}, {"0", "1", 0, false},
        {"51", "1", 51, false},
    };
    const Clip clip = make_clip(48, 32, {{Look::moving, 9}}, 7);
    for (const Case &c : cases) {
        quill_param par;
        // Each row fixes qp and keyint, with scenecut set to 0 alongside.
        ASSERT_TRUE(parse_all(&par, {{"qp", c.qp}, {"keyint", c.keyint}, {"scenecut", "0"}}));
        const Encoded e = encode(clip, par);
        ASSERT_EQ(clip.frames.size(), e.info.size());
        int intra = 0, inter = 0;
        for (size_t i = 0; i < e.info.size(); i++) {
            const quill_frame_info &f = e.info[i];
            const bool is_intra = f.type == QUILL_FRAME_IDR || f.type == QUILL_FRAME_I;
            (is_intra ? intra : inter)++;
            // Intra pictures must match the row's intra QP exactly; P pictures must match the
            // number given for qp.
            EXPECT_EQ(is_intra ? c.intra_qp : atoi(c.qp), f.qp)
                << "qp " << c.qp << " keyint " << c.keyint << " frame " << i;
        }
        EXPECT_GE(intra, 1) << "qp " << c.qp << " keyint " << c.keyint;
        EXPECT_EQ(c.inter, inter > 0) << "qp " << c.qp << " keyint " << c.keyint;
    }
}

/* ---- the buffer model ---- */

/* A still picture, then noise: the noise would drain any small buffer at
 * the quality the still part had. */
Clip still_then_noise()
{
    // 20 still frames, 25 of noise and 5 harsh ones: 50 frames in all.
    return make_clip(112, 64, {{Look::still, 20}, {Look::noise, 25}, {Look::harsh, 5}}, 5);
}

struct BufferCase {
    Settings settings;
    int maxrate, bufsize;
};
// maxrate and bufsize appear again as integers for the simulation, and they must match the strings
// in the settings.
const BufferCase buffer_cases[] = {
    {{{"bitrate", "200"}, {"maxrate", "300"}, {"bufsize", "300"}}, 300, 300},
    {{{"crf", "20"}, {"maxrate", "250"}, {"bufsize", "100"}}, 250, 100},
    {{{"bitrate", "100"}, {"maxrate", "100"}, {"bufsize", "40"}, {"keyint", "1"}}, 100, 40},
    {{{"crf", "10"}, {"maxrate", "120"}, {"bufsize", "12"}}, 120, 12},
    /* barely more than the smallest picture: noise needs prediction alone */
    {{{"crf", "10"}, {"maxrate", "75"}, {"bufsize", "3"}}, 75, 3},
};

TEST(QuillRateControl, BufferNeverRunsDry)
{
    const Clip clip = still_then_noise();
    for (const BufferCase &c : buffer_cases) {
        quill_param par;
        ASSERT_TRUE(parse_all(&par, c.settings));
        par.rd = 0;
        const Encoded e = encode(clip, par);
        ASSERT_EQ(clip.frames.size(), e.info.size());
        // Every picture the encoder emits has to fit the simulated buffer from the first frame to
        // the last.
        EXPECT_EQ(-1, first_underflow(e, c.maxrate, c.bufsize, clip.fps)) << describe(c.settings);
    }
    /* At a constant quality without the buffer model, the same clip drains
     * every one of those buffers: the check above has something to catch. */
    quill_param unbounded;
    // The same clip at crf 18 with no maxrate or bufsize serves as the contrast case.
    ASSERT_TRUE(parse_all(&unbounded, {{"crf", "18"}, {"rd", "0"}}));
    const Encoded e = encode(clip, unbounded);
    for (const BufferCase &c : buffer_cases)
        EXPECT_NE(-1, first_underflow(e, c.maxrate, c.bufsize, clip.fps)) << describe(c.settings);
}

#ifdef FFMPEG_PROGRAM

/* With the QP changing from picture to picture, and pictures coded again
 * when they do not fit, FFmpeg still decodes exactly the reconstruction. */
TEST(QuillRateControl, ReconEqualsDecoderAsTheQpMoves)
{
    // 23 frames that move through every look, so the QP has reasons to change.
    const Clip clip = make_clip(
        72, 40, {{Look::still, 6}, {Look::noise, 6}, {Look::harsh, 3}, {Look::moving, 8}}, 6);
    for (const BufferCase &c : buffer_cases) {
        quill_param par;
        ASSERT_TRUE(parse_all(&par, c.settings));
        const Encoded e = encode(clip, par);
        std::set<int> qps;
        for (const quill_frame_info &i : e.info)
            qps.insert(i.qp);
        // At least three distinct QPs are required, so the decoder really sees the QP moving.
        EXPECT_GE(qps.size(), 3u) << describe(c.settings);
        temp_dir dir;
        ASSERT_FALSE(dir.path().empty());
        // The external decoder writes into a temporary directory, which must have been created.
        const quill_test::Decoded d = quill_test::decode_h264(FFMPEG_PROGRAM, e.stream, dir);
        EXPECT_TRUE(d.ran);
        // An empty log means the decoder reported nothing.
        EXPECT_EQ("", d.log) << describe(c.settings);
        // The decoded samples must equal the encoder's reconstruction byte for byte.
        EXPECT_TRUE(d.yuv == e.recon) << describe(c.settings);
    }
}

#endif

}  // namespace
