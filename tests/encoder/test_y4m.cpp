// YUV4MPEG2 reader: header tags and limits, frame reading from files and
// pipes, seeking and skipping, and its messages.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "input/input.h"
#include "support/y4m_clip.h"

using ::testing::HasSubstr;

namespace {

// Host-set values that the reader must leave alone unless a tag sets them.
stream_info preset_info()
{
    // Negative sizes and odd ratios let each test tell fields the reader wrote from fields it left
    // alone. For example, a bare "YUV4MPEG2" line keeps the width at -7.
    stream_info info = {};
    info.width = -7;
    info.height = -7;
    info.rate_num = 11;
    info.rate_den = 13;
    info.aspect_num = 7;
    info.aspect_den = 9;
    info.top_field_first = 5;
    info.variable_rate = 1;
    return info;
}

struct open_result {
    int rc;
    stream_info info;
    std::string log;
};

// Writes the text to a temporary file and opens it with the preset info, capturing stderr during
// the open. It closes the reader on success and deletes the file either way.
open_result open_text(const std::string &text)
{
    std::string path = temp_file(text);
    open_result r{0, preset_info(), ""};
    void *h = nullptr;
    testing::internal::CaptureStderr();
    r.rc = y4m_input.open_file(path.c_str(), &h, &r.info, nullptr);
    r.log = testing::internal::GetCapturedStderr();
    // The handle is valid only after a successful open.
    if (!r.rc)
        y4m_input.close_file(h);
    unlink(path.c_str());
    return r;
}

struct header_case {
    const char *line;
    // The reader's colour-space constant. The other fields are compared only when this is nonzero.
    int csp;  // 0: open fails
    int width, height;
    uint32_t rate_num, rate_den;
    int interlaced, top_field_first;
    uint32_t aspect_num, aspect_den;
    const char *message;  // expected in the log, or null for none
};

void PrintTo(const header_case &c, std::ostream *os) { *os << c.line; }

class Y4mHeader : public testing::TestWithParam<header_case> {};

TEST_P(Y4mHeader, ParsesTags)
{
    const header_case &c = GetParam();
    open_result r = open_text(std::string(c.line) + "\n");
    if (c.message)
        EXPECT_THAT(r.log, HasSubstr(c.message));
    else
        EXPECT_EQ(r.log, "");
    // On a failed open only the return code and the log are checked.
    if (!c.csp) {
        EXPECT_EQ(r.rc, -1);
        return;
    }
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.info.colour_space, c.csp);
    EXPECT_EQ(r.info.width, c.width);
    EXPECT_EQ(r.info.height, c.height);
    EXPECT_EQ(r.info.rate_num, c.rate_num);
    EXPECT_EQ(r.info.rate_den, c.rate_den);
    EXPECT_EQ(r.info.interlaced, c.interlaced);
    EXPECT_EQ(r.info.top_field_first, c.top_field_first);
    EXPECT_EQ(r.info.aspect_num, c.aspect_num);
    EXPECT_EQ(r.info.aspect_den, c.aspect_den);
    // Every successful header-only open reports simple input and a constant rate, even though the
    // preset had variable_rate 1. It also reports a frame count of 0, since the file holds no
    // frames.
    EXPECT_EQ(r.info.simple_input, 1);
    EXPECT_EQ(r.info.variable_rate, 0);
    EXPECT_EQ(r.info.frame_count, 0);
}

const char unhandled[] = "y4m [error]: colorspace unhandled\n";

// The 1024-byte limit: a padded X tag makes a line of exactly n bytes with
// its newline.
std::string line_of(size_t n)
{
    // The prefix is 22 bytes, so `n - 23` x's make a string of `n - 1` bytes; the newline added by
    // open_text brings it to `n`. For 1024 that is 1001 x's.
    std::string s = "YUV4MPEG2 W8 H4 C420 X";
    s.append(n - 1 - s.size(), 'x');
    return s;
}
// These are globals so that the `c_str()` pointers stored in the parameter table stay valid for
// the whole run.
const std::string line1024 = line_of(1024), line1025 = line_of(1025);
const char too_long[] = "y4m [error]: stream header line longer than 1024 bytes\n";

