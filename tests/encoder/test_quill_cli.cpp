// quill end to end: generated y4m clips in, FLV or raw H.264 out, decoded
// by FFmpeg and compared pixel by pixel; errors on the command line and on
// bad input.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "support/flv_reader.h"
#include "support/run.h"
#include "support/y4m_clip.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

std::string quill() { return shell_quote(QUILL_PROGRAM); }

// ffprobe's value of one stream entry of the first video stream.
std::string probe(const std::string &path, const std::string &entry)
{
    run_result r = run_shell(shell_quote(FFPROBE_PROGRAM) +
                             " -v error -select_streams v:0 -count_frames"
                             " -show_entries stream=" + entry +
                             " -of default=nw=1:nk=1 " + shell_quote(path));
    std::string v = r.out;
    while (!v.empty() && (v.back() == '\n' || v.back() == '\r'))
        v.pop_back();
    return v;
}

// Every decoded frame as 8-bit 4:2:0 bytes.
std::string decode(const std::string &path, const std::string &extra = "")
{
    std::string cmd = shell_quote(FFMPEG_PROGRAM) + " -v error " + extra + " -i " +
                      shell_quote(path) + " -f rawvideo -pix_fmt yuv420p -";
    return run_shell(cmd).out;
}

// The top-left w x h of 4:2:0 frames of dw x dh.
std::string crop420(const std::string &frames, int dw, int dh, int w, int h)
{
    size_t dcw = (dw + 1) / 2, dch = (dh + 1) / 2, cw = (w + 1) / 2, ch = (h + 1) / 2;
    size_t frame = (size_t)dw * dh + 2 * dcw * dch;
    std::string out;
    for (size_t f = 0; f + frame <= frames.size(); f += frame) {
        const char *p = frames.data() + f;
        for (int y = 0; y < h; y++)
            out.append(p + (size_t)y * dw, (size_t)w);
        p += (size_t)dw * dh;
        for (int c = 0; c < 2; c++, p += dcw * dch)
            for (size_t y = 0; y < ch; y++)
                out.append(p + y * dcw, cw);
    }
    return out;
}

struct clip_shape {
    const char *chroma;  // "420", "422" or "444"
    int width, height, frames;
    const char *rate;
};

y4m_clip make_clip(const clip_shape &s)
{
    y4m_clip c;
    c.width = s.width;
    c.height = s.height;
    c.chroma_w_div = strcmp(s.chroma, "444") ? 2 : 1;
    c.chroma_h_div = strcmp(s.chroma, "420") ? 1 : 2;
    c.header = "YUV4MPEG2 W" + std::to_string(s.width) + " H" + std::to_string(s.height) + " F" +
               s.rate + " Ip A1:1 C" + s.chroma;
    c.make_frames(s.frames, (uint32_t)(s.width * 31 + s.frames));
    return c;
}

struct encode_case {
    const char *name;
    clip_shape clip;
    bool pipe_in;
    const char *output;      // file name suffix, or "-" for standard output
    const char *args;        // further options
    std::vector<int> frames; // source frames expected in the output
    const char *rate;        // expected frame rate, or null
};

void PrintTo(const encode_case &c, std::ostream *os)
{
    *os << c.name;
}

class QuillEncode : public testing::TestWithParam<encode_case> {};

