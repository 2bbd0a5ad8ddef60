// The encoding core: stream structure, errors, and bit-exact decoding of
// the output by our FFmpeg build.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "dispatch.h"
#include "h264_decode.h"
#include "quill.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace {

// Chroma planes round up, so a 33x17 picture has 17x9 chroma planes.
struct Yuv {
    int w = 0, h = 0;
    std::vector<uint8_t> plane[3];
    int pw(int i) const { return i ? (w + 1) / 2 : w; }
    int ph(int i) const { return i ? (h + 1) / 2 : h; }
};

enum class Fill { random, zeros, ones, sparse_zeros, gradient };

// The same seed always gives the same picture. Gradient ignores the generator and wraps modulo
// 256.
Yuv make_picture(int w, int h, Fill fill, unsigned seed)
{
    Yuv p;
    p.w = w;
    p.h = h;
    std::mt19937 rng(seed);
    for (int i = 0; i < 3; i++) {
        std::vector<uint8_t> &v = p.plane[i];
        v.resize(static_cast<size_t>(p.pw(i)) * p.ph(i));
        for (size_t k = 0; k < v.size(); k++) {
            switch (fill) {
            case Fill::random:
                v[k] = static_cast<uint8_t>(rng());
                break;
            case Fill::zeros:
                v[k] = 0;
                break;
            case Fill::ones:
                v[k] = 0xff;
                break;
            case Fill::sparse_zeros:
                // Two thirds of the samples are zero and the rest are 0 to 3, which gives many 00
                // 00 0x runs that need emulation prevention.
                v[k] = rng() % 3 ? 0 : static_cast<uint8_t>(rng() % 4);
                break;
            case Fill::gradient:
                v[k] = static_cast<uint8_t>(k * 7 + i * 50 + seed * 13);
                break;
            }
        }
    }
    return p;
}

// Strides equal the plane widths, because the planes are packed with no padding.
quill_picture view(const Yuv &p, int64_t pts)
{
    quill_picture pic{};
    for (int i = 0; i < 3; i++) {
        pic.plane[i] = p.plane[i].data();
        pic.stride[i] = p.pw(i);
    }
    pic.pts = pts;
    return pic;
}

/* The lossless (I_PCM) stream: these tests check the stream structure and
 * the escaping of raw samples. */
quill_param params(int w, int h, int keyint = 0)
{
    quill_param par;
    quill_param_default(&par);
    par.lossless = 1;
    par.width = w;
    par.height = h;
    par.fps_num = 25;
    par.fps_den = 1;
    par.timebase_num = 1;
    par.timebase_den = 25;
    par.keyint = keyint;
    return par;
}

// Checks the contract of a NAL list before copying it. Each unit is at least a 4-byte start code
// plus a header byte, and consecutive units must be contiguous, so one insert from the first
// payload copies them all. A failed ASSERT returns only from this function.
void append(std::vector<uint8_t> &out, const quill_nal *nals, int count, int total)
{
    size_t sum = 0;
    for (int i = 0; i < count; i++) {
        ASSERT_GE(nals[i].size, 5u);
        ASSERT_EQ(0, memcmp(nals[i].payload, "\0\0\0\1", 4));
        if (i > 0) { /* back to back in one buffer */
            ASSERT_EQ(nals[i - 1].payload + nals[i - 1].size, nals[i].payload);
        }
        sum += nals[i].size;
    }
    ASSERT_EQ(static_cast<size_t>(total), sum);
    if (count)
        out.insert(out.end(), nals[0].payload, nals[0].payload + sum);
}