// F50:2 is reduced to 25/1, and A10:20 to 1/2. A zero numerator or denominator (F0:1, A3:0, A0:0)
// leaves the preset rate and aspect in place. It gives top field first 1, Ib gives 0, and Im and
// Ip leave the preset 5. A C tag wins over XYSCSS in either order. Unknown tags such as Q9 and Z
// are ignored. "YUV4MPEG" without the 2 fails without a message.
INSTANTIATE_TEST_SUITE_P(
    Tags, Y4mHeader,
    testing::Values(
        header_case{"YUV4MPEG2 W352 H288 F30000:1001 Ip A0:0 C420jpeg", CSP_YUV420P, 352, 288,
                    30000, 1001, 0, 5, 7, 9, nullptr},
        header_case{"YUV4MPEG2 W8 H4 F50:2 A10:20 C444", CSP_YUV444P, 8, 4, 25, 1, 0, 5, 1, 2,
                    nullptr},
        header_case{"YUV4MPEG2 W8 H4 F0:1 A3:0 C422", CSP_YUV422P, 8, 4, 11, 13, 0, 5, 7, 9,
                    nullptr},
        header_case{"YUV4MPEG2 W8 H4 C444alpha", 0, 0, 0, 0, 0, 0, 0, 0, 0, unhandled},
        header_case{"YUV4MPEG2 W8 H4 C411", 0, 0, 0, 0, 0, 0, 0, 0, 0, unhandled},
        header_case{"YUV4MPEG2 W8 H4 XYSCSS=411", 0, 0, 0, 0, 0, 0, 0, 0, 0, unhandled},
        header_case{"YUV4MPEG2 W8 H4 XYSCSS=422", CSP_YUV422P, 8, 4, 11, 13, 0, 5, 7, 9, nullptr},
        header_case{"YUV4MPEG2 W8 H4 XYSCSS=422 C420", CSP_YUV420P, 8, 4, 11, 13, 0, 5, 7, 9,
                    nullptr},
        header_case{"YUV4MPEG2 W8 H4 C420 XYSCSS=444", CSP_YUV420P, 8, 4, 11, 13, 0, 5, 7, 9,
                    nullptr},
        header_case{"YUV4MPEG2 W8 H4 It", CSP_YUV420P, 8, 4, 11, 13, 1, 1, 7, 9, nullptr},
        header_case{"YUV4MPEG2 W8 H4 Ib", CSP_YUV420P, 8, 4, 11, 13, 1, 0, 7, 9, nullptr},
        header_case{"YUV4MPEG2 W8 H4 Im", CSP_YUV420P, 8, 4, 11, 13, 1, 5, 7, 9, nullptr},
        header_case{"YUV4MPEG2 W2147483647 H2147483647 C444", CSP_YUV444P, 2147483647, 2147483647,
                    11, 13, 0, 5, 7, 9, nullptr},
        header_case{"YUV4MPEG2 Q9 Z W8 H4", CSP_YUV420P, 8, 4, 11, 13, 0, 5, 7, 9, nullptr},
        header_case{"YUV4MPEG2", CSP_YUV420P, -7, -7, 11, 13, 0, 5, 7, 9, nullptr},
        header_case{"YUV4MPEG W8 H4", 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr},
        // What FFmpeg writes at 30000/1001 (86 bytes with the newline).
        header_case{"YUV4MPEG2 W1920 H1080 F30000:1001 Ip A1:1 C420p10 XYSCSS=420P10 "
                    "XCOLORRANGE=FULL",
                    CSP_YUV420P | CSP_HIGH_DEPTH_FLAG, 1920, 1080, 30000, 1001, 0, 5, 1, 1,
                    nullptr},
        header_case{line1024.c_str(), CSP_YUV420P, 8, 4, 11, 13, 0, 5, 7, 9, nullptr},
        header_case{line1025.c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, too_long}));

struct depth_case {
    const char *tags;
    int csp;  // 0: "colorspace unhandled"
    int bit_depth;
    int full_range;
};

