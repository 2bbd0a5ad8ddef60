// quill end to end: generated y4m clips in, FLV or raw H.264 out, decoded
// by FFmpeg and compared pixel by pixel; errors on the command line and on
// bad input.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "support/flv_reader.h"
#include "support/run.h"
#include "support/temp_dir.h"
#include "support/y4m_clip.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// The path is shell-quoted because every command in this file runs through a shell.
std::string quill() { return shell_quote(QUILL_PROGRAM); }

// ffprobe's value of one stream entry of the first video stream.
std::string probe(const std::string &path, const std::string &entry)
{
    // -count_frames makes ffprobe decode the stream so nb_read_frames is filled in; nw=1:nk=1
    // prints bare values, one per line.
    run_result r = run_shell(shell_quote(FFPROBE_PROGRAM) +
                             " -v error -select_streams v:0 -count_frames"
                             " -show_entries stream=" +
                             entry + " -of default=nw=1:nk=1 " + shell_quote(path));
    std::string v = r.out;
    // Trailing newlines are trimmed so the value compares with strings like "25/1" and parses with
    // std::stoi.
    while (!v.empty() && (v.back() == '\n' || v.back() == '\r'))
        v.pop_back();
    return v;
}

// Every decoded frame as 8-bit 4:2:0 bytes.
std::string decode(const std::string &path, const std::string &extra = "")
{
    // extra goes before -i, so options such as the scaler flags used for expected pictures apply
    // to the whole run; the raw frames come back on standard output.
    std::string cmd = shell_quote(FFMPEG_PROGRAM) + " -v error " + extra + " -i " +
                      shell_quote(path) + " -f rawvideo -pix_fmt yuv420p -";
    return run_shell(cmd).out;
}

// The top-left w x h of 4:2:0 frames of dw x dh.
std::string crop420(const std::string &frames, int dw, int dh, int w, int h)
{
    // Chroma sizes round up. A 33x17 clip coded as 34x18: dcw 17, dch 9, each frame in is 34*18 +
    // 2*17*9 = 918 bytes and each frame out 33*17 + 2*17*9 = 867, the source's own frame size.
    size_t dcw = (dw + 1) / 2, dch = (dh + 1) / 2, cw = (w + 1) / 2, ch = (h + 1) / 2;
    size_t frame = (size_t)dw * dh + 2 * dcw * dch;
    std::string out;
    // Only whole frames are taken; a short tail is dropped.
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
    // 4:4:4 keeps full chroma width, the others halve it; only 4:2:0 halves the height as well.
    c.chroma_w_div = strcmp(s.chroma, "444") ? 2 : 1;
    c.chroma_h_div = strcmp(s.chroma, "420") ? 1 : 2;
    // For flv_420_file this is "YUV4MPEG2 W48 H32 F25:1 Ip A1:1 C420": progressive, square pixels.
    c.header = "YUV4MPEG2 W" + std::to_string(s.width) + " H" + std::to_string(s.height) + " F" +
               s.rate + " Ip A1:1 C" + s.chroma;
    // The second argument differs by shape, e.g. 48*31 + 6 = 1494 for flv_420_file.
    c.make_frames(s.frames, (uint32_t)(s.width * 31 + s.frames));
    return c;
}

struct encode_case {
    const char *name;
    clip_shape clip;
    bool pipe_in;
    const char *output;       // file name suffix, or "-" for standard output
    const char *args;         // further options
    std::vector<int> frames;  // source frames expected in the output
    const char *rate;         // expected frame rate, or null
};

// Lets gtest name a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const encode_case &c, std::ostream *os) { *os << c.name; }

class QuillEncode : public testing::TestWithParam<encode_case> {};