// Unlike the shared helper, this keeps going after a failed picture and collects only the stream.
std::vector<uint8_t> encode(const std::vector<Yuv> &pics, int keyint)
{
    std::vector<uint8_t> out;
    quill_encoder *enc = nullptr;
    quill_param par = params(pics[0].w, pics[0].h, keyint);
    EXPECT_EQ(0, quill_encoder_open(&par, &enc));
    if (!enc)
        return out;
    for (size_t i = 0; i < pics.size(); i++) {
        quill_picture pic = view(pics[i], static_cast<int64_t>(i));
        quill_nal *nals;
        int count;
        quill_frame_info info{};
        int total = quill_encoder_encode(enc, &pic, &nals, &count, &info);
        EXPECT_GT(total, 0);
        if (total > 0)
            append(out, nals, count, total);
    }
    quill_encoder_close(enc);
    return out;
}

// Counts emulation prevention: 00 00 03 followed by a byte of 0 to 3.
size_t count_escapes(const std::vector<uint8_t> &s)
{
    size_t n = 0;
    for (size_t i = 0; i + 3 < s.size(); i++)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 3 && s[i + 3] <= 3)
            n++;
    return n;
}

/* The kernel in use is the best one, or the lower one that
 * QUILL_ESCAPE_KERNEL names (ctest runs this with several values). */
TEST(QuillEncoder, ReportsKernel)
{
    const int best = quill_kernel_best();
    const int wanted = quill_kernel_level_by_name(getenv("QUILL_ESCAPE_KERNEL"));
    // A missing or unknown name is expected to give a negative level. A name at or above the best
    // level also leaves the best in use. For example, with AVX2 best and the variable naming MMX2,
    // MMX2 is expected.
    const int expect = wanted >= 0 && wanted < best ? wanted : best;
    EXPECT_EQ(expect, quill_kernel_level_by_name(quill_escape_kernel_name()))
        << quill_escape_kernel_name();
}

TEST(QuillEncoder, LevelFitsTheSize)
{
    struct Case {
        int w, h;
        uint32_t fps;
        int level;
    };
    const Case cases[] =
        {
            {64, 48, 25, 10},       {176, 144, 15, 10},     {352, 288, 30, 13},
            {1280, 720, 30, 31},    {1920, 1080, 25, 40},   {1920, 1080, 60, 42},
            {3840, 2160, 30, 51},   {3840, 2160, 60, 52},   {7680, 4320, 30, 60},
            {16, 16 * 1055, 1, 60}, /* tall: only the largest frame sizes allow 1055 rows */
            {1920, 1080, 1000, 61}, {1920, 1080, 4000, 62}, /* above every rate: the highest */
        };
    for (const Case &c : cases) {
        quill_encoder *enc = nullptr;
        quill_param par = params(c.w, c.h);
        par.fps_num = c.fps;
        ASSERT_EQ(0, quill_encoder_open(&par, &enc)) << c.w << "x" << c.h;
        quill_nal *nals;
        int count;
        ASSERT_GT(quill_encoder_headers(enc, &nals, &count), 0);
        // Byte 7 is level_idc: 4 start code bytes, then the NAL header, profile_idc and the
        // constraint flags.
        EXPECT_EQ(c.level, nals[0].payload[7]) << c.w << "x" << c.h << "@" << c.fps;
        quill_encoder_close(enc);
    }
}

TEST(QuillEncoder, HeadersAreSpsThenPps)
{
    quill_encoder *enc = nullptr;
    quill_param par = params(64, 48);
    ASSERT_EQ(0, quill_encoder_open(&par, &enc));
    quill_nal *nals;
    int count;
    int total = quill_encoder_headers(enc, &nals, &count);
    ASSERT_EQ(2, count);
    std::vector<uint8_t> bytes;
    append(bytes, nals, count, total);
    EXPECT_EQ(QUILL_NAL_SPS, nals[0].type);
    EXPECT_EQ(QUILL_NAL_PPS, nals[1].type);
    EXPECT_EQ(0x67, nals[0].payload[4]); /* ref_idc 3, type 7 */
    EXPECT_EQ(0x68, nals[1].payload[4]);
    EXPECT_EQ(66, nals[0].payload[5]); /* Baseline */
    quill_encoder_close(enc);
}

