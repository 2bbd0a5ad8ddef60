// lavf reader: stream properties of each kind of input, frame numbering,
// timestamps against ffprobe, pixels against FFmpeg's own decode, pictures
// that outlive later decodes, and the failures with their messages.
extern "C" {
#include <libavutil/log.h>
#include <libavutil/pixfmt.h>
}
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "input/input.h"
#include "input/lavf_fixtures.h"

using ::testing::HasSubstr;

namespace {

const int libav_yuv420p = CSP_LIBAV_FLAG | (int)AV_PIX_FMT_YUV420P;
// Bytes of one 64x48 fixture frame in packed 4:2:0: 3072 of luma plus two 32x24 chroma planes of
// 768 each, 4608 in all; frame f of a decoded string starts at f * frame_420.
const size_t frame_420 = 64 * 48 * 3 / 2;  // bytes of one fixture frame in 4:2:0

class Lavf : public testing::Test {
protected:
    // Silences libav's own logging, so captured stderr holds only the reader's messages, which the
    // tests compare exactly (even against "").
    void SetUp() override { av_log_set_level(AV_LOG_QUIET); }
};

// An open input with one picture of the host's.
struct reader {
    // Stays null when the open fails; the destructor touches it only when rc is 0.
    void *handle = nullptr;
    // Zeroed except variable_rate, which is set as a request before open_file; open_file can clear
    // it (one_frame_avi reads back 0).
    stream_info info = {};
    frame_pic pic = {};
    // 0 only after a successful open; it decides whether a picture was allocated and whether
    // anything needs closing.
    int rc = -1;
    // Everything the open wrote to stderr; OpenFailuresSayWhy compares it with whole messages.
    std::string log;