TEST_P(QuillEncode, DecodesToTheSourcePixels)
{
    const encode_case &c = GetParam();
    y4m_clip clip = make_clip(c.clip);
    std::string in = temp_file(clip.bytes(), ".y4m");
    // With "-" the stream goes to standard output; the temp file then only holds the captured
    // bytes so they can be probed like any other output.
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
    // The captured standard output is written out so the checks below run on a file.
    if (to_stdout) {
        FILE *f = fopen(out.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(r.out.data(), 1, r.out.size(), f);
        fclose(f);
    }
    // The summary counts the frames after selection and seeking, not the frames read.
    EXPECT_THAT(r.err, HasSubstr("encoded " + std::to_string(c.frames.size()) + " frames"));

    // The expected pictures: the source's own 4:2:0 bytes, or FFmpeg's
    // conversion of the source for other chroma formats.
    std::string source =
        strcmp(c.clip.chroma, "420") ? decode(in, "-sws_flags bicubic") : clip.bytes();
    // 4:2:0 frame size with rounded-up chroma; 21x15 gives 315 + 2*11*8 = 491 bytes.
    size_t frame_bytes = (size_t)c.clip.width * c.clip.height +
                         2 * (size_t)((c.clip.width + 1) / 2) * ((c.clip.height + 1) / 2);
    std::string expected;
    // Expected frames follow c.frames, so both which frames come out and their order are checked;
    // select_reverse_flv expects 3,2,1,0,7,6,5,4.
    for (int f : c.frames) {
        if (!strcmp(c.clip.chroma, "420"))
            expected.append((const char *)clip.frames[f].data(), frame_bytes);
        else
            expected += source.substr(f * frame_bytes, frame_bytes);
    }

    // The encoder codes odd sizes rounded up to even; the picture is the
    // top-left part.
    int dw = std::stoi(probe(out, "width")), dh = std::stoi(probe(out, "height"));
    // (33 + 1) & ~1 = 34 and (17 + 1) & ~1 = 18; even sizes stay as they are.
    EXPECT_EQ(dw, (c.clip.width + 1) & ~1);
    EXPECT_EQ(dh, (c.clip.height + 1) & ~1);
    EXPECT_EQ(probe(out, "nb_read_frames"), std::to_string(c.frames.size()));
    if (c.rate) {
        EXPECT_EQ(probe(out, "r_frame_rate"), c.rate);
    }
    // Decoded frames are cropped to the source size, so the rows and columns added to reach even
    // sizes are not compared.
    std::string decoded = crop420(decode(out), dw, dh, c.clip.width, c.clip.height);
    ASSERT_EQ(decoded.size(), expected.size());
    for (size_t f = 0; f < c.frames.size(); f++) {
        // Compared one frame at a time so a failure names the output frame.
        EXPECT_TRUE(!memcmp(decoded.data() + f * frame_bytes, expected.data() + f * frame_bytes,
                            frame_bytes))
            << "output frame " << f;
    }

    // Containers carry the timing: every picture one period of the output
    // rate, the whole stream as long as its pictures.
    unsigned rate_num = 0, rate_den = 1;
    // "25/2" gives 25 and 2; without a rate, rate_num stays 0 and the timing checks below are
    // skipped.
    if (c.rate)
        sscanf(c.rate, "%u/%u", &rate_num, &rate_den);
    // 4 frames at 25/2 last 4*2/25 = 0.32 s; 5 frames at 30000/1001 last about 0.16683 s.
    double seconds = rate_num ? (double)c.frames.size() * rate_den / rate_num : 0;
    std::string suffix = c.output;
    for (char &ch : suffix)
        ch = (char)tolower(ch);
    // Container timing is checked for mp4, mkv and mov and for .bin, which is written with --muxer
    // mkv.
    if (rate_num &&
        (suffix == ".mp4" || suffix == ".mkv" || suffix == ".mov" || suffix == ".bin")) {
        run_result d = run_shell(shell_quote(FFPROBE_PROGRAM) +
                                 " -v error -show_entries format=duration"
                                 " -of default=nw=1:nk=1 " +
                                 shell_quote(out));
        // 1.5 ms leaves room for timestamps rounded by the container.
        EXPECT_NEAR(atof(d.out.c_str()), seconds, 0.0015) << d.out;
        run_result f = run_shell(shell_quote(FFPROBE_PROGRAM) +
                                 " -v error -show_entries format=format_name"
                                 " -of default=nw=1:nk=1 " +
                                 shell_quote(out));
        // ffprobe's format name for both MP4 and QuickTime files contains "mov"; mkv and the
        // forced .bin report Matroska.
        EXPECT_THAT(f.out, HasSubstr(suffix == ".mkv" || suffix == ".bin" ? "matroska" : "mov"));
        run_result t = run_shell(shell_quote(FFPROBE_PROGRAM) +
                                 " -v error -select_streams v:0"
                                 " -show_entries packet=pts_time"
                                 " -of csv=p=0 " +
                                 shell_quote(out));
        std::vector<double> times;
        // One pts_time per line; parsing stops at the end of the text whether or not the last line
        // ends in a newline.
        for (const char *p = t.out.c_str(); *p;) {
            times.push_back(atof(p));
            p = strchr(p, '\n');
            if (!p)
                break;
            p++;
        }
        ASSERT_EQ(times.size(), c.frames.size()) << t.out;
        for (size_t i = 0; i < times.size(); i++)
            EXPECT_NEAR(times[i], (double)i * rate_den / rate_num, 0.0015) << i;
    }

    std::string bytes = read_file(out);
    // FLV is recognised by its first three bytes, so FLV written to standard output is inspected
    // as well.
    if (bytes.compare(0, 3, "FLV") == 0) {
        flv_summary flv = read_flv(bytes);
        ASSERT_TRUE(flv.valid) << flv.error;
        // One sequence header, even when frames are selected or reordered.
        EXPECT_EQ(flv.sequence_headers, 1);
        EXPECT_EQ(flv.pictures, (int)c.frames.size());
        EXPECT_GE(flv.keyframes, 1);
        // Metadata holds the source size, not the even coded size.
        EXPECT_EQ(flv.metadata_value("width"), c.clip.width);
        EXPECT_EQ(flv.metadata_value("height"), c.clip.height);
        EXPECT_EQ(flv.metadata_value("videocodecid"), 7);
        if (c.rate) {
            unsigned num = 0, den = 1;
            sscanf(c.rate, "%u/%u", &num, &den);
            // framerate is stored as a number, e.g. 25/2 = 12.5.
            EXPECT_DOUBLE_EQ(flv.metadata_value("framerate"), (double)num / den);
        }
        if (!to_stdout) {  // filled in at the end when the output can seek
            EXPECT_EQ(flv.metadata_value("filesize"), (double)bytes.size());
            EXPECT_GT(flv.metadata_value("duration"), 0);
            if (rate_num) {
                EXPECT_NEAR(flv.metadata_value("duration"), seconds, 1e-9);
            }
        }
        // Picture tags are video tags (type 9) whose second data byte is 1; the sequence header
        // has 0 there, as the FLV output test shows.
        if (rate_num) {
            int picture = 0;
            for (const flv_tag &t : flv.tags)
                if (t.type == 9 && t.data.size() > 1 && t.data[1] == 1) {
                    // Picture n is at round(n*1000*den/num) ms, e.g. 0, 80, 160, 240 for 25/2.
                    EXPECT_EQ(t.timestamp,
                              (uint32_t)llround(picture++ * 1000.0 * rate_den / rate_num));
                }
        }
    }
    unlink(in.c_str());
    unlink(out.c_str());
}

// Frames and rate follow from each case's options: select_every:2,0 keeps every other frame and
// halves 25 to 25/2; select_every:3,0,2 keeps 2 of 3, so 24 becomes 16; select_every:4,3,2,1,0
// reverses groups of four and frame 8 does not appear; --fps 50/1 replaces the rate; --seek 2
// --frames 3 keeps frames 2 to 4.
INSTANTIATE_TEST_SUITE_P(
    Clips, QuillEncode,
    testing::Values(
        encode_case{"flv_420_file",
                    {"420", 48, 32, 6, "25:1"},
                    false,
                    ".flv",
                    "",
                    {0, 1, 2, 3, 4, 5},
                    "25/1"},
        encode_case{"raw_420_odd_pipe",
                    {"420", 33, 17, 5, "30000:1001"},
                    true,
                    ".264",
                    "",
                    {0, 1, 2, 3, 4},
                    "30000/1001"},
        encode_case{
            "flv_422_pipe", {"422", 40, 30, 4, "25:1"}, true, ".flv", "", {0, 1, 2, 3}, nullptr},
        encode_case{
            "raw_444_odd_file", {"444", 21, 15, 3, "24:1"}, false, ".h264", "", {0, 1, 2}, "24/1"},
        encode_case{"select_even",
                    {"420", 32, 16, 7, "25:1"},
                    false,
                    ".264",
                    "--vf select_every:2,0",
                    {0, 2, 4, 6},
                    "25/2"},
        encode_case{"select_reverse_flv",
                    {"420", 32, 16, 9, "25:1"},
                    true,
                    ".flv",
                    "--vf select_every:4,3,2,1,0 --keyint 3",
                    {3, 2, 1, 0, 7, 6, 5, 4},
                    "25/1"},
        encode_case{"seek_and_count",
                    {"420", 16, 16, 8, "25:1"},
                    false,
                    ".264",
                    "--seek 2 --frames 3 --fps 50/1",
                    {2, 3, 4},
                    "50/1"},
        encode_case{
            "seek_pipe", {"420", 16, 16, 6, "25:1"}, true, ".264", "--seek 3", {3, 4, 5}, "25/1"},
        encode_case{"stdout_flv", {"420", 16, 16, 3, "25:1"}, true, "-", "", {0, 1, 2}, nullptr},
        encode_case{"select_even_flv",
                    {"420", 32, 16, 7, "25:1"},
                    false,
                    ".flv",
                    "--vf select_every:2,0",
                    {0, 2, 4, 6},
                    "25/2"},
        encode_case{"mp4",
                    {"420", 48, 32, 5, "30000:1001"},
                    false,
                    ".mp4",
                    "--keyint 2",
                    {0, 1, 2, 3, 4},
                    "30000/1001"},
        encode_case{
            "mkv_odd_422", {"422", 33, 17, 4, "25:1"}, true, ".mkv", "", {0, 1, 2, 3}, "25/1"},
        encode_case{"mov_select",
                    {"420", 32, 16, 6, "24:1"},
                    false,
                    ".MOV",
                    "--vf select_every:3,0,2",
                    {0, 2, 3, 5},
                    "16/1"},
        encode_case{"muxer_forced",
                    {"420", 16, 16, 3, "25:1"},
                    false,
                    ".bin",
                    "--muxer mkv",
                    {0, 1, 2},
                    "25/1"}),
    [](const testing::TestParamInfo<encode_case> &p) { return p.param.name; });

struct failure_case {
    const char *name;
    // Any other value, "good" included, feeds the clip unchanged.
    const char *input;  // "truncated", "garbage_after", "garbage", "missing", "good"
    const char *args;
    int status;
    const char *message;
    // With -1 the output path must not exist after the run.
    int frames_in_output;  // -1: no output file expected
};

void PrintTo(const failure_case &c, std::ostream *os) { *os << c.name; }

class QuillFailure : public testing::TestWithParam<failure_case> {};

TEST_P(QuillFailure, ReportsAndKeepsWhatWasEncoded)
{
    const failure_case &c = GetParam();
    // Three 16x16 frames, so each variant below is checked against a known count.
    y4m_clip clip = make_clip({"420", 16, 16, 3, "25:1"});
    std::string text = clip.bytes();
    std::string kind = c.input;
    if (kind == "truncated")
        text.resize(text.size() - clip.frame_bytes() / 2);
    else if (kind == "garbage_after")
        text += std::string("GARBAGE that is no frame at all") + std::string(500, 'x');
    else if (kind == "garbage")
        text = std::string("\x7f\x45garbage", 9) + std::string(3000, '\0');
    // The missing path is never created, so it is not removed at the end.
    std::string in = kind == "missing" ? "/nonexistent/in.y4m" : temp_file(text, ".y4m");
    std::string out = temp_file("", ".flv");
    // Only the name is kept; the file is removed so that a failed run's output can be checked for
    // absence.
    unlink(out.c_str());
    std::string args = c.args;
    // Cases with their own -o leave the temp path unused, and their frames_in_output is -1.
    bool own_output = args.find("-o ") != std::string::npos;
    run_result r = run_shell(quill() + " --no-progress --lossless " + args +
                             (own_output ? "" : " -o " + shell_quote(out)) + " " + shell_quote(in));
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.message));
    if (c.frames_in_output < 0) {
        EXPECT_NE(access(out.c_str(), F_OK), 0);
    } else {
        EXPECT_EQ(probe(out, "nb_read_frames"), std::to_string(c.frames_in_output));
        std::string decoded = decode(out);
        std::string expected;
        // Lossless 4:2:0 input, so the output must be the first frames of the source exactly.
        for (int f = 0; f < c.frames_in_output; f++)
            expected.append((const char *)clip.frames[f].data(), clip.frame_bytes());
        EXPECT_TRUE(decoded == expected);
        // The FLV written before the error is still whole.
        EXPECT_TRUE(read_flv(read_file(out)).valid);
    }
    if (kind != "missing")
        unlink(in.c_str());
    unlink(out.c_str());
}