// Bit-depth and chroma-siting suffixes, the XYSCSS fallback, and the
// colour range that FFmpeg writes as an X tag.
TEST(Y4mHeader, SampleDepthAndRange)
{
    const int high = CSP_HIGH_DEPTH_FLAG;
    // Only the depth suffixes p9, p10, p12 and p16 are accepted here; p8, p11, p17 and a bare p
    // are rejected. The siting suffixes jpeg, paldv and mpeg2 are accepted only with 420.
    // XCOLORRANGE sets full range only for the exact value FULL. A C tag without a depth overrides
    // XYSCSS=444P10, so that case stays at 8 bits.
    const depth_case cases[] = {
        {"C420p10", CSP_YUV420P | high, 10, 0},
        {"C422p12", CSP_YUV422P | high, 12, 0},
        {"C444p16", CSP_YUV444P | high, 16, 0},
        {"C420p9 XCOLORRANGE=FULL", CSP_YUV420P | high, 9, 1},
        {"C420jpeg XCOLORRANGE=LIMITED", CSP_YUV420P, 8, 0},
        {"C420paldv", CSP_YUV420P, 8, 0},
        {"C420mpeg2 XCOLORRANGE=FULL", CSP_YUV420P, 8, 1},
        {"XYSCSS=422P10", CSP_YUV422P | high, 10, 0},
        {"C420 XYSCSS=444P10", CSP_YUV420P, 8, 0},
        {"C420p8", 0, 0, 0},
        {"C420p17", 0, 0, 0},
        {"C420p11", 0, 0, 0},
        {"C420p", 0, 0, 0},
        {"C422jpeg", 0, 0, 0},
        {"C444x", 0, 0, 0},
        {"C420p10le", 0, 0, 0},
        {"Cmono", 0, 0, 0},
        {"XCOLORRANGE=FULLY", CSP_YUV420P, 8, 0},
    };
    for (const depth_case &c : cases) {
        open_result r = open_text(std::string("YUV4MPEG2 W8 H4 ") + c.tags + "\n");
        if (!c.csp) {
            EXPECT_EQ(r.rc, -1) << c.tags;
            EXPECT_EQ(r.log, unhandled) << c.tags;
            continue;
        }
        ASSERT_EQ(r.rc, 0) << c.tags << r.log;
        EXPECT_EQ(r.info.colour_space, c.csp) << c.tags;
        EXPECT_EQ(r.info.bit_depth, c.bit_depth) << c.tags;
        EXPECT_EQ(r.info.full_range, c.full_range) << c.tags;
    }
}

TEST(Y4mRead, HighDepthFramesAreTwoBytesPerSample)
{
    // The clip is 4:4:4, so the chroma dividers are 1.
    y4m_clip c;
    c.width = 5;
    c.height = 3;
    c.chroma_w_div = c.chroma_h_div = 1;
    c.header = "YUV4MPEG2 W5 H3 F25:1 C444p10";
    // Doubling the width while frames are made gives 8-bit data with 2 bytes per sample. The width
    // is restored before the stream is built.
    c.width *= 2;  // a 10x3 8-bit clip has the byte count of a 5x3 16-bit one
    c.make_frames(3, 5);
    c.width = 5;
    std::string stream = c.header + "\n";
    for (auto &f : c.frames)
        stream += "FRAME\n" + std::string(f.begin(), f.end());
    std::string path = temp_file(stream);
    void *h = nullptr;
    stream_info info = {};
    ASSERT_EQ(y4m_input.open_file(path.c_str(), &h, &info, nullptr), 0);
    // The count of 3 comes from the file's size.
    EXPECT_EQ(info.frame_count, 3);
    frame_pic pic = {};
    ASSERT_EQ(y4m_input.picture_alloc(&pic, info.colour_space, info.width, info.height), 0);
    // The stride is 5 samples * 2 bytes = 10.
    EXPECT_EQ(pic.image.strides[0], 10);
    ASSERT_EQ(y4m_input.read_frame(&pic, h, 2), 0);
    EXPECT_EQ(0, memcmp(pic.image.planes[0], c.frames[2].data(), 30));
    // Each plane is 5*3*2 = 30 bytes, so the third plane begins 60 bytes into the frame.
    EXPECT_EQ(0, memcmp(pic.image.planes[2], c.frames[2].data() + 60, 30));
    y4m_input.picture_clean(&pic);
    y4m_input.close_file(h);
    unlink(path.c_str());
}