/* The video signal description lengthens the SPS by what it writes; an
 * interlaced field order puts a picture timing SEI before every slice.
 * Values outside their ranges leave their part out. */
TEST(QuillEncoder, SignalDescriptionAndFieldOrder)
{
    struct Case {
        const char *what;
        void (*change)(quill_param &);
        size_t sps_growth; /* bits, before rounding to bytes */
        bool sei;
    };
    const Case cases[] = {
        {"nothing", [](quill_param &) {}, 0, false},
        {"full range, colour",
         [](quill_param &p) {
             p.range = QUILL_RANGE_FULL;
             p.colour_primaries = 1;
         },
         29, false},
        {"aspect",
         [](quill_param &p) {
             p.sar_num = 4;
             p.sar_den = 3;
         },
         40, false},
        {"colour", [](quill_param &p) { p.matrix_coefficients = 1; }, 29, false},
        {"top first", [](quill_param &p) { p.field_order = QUILL_FIELD_TOP_FIRST; }, 0, true},
        {"bottom first", [](quill_param &p) { p.field_order = QUILL_FIELD_BOTTOM_FIRST; }, 0, true},
        {"out of range",
         [](quill_param &p) {
             p.range = 7;
             p.sar_num = 5;
             p.sar_den = 0;
             p.colour_primaries = 2;
             p.transfer_characteristics = 256;
             p.field_order = 9;
         },
         0, false},
    };
    size_t plain_sps = 0;
    for (const Case &c : cases) {
        quill_param par = params(32, 32);
        c.change(par);
        quill_encoder *enc = nullptr;
        ASSERT_EQ(0, quill_encoder_open(&par, &enc)) << c.what;
        quill_nal *nals;
        int count;
        ASSERT_GT(quill_encoder_headers(enc, &nals, &count), 0);
        // The first case changes nothing, so its SPS size becomes the baseline for the others.
        if (!plain_sps)
            plain_sps = nals[0].size;
        /* whole bytes at least; the trailing bits may absorb the rest */
        if (c.sps_growth) {
            // For 29 bits the SPS must grow by 3 to 5 bytes; for 40 bits, by 5 to 7.
            EXPECT_LE(plain_sps + c.sps_growth / 8, nals[0].size) << c.what;
            EXPECT_GE(plain_sps + c.sps_growth / 8 + 2, nals[0].size) << c.what;
        } else {
            EXPECT_EQ(plain_sps, nals[0].size) << c.what;
        }
        Yuv p = make_picture(32, 32, Fill::gradient, 3);
        for (int i = 0; i < 2; i++) {
            quill_picture pic = view(p, i);
            quill_frame_info info{};
            ASSERT_GT(quill_encoder_encode(enc, &pic, &nals, &count, &info), 0);
            // The first picture carries SPS, PPS and slice. When field order is set, the SEI goes
            // just before the slice, so it is always at count-2.
            const int expect = (i == 0 ? 3 : 1) + (c.sei ? 1 : 0);
            ASSERT_EQ(expect, count) << c.what << " picture " << i;
            if (c.sei) {
                EXPECT_EQ(QUILL_NAL_SEI, nals[count - 2].type);
                EXPECT_EQ(0x06, nals[count - 2].payload[4]); /* ref_idc 0 */
                EXPECT_EQ(1, nals[count - 2].payload[5]);    /* pic_timing */
                /* pic_struct 3 (top, bottom) or 4 (bottom, top) */
                EXPECT_EQ(par.field_order == QUILL_FIELD_TOP_FIRST ? 3 : 4,
                          nals[count - 2].payload[7] >> 4);
            }
        }
        quill_encoder_close(enc);
    }
}