// Status 2 goes with parsing messages here (unknown option, invalid value, extension, muxer) and 1
// with failures reported by the input, filters and files.
INSTANTIATE_TEST_SUITE_P(
    Errors, QuillFailure,
    testing::Values(
        failure_case{"truncated", "truncated", "", 1, "y4m [error]: truncated frame", 2},
        failure_case{"garbage_after", "garbage_after", "", 1,
                     "y4m [error]: bad header magic (42524147 <=> GARBA)", 3},
        failure_case{"garbage", "garbage", "", 1, "could not open input file", -1},
        failure_case{"missing", "missing", "", 1,
                     "quill [error]: /nonexistent/in.y4m: No such file or directory", -1},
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
        failure_case{"unknown_search", "good", "--me square", 2,
                     "invalid value `square' for me: one of dia,hex,esa", -1},
        failure_case{"keyint_min_negative", "good", "--keyint-min -2", 2,
                     "invalid value `-2' for keyint_min: a whole number from 0 up", -1},
        failure_case{"unwritable_recon", "good", "--recon /nonexistent/rec.y4m", 1,
                     "could not create `/nonexistent/rec.y4m'", -1},
        failure_case{"full_device", "good", "--muxer flv -o /dev/full", 1,
                     "quill [error]: /dev/full: No space left on device (writing", -1},
        failure_case{"unwritable_output", "good", "-o /nonexistent/dir/out.flv", 1,
                     "quill [error]: /nonexistent/dir/out.flv: No such file or directory", -1},
        failure_case{"unknown_extension", "good", "-o out.xyz", 2,
                     "use one of flv (.flv), raw (.264, .h264), mp4 (.mp4), mkv (.mkv), "
                     "mov (.mov), or --muxer NAME",
                     -1},
        failure_case{"no_extension", "good", "-o /dev/full", 2, "from its extension", -1},
        failure_case{"unknown_muxer", "good", "--muxer avi", 2, "invalid value `avi' for --muxer",
                     -1},
        failure_case{"pattern_too_deep", "good", "--vf select_every:2000,1999,0", 1,
                     "select_every [error]: the pattern goes back 2000 frames; at most 1023", -1}),
    [](const testing::TestParamInfo<failure_case> &p) { return p.param.name; });