TEST(Y4mOpen, FailsWithoutMessage)
{
    stream_info info = preset_info();
    void *h = nullptr;
    testing::internal::CaptureStderr();
    // A missing file, an empty file and a header with no newline all fail with nothing on stderr.
    EXPECT_EQ(y4m_input.open_file("/nonexistent/clip.y4m", &h, &info, nullptr), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    for (const char *text : {"", "YUV4MPEG2 W8 H4"}) {
        open_result r = open_text(text);
        EXPECT_EQ(r.rc, -1) << text;
        EXPECT_EQ(r.log, "") << text;
    }
    // A NUL byte inside a tag value ends nothing early and reads nothing beyond.
    open_result nul_inside = open_text(std::string("YUV4MPEG2 F\0 W8 H4\n", 19));
    EXPECT_EQ(nul_inside.rc, 0);
    EXPECT_EQ(nul_inside.info.width, 8);
    // Closing a null handle returns 0.
    EXPECT_EQ(y4m_input.close_file(nullptr), 0);
}

// An open reader on a clip, file or pipe.
struct reader {
    void *handle = nullptr;
    stream_info info = {};
    frame_pic pic = {};
    std::string path;
    std::thread writer;
    int rc = -1;

    // In pipe mode a thread writes the stream, so a stream larger than the pipe buffer cannot
    // block the test thread. The reader opens the read end through its /dev/fd path. The path is
    // then cleared so the destructor does not unlink it.
    reader(const std::string &stream, bool pipe_input)
    {
        if (pipe_input) {
            int fds[2];
            if (pipe(fds))
                abort();
            // The lambda captures the stream by value, so the thread owns its data.
            writer = std::thread([fd = fds[1], stream] {
                size_t done = 0;
                while (done < stream.size()) {
                    ssize_t n = write(fd, stream.data() + done, stream.size() - done);
                    // Writing stops on an error or a zero-byte write.
                    if (n <= 0)
                        break;
                    done += (size_t)n;
                }
                // Closing the write end is what gives the reader its end of stream.
                close(fd);
            });
            path = "/dev/fd/" + std::to_string(fds[0]);
            rc = y4m_input.open_file(path.c_str(), &handle, &info, nullptr);
            close(fds[0]);  // the reader holds its own descriptor
            path.clear();
        } else {
            path = temp_file(stream);
            rc = y4m_input.open_file(path.c_str(), &handle, &info, nullptr);
        }
        // `rc` holds the open result and, after a successful open, the result of allocating the
        // picture.
        if (!rc)
            rc = y4m_input.picture_alloc(&pic, info.colour_space, info.width, info.height);
    }
    ~reader()
    {
        // The reader is closed before the writer thread is joined.
        if (handle)
            y4m_input.close_file(handle);
        if (writer.joinable())
            writer.join();
        y4m_input.picture_clean(&pic);
        if (!path.empty())
            unlink(path.c_str());
    }
    // The picture's planes as one byte string.
    std::vector<uint8_t> pixels() const
    {
        std::vector<uint8_t> v;
        // The planes are concatenated, each trimmed to its plane size, so the result can be
        // compared with a clip frame.
        for (int p = 0; p < pic.image.plane_count; p++) {
            int64_t n = quill_cli_pic_plane_size(pic.image.colour_space, pic.image.width,
                                                 pic.image.height, p);
            v.insert(v.end(), pic.image.planes[p], pic.image.planes[p] + n);
        }
        return v;
    }
    // Returns true only when read_frame succeeds.
    bool read(int frame) { return y4m_input.read_frame(&pic, handle, frame) == 0; }
};

y4m_clip clip_420(int frames, int width = 8, int height = 4)
{
    y4m_clip c;
    c.width = width;
    c.height = height;
    // The header has no C tag, so the reader's default of 4:2:0 applies.
    c.header = "YUV4MPEG2 W" + std::to_string(width) + " H" + std::to_string(height) + " F25:1";
    c.make_frames(frames);
    return c;
}

TEST(Y4mRead, FileCountsFramesAndSeeks)
{
    y4m_clip c = clip_420(5, 9, 5);                 // odd sizes: chroma 5x3
    std::string stream = c.bytes() + "FRAME\nxyz";  // a partial frame is not counted
    reader r(stream, false);
    ASSERT_EQ(r.rc, 0);
    // The count comes from the file size and leaves out the trailing partial frame.
    EXPECT_EQ(r.info.frame_count, 5);
    ASSERT_TRUE(r.read(3));  // one seek
    EXPECT_EQ(r.pixels(), c.frames[3]);
    ASSERT_TRUE(r.read(1));  // not above next_frame: the next frame of the stream
    EXPECT_EQ(r.pixels(), c.frames[4]);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(r.read(0));  // the next frame is the partial one: a short read
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "y4m [error]: truncated frame at the end of the stream\n");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(r.read(9));  // beyond the end: silent
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(r.read(4));  // a failure left next_frame alone: 4 is reached by a seek
    EXPECT_EQ(r.pixels(), c.frames[4]);
}

