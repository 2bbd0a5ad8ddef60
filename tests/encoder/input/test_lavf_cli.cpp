// quill end to end on the lavf reader: each kind of fixture is encoded from
// the command line and FFmpeg decodes the result to the source's frame
// count and size, and to FFmpeg's own decode of the source where nothing
// lossy lies between.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "input/lavf_fixtures.h"
#include "support/run.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

const size_t frame_420 = 64 * 48 * 3 / 2;

enum pixel_check {
    SAME,     // identical to FFmpeg's decode of the source
    FLIPPED,  // close to FFmpeg's decode turned upside down (bottom-up input)
    ANY,      // lossy on the way: frame count and size only
};

struct cli_case {
    const char *name;
    const char *fixture;
    const char *args;         // quill options
    bool from_stdin;          // piped in
    const char *output;       // suffix of the output file
    const char *ffmpeg_args;  // how FFmpeg opens the source
    pixel_check pixels;
};

void PrintTo(const cli_case &c, std::ostream *os) { *os << c.name; }

struct quill_run {
    int status;
    std::string err;
};

// Runs quill with --quiet --lossless (the readers' pictures must come out
// exactly) and `args`; `feed`, when given, is a command whose output is
// piped into quill's standard input.
quill_run run_quill(const std::string &args, const std::string &feed = "")
{
    run_result r = run_shell((feed.empty() ? "" : feed + " | ") + shell_quote(QUILL_PROGRAM) +
                             " --quiet --lossless " + args);
    return {r.status, r.err};
}

std::string out_path(const std::string &fixture, const char *suffix)
{
    return fixture.substr(0, fixture.rfind('/')) + "/out" + suffix;
}

// Mean absolute difference of two byte strings; 255 when their sizes differ.
double mean_difference(const std::string &a, const std::string &b)
{
    if (a.size() != b.size())
        return 255;
    double sum = 0;
    for (size_t i = 0; i < a.size(); i++)
        sum += std::abs((int)(uint8_t)a[i] - (int)(uint8_t)b[i]);
    return a.empty() ? 0 : sum / (double)a.size();
}

class LavfCli : public testing::TestWithParam<cli_case> {};