// -nostdin keeps FFmpeg from reading standard input, -y overwrites existing files, and -v error
// keeps standard error to errors.
std::string ffmpeg() { return shell_quote(FFMPEG_PROGRAM) + " -nostdin -v error -y "; }

// Three routes to the input: the same path, a symbolic link to it, and standard output appended to
// the input while standard input reads it.
TEST(QuillCommandLine, RefusesToWriteOverItsInput)
{
    y4m_clip clip = make_clip({"420", 16, 16, 2, "25:1"});
    std::string in = temp_file(clip.bytes(), ".y4m");
    std::string link = in + ".flv";
    // The link's .flv suffix lets quill pick the muxer from the name, so only the input check can
    // stop the write.
    ASSERT_EQ(symlink(in.c_str(), link.c_str()), 0);
    for (const std::string &cmd :
         {quill() + " --muxer flv -o " + shell_quote(in) + " " + shell_quote(in),
          quill() + " -o " + shell_quote(link) + " " + shell_quote(in),
          quill() + " -o - - <" + shell_quote(in) + " >>" + shell_quote(in)}) {
        run_result r = run_shell("sh -c " + shell_quote(cmd));  // its own redirections stand
        EXPECT_EQ(r.status, 1) << cmd;
        EXPECT_THAT(r.err, HasSubstr("is the input file; not overwriting it")) << cmd;
        // After each refusal the input is byte for byte as it was made.
        EXPECT_EQ(read_file(in), clip.bytes()) << cmd;
    }
    unlink(link.c_str());
    unlink(in.c_str());
}