TEST(QuillEncoder, IdrAtStartAndEveryKeyint)
{
    quill_encoder *enc = nullptr;
    quill_param par = params(32, 32, 3);
    ASSERT_EQ(0, quill_encoder_open(&par, &enc));
    Yuv p = make_picture(32, 32, Fill::gradient, 1);
    // With keyint 3, pictures 0, 3 and 6 must be IDRs that repeat SPS and PPS. pts and dts match
    // because no pictures are reordered.
    for (int i = 0; i < 8; i++) {
        quill_picture pic = view(p, 100 + i);
        quill_nal *nals;
        int count;
        quill_frame_info info{};
        ASSERT_GT(quill_encoder_encode(enc, &pic, &nals, &count, &info), 0);
        const bool idr = i % 3 == 0;
        EXPECT_EQ(idr, info.keyframe != 0) << i;
        EXPECT_EQ(100 + i, info.pts);
        EXPECT_EQ(100 + i, info.dts);
        ASSERT_EQ(idr ? 3 : 1, count) << i;
        if (idr) {
            EXPECT_EQ(QUILL_NAL_SPS, nals[0].type);
            EXPECT_EQ(QUILL_NAL_PPS, nals[1].type);
        }
        EXPECT_EQ(idr ? QUILL_NAL_SLICE_IDR : QUILL_NAL_SLICE, nals[count - 1].type);
        EXPECT_NE(0, nals[count - 1].ref_idc);
    }
    quill_encoder_close(enc);
}

TEST(QuillEncoder, ZeroPicturesAreEscaped)
{
    std::vector<uint8_t> s = encode({make_picture(48, 32, Fill::zeros, 0)}, 0);
    EXPECT_GT(count_escapes(s), 100u);
    /* No start code prefix inside a NAL unit. */
    size_t start_codes = 0;
    // Each 4-byte start code 00 00 00 01 is counted once, at its last three bytes. One picture
    // gives exactly three: SPS, PPS and slice.
    for (size_t i = 0; i + 2 < s.size(); i++)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] <= 2)
            start_codes += s[i + 2] == 1;
    EXPECT_EQ(3u, start_codes);
}

TEST(QuillEncoder, EveryKernelGivesTheSameStream)
{
    std::vector<Yuv> pics = {make_picture(80, 48, Fill::sparse_zeros, 5),
                             make_picture(80, 48, Fill::random, 6),
                             make_picture(80, 48, Fill::zeros, 7)};
    // Forcing a level changes process-wide state, so the level in use is restored at the end for
    // the tests that follow.
    const quill_kernel_level saved = quill_functions_get()->level;
    quill_functions_force(QUILL_KERNEL_C);
    const std::vector<uint8_t> want = encode(pics, 2);
    ASSERT_FALSE(want.empty());
    for (int level = QUILL_KERNEL_MMX2; level <= quill_kernel_best(); level++) {
        quill_functions_force(static_cast<quill_kernel_level>(level));
        EXPECT_EQ(want, encode(pics, 2)) << quill_escape_kernel_name();
    }
    quill_functions_force(saved);
}

TEST(QuillEncoder, RejectsBadParameters)
{
    struct Case {
        const char *what;
        quill_param par;
    };
    quill_param base = params(64, 64);
    std::vector<Case> cases;
    auto add = [&](const char *what, auto change) {
        quill_param p = base;
        change(p);
        cases.push_back({what, p});
    };
    add("zero width", [](quill_param &p) { p.width = 0; });
    add("negative height", [](quill_param &p) { p.height = -16; });
    add("zero fps", [](quill_param &p) { p.fps_num = 0; });
    add("zero fps_den", [](quill_param &p) { p.fps_den = 0; });
    add("fps overflows time_scale", [](quill_param &p) { p.fps_num = 0x80000000u; });
    add("zero timebase", [](quill_param &p) { p.timebase_den = 0; });
    add("negative keyint", [](quill_param &p) { p.keyint = -1; });
    add("wider than any level", [](quill_param &p) {
        p.width = 16 * 1056;
        p.height = 16;
    });
    add("larger than any level", [](quill_param &p) {
        p.width = 16000;
        p.height = 16000;
    });
    add("int overflow", [](quill_param &p) {
        p.width = 0x7fffffff;
        p.height = 0x7fffffff;
    });
    add("negative qp", [](quill_param &p) { p.qp = -1; });
    add("qp above 51", [](quill_param &p) { p.qp = 52; });
    add("unknown rd level", [](quill_param &p) { p.rd = 3; });
    for (const Case &c : cases) {
        // A non-null sentinel checks that a failed open sets the handle to nullptr.
        quill_encoder *enc = reinterpret_cast<quill_encoder *>(1);
        EXPECT_LT(quill_encoder_open(&c.par, &enc), 0) << c.what;
        EXPECT_EQ(nullptr, enc) << c.what;
    }
    EXPECT_LT(quill_encoder_open(nullptr, nullptr), 0);
    EXPECT_LT(quill_encoder_open(&base, nullptr), 0);
}