TEST_P(QuillEncode, DecodesToTheSourcePixels)
{
    const encode_case &c = GetParam();
    y4m_clip clip = make_clip(c.clip);
    std::string in = temp_file(clip.bytes(), ".y4m");
    bool to_stdout = !strcmp(c.output, "-");
    std::string out = temp_file("", to_stdout ? ".flv" : c.output);
    // --lossless: the pictures must come out exactly as they went in.
    std::string cmd = quill() + " --no-progress --lossless " + c.args + " -o " +
                      (to_stdout ? std::string("-") : shell_quote(out)) + " " +
                      (c.pipe_in ? "-" : shell_quote(in));
    if (c.pipe_in)  // a real pipe: no size, no seeking
        cmd = "cat " + shell_quote(in) + " | " + cmd;
    run_result r = run_shell(cmd);
    ASSERT_EQ(r.status, 0) << r.err;
    if (to_stdout) {
        FILE *f = fopen(out.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(r.out.data(), 1, r.out.size(), f);
        fclose(f);
    }
    EXPECT_THAT(r.err, HasSubstr("encoded " + std::to_string(c.frames.size()) + " frames"));

    // The expected pictures: the source's own 4:2:0 bytes, or FFmpeg's
    // conversion of the source for other chroma formats.
    std::string source = strcmp(c.clip.chroma, "420") ? decode(in, "-sws_flags bicubic")
                                                       : clip.bytes();
    size_t frame_bytes = (size_t)c.clip.width * c.clip.height +
                         2 * (size_t)((c.clip.width + 1) / 2) * ((c.clip.height + 1) / 2);
    std::string expected;
    for (int f : c.frames) {
        if (!strcmp(c.clip.chroma, "420"))
            expected.append((const char *)clip.frames[f].data(), frame_bytes);
        else
            expected += source.substr(f * frame_bytes, frame_bytes);
    }

    // The encoder codes odd sizes rounded up to even; the picture is the
    // top-left part.
    int dw = std::stoi(probe(out, "width")), dh = std::stoi(probe(out, "height"));
    EXPECT_EQ(dw, (c.clip.width + 1) & ~1);
    EXPECT_EQ(dh, (c.clip.height + 1) & ~1);
    EXPECT_EQ(probe(out, "nb_read_frames"), std::to_string(c.frames.size()));
    if (c.rate) {
        EXPECT_EQ(probe(out, "r_frame_rate"), c.rate);
    }
    std::string decoded = crop420(decode(out), dw, dh, c.clip.width, c.clip.height);
    ASSERT_EQ(decoded.size(), expected.size());
    for (size_t f = 0; f < c.frames.size(); f++) {
        EXPECT_TRUE(!memcmp(decoded.data() + f * frame_bytes, expected.data() + f * frame_bytes,
                            frame_bytes))
            << "output frame " << f;
    }

    std::string bytes = read_file(out);
    if (bytes.compare(0, 3, "FLV") == 0) {
        flv_summary flv = read_flv(bytes);
        ASSERT_TRUE(flv.valid) << flv.error;
        EXPECT_EQ(flv.sequence_headers, 1);
        EXPECT_EQ(flv.pictures, (int)c.frames.size());
        EXPECT_GE(flv.keyframes, 1);
        EXPECT_EQ(flv.metadata_value("width"), c.clip.width);
        EXPECT_EQ(flv.metadata_value("height"), c.clip.height);
        EXPECT_EQ(flv.metadata_value("videocodecid"), 7);
        if (c.rate) {
            unsigned num = 0, den = 1;
            sscanf(c.rate, "%u/%u", &num, &den);
            EXPECT_DOUBLE_EQ(flv.metadata_value("framerate"), (double)num / den);
        }
        if (!to_stdout) {  // filled in at the end when the output can seek
            EXPECT_EQ(flv.metadata_value("filesize"), (double)bytes.size());
            EXPECT_GT(flv.metadata_value("duration"), 0);
        }
    }
    unlink(in.c_str());
    unlink(out.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Clips, QuillEncode,
    testing::Values(
        encode_case{"flv_420_file", {"420", 48, 32, 6, "25:1"}, false, ".flv", "",
                    {0, 1, 2, 3, 4, 5}, "25/1"},
        encode_case{"raw_420_odd_pipe", {"420", 33, 17, 5, "30000:1001"}, true, ".264", "",
                    {0, 1, 2, 3, 4}, "30000/1001"},
        encode_case{"flv_422_pipe", {"422", 40, 30, 4, "25:1"}, true, ".flv", "", {0, 1, 2, 3},
                    nullptr},
        encode_case{"raw_444_odd_file", {"444", 21, 15, 3, "24:1"}, false, ".h264", "", {0, 1, 2},
                    "24/1"},
        encode_case{"select_even", {"420", 32, 16, 7, "25:1"}, false, ".264",
                    "--vf select_every:2,0", {0, 2, 4, 6}, "25/2"},
        encode_case{"select_reverse_flv", {"420", 32, 16, 9, "25:1"}, true, ".flv",
                    "--vf select_every:4,3,2,1,0 --keyint 3", {3, 2, 1, 0, 7, 6, 5, 4}, "25/1"},
        encode_case{"seek_and_count", {"420", 16, 16, 8, "25:1"}, false, ".264",
                    "--seek 2 --frames 3 --fps 50/1", {2, 3, 4}, "50/1"},
        encode_case{"seek_pipe", {"420", 16, 16, 6, "25:1"}, true, ".264", "--seek 3",
                    {3, 4, 5}, "25/1"},
        encode_case{"stdout_flv", {"420", 16, 16, 3, "25:1"}, true, "-", "", {0, 1, 2},
                    nullptr}),
    [](const testing::TestParamInfo<encode_case> &p) { return p.param.name; });

struct failure_case {
    const char *name;
    const char *input;  // "truncated", "garbage_after", "garbage", "missing", "good"
    const char *args;
    int status;
    const char *message;
    int frames_in_output;  // -1: no output file expected
};

void PrintTo(const failure_case &c, std::ostream *os)
{
    *os << c.name;
}

class QuillFailure : public testing::TestWithParam<failure_case> {};

TEST_P(QuillFailure, ReportsAndKeepsWhatWasEncoded)
{
    const failure_case &c = GetParam();
    y4m_clip clip = make_clip({"420", 16, 16, 3, "25:1"});
    std::string text = clip.bytes();
    std::string kind = c.input;
    if (kind == "truncated")
        text.resize(text.size() - clip.frame_bytes() / 2);
    else if (kind == "garbage_after")
        text += std::string("GARBAGE that is no frame at all") + std::string(500, 'x');
    else if (kind == "garbage")
        text = std::string("\x7f\x45garbage", 9) + std::string(3000, '\0');
    std::string in = kind == "missing" ? "/nonexistent/in.y4m" : temp_file(text, ".y4m");
    std::string out = temp_file("", ".flv");
    unlink(out.c_str());
    std::string args = c.args;
    bool to_full = args.find("/dev/full") != std::string::npos;
    run_result r =
        run_shell(quill() + " --no-progress --lossless " + args +
                  (to_full ? "" : " -o " + shell_quote(out)) + " " + shell_quote(in));
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.message));
    if (c.frames_in_output < 0) {
        EXPECT_NE(access(out.c_str(), F_OK), 0);
    } else {
        EXPECT_EQ(probe(out, "nb_read_frames"), std::to_string(c.frames_in_output));
        std::string decoded = decode(out);
        std::string expected;
        for (int f = 0; f < c.frames_in_output; f++)
            expected.append((const char *)clip.frames[f].data(), clip.frame_bytes());
        EXPECT_TRUE(decoded == expected);
        EXPECT_TRUE(read_flv(read_file(out)).valid);
    }
    if (kind != "missing")
        unlink(in.c_str());
    unlink(out.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Errors, QuillFailure,
    testing::Values(
        failure_case{"truncated", "truncated", "", 1, "y4m [error]: truncated frame", 2},
        failure_case{"garbage_after", "garbage_after", "", 1,
                     "y4m [error]: bad header magic (42524147 <=> GARBA)", 3},
        failure_case{"garbage", "garbage", "", 1, "could not open input file", -1},
        failure_case{"missing", "missing", "", 1, "could not open input file", -1},
        failure_case{"unknown_option", "good", "--bogus", 2, "unknown option `--bogus'", -1},
        failure_case{"bad_filter_options", "good", "--vf select_every:4", 1,
                     "select_every [error]: no offsets supplied", -1},
        failure_case{"unknown_filter", "good", "--vf nosuch:1", 2, "unknown filter `nosuch'", -1},
        failure_case{"bad_number", "good", "--frames 0", 2, "invalid value `0' for --frames", -1},
        failure_case{"seek_past_end", "good", "--seek 3", 1, "cannot seek to frame 3 of 3", -1},
        failure_case{"qp_above_51", "good", "--qp 52", 2,
                     "invalid value `52' for qp: a whole number from 0 to 51", -1},
        failure_case{"qp_not_a_number", "good", "--qp high", 2,
                     "invalid value `high' for qp: a whole number from 0 to 51", -1},
        failure_case{"negative_keyint", "good", "--keyint -1", 2,
                     "invalid value `-1' for keyint: a whole number from 0 up", -1},
        failure_case{"unwritable_recon", "good", "--recon /nonexistent/rec.y4m", 1,
                     "could not create `/nonexistent/rec.y4m'", -1},
        failure_case{"full_device", "good", "-o /dev/full", 1, "could not", -1}),
    [](const testing::TestParamInfo<failure_case> &p) { return p.param.name; });

TEST(QuillCommandLine, UsageErrorsHelpAndVersion)
{
    run_result none = run_shell(quill() + " in.y4m");
    EXPECT_EQ(none.status, 2);
    EXPECT_THAT(none.err, HasSubstr("no output file given"));
    run_result two = run_shell(quill() + " -o x.flv a.y4m b.y4m");
    EXPECT_EQ(two.status, 2);
    run_result help = run_shell(quill() + " --help");
    EXPECT_EQ(help.status, 0);
    EXPECT_THAT(help.out, HasSubstr("usage: quill [options] -o OUTPUT INPUT"));
    EXPECT_THAT(help.out, HasSubstr("      select_every:step,offset1[,...]\n"
                                    "            apply a selection pattern to input frames\n"));
    EXPECT_THAT(help.out, HasSubstr("fix_vfr_pts"));
    EXPECT_EQ(run_shell(quill() + " --version").status, 0);
}

// The default encode compresses; --recon holds exactly what a decoder
// makes of the stream; --psnr and --ssim report per frame and per stream.
TEST(QuillCommandLine, CompressesWithReconAndQuality)
{
    y4m_clip clip = make_clip({"420", 48, 32, 4, "25:1"});
    std::string in = temp_file(clip.bytes(), ".y4m"), out = temp_file("", ".264"),
                rec = temp_file("", ".y4m"), raw = temp_file("", ".264");
    run_result r = run_shell(quill() + " --no-progress --psnr --ssim --verbose --qp 30 --recon " +
                             shell_quote(rec) + " -o " + shell_quote(out) + " " + shell_quote(in));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("frame 0: IDR, QP 30, "));
    EXPECT_THAT(r.err, HasSubstr("frame 3: I, QP 30, "));
    EXPECT_THAT(r.err, HasSubstr("PSNR Y "));
    EXPECT_THAT(r.err, HasSubstr("PSNR mean Y "));
    EXPECT_THAT(r.err, HasSubstr("SSIM mean Y "));
    const std::string decoded = decode(out), recon = decode(rec);
    EXPECT_EQ(decoded.size(), (size_t)48 * 32 * 3 / 2 * 4);
    EXPECT_TRUE(decoded == recon) << "reconstruction differs from the decoded stream";
    EXPECT_FALSE(decoded == decode(in)) << "QP 30 is not lossless";

    run_result lossless =
        run_shell(quill() + " --no-progress --lossless -o " + shell_quote(raw) + " " + shell_quote(in));
    ASSERT_EQ(lossless.status, 0) << lossless.err;
    run_result dflt =
        run_shell(quill() + " --no-progress --verbose -o " + shell_quote(out) + " " + shell_quote(in));
    ASSERT_EQ(dflt.status, 0) << dflt.err;
    EXPECT_THAT(dflt.err, HasSubstr("frame 0: IDR, QP 23, "));
    EXPECT_THAT(dflt.err, Not(HasSubstr("PSNR")));
    EXPECT_LT(read_file(out).size(), read_file(raw).size());
    for (const std::string &f : {in, out, rec, raw})
        unlink(f.c_str());
}

TEST(QuillCommandLine, ProgressWhenAskedAndQuietSummary)
{
    y4m_clip clip = make_clip({"420", 16, 16, 2, "25:1"});
    std::string in = temp_file(clip.bytes(), ".y4m"), out = temp_file("", ".264");
    run_result shown = run_shell(quill() + " --progress -o " + shell_quote(out) + " " + shell_quote(in));
    EXPECT_EQ(shown.status, 0);
    EXPECT_THAT(shown.err, HasSubstr("encoded 2 frames"));
    run_result quiet = run_shell(quill() + " --quiet -o " + shell_quote(out) + " " + shell_quote(in));
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
    unlink(in.c_str());
    unlink(out.c_str());
}

}  // namespace