// FLV on standard output that already holds data: appended to, or written
// from an offset. The stream must stay whole, the data before it untouched.
TEST(QuillCommandLine, FlvOnStandardOutputAfterOtherData)
{
    y4m_clip clip = make_clip({"420", 16, 16, 3, "25:1"});
    std::string in = temp_file(clip.bytes(), ".y4m");
    const std::string prefix(100, 'P');
    struct {
        const char *name;
        bool append;   // opened with >> (O_APPEND)
        bool patched;  // metadata filled in
    } cases[] = {{"appended", true, false}, {"from an offset", false, true}};
    for (const auto &c : cases) {
        // The output file starts out holding the 100-byte prefix.
        std::string out = temp_file(prefix, ".flv");
        std::string encode = quill() + " --no-progress -o - " + shell_quote(in);
        // Without O_APPEND: opened read-write, positioned after the prefix.
        std::string cmd = c.append ? encode + " >>" + shell_quote(out)
                                   : "exec 3<>" + shell_quote(out) +
                                         "; head -c 100 <&3 >/dev/null; " + encode + " >&3";
        run_result r = run_shell("sh -c " + shell_quote(cmd));
        ASSERT_EQ(r.status, 0) << c.name << r.err;
        std::string bytes = read_file(out);
        ASSERT_GT(bytes.size(), prefix.size()) << c.name;
        EXPECT_EQ(bytes.substr(0, prefix.size()), prefix) << c.name;
        flv_summary flv = read_flv(bytes.substr(prefix.size()));
        ASSERT_TRUE(flv.valid) << c.name << ": " << flv.error;
        EXPECT_EQ(flv.pictures, 3) << c.name;
        // Written from an offset, the metadata is filled in: filesize counts only the FLV's own
        // bytes, and duration is 3 frames at 25 fps, 0.12 s.
        if (c.patched) {
            EXPECT_EQ(flv.metadata_value("filesize"), (double)(bytes.size() - prefix.size()));
            EXPECT_NEAR(flv.metadata_value("duration"), 0.12, 1e-9);
        } else {
            // With O_APPEND each write goes to the end, and filesize stays 0.
            EXPECT_EQ(flv.metadata_value("filesize"), 0) << c.name;
        }
        unlink(out.c_str());
    }
    unlink(in.c_str());
}

// YUV4MPEG2 as FFmpeg writes it: 10-bit samples, and header lines past 80
// bytes from a pipe (the README's `ffmpeg ... | quill -`).
TEST(QuillCommandLine, Y4mFromFfmpeg)
{
    // The directory and what is made in it are left to temp_dir; an empty path means it could not
    // be created.
    temp_dir tmp("quill-cli");
    ASSERT_FALSE(tmp.path().empty());
    const std::string &dir = tmp.path();
    std::string src = dir + "/p10.y4m", out = dir + "/out.264";
    run_result made = run_shell(ffmpeg() +
                                "-f lavfi -i testsrc=size=48x32:rate=25 -frames:v 3"
                                " -pix_fmt yuv420p10le -strict -1 " +
                                shell_quote(src));
    ASSERT_EQ(made.status, 0) << made.err;
    // The header's first 80 bytes must name the 10-bit format, so the input really is 10-bit.
    ASSERT_THAT(read_file(src).substr(0, 80), HasSubstr(" C420p10 "));
    // Lossless, so the decoded pictures are the converted input itself.
    run_result r = run_shell(quill() + " --no-progress --lossless -o " + shell_quote(out) + " " +
                             shell_quote(src));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("10-bit yuv420p10le input converted to 8-bit yuv420p"));
    // The expected pictures are FFmpeg's own 10-bit to 8-bit conversion with bicubic scaling,
    // which quill's conversion must match byte for byte.
    std::string want = decode(src, "-sws_flags bicubic");
    // 3 frames of 48x32 4:2:0 are 3 * 2304 = 6912 bytes.
    ASSERT_EQ(want.size(), (size_t)3 * 48 * 32 * 3 / 2);
    EXPECT_TRUE(decode(out) == want);

    std::string feed = ffmpeg() + "-f lavfi -i testsrc=size=48x32:rate=30000/1001 -frames:v 4"
                                  " -pix_fmt yuv420p -color_range tv -f yuv4mpegpipe -";
    // head -n 1 keeps only the header line of the piped stream.
    std::string header = run_shell(feed + " | head -n 1").out;
    // A header past 80 bytes makes quill read a long header line from a pipe.
    EXPECT_GT(header.size(), 80u) << header;
    r = run_shell(feed + " | " + quill() + " --no-progress -o " + shell_quote(out) + " -");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(probe(out, "nb_read_frames"), "4");
    EXPECT_EQ(probe(out, "r_frame_rate"), "30000/1001");
}