TEST(QuillEncoder, RejectsBadPicturesAndKeepsWorking)
{
    quill_encoder *enc = nullptr;
    quill_param par = params(33, 17);
    ASSERT_EQ(0, quill_encoder_open(&par, &enc));
    Yuv p = make_picture(33, 17, Fill::random, 2);
    quill_nal *nals;
    int count;
    quill_frame_info info{};
    EXPECT_LT(quill_encoder_encode(enc, nullptr, &nals, &count, &info), 0);
    quill_picture pic = view(p, 0);
    pic.plane[2] = nullptr;
    EXPECT_LT(quill_encoder_encode(enc, &pic, &nals, &count, &info), 0);
    pic = view(p, 0);
    // 32 is below the luma width of 33, and 16 below the chroma width of 17.
    pic.stride[0] = 32;
    EXPECT_LT(quill_encoder_encode(enc, &pic, &nals, &count, &info), 0);
    pic = view(p, 0);
    pic.stride[1] = 16;
    EXPECT_LT(quill_encoder_encode(enc, &pic, &nals, &count, &info), 0);
    pic = view(p, 0);
    EXPECT_LT(quill_encoder_encode(enc, &pic, nullptr, &count, &info), 0);
    EXPECT_LT(quill_encoder_headers(nullptr, &nals, &count), 0);
    /* The first good picture is still the IDR. */
    ASSERT_GT(quill_encoder_encode(enc, &pic, &nals, &count, &info), 0);
    // The rejected calls must not advance the frame count: the first accepted picture is still the
    // IDR with three NALs.
    EXPECT_EQ(1, info.keyframe);
    EXPECT_EQ(3, count);
    quill_encoder_close(enc);
    quill_encoder_close(nullptr);
}

#ifdef FFMPEG_PROGRAM

/* The picture the decoder should give: 4:2:0 crops in steps of two, so an
 * odd size gains one replicated column or row. */
std::vector<uint8_t> expected_frame(const Yuv &p)
{
    // For 33x17, luma becomes 34x18 with column 33 copied from column 32 and row 17 from row 16.
    // Chroma is already 17x9 and stays as it is.
    const int ew = (p.w + 1) & ~1, eh = (p.h + 1) & ~1;
    std::vector<uint8_t> out;
    for (int i = 0; i < 3; i++) {
        int w = i ? ew / 2 : ew, h = i ? eh / 2 : eh;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                out.push_back(p.plane[i][static_cast<size_t>(std::min(y, p.ph(i) - 1)) * p.pw(i) +
                                         std::min(x, p.pw(i) - 1)]);
    }
    return out;
}

std::vector<uint8_t> decode(const std::vector<uint8_t> &stream, const temp_dir &dir)
{
    // An empty log at warning level means the decoder found nothing wrong with the stream.
    quill_test::Decoded d = quill_test::decode_h264(FFMPEG_PROGRAM, stream, dir);
    EXPECT_TRUE(d.ran);
    EXPECT_EQ("", d.log);
    return d.yuv;
}