TEST_P(LavfCli, EncodesToWhatFfmpegDecodes)
{
    const cli_case &c = GetParam();
    std::string src = lavf_fixture(c.fixture), out = out_path(src, c.output);
    std::string input = c.from_stdin ? "-" : shell_quote(src);
    quill_run q = run_quill(std::string(c.args) + " -o " + shell_quote(out) + " " + input,
                            c.from_stdin ? "cat " + shell_quote(src) : "");
    ASSERT_EQ(q.status, 0) << q.err;
    EXPECT_THAT(q.err, Not(HasSubstr("[error]")));

    std::string source = lavf_decode_420(src, c.ffmpeg_args);
    std::string encoded = lavf_decode_420(out);
    ASSERT_GT(source.size(), 0u);
    EXPECT_EQ(encoded.size(), source.size())
        << "frames: " << encoded.size() / frame_420 << " of " << source.size() / frame_420;
    auto size = lavf_probe_frames(out, "width,height");
    ASSERT_FALSE(size.empty());
    EXPECT_EQ(size[0], (std::vector<std::string>{"64", "48"}));
    if (c.pixels == SAME) {
        EXPECT_TRUE(encoded == source);
    } else if (c.pixels == FLIPPED && encoded.size() == source.size()) {
        std::string flipped = lavf_decode_420(src, c.ffmpeg_args, "-vf vflip");
        EXPECT_LT(mean_difference(encoded, flipped), 2.0);
        EXPECT_GT(mean_difference(encoded, source), 10.0);
    }
    unlink(out.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, LavfCli,
    testing::Values(
        cli_case{"mp4", "mp4", "", false, ".flv", "", ANY},
        cli_case{"avi", "avi", "--demuxer lavf", false, ".264", "", ANY},
        cli_case{"vfr_mkv", "vfr_mkv", "", false, ".flv", "", SAME},
        cli_case{"mjpeg", "mjpeg", "--demuxer auto", false, ".flv", "", ANY},
        cli_case{"raw", "raw", "--input-fmt rawvideo --input-res 64x48", false, ".264",
                 "-f rawvideo -video_size 64x48", SAME},
        cli_case{"raw_named_csp", "raw",
                 "--input-fmt rawvideo --input-res 64x48 --input-csp yuv420p", false, ".flv",
                 "-f rawvideo -video_size 64x48", SAME},
        cli_case{"bgra_avs", "bgra_avs", "--input-fmt nut", false, ".flv", "-f nut", FLIPPED},
        cli_case{"yuv_avs", "yuv_avs", "--input-fmt nut", false, ".264", "-f nut", SAME},
        cli_case{"stdin", "yuv_avs", "", true, ".flv", "-f nut", SAME},
        cli_case{"audio_first", "audio_first", "", false, ".flv", "", ANY},
        cli_case{"truncated", "truncated", "", false, ".flv", "", ANY}),
    [](const testing::TestParamInfo<cli_case> &i) { return std::string(i.param.name); });

// FLV timestamps: the input's own unless --force-cfr.
TEST(LavfCliTiming, VariableRateUnlessForcedConstant)
{
    std::string src = lavf_fixture("vfr_mkv"), out = out_path(src, ".flv");
    for (bool cfr : {false, true}) {
        quill_run q = run_quill(std::string(cfr ? "--force-cfr" : "") + " -o " + shell_quote(out) +
                                " " + shell_quote(src));
        ASSERT_EQ(q.status, 0) << q.err;
        std::string probe =
            run_shell(shell_quote(FFPROBE_PROGRAM) +
                      " -v error -show_entries packet=pts -of csv=p=0 " + shell_quote(out))
                .out;
        std::string want;
        for (int n = 0; n < 8; n++)
            want += std::to_string(cfr ? n * 40 : (n * n + n) * 80) + "\n";
        EXPECT_EQ(probe, want) << (cfr ? "--force-cfr" : "variable rate");
    }
    unlink(out.c_str());
}

// --demuxer auto looks at the signature of standard input too, whether it
// is a file or a pipe, without taking the bytes away from the reader.
TEST(LavfCliAuto, Y4mOnStandardInputGoesToTheY4mReader)
{
    std::string dir = lavf_fixture("mp4");
    dir = dir.substr(0, dir.rfind('/'));
    std::string bad_y4m = dir + "/bad.dat", out = shell_quote(dir + "/auto.flv");
    run_shell("printf 'YUV4MPEG2 W8 H4 C411\\n' > " + shell_quote(bad_y4m));
    quill_run from_file = run_quill("-o " + out + " - < " + shell_quote(bad_y4m));
    quill_run from_pipe = run_quill("-o " + out + " -", "cat " + shell_quote(bad_y4m));
    EXPECT_THAT(from_file.err, HasSubstr("y4m [error]: colorspace unhandled\n"));
    EXPECT_THAT(from_pipe.err, HasSubstr("y4m [error]: colorspace unhandled\n"));
    std::string mp4 = lavf_fixture("mp4");
    quill_run q = run_quill("-o " + out + " - < " + shell_quote(mp4));
    EXPECT_EQ(q.status, 0) << q.err;
}

TEST(LavfCliErrors, BadInputFailsWithItsMessage)
{
    std::string garbage = lavf_fixture("garbage");
    quill_run q = run_quill(shell_quote(garbage) + " -o " + shell_quote(out_path(garbage, ".flv")));
    EXPECT_EQ(q.status, 1);
    EXPECT_THAT(q.err, HasSubstr("lavf [error]: could not open input file\n"));

    q = run_quill("--input-fmt no_such_format -o " + shell_quote(out_path(garbage, ".flv")) + " " +
                  shell_quote(garbage));
    EXPECT_EQ(q.status, 1);
    EXPECT_THAT(q.err, HasSubstr("lavf [error]: unknown file format: no_such_format\n"));
}

}  // namespace