// Range, pixel aspect, colour description and field order of the source
// reach the stream: ffprobe reports the same for the output as for the input.
TEST(QuillCommandLine, KeepsTheVideoSignalDescription)
{
    temp_dir tmp("quill-cli");
    ASSERT_FALSE(tmp.path().empty());
    const std::string &dir = tmp.path();
    const std::string entries[] = {"color_range",     "color_space",         "color_transfer",
                                   "color_primaries", "sample_aspect_ratio", "field_order"};
    struct source {
        const char *file;
        const char *args;
    } sources[] = {
        {"bt709.mkv", "-vf setsar=4/3 -c:v ffv1 -pix_fmt yuv420p -color_range tv "
                      "-color_primaries bt709 -color_trc bt709 -colorspace bt709"},
        {"full.mkv", "-vf setsar=16/11 -c:v ffv1 -pix_fmt yuv420p -color_range pc "
                     "-color_primaries bt470bg -color_trc smpte170m -colorspace bt470bg"},
        {"full.y4m", "-vf setsar=10/11 -pix_fmt yuv420p -color_range pc -strict -1"},
        {"tff.y4m", "-pix_fmt yuv420p -field_order tt"},
        {"bff.mkv", "-c:v ffv1 -pix_fmt yuv420p -field_order bb"},
    };
    // key=value lines of ffprobe for the first video stream
    auto describe = [&](const std::string &path) {
        std::string keys;
        for (const std::string &e : entries)
            keys += (keys.empty() ? "" : ",") + e;
        run_result r = run_shell(shell_quote(FFPROBE_PROGRAM) +
                                 " -v error -select_streams v:0"
                                 " -show_entries stream=" +
                                 keys + " -of default=nw=1 " + shell_quote(path));
        std::map<std::string, std::string> values;
        size_t pos = 0;
        while (pos < r.out.size()) {
            size_t eol = r.out.find('\n', pos), eq = r.out.find('=', pos);
            if (eol == std::string::npos)
                eol = r.out.size();
            if (eq < eol)
                values[r.out.substr(pos, eq - pos)] = r.out.substr(eq + 1, eol - eq - 1);
            pos = eol + 1;
        }
        return values;
    };
    // Each source's own description is recorded first, then every output format must report the
    // same.
    for (const source &src : sources) {
        std::string in = dir + "/" + src.file;
        run_result made =
            run_shell(ffmpeg() + "-f lavfi -i testsrc=size=48x32:rate=25 -frames:v 2 " + src.args +
                      " " + shell_quote(in));
        ASSERT_EQ(made.status, 0) << made.err;
        std::map<std::string, std::string> want = describe(in);
        // All six entries must be known for the source, so an entry missing from an output shows
        // as a mismatch instead of two empty values agreeing.
        ASSERT_EQ(want.size(), std::size(entries)) << src.file;
        bool y4m = std::string(src.file).find(".y4m") != std::string::npos;
        // The same source goes through raw, MP4, Matroska and FLV output.
        for (const char *ext : {".264", ".mp4", ".mkv", ".flv"}) {
            std::string out = dir + "/out" + ext;
            run_result r = run_shell(quill() + " --no-progress -o " + shell_quote(out) + " " +
                                     shell_quote(in));
            ASSERT_EQ(r.status, 0) << r.err;
            std::map<std::string, std::string> got = describe(out);
            for (const std::string &e : entries) {
                if (y4m && e.compare(0, 6, "color_") == 0 && e != "color_range")
                    continue;  // YUV4MPEG2 carries no colour description
                if (e == "field_order" && want[e] == "progressive")
                    continue;  // progressive pictures carry no field order
                EXPECT_EQ(got[e], want[e]) << src.file << " to " << ext << ": " << e;
            }
        }
    }
}

// A single picture of variable-rate input lasts one frame period.
TEST(QuillCommandLine, OneFrameOfVariableRateInputHasADuration)
{
    temp_dir tmp("quill-cli");
    ASSERT_FALSE(tmp.path().empty());
    const std::string &dir = tmp.path();
    std::string in = dir + "/one.mkv";
    run_result made = run_shell(ffmpeg() +
                                "-f lavfi -i testsrc=size=32x32:rate=25 -frames:v 1"
                                " -c:v ffv1 " +
                                shell_quote(in));
    ASSERT_EQ(made.status, 0) << made.err;
    std::string flv = dir + "/out.flv", mp4 = dir + "/out.mp4";
    ASSERT_EQ(
        run_shell(quill() + " --no-progress -o " + shell_quote(flv) + " " + shell_quote(in)).status,
        0);
    // One frame period at 25 fps is 0.04 s.
    EXPECT_NEAR(read_flv(read_file(flv)).metadata_value("duration"), 0.04, 1e-9);
    ASSERT_EQ(
        run_shell(quill() + " --no-progress -o " + shell_quote(mp4) + " " + shell_quote(in)).status,
        0);
    run_result d = run_shell(shell_quote(FFPROBE_PROGRAM) +
                             " -v error -show_entries format=duration"
                             " -of default=nw=1:nk=1 " +
                             shell_quote(mp4));
    // 1.5 ms leaves room for the container's timestamp rounding.
    EXPECT_NEAR(atof(d.out.c_str()), 0.04, 0.0015) << d.out;
}