    // variable_rate defaults to 1; ConstantRateLeavesTimestampsAlone passes 0 to open a stream
    // without the variable-rate request.
    explicit reader(const std::string &path, reader_options opt = {}, int variable_rate = 1)
    {
        info.variable_rate = variable_rate;
        // Capture starts before the open, so its errors land in log rather than in the test
        // output.
        testing::internal::CaptureStderr();
        rc = lavf_input.open_file(path.c_str(), &handle, &info, &opt);
        log = testing::internal::GetCapturedStderr();
        if (!rc) {
            // The bottom-up flag is masked off before allocating: bgra_avs reports CSP_LIBAV_FLAG
            // | CSP_BOTTOM_UP_FLAG | BGRA, but its picture is allocated as CSP_LIBAV_FLAG | BGRA.
            EXPECT_EQ(lavf_input.picture_alloc(&pic, info.colour_space & ~CSP_BOTTOM_UP_FLAG,
                                               info.width, info.height),
                      0);
        }
    }
    ~reader()
    {
        // A failed open allocated no picture and holds no handle, so there is nothing to clean.
        if (rc)
            return;
        // The picture is cleaned while the handle is still open, and the file is closed after it.
        lavf_input.picture_clean(&pic);
        lavf_input.close_file(handle);
    }
    // Returns 0 when the frame is delivered; frame numbers are absolute, so a read may skip ahead
    // (frames 5 and 6 first) or repeat one.
    int read(int frame) { return lavf_input.read_frame(&pic, handle, frame); }
    void release() { lavf_input.release_frame(&pic, handle); }
    // Frames delivered from `first` on until the end of the input.
    int count_from(int first)
    {
        int n = 0;
        // Counts consecutive successes and stops at the first failed read; each frame is released
        // before the next one is requested.
        while (!read(first + n)) {
            release();
            n++;
        }
        // pic keeps whatever the last, failed read left in it, and DescribesTheStream still
        // inspects its image fields.
        return n;
    }
};

// The 4:2:0 bytes of a picture of 8-bit yuv420p; empty for another format.
std::string bytes_420(const frame_pic &pic)
{
    std::string out;
    const frame_image &im = pic.image;
    // Any other format fails the test, and the empty result then also mismatches the expected
    // bytes.
    EXPECT_EQ(im.colour_space, libav_yuv420p);
    if (im.colour_space != libav_yuv420p)
        return out;
    for (int p = 0; p < 3; p++) {
        // Chroma planes are half size rounded up: 64x48 gives 32x24, and a width of 17 would give
        // 9.
        int w = p ? (im.width + 1) / 2 : im.width, h = p ? (im.height + 1) / 2 : im.height;
        // Copies only w bytes of each row and skips the stride padding, so the result is packed
        // the same way as FFmpeg's raw 4:2:0 output.
        for (int y = 0; y < h; y++)
            out.append((const char *)im.planes[p] + (ptrdiff_t)y * im.strides[p], (size_t)w);
    }
    return out;
}

struct info_case {
    const char *fixture;
    // Become reader_options members two to four; null leaves the choice to probing.
    const char *format_name, *frame_size, *pixel_format;
    int colour_space;
    int full_range;
    uint32_t time_base_num, time_base_den;
    // 0 for vfr_mkv, mjpeg, raw and the nut fixtures, which can still deliver 8, 6, 8 and 4
    // frames.
    int frame_count;    // what the container states
    int frames;         // what can be read
    int variable_rate;  // after open
};

// Makes gtest print the fixture name instead of the struct's raw bytes.
void PrintTo(const info_case &c, std::ostream *os) { *os << c.fixture; }

class LavfInfo : public Lavf, public testing::WithParamInterface<info_case> {};

TEST_P(LavfInfo, DescribesTheStream)
{
    const info_case &c = GetParam();
    // The first reader_options member stays null in every case here.
    reader r(lavf_fixture(c.fixture), {nullptr, c.format_name, c.frame_size, c.pixel_format});
    ASSERT_EQ(r.rc, 0) << r.log;
    // A successful open must write nothing to stderr.
    EXPECT_EQ(r.log, "");
    EXPECT_EQ(r.info.width, 64);
    EXPECT_EQ(r.info.height, 48);
    EXPECT_EQ(r.info.rate_num, 25u);
    EXPECT_EQ(r.info.rate_den, 1u);
    EXPECT_EQ(r.info.time_base_num, c.time_base_num);
    EXPECT_EQ(r.info.time_base_den, c.time_base_den);
    EXPECT_EQ(r.info.colour_space, c.colour_space);
    EXPECT_EQ(r.info.full_range, c.full_range);
    EXPECT_EQ(r.info.frame_count, c.frame_count);
    EXPECT_EQ(r.info.simple_input, 0);
    EXPECT_EQ(r.info.interlaced, 0);
    EXPECT_EQ(r.info.variable_rate, c.variable_rate);
    // Reads to the end, so the picture checks below see the state left by the failing read.
    EXPECT_EQ(r.count_from(0), c.frames);
    // Pictures never carry the bottom-up flag; full-range formats are folded.
    EXPECT_EQ(r.pic.image.colour_space, c.colour_space & ~CSP_BOTTOM_UP_FLAG);
    EXPECT_EQ(r.pic.image.width, 64);
    EXPECT_EQ(r.pic.image.plane_count, 4);
}

// Test names come from the fixture names, which must stay unique and made only of letters, digits
// and underscores; time bases differ by container (mp4 1/12800, avi 1/25, mkv and mjpeg 1/1000,
// nut 1/51200).
INSTANTIATE_TEST_SUITE_P(
    Fixtures, LavfInfo,
    testing::Values(
        info_case{"mp4", nullptr, nullptr, nullptr, libav_yuv420p, 0, 1, 12800, 10, 10, 1},
        info_case{"avi", nullptr, nullptr, nullptr, libav_yuv420p, 0, 1, 25, 10, 10, 1},
        info_case{"vfr_mkv", nullptr, nullptr, nullptr, libav_yuv420p, 0, 1, 1000, 0, 8, 1},
        info_case{"mjpeg", nullptr, nullptr, nullptr, libav_yuv420p, 1, 1, 1000, 0, 6, 1},
        // No pixel format: libavutil's format 0, which is yuv420p.
        info_case{"raw", "rawvideo", "64x48", nullptr, libav_yuv420p, 0, 1, 25, 0, 8, 1},
        info_case{"bgra_avs", "nut", nullptr, nullptr,
                  CSP_LIBAV_FLAG | CSP_BOTTOM_UP_FLAG | (int)AV_PIX_FMT_BGRA, 0, 1, 51200, 0, 4, 1},
        info_case{"yuv_avs", "nut", nullptr, nullptr, libav_yuv420p, 0, 1, 51200, 0, 4, 1},
        info_case{"audio_first", nullptr, nullptr, nullptr, libav_yuv420p, 0, 1, 25, 10, 10, 1}),
    [](const testing::TestParamInfo<info_case> &i) { return std::string(i.param.fixture); });

// The planes always come from the decoder, whatever colour space the host
// allocates with: nothing is allocated that read_frame would orphan.
TEST_F(Lavf, PicturesOwnNoPlaneMemory)
{
    frame_pic pic;
    ASSERT_EQ(lavf_input.picture_alloc(&pic, CSP_YUV420P, 64, 48), 0);
    // planes[0] stays null after the allocation: no plane memory is owned.
    EXPECT_EQ(pic.image.planes[0], nullptr);
    EXPECT_EQ(pic.image.plane_count, 4);
    EXPECT_NE(pic.reader_data, nullptr);
    // A picture that was never read can be released with a null handle, returning 0.
    EXPECT_EQ(lavf_input.release_frame(&pic, nullptr), 0);
    EXPECT_EQ(lavf_input.picture_clean(&pic), 0);
    // picture_clean frees reader_data and nulls it, so reader_data shows whether cleaning
    // happened.
    EXPECT_EQ(pic.reader_data, nullptr);
}

// Field order comes from the first frame, pixel aspect from the decoder,
// or from the container when the coded stream has none (raw video in
// Matroska, which states square pixels).
TEST_F(Lavf, FieldOrderAndPixelAspect)
{
    const struct {
        const char *fixture;
        int interlaced, top_field_first;
        uint32_t aspect_num, aspect_den;
    } cases[] = {{"interlaced_tff", 1, 1, 1, 1},
                 {"interlaced_bff", 1, 0, 1, 1},
                 {"mp4", 0, 0, 4, 3},
                 {"avi", 0, 0, 1, 1}};
    for (const auto &c : cases) {
        reader r(lavf_fixture(c.fixture));
        ASSERT_EQ(r.rc, 0) << r.log;
        EXPECT_EQ(r.info.interlaced, c.interlaced) << c.fixture;
        EXPECT_EQ(r.info.top_field_first, c.top_field_first) << c.fixture;
        EXPECT_EQ(r.info.aspect_num, c.aspect_num) << c.fixture;
        EXPECT_EQ(r.info.aspect_den, c.aspect_den) << c.fixture;
    }
}

// A raw input with a pixel format named on the command line takes it.
TEST_F(Lavf, RawInputTakesTheNamedPixelFormat)
{
    // The frame size option wins over the fixture's 64x48 frames: the same bytes are read as 32x24
    // gray.
    reader r(lavf_fixture("raw"), {nullptr, "rawvideo", "32x24", "gray"});
    ASSERT_EQ(r.rc, 0) << r.log;
    EXPECT_EQ(r.info.width, 32);
    EXPECT_EQ(r.info.colour_space, CSP_LIBAV_FLAG | (int)AV_PIX_FMT_GRAY8);
}

// Frames whose pixels FFmpeg decodes exactly as the reader must.
struct pixel_case {
    const char *fixture;
    const char *format_name, *frame_size;
    // Passed to FFmpeg so that it reads the raw file with the same format and size as the reader;
    // empty for probed inputs.
    const char *ffmpeg_input_args;
};

const pixel_case lossless[] = {
    {"vfr_mkv", nullptr, nullptr, ""},
    {"raw", "rawvideo", "64x48", "-f rawvideo -video_size 64x48"},
};

TEST_F(Lavf, FirstRequestForFrameFiveSkipsToIt)
{
    for (const pixel_case &c : lossless) {
        std::string path = lavf_fixture(c.fixture);
        // All frames in FFmpeg's decode, concatenated; frame f lies at f * frame_420.
        std::string expected = lavf_decode_420(path, c.ffmpeg_input_args);
        // Frames 5 and 6 need at least seven frames in the reference.
        ASSERT_GE(expected.size(), 7 * frame_420) << c.fixture;
        reader r(path, {nullptr, c.format_name, c.frame_size, nullptr});
        ASSERT_EQ(r.rc, 0) << r.log;
        // Frame 5 is the first request of this reader, so it must get past frames 0 to 4 on its
        // own; frame 6 then follows.
        for (int f = 5; f <= 6; f++) {
            ASSERT_EQ(r.read(f), 0) << c.fixture << " frame " << f;
            // Comparing with == inside EXPECT_TRUE keeps gtest from printing kilobytes of pixel
            // data on a mismatch.
            EXPECT_TRUE(bytes_420(r.pic) == expected.substr(f * frame_420, frame_420))
                << c.fixture << " frame " << f;
            r.release();
        }
    }
}

TEST_F(Lavf, EveryFrameMatchesFfmpegsDecode)
{
    for (const pixel_case &c : lossless) {
        std::string path = lavf_fixture(c.fixture);
        std::string expected = lavf_decode_420(path, c.ffmpeg_input_args);
        reader r(path, {nullptr, c.format_name, c.frame_size, nullptr});
        ASSERT_EQ(r.rc, 0) << r.log;
        std::string got;
        for (int f = 0; !r.read(f); f++) {
            got += bytes_420(r.pic);
            r.release();
        }
        // Sizes are compared on their own, so a wrong frame count is reported apart from a pixel
        // mismatch.
        EXPECT_EQ(got.size(), expected.size()) << c.fixture;
        EXPECT_TRUE(got == expected) << c.fixture;
    }
}

// A picture the host holds stays intact while another is decoded.
TEST_F(Lavf, HeldPictureOutlivesLaterDecodes)
{
    std::string path = lavf_fixture("vfr_mkv");
    std::string expected = lavf_decode_420(path);
    reader r(path);
    ASSERT_EQ(r.rc, 0) << r.log;
    frame_pic second;
    // A second picture from the same reader, so that two frames are held at once.
    ASSERT_EQ(lavf_input.picture_alloc(&second, r.info.colour_space, 64, 48), 0);
    // f takes the values 0 and 2, giving the pairs (0,1) and (2,3).
    for (int f = 0; f < 4; f += 2) {
        ASSERT_EQ(r.read(f), 0);
        ASSERT_EQ(lavf_input.read_frame(&second, r.handle, f + 1), 0);
        testing::internal::CaptureStderr();
        // Requesting frame f+1 again while it is held fails with -1 and an error that names the
        // frame.
        EXPECT_EQ(lavf_input.read_frame(&second, r.handle, f + 1), -1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "lavf [error]: frame " + std::to_string(f + 1) + " was already read\n");
        // r.pic still shows frame f after frame f+1 was decoded into the other picture.
        EXPECT_TRUE(bytes_420(r.pic) == expected.substr(f * frame_420, frame_420)) << f;
        EXPECT_TRUE(bytes_420(second) == expected.substr((f + 1) * frame_420, frame_420)) << f;
        r.release();
        lavf_input.release_frame(&second, r.handle);
    }
    // The reader's destructor cleans only r.pic, so this picture is cleaned here.
    lavf_input.picture_clean(&second);
}

// pts: with reordering, the pts of the packet that began the frame; else
// the dts of the packet that completed it; 0 when neither is known.
TEST_F(Lavf, TimestampsFollowFfprobe)
{
    for (const char *fixture : {"mp4", "avi", "vfr_mkv", "audio_first"}) {
        std::string path = lavf_fixture(fixture);
        // One row per frame, fields as strings, with "N/A" where ffprobe has no value.
        auto frames = lavf_probe_frames(path, "pts,pkt_dts");
        reader r(path);
        ASSERT_EQ(r.rc, 0) << r.log;
        // vfr_mkv is the only fixture here expected to carry the dts rather than the pts.
        bool reorders = std::string(fixture) != "vfr_mkv";
        size_t n = 0;
        for (; !r.read((int)n); n++) {
            ASSERT_LT(n, frames.size()) << fixture;
            ASSERT_EQ(frames[n].size(), 2u) << fixture;
            const std::string &pts = frames[n][0], &dts = frames[n][1];
            // Rows ("1024","N/A") with reordering give "1024"; ("N/A","400") give "400";
            // ("N/A","N/A") give "0".
            std::string want = reorders && pts != "N/A" ? pts : dts != "N/A" ? dts : "0";
            EXPECT_EQ(std::to_string(r.pic.pts), want) << fixture << " frame " << n;
            EXPECT_EQ(r.pic.duration, 0) << fixture << " frame " << n;
            r.release();
        }
        EXPECT_EQ(n, frames.size()) << fixture;
    }
}

TEST_F(Lavf, VariableFrameTimestampsComeThrough)
{
    reader r(lavf_fixture("vfr_mkv"));
    ASSERT_EQ(r.rc, 0) << r.log;
    for (int f = 0; f < 8; f++) {
        ASSERT_EQ(r.read(f), 0);
        // In the 1/1000 time base: f=1 gives 160, f=2 480, f=7 4480.
        EXPECT_EQ(r.pic.pts, (int64_t)(f * f + f) * 80) << f;  // (N*N+N)*2/25 s in ms
        r.release();
    }
}

// Without variable_rate the reader leaves pts and duration alone.
TEST_F(Lavf, ConstantRateLeavesTimestampsAlone)
{
    reader r(lavf_fixture("vfr_mkv"), {}, 0);
    ASSERT_EQ(r.rc, 0) << r.log;
    EXPECT_EQ(r.info.variable_rate, 0);
    for (int f = 0; f < 3; f++) {
        // Sentinel values show whether read_frame writes these fields.
        r.pic.pts = -77;
        r.pic.duration = -5;
        ASSERT_EQ(r.read(f), 0);
        EXPECT_EQ(r.pic.pts, f ? -77 : 0) << f;  // frame 0 comes from the primed picture
        EXPECT_EQ(r.pic.duration, -5) << f;
        r.release();
    }
}

// No timestamp on frame 0: the stream is taken as constant-rate for good.
TEST_F(Lavf, FrameZeroWithoutTimestampEndsVariableRate)
{
    reader r(lavf_fixture("one_frame_avi"));
    ASSERT_EQ(r.rc, 0) << r.log;
    // Opened with variable_rate 1, but the open reports 0.
    EXPECT_EQ(r.info.variable_rate, 0);
    r.pic.pts = -77;
    ASSERT_EQ(r.read(0), 0);
    EXPECT_EQ(r.pic.pts, 0);
    // The fixture holds a single frame.
    EXPECT_EQ(r.read(1), -1);
}

TEST_F(Lavf, FullRangeJpegIsFolded)
{
    // The mjpeg fixture reports full_range 1, yet its pictures report plain yuv420p.
    reader r(lavf_fixture("mjpeg"));
    ASSERT_EQ(r.rc, 0) << r.log;
    for (int f = 0; f < 2; f++) {
        ASSERT_EQ(r.read(f), 0);
        EXPECT_EQ(r.pic.image.colour_space, libav_yuv420p);
        r.release();
    }
}

TEST_F(Lavf, EndOfInputIsSilentAndFinal)
{
    reader r(lavf_fixture("yuv_avs"), {nullptr, "nut", nullptr, nullptr});
    ASSERT_EQ(r.rc, 0) << r.log;
    testing::internal::CaptureStderr();
    // Frames 0 to 3 are delivered.
    EXPECT_EQ(r.count_from(0), 4);
    EXPECT_EQ(r.read(5), -1);
    EXPECT_EQ(r.read(9), -1);
    // After the failed reads the picture points at no frame data.
    EXPECT_EQ(r.pic.image.planes[0], nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(Lavf, ReadingPastABrokenFrameGoesOn)
{
    reader r(lavf_fixture("broken_mjpeg"));
    ASSERT_EQ(r.rc, 0) << r.log;
    testing::internal::CaptureStderr();
    int n = r.count_from(0);
    std::string log = testing::internal::GetCapturedStderr();
    // The warning names the broken frame, and reading then continues with the next one.
    EXPECT_THAT(log, HasSubstr("lavf [warning]: video decoding failed on frame 2\n"));
    EXPECT_EQ(n, 5);  // six frames less the broken one
}

TEST_F(Lavf, TruncatedFileEndsEarly)
{
    reader r(lavf_fixture("truncated"));
    ASSERT_EQ(r.rc, 0) << r.log;
    int n = r.count_from(0);
    // At least one frame is read and fewer than the 10 that the complete file would give.
    EXPECT_GT(n, 0);
    EXPECT_LT(n, 10);
}

TEST_F(Lavf, ChangeOfPictureSizeStopsReading)
{
    reader r(lavf_fixture("size_change"));
    ASSERT_EQ(r.rc, 0) << r.log;
    testing::internal::CaptureStderr();
    // Frames 0 and 1 are delivered; frame 2 has another size and ends reading.
    EXPECT_EQ(r.count_from(0), 2);
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                HasSubstr("lavf [error]: frame 2 changes the picture format\n"));
    EXPECT_EQ(r.pic.image.planes[0], nullptr);  // nothing left pointing at the frame
}

struct failure_case {
    const char *name;
    std::string path;
    reader_options opt;
    const char *message;
};

TEST_F(Lavf, OpenFailuresSayWhy)
{
    // A missing file, garbage and raw input without a size all give the same message; an unknown
    // format name is repeated in its message.
    const failure_case cases[] = {
        {"missing", "/nonexistent/in.mkv", {}, "lavf [error]: could not open input file\n"},
        {"format",
         lavf_fixture("mp4"),
         {nullptr, "no_such_format", nullptr, nullptr},
         "lavf [error]: unknown file format: no_such_format\n"},
        {"audio", lavf_fixture("audio_only"), {}, "lavf [error]: could not find video stream\n"},
        {"garbage", lavf_fixture("garbage"), {}, "lavf [error]: could not open input file\n"},
        {"raw without size",
         lavf_fixture("raw"),
         {nullptr, "rawvideo", nullptr, nullptr},
         "lavf [error]: could not open input file\n"},
    };
    for (const failure_case &c : cases) {
        reader r(c.path, c.opt);
        EXPECT_EQ(r.rc, -1) << c.name;
        EXPECT_EQ(r.log, c.message) << c.name;
    }
}

// --demuxer auto: y4m by extension or by its signature, lavf otherwise.
TEST_F(Lavf, AutoPicksReaderByExtensionOrSignature)
{
    std::string dir = lavf_fixture("mp4");
    dir = dir.substr(0, dir.rfind('/'));
    // The .dat extension is not y4m's, so only the header signature written below can pick the y4m
    // reader.
    std::string y4m_data = dir + "/clip.dat";
    FILE *f = fopen(y4m_data.c_str(), "wb");
    ASSERT_TRUE(f);
    fputs("YUV4MPEG2 W8 H4 F25:1\n", f);
    fclose(f);
    struct {
        std::string path;
        const char *reader;
    } cases[] = {
        {y4m_data, "y4m"}, {dir + "/none.y4m", "y4m"},  {lavf_fixture("mp4"), "lavf"},
        {"-", "lavf"},     {dir + "/none.mkv", "lavf"},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(quill_reader_for_path(c.path.c_str())->name, c.reader) << c.path;
}

}  // namespace
