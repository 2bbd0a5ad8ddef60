// FLV output stage: the exact tags it composes from the encoder's NAL
// units, the metadata filled in at the end, and write failures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "output/output.h"
#include "support/flv_reader.h"
#include "support/y4m_clip.h"

namespace {

// Zero-initialises every field first, so a caller sets only pts, dts and the key flag and every
// other frame field reads as zero.
quill_frame_info frame_info(int64_t pts, int64_t dts, int keyframe)
{
    quill_frame_info info{};
    info.pts = pts;
    info.dts = dts;
    info.keyframe = keyframe;
    return info;
}

using bytes = std::vector<uint8_t>;

// NAL units as the encoder hands them out: back to back, each with a
// 4-byte start code.
struct nal_set {
    // Start codes and bodies of all units, back to back; the pointers in nals point into it, so it
    // must not be resized once they are taken.
    std::vector<uint8_t> buffer;
    std::vector<quill_nal> nals;
    nal_set(std::initializer_list<std::pair<int, bytes>> units)
    {
        for (auto &u : units) {
            buffer.insert(buffer.end(), {0, 0, 0, 1});
            buffer.insert(buffer.end(), u.second.begin(), u.second.end());
        }
        // Pointers are taken in a second pass, after buffer is complete, because each insert above
        // may move the storage; pos steps by body plus 4, so bodies of 5 and 4 bytes give offsets
        // 0 and 9.
        size_t pos = 0;
        for (auto &u : units) {
            nals.push_back({u.first, 3, buffer.data() + pos, u.second.size() + 4});
            pos += u.second.size() + 4;
        }
    }
};

// Turns expected byte lists into strings so they compare directly with the tag data read back.
std::string str(const bytes &b) { return std::string(b.begin(), b.end()); }

// With a time base of 1/25 at 25 fps, one pts or dts tick is one frame, which is 40 ms in FLV
// timestamps.
quill_param param_25()
{
    quill_param p = {};
    p.width = 320;
    p.height = 240;
    p.fps_num = 25;
    p.fps_den = 1;
    p.timebase_num = 1;
    p.timebase_den = 25;
    return p;
}

// Two pictures go in decode order with pts one tick ahead of dts; after close every tag is checked
// byte for byte.
TEST(FlvOutput, ComposesHeaderMetadataSequenceHeaderAndPictures)
{
    std::string path = temp_file("", ".flv");
    void *h = nullptr;
    ASSERT_EQ(flv_output.open_file(path.c_str(), &h), 0);
    quill_param p = param_25();
    ASSERT_EQ(flv_output.set_param(h, &p), 0);
    const bytes sps = {0x67, 0x42, 0xc0, 0x0d, 0x9a}, pps = {0x68, 0xce, 0x38, 0x80};
    nal_set headers({{QUILL_NAL_SPS, sps}, {QUILL_NAL_PPS, pps}});
    ASSERT_EQ(flv_output.write_headers(h, headers.nals.data(), 2), 0);
    nal_set idr({{QUILL_NAL_SPS, sps}, {QUILL_NAL_SLICE_IDR, {0x65, 0x88, 0x00, 0x03}}});
    quill_frame_info first = frame_info(11, 10, 1);  // pts one frame after dts
    // write_frame returns the bytes written: 11 of tag header, 5 of AVC packet header, the SPS as
    // a 4-byte length plus 5 bytes, the slice as 4 plus 4, and the 4-byte size that follows each
    // tag.
    EXPECT_EQ(flv_output.write_frame(h, idr.nals.data(), 2, &first), 11 + 5 + 9 + 8 + 4);
    nal_set slice({{QUILL_NAL_SLICE, {0x41, 0x9a}}});
    quill_frame_info second = frame_info(12, 11, 0);
    ASSERT_GT(flv_output.write_frame(h, slice.nals.data(), 1, &second), 0);
    // The 13 is the end of the stream in pts ticks, which the duration below is measured against.
    ASSERT_EQ(flv_output.close_file(h, 13), 0);

    std::string file = read_file(path);
    flv_summary f = read_flv(file);
    ASSERT_TRUE(f.valid) << f.error;
    ASSERT_EQ(f.tags.size(), 4u);
    EXPECT_EQ(f.tags[0].type, 0x12);
    EXPECT_EQ(f.metadata_value("width"), 320);
    EXPECT_EQ(f.metadata_value("height"), 240);
    EXPECT_EQ(f.metadata_value("framerate"), 25);
    EXPECT_EQ(f.metadata_value("videocodecid"), 7);
    // Three ticks of 1/25 s give 0.12 s.
    EXPECT_DOUBLE_EQ(f.metadata_value("duration"), 0.12);  // dts 10 to pts 13
    // filesize equals the whole file's length, so it can only be written after the last tag.
    EXPECT_EQ(f.metadata_value("filesize"), (double)file.size());

    // AVC sequence header: the decoder configuration record from SPS and PPS.
    EXPECT_EQ(f.tags[1].data,
              str({0x17, 0,    0,    0,    0,    1, 0x42, 0xc0, 0x0d, 0xff, 0xe1, 0,   5,
                   0x67, 0x42, 0xc0, 0x0d, 0x9a, 1, 0,    4,    0x68, 0xce, 0x38, 0x80}));
    // Key picture at 0 ms, composition time 40 ms, NAL units length-prefixed.
    EXPECT_EQ(f.tags[2].timestamp, 0u);
    // The SPS that came with the IDR picture stays in the tag, length-prefixed like the slice;
    // only the start codes are replaced.
    EXPECT_EQ(f.tags[2].data, str({0x17, 1,    0,    0, 40, 0, 0, 0,    5,    0x67, 0x42,
                                   0xc0, 0x0d, 0x9a, 0, 0,  0, 4, 0x65, 0x88, 0x00, 0x03}));
    // Timestamps count from the first dts: dts 11 is one tick, 40 ms, after dts 10.
    EXPECT_EQ(f.tags[3].timestamp, 40u);
    // The first byte is 0x27 here where the key picture had 0x17, since this frame was written
    // with keyframe 0.
    EXPECT_EQ(f.tags[3].data, str({0x27, 1, 0, 0, 40, 0, 0, 0, 2, 0x41, 0x9a}));
    unlink(path.c_str());
}

// The second timestamp, 0x1234567 ms, is wider than the 24-bit field's 0xffffff, so reading it
// back whole shows its top byte went to the extension byte.
TEST(FlvOutput, LongTimestampsUseTheExtensionByte)
{
    std::string path = temp_file("", ".flv");
    void *h = nullptr;
    ASSERT_EQ(flv_output.open_file(path.c_str(), &h), 0);
    quill_param p = param_25();
    // With a 1/1000 time base the tag timestamp equals the pts.
    p.timebase_den = 1000;  // pts in milliseconds
    ASSERT_EQ(flv_output.set_param(h, &p), 0);
    nal_set headers({{QUILL_NAL_SPS, {0x67, 0x42, 0xc0, 0x0d}}, {QUILL_NAL_PPS, {0x68, 0xce}}});
    ASSERT_EQ(flv_output.write_headers(h, headers.nals.data(), 2), 0);
    nal_set slice({{QUILL_NAL_SLICE_IDR, {0x65}}});
    quill_frame_info a = frame_info(0, 0, 1), b = frame_info(0x1234567, 0x1234567, 1);
    ASSERT_GT(flv_output.write_frame(h, slice.nals.data(), 1, &a), 0);
    ASSERT_GT(flv_output.write_frame(h, slice.nals.data(), 1, &b), 0);
    ASSERT_EQ(flv_output.close_file(h, 0x1234568), 0);
    flv_summary f = read_flv(read_file(path));
    ASSERT_TRUE(f.valid) << f.error;
    EXPECT_EQ(f.tags.back().timestamp, 0x1234567u);
    unlink(path.c_str());
}

// /dev/full opens without error but any write to it fails, which separates refusals made before
// writing from failures of the write itself.
TEST(FlvOutput, RefusesMissingParameterSetsAndReportsWriteFailure)
{
    void *h = nullptr;
    ASSERT_EQ(flv_output.open_file("/dev/full", &h), 0);
    quill_param p = param_25();
    ASSERT_EQ(flv_output.set_param(h, &p), 0);
    nal_set only_sps({{QUILL_NAL_SPS, {0x67, 0x42, 0xc0, 0x0d}}});
    // An SPS with no PPS is refused with -1 before anything has to be written.
    EXPECT_EQ(flv_output.write_headers(h, only_sps.nals.data(), 1), -1);
    nal_set headers({{QUILL_NAL_SPS, {0x67, 0x42, 0xc0, 0x0d}}, {QUILL_NAL_PPS, {0x68, 0xce}}});
    EXPECT_EQ(flv_output.write_headers(h, headers.nals.data(), 2), -1);  // the device is full
    EXPECT_EQ(flv_output.close_file(h, 0), -1);
    // The directory does not exist, so the open fails.
    EXPECT_EQ(flv_output.open_file("/nonexistent/dir/x.flv", &h), -1);
}

TEST(RawOutput, WritesAnnexBAsItComes)
{
    std::string path = temp_file("", ".264");
    void *h = nullptr;
    ASSERT_EQ(raw_output.open_file(path.c_str(), &h), 0);
    nal_set pic(
        {{QUILL_NAL_SPS, {0x67, 1}}, {QUILL_NAL_PPS, {0x68, 2}}, {QUILL_NAL_SLICE_IDR, {0x65, 3}}});
    quill_frame_info info = frame_info(0, 0, 1);
    // 18 bytes: three units, each a 4-byte start code plus 2 body bytes.
    EXPECT_EQ(raw_output.write_frame(h, pic.nals.data(), 3, &info), 18);
    ASSERT_EQ(raw_output.close_file(h, 1), 0);
    EXPECT_EQ(read_file(path), str(pic.buffer));
    unlink(path.c_str());
    // The same picture to /dev/full: the write fails with -1.
    ASSERT_EQ(raw_output.open_file("/dev/full", &h), 0);
    EXPECT_EQ(raw_output.write_frame(h, pic.nals.data(), 3, &info), -1);
    raw_output.close_file(h, 1);
}

// A picture whose tag would not fit the 24-bit size field is refused before
// any of it is written; the file stays whole and readable.
TEST(FlvOutput, RefusesPicturesLargerThanATag)
{
    std::string path = temp_file("", ".flv");
    void *h = nullptr;
    ASSERT_EQ(flv_output.open_file(path.c_str(), &h), 0);
    quill_param p = param_25();
    ASSERT_EQ(flv_output.set_param(h, &p), 0);
    nal_set headers(
        {{QUILL_NAL_SPS, {0x67, 0x42, 0xc0, 0x0d, 0x9a}}, {QUILL_NAL_PPS, {0x68, 0xce}}});
    ASSERT_EQ(flv_output.write_headers(h, headers.nals.data(), 2), 0);
    // Tag data: 5 bytes of AVC packet header, then 4 + body per NAL unit.
    for (size_t body : {(size_t)0xffffff - 5 - 4, (size_t)0xffffff - 5 - 4 + 1}) {
        // The first body gives tag data of 5 + 4 + body = 0xffffff, the largest that fits; the
        // second is one byte over.
        bytes big(body, 0x55);
        big[0] = 0x65;
        nal_set pic({{QUILL_NAL_SLICE_IDR, big}});
        quill_frame_info info = {};
        info.keyframe = 1;
        // Standard error is captured so that only the oversized picture may log a message.
        testing::internal::CaptureStderr();
        int written = flv_output.write_frame(h, pic.nals.data(), 1, &info);
        std::string log = testing::internal::GetCapturedStderr();
        if (body + 9 <= 0xffffff) {
            // A full tag: 11 header bytes, 0xffffff data bytes and the 4-byte trailing size.
            EXPECT_EQ(written, 11 + 0xffffff + 4);
            EXPECT_EQ(log, "");
        } else {
            EXPECT_EQ(written, -1);
            EXPECT_THAT(log, testing::HasSubstr("does not fit in an FLV tag"));
        }
    }
    ASSERT_EQ(flv_output.close_file(h, 1), 0);
    flv_summary flv = read_flv(read_file(path));
    EXPECT_TRUE(flv.valid) << flv.error;
    // Only the picture that fitted is in the file.
    EXPECT_EQ(flv.pictures, 1);
    unlink(path.c_str());
}

}  // namespace