TEST(QuillCommandLine, UsageErrorsHelpAndVersion)
{
    // No -o: a usage error with status 2.
    run_result none = run_shell(quill() + " in.y4m");
    EXPECT_EQ(none.status, 2);
    EXPECT_THAT(none.err, HasSubstr("no output file given"));
    // Two inputs are also a usage error.
    run_result two = run_shell(quill() + " -o x.flv a.y4m b.y4m");
    EXPECT_EQ(two.status, 2);
    run_result help = run_shell(quill() + " --help");
    EXPECT_EQ(help.status, 0);
    // Help goes to standard output, not standard error.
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
    // The IDR picture is coded at QP 27 although --qp 30 was given.
    EXPECT_THAT(r.err, HasSubstr("frame 0: IDR, QP 27, ")) << "P pictures predict from it";
    EXPECT_THAT(r.err, HasSubstr("frame 3: P, QP 30, "));
    EXPECT_THAT(r.err, HasSubstr("PSNR Y "));
    EXPECT_THAT(r.err, HasSubstr("PSNR mean Y "));
    EXPECT_THAT(r.err, HasSubstr("SSIM mean Y "));
    const std::string decoded = decode(out), recon = decode(rec);
    EXPECT_EQ(decoded.size(), (size_t)48 * 32 * 3 / 2 * 4);
    // The reconstruction and the stream both decode to yuv420p, and they must be identical.
    EXPECT_TRUE(decoded == recon) << "reconstruction differs from the decoded stream";
    EXPECT_FALSE(decoded == decode(in)) << "QP 30 is not lossless";

    run_result lossless = run_shell(quill() + " --no-progress --lossless -o " + shell_quote(raw) +
                                    " " + shell_quote(in));
    ASSERT_EQ(lossless.status, 0) << lossless.err;
    run_result dflt = run_shell(quill() + " --no-progress --verbose -o " + shell_quote(out) + " " +
                                shell_quote(in));
    ASSERT_EQ(dflt.status, 0) << dflt.err;
    EXPECT_THAT(dflt.err, HasSubstr("frame 0: IDR, QP "));
    EXPECT_THAT(dflt.err, Not(HasSubstr("PSNR")));
    // out now holds the default encode, which must be smaller than the lossless one.
    EXPECT_LT(read_file(out).size(), read_file(raw).size());
    // The default is constant quality 23.
    const std::string default_stream = read_file(out);
    run_result crf = run_shell(quill() + " --no-progress --crf 23 -o " + shell_quote(out) + " " +
                               shell_quote(in));
    ASSERT_EQ(crf.status, 0) << crf.err;
    // Identical bytes show the default is --crf 23, and also that two encodes of the same input
    // give the same stream.
    EXPECT_TRUE(read_file(out) == default_stream);
    for (const std::string &f : {in, out, rec, raw})
        unlink(f.c_str());
}

TEST(QuillCommandLine, ProgressWhenAskedAndQuietSummary)
{
    y4m_clip clip = make_clip({"420", 16, 16, 2, "25:1"});
    std::string in = temp_file(clip.bytes(), ".y4m"), out = temp_file("", ".264");
    // Even with --progress the run ends with the summary line.
    run_result shown =
        run_shell(quill() + " --progress -o " + shell_quote(out) + " " + shell_quote(in));
    EXPECT_EQ(shown.status, 0);
    EXPECT_THAT(shown.err, HasSubstr("encoded 2 frames"));
    run_result quiet =
        run_shell(quill() + " --quiet -o " + shell_quote(out) + " " + shell_quote(in));
    EXPECT_EQ(quiet.status, 0);
    // --quiet leaves standard error empty.
    EXPECT_EQ(quiet.err, "");
    unlink(in.c_str());
    unlink(out.c_str());
}

}  // namespace