TEST(Y4mRead, PipeSkipsByReading)
{
    y4m_clip c = clip_420(4);
    // The clip is switched to 4:2:2: full-height chroma, then the frames are made again.
    c.header = "YUV4MPEG2 W8 H4 F25:1 C422";
    c.chroma_h_div = 1;
    c.make_frames(4, 7);
    reader r(c.bytes(), true);
    ASSERT_EQ(r.rc, 0);
    // A pipe's size is unknown, so no frame count is given.
    EXPECT_EQ(r.info.frame_count, 0);
    EXPECT_EQ(r.info.colour_space, CSP_YUV422P);
    // Frames 0 and 1 are read and thrown away to reach frame 2.
    ASSERT_TRUE(r.read(2));
    EXPECT_EQ(r.pixels(), c.frames[2]);
    ASSERT_TRUE(r.read(3));
    EXPECT_EQ(r.pixels(), c.frames[3]);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(r.read(4));  // the end of the stream: silent
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(Y4mRead, TruncatedFrameIsReported)
{
    y4m_clip c = clip_420(2);
    std::string whole = c.bytes();
    // Cut inside the frame magic and inside the planes of the last frame.
    for (size_t cut : {c.frame_bytes() + 3, c.frame_bytes() / 2}) {
        reader r(whole.substr(0, whole.size() - cut), true);
        ASSERT_EQ(r.rc, 0);
        // The cut leaves frame 0 whole.
        ASSERT_TRUE(r.read(0));
        testing::internal::CaptureStderr();
        EXPECT_FALSE(r.read(1));
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "y4m [error]: truncated frame at the end of the stream\n");
    }
}

TEST(Y4mRead, SeekUsesLatestFrameHeaderLength)
{
    y4m_clip c = clip_420(4);
    // Every frame header is "FRAME Ixyz\n", 11 bytes, the same length as the header measured at
    // open.
    c.frame_params = {" Ixyz", " Ixyz", " Ixyz", " Ixyz"};
    reader r(c.bytes(), false);
    ASSERT_EQ(r.rc, 0);
    // The first frame header is measured at open: the count and a seek as
    // the very first read are right.
    EXPECT_EQ(r.info.frame_count, 4);
    ASSERT_TRUE(r.read(2));
    EXPECT_EQ(r.pixels(), c.frames[2]);
    ASSERT_TRUE(r.read(3));
    EXPECT_EQ(r.pixels(), c.frames[3]);

    // A longer header after the seek base was taken sends the seek astray.
    y4m_clip d = clip_420(4);
    d.frame_params = {"", " Ixyz"};
    // Frame 0 has a 6-byte header and frame 1 an 11-byte one. The seek from frame 0 to frame 2
    // assumes 6-byte headers throughout.
    reader s(d.bytes(), false);
    ASSERT_EQ(s.rc, 0);
    ASSERT_TRUE(s.read(0));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(s.read(2));  // offset of 6-byte headers lands 5 bytes early
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("bad header magic"));
}

TEST(Y4mRead, BadFrameHeaders)
{
    y4m_clip c = clip_420(2);
    std::string stream = c.bytes();
    // This index falls inside the last frame's "FRAME\n" line.
    stream[stream.size() - c.frame_bytes() - 2] = 'X';  // "FRAMX"
    reader r(stream, true);
    ASSERT_EQ(r.rc, 0);
    ASSERT_TRUE(r.read(0));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(r.read(1));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "y4m [error]: bad header magic (4d415246 <=> FRAMX)\n");

    y4m_clip e = clip_420(1);
    // 5 + 1019 + newline = 1025 bytes.
    e.frame_params = {std::string(1019, 'p')};  // a 1025-byte line
    reader t(e.bytes(), false);
    ASSERT_EQ(t.rc, 0);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(t.read(0));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "y4m [error]: frame header line longer than 1024 bytes\n");

    y4m_clip f = clip_420(1);
    // 5 + 1018 + newline = 1024 bytes, which is still allowed.
    f.frame_params = {std::string(1018, 'p')};  // the newline is the 1024th byte
    reader u(f.bytes(), false);
    ASSERT_EQ(u.rc, 0);
    ASSERT_TRUE(u.read(0));
    EXPECT_EQ(u.pixels(), f.frames[0]);

    y4m_clip g = clip_420(1);
    std::string cut = g.header + "\nFRAME Ixyz";  // the stream ends inside the line
    reader v(cut, false);
    ASSERT_EQ(v.rc, 0);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(v.read(0));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "y4m [error]: bad frame header!\n");
}

}  // namespace