struct RoundTrip {
    const char *name;
    int w, h;
    Fill fill;
    int frames, keyint;
};

void PrintTo(const RoundTrip &c, std::ostream *os) { *os << c.name; }

class QuillRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(QuillRoundTrip, DecodesBitExact)
{
    const RoundTrip &c = GetParam();
    std::vector<Yuv> pics;
    for (int i = 0; i < c.frames; i++)
        pics.push_back(make_picture(c.w, c.h, c.fill, 77u + static_cast<unsigned>(i)));
    temp_dir dir;
    ASSERT_FALSE(dir.path().empty());
    std::vector<uint8_t> decoded = decode(encode(pics, c.keyint), dir);
    std::vector<uint8_t> want;
    for (const Yuv &p : pics) {
        std::vector<uint8_t> f = expected_frame(p);
        want.insert(want.end(), f.begin(), f.end());
    }
    // Sizes are compared first so the scan below cannot index past the decoded data.
    ASSERT_EQ(want.size(), decoded.size());
    size_t first_bad = 0;
    while (first_bad < want.size() && want[first_bad] == decoded[first_bad])
        first_bad++;
    EXPECT_EQ(want.size(), first_bad) << "first differing byte";
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, QuillRoundTrip,
    ::testing::Values(RoundTrip{"random_64x48", 64, 48, Fill::random, 3, 2},
                      RoundTrip{"zeros_48x32", 48, 32, Fill::zeros, 2, 0},
                      RoundTrip{"ones_32x32", 32, 32, Fill::ones, 2, 1},
                      RoundTrip{"sparse_zeros_80x64", 80, 64, Fill::sparse_zeros, 3, 0},
                      RoundTrip{"odd_33x17", 33, 17, Fill::random, 2, 0},
                      RoundTrip{"odd_zeros_33x17", 33, 17, Fill::zeros, 1, 0},
                      RoundTrip{"tiny_1x1", 1, 1, Fill::random, 1, 0},
                      RoundTrip{"gradient_18x40", 18, 40, Fill::gradient, 20, 5},
                      RoundTrip{"frame_num_wraps_16x16", 16, 16, Fill::gradient, 40, 0}),
    [](const ::testing::TestParamInfo<RoundTrip> &i) { return std::string(i.param.name); });

TEST(QuillEncoder, FrameRateReachesTheDecoder)
{
    temp_dir dir;
    ASSERT_FALSE(dir.path().empty());
    quill_encoder *enc = nullptr;
    quill_param par = params(32, 32);
    par.fps_num = 30000;
    par.fps_den = 1001;
    ASSERT_EQ(0, quill_encoder_open(&par, &enc));
    Yuv p = make_picture(32, 32, Fill::random, 3);
    std::vector<uint8_t> stream;
    for (int i = 0; i < 3; i++) {
        quill_picture pic = view(p, i);
        quill_nal *nals;
        int count;
        // The frame information is optional here: a null pointer is passed.
        int total = quill_encoder_encode(enc, &pic, &nals, &count, nullptr);
        ASSERT_GT(total, 0);
        append(stream, nals, count, total);
    }
    quill_encoder_close(enc);
    std::string in = dir.file("in.264"), out = dir.file("probe.txt");
    ASSERT_TRUE(write_file(in, stream));
    // ffmpeg prints the stream description to stderr, which the shell sends to probe.txt.
    // 30000/1001 must be reported as 29.97 fps.
    std::string cmd = std::string(FFMPEG_PROGRAM) + " -nostdin -hide_banner -f h264 -i '" + in +
                      "' -f null - 2> '" + out + "'";
    ASSERT_EQ(0, system(cmd.c_str()));
    std::vector<uint8_t> log = read_file_bytes(out);
    std::string text(log.begin(), log.end());
    EXPECT_NE(std::string::npos, text.find("29.97 fps")) << text;
    EXPECT_NE(std::string::npos, text.find("32x32")) << text;
}

#endif

}  // namespace