namespace {

// Rate-control settings that contradict each other: refused before any
// output exists, in one line that names both options.
TEST(QuillCommandLine, ConflictingRateOptionsRefusedInOneLine)
{
    y4m_clip clip = make_clip({"420", 64, 48, 2, "25:1"});
    std::string in = temp_file(clip.bytes(), ".y4m");
    struct conflict {
        const char *args;
        int status;
        const char *message;
        const char *second;  // the other option the line must name
    };
    // The first ten conflicts are found in the options alone (status 2); the two with status 1
    // need the 64x48 picture size, and the last three are plain invalid values.
    const conflict cases[] = {
        {"--qp 20 --bitrate 500", 2, "qp and bitrate cannot be combined", "bitrate"},
        {"--bitrate 500 --qp 20", 2, "qp and bitrate cannot be combined", "qp"},
        {"--crf 20 --qp 20", 2, "qp and crf cannot be combined", "crf"},
        {"--crf 20.5 --bitrate 500", 2, "crf and bitrate cannot be combined", "bitrate"},
        {"--bufsize 100", 2, "bufsize needs maxrate", "maxrate"},
        {"--bitrate 300 --maxrate 400", 2, "maxrate needs bufsize", "bufsize"},
        {"--bitrate 500 --maxrate 400 --bufsize 800", 2,
         "maxrate 400 kbit/s is below bitrate 500 kbit/s", "bitrate"},
        {"--qp 20 --maxrate 400 --bufsize 800", 2, "qp and maxrate cannot be combined", "qp"},
        {"--lossless --bitrate 300", 2, "lossless and bitrate cannot be combined", "bitrate"},
        // Known once the input's picture size is: still before any output.
        {"--bitrate 100 --maxrate 100 --bufsize 1", 1,
         "bufsize 1 kbit cannot hold one 64x48 picture", "bufsize"},
        {"--crf 30 --maxrate 10 --bufsize 100", 1,
         "maxrate 10 kbit/s cannot carry one 64x48 picture a frame at 25 fps", "maxrate"},
        {"--crf 52", 2, "invalid value `52' for crf: a number from 0 to 51", "crf"},
        {"--crf x1", 2, "invalid value `x1' for crf: a number from 0 to 51", "crf"},
        {"--preset turbo", 2,
         "invalid value `turbo' for preset: one of fastest,fast,medium,slow,"
         "slowest",
         "preset"},
    };
    for (const conflict &c : cases) {
        std::string out = temp_file("", ".264");
        // The file is removed first, so its absence afterwards shows nothing was written.
        unlink(out.c_str());
        run_result r = run_shell(quill() + " --no-progress " + c.args + " -o " + shell_quote(out) +
                                 " " + shell_quote(in));
        EXPECT_EQ(r.status, c.status) << c.args;
        EXPECT_THAT(r.err, HasSubstr(c.message)) << c.args;
        EXPECT_THAT(r.err, HasSubstr(c.second)) << c.args;
        // Exactly one "[error]" line, so a conflict is not reported once for each option.
        size_t errors = 0;
        for (size_t at = r.err.find("[error]"); at != std::string::npos;
             at = r.err.find("[error]", at + 1))
            errors++;
        EXPECT_EQ(errors, 1u) << c.args << ": " << r.err;
        EXPECT_NE(access(out.c_str(), F_OK), 0) << c.args << ": output written";
    }
    unlink(in.c_str());
}

// --preset sets --rd (and the inter settings); an explicit --rd wins in
// either order. Intra pictures (--keyint 1) show rd alone in the stream: the
// slowest preset codes differently from --rd 0.
TEST(QuillCommandLine, ExplicitOptionOverridesPresetInEitherOrder)
{
    y4m_clip clip = make_clip({"420", 64, 48, 3, "25:1"});
    std::string in = temp_file(clip.bytes(), ".y4m"), out = temp_file("", ".264");
    // --keyint 1 makes every picture intra; out is overwritten on each call and its bytes
    // returned.
    auto encode = [&](const std::string &args) {
        run_result r = run_shell(quill() + " --no-progress --qp 26 --keyint 1 " + args + " -o " +
                                 shell_quote(out) + " " + shell_quote(in));
        EXPECT_EQ(r.status, 0) << args << ": " << r.err;
        return read_file(out);
    };
    const std::string slowest = encode("--preset slowest");
    const std::string rd0 = encode("--preset slowest --rd 0");
    ASSERT_FALSE(rd0.empty());
    EXPECT_FALSE(rd0 == slowest) << "--rd changes nothing";
    // The explicit --rd 0 wins whether it comes before or after the preset.
    EXPECT_TRUE(encode("--rd 0 --preset slowest") == rd0);
    EXPECT_TRUE(encode("--preset fastest") == encode("--preset fastest --rd 0"))
        << "the fastest preset decides by SATD";
    EXPECT_FALSE(encode("--preset fastest") == encode("--preset fastest --rd 2"));
    for (const std::string &f : {in, out})
        unlink(f.c_str());
}

// Average bit rate from the command line, and the summary of the run.
TEST(QuillCommandLine, BitrateAndSummary)
{
    y4m_clip clip = make_clip({"420", 64, 48, 20, "25:1"});
    std::string in = temp_file(clip.bytes(), ".y4m"), out = temp_file("", ".264");
    run_result r = run_shell(
        quill() + " --no-progress --verbose --psnr --bitrate 400 --keyint 10 --scenecut 0 -o " +
        shell_quote(out) + " " + shell_quote(in));
    ASSERT_EQ(r.status, 0) << r.err;
    // 20 frames at 25 fps last 0.8 s, so kbps = bytes*8/1000/0.8; 40,000 bytes is 400 kb/s.
    const double kbps = (double)read_file(out).size() * 8 / 1000 / (20 / 25.0);
    EXPECT_NEAR(kbps, 400, 400 * 0.1) << r.err;
    // The summary's averages are those of the per-frame lines.
    std::map<std::string, std::vector<int>> qps;
    // Each "]: frame N: TYPE, QP q" line: the search for ": " starts 9 characters on, past "]:
    // frame ", and finds the one after N; TYPE lies between it and ", QP ".
    for (size_t at = 0; (at = r.err.find("]: frame ", at)) != std::string::npos; at++) {
        const size_t colon = r.err.find(": ", at + 9), comma = r.err.find(", QP ", at);
        ASSERT_NE(comma, std::string::npos);
        qps[r.err.substr(colon + 2, comma - colon - 2)].push_back(atoi(r.err.c_str() + comma + 5));
    }
    // --keyint 10 with --scenecut 0 gives IDR pictures at frames 0 and 10 only.
    ASSERT_EQ(qps["IDR"].size(), 2u) << r.err;
    ASSERT_EQ(qps["P"].size(), 18u) << r.err;
    double all = 0;
    // std::map visits types in key order, IDR before P; each type's summary line must show its
    // count and mean QP to two decimals.
    for (const auto &type : qps) {
        double sum = 0;
        for (int q : type.second)
            sum += q;
        all += sum;
        char line[96];
        snprintf(line, sizeof line, "frames %s: %zu, average QP %.2f, ", type.first.c_str(),
                 type.second.size(), sum / type.second.size());
        EXPECT_THAT(r.err, HasSubstr(line));
    }
    char average[48];
    // The overall mean is over all 20 frames, formatted as the summary prints it.
    snprintf(average, sizeof average, "]: average QP %.2f\n", all / 20);
    EXPECT_THAT(r.err, HasSubstr(average));
    EXPECT_THAT(r.err, HasSubstr("PSNR mean Y "));
    EXPECT_THAT(r.err, HasSubstr("encoded 20 frames, "));
    for (const std::string &f : {in, out})
        unlink(f.c_str());
}

}  // namespace
