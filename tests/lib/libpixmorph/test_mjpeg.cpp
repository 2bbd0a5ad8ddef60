// MJPEG/JPEG frames: the same pixels as TurboJPEG's own decode, camera
// frames without Huffman tables, damaged frames, and FFmpeg's decode as a
// second opinion.
#include <gtest/gtest.h>

#include <turbojpeg.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#if PIXMORPH_TEST_FFMPEG
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}
#endif

#include "libpixmorph-priv.h"
#include "test_pictures.h"

namespace {

// 96x64 is a whole number of JPEG MCUs for 4:4:4 (8x8), 4:2:2 (16x8) and 4:2:0 (16x16), so no test
// frame has partial blocks at its edges.
const int W = 96, H = 64;

// Compresses packed RGB with TurboJPEG at quality 90. A pitch of 0 means rows of w*3 bytes.
// TurboJPEG allocates the output buffer, so it is copied into a vector and then released with
// tjFree.
std::vector<uint8_t> encode(const std::vector<uint8_t> &rgb, int w, int h, int subsamp)
{
    tjhandle tj = tjInitCompress();
    unsigned char *buf = nullptr;
    unsigned long size = 0;
    EXPECT_EQ(tjCompress2(tj, rgb.data(), w, 0, h, TJPF_RGB, &buf, &size, subsamp, 90, 0), 0);
    std::vector<uint8_t> out(buf, buf + size);
    tjFree(buf);
    tjDestroy(tj);
    return out;
}

// The output is always sized w*h*3, so this helper suits only 3-byte pixel formats such as
// TJPF_RGB and TJPF_BGR.
std::vector<uint8_t> tj_decode(const std::vector<uint8_t> &jpeg, int w, int h, int pf)
{
    tjhandle tj = tjInitDecompress();
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * 3);
    EXPECT_EQ(tjDecompress2(tj, jpeg.data(), jpeg.size(), out.data(), w, 0, h, pf, 0), 0);
    tjDestroy(tj);
    return out;
}

// The frame without its DHT segments, as many cameras send MJPEG.
std::vector<uint8_t> strip_huffman_tables(const std::vector<uint8_t> &j)
{
    // Keeps the two-byte SOI marker, then walks the marker segments that follow it.
    std::vector<uint8_t> out(j.begin(), j.begin() + 2);
    size_t i = 2;
    // Each segment is 0xFF, a marker byte and a big-endian length that counts itself but not the
    // marker. The bound makes sure both length bytes exist before they are read.
    while (i + 3 < j.size()) {
        const uint8_t m = j[i + 1];
        // At SOS (0xDA) the rest of the frame is copied whole: the scan and EOI, because
        // entropy-coded data carries no length to skip by.
        if (m == 0xda) {
            out.insert(out.end(), j.begin() + static_cast<long>(i), j.end());
            return out;
        }
        const size_t len = static_cast<size_t>(j[i + 2]) << 8 | j[i + 3];
        // DHT segments (0xC4) are dropped; every other segment is copied with its marker. For
        // example, a segment of length 67 takes 69 bytes.
        if (m != 0xc4)
            out.insert(out.end(), j.begin() + static_cast<long>(i),
                       j.begin() + static_cast<long>(i + 2 + len));
        i += 2 + len;
    }
    // The walk ran off the end without meeting SOS, so the frame has no scan to keep.
    ADD_FAILURE() << "no scan";
    return out;
}

// Gives each test a fresh pixmorph handle; error text and last-written counts are read from it
// after each convert.
class Mjpeg : public ::testing::Test {
protected:
    void SetUp() override { pm = pixmorph_create(); }
    void TearDown() override { pixmorph_destroy(pm); }
    int convert(uint32_t from, uint32_t to, const std::vector<uint8_t> &in,
                std::vector<uint8_t> *out, int w = W, int h = H)
    {
        // The destination is sized for the target format and filled with 0xee, so a test can tell
        // which bytes the conversion never touched.
        out->assign(static_cast<size_t>(pixmorph_frame_size(to, w, h)), 0xee);
        return pixmorph_convert(pm, from, to, w, h, in.data(), static_cast<int>(in.size()),
                                out->data(), static_cast<int>(out->size()));
    }
    pixmorph_data *pm = nullptr;
};

TEST_F(Mjpeg, SameAsTurboJpegWithAndWithoutHuffmanTables)
{
    // JPEG support must be built in, or every MJPEG case below would fail for an unrelated reason.
    ASSERT_EQ(pixmorph_has_jpeg(), 1);
    const std::vector<uint8_t> pic = pmtest::smooth_rgb(W, H);
    for (int subsamp : {TJSAMP_422, TJSAMP_420, TJSAMP_444}) {
        const std::vector<uint8_t> jpeg = encode(pic, W, H, subsamp);
        const std::vector<uint8_t> bare = strip_huffman_tables(jpeg);
        // Stripping has to remove at least one DHT, otherwise the bare case would repeat the full
        // one.
        ASSERT_LT(bare.size(), jpeg.size());
        for (const auto &[pf, fmt] :
             {std::pair{TJPF_RGB, PIXMORPH_FMT_RGB24}, std::pair{TJPF_BGR, PIXMORPH_FMT_BGR24}}) {
            // TurboJPEG's own decode of the frame with its tables is the reference. The table-less
            // frame must give the very same bytes, so the tables the decoder falls back on must
            // equal the ones the encoder wrote.
            const std::vector<uint8_t> want = tj_decode(jpeg, W, H, pf);
            std::vector<uint8_t> out;
            // MJPEG and JPEG as source formats must behave identically.
            for (uint32_t from : {PIXMORPH_FMT_MJPEG, PIXMORPH_FMT_JPEG}) {
                ASSERT_EQ(convert(from, fmt, jpeg, &out), 3 * W * H) << pixmorph_get_error(pm);
                EXPECT_EQ(out, want) << subsamp;
                ASSERT_EQ(convert(from, fmt, bare, &out), 3 * W * H) << pixmorph_get_error(pm);
                EXPECT_EQ(out, want) << subsamp;
            }
        }
    }
}

TEST_F(Mjpeg, YuvDestinationsHoldTheDecodedPicture)
{
    const std::vector<uint8_t> jpeg =
        strip_huffman_tables(encode(pmtest::smooth_rgb(W, H), W, H, TJSAMP_422));
    std::vector<uint8_t> rgb, yuv, back;
    ASSERT_EQ(convert(PIXMORPH_FMT_MJPEG, PIXMORPH_FMT_RGB24, jpeg, &rgb), 3 * W * H);
    for (uint32_t fmt : {PIXMORPH_FMT_YUV420, PIXMORPH_FMT_YVU420, PIXMORPH_FMT_NV12}) {
        // A 4:2:0 frame is a full luma plane plus two quarter-size chroma planes: 96*64*3/2 = 9216
        // bytes.
        ASSERT_EQ(convert(PIXMORPH_FMT_MJPEG, fmt, jpeg, &yuv), W * H * 3 / 2);
        // Back to RGB: the picture again, up to the chroma subsampling.
        ASSERT_EQ(convert(fmt, PIXMORPH_FMT_RGB24, yuv, &back), 3 * W * H);
        // Mean absolute difference per byte over all three channels; chroma subsampling blurs
        // colour edges, so exact equality is not expected.
        long total = 0;
        for (size_t i = 0; i < rgb.size(); i++)
            total += std::abs(rgb[i] - back[i]);
        EXPECT_LT(static_cast<double>(total) / rgb.size(), 2.5);
    }
}

TEST_F(Mjpeg, DamagedFramesReportAndWriteWhatTheyCan)
{
    const std::vector<uint8_t> jpeg = encode(pmtest::smooth_rgb(W, H), W, H, TJSAMP_422);
    std::vector<uint8_t> out;
    // Truncated: decoded as far as the data goes, the rest filled in.
    std::vector<uint8_t> cut(jpeg.begin(), jpeg.begin() + static_cast<long>(jpeg.size() / 2));
    // Half a frame still fails with -1, yet the whole RGB frame (3*96*64 = 18432 bytes) counts as
    // written.
    EXPECT_EQ(convert(PIXMORPH_FMT_MJPEG, PIXMORPH_FMT_RGB24, cut, &out), -1);
    EXPECT_EQ(pixmorph_last_written(pm), 3 * W * H);
    EXPECT_NE(std::string(pixmorph_get_error(pm))
                  .find("pix-morph: error decoding MJPG frame: data truncated or corrupt"),
              std::string::npos)
        << pixmorph_get_error(pm);
    // Not a JPEG at all, empty, and a frame of another size: nothing written.
    struct {
        std::vector<uint8_t> data;
        int w, h;
        const char *msg;
    } cases[] = {
        {std::vector<uint8_t>(100, 0), W, H, "pix-morph: error decoding MJPG frame: "},
        {std::vector<uint8_t>(), W, H, "pix-morph: error decoding MJPG frame: "},
        {jpeg, 64, 64, "pix-morph: MJPG frame is 96x64, not 64x64\n"},
        {std::vector<uint8_t>{0xff, 0xd8, 0xff, 0xe0, 0xff, 0xff}, W, H,
         "pix-morph: error decoding MJPG frame: "},
    };
    // For each case, rfind(msg, 0) == 0 checks that the error text starts with the expected
    // message.
    for (const auto &c : cases) {
        EXPECT_EQ(convert(PIXMORPH_FMT_MJPEG, PIXMORPH_FMT_RGB24, c.data, &out, c.w, c.h), -1);
        EXPECT_EQ(std::string(pixmorph_get_error(pm)).rfind(c.msg, 0), 0u)
            << pixmorph_get_error(pm);
        EXPECT_EQ(pixmorph_last_written(pm), 0);
        // Every byte must still be the 0xee fill, proving nothing reached the destination.
        EXPECT_EQ(std::count(out.begin(), out.end(), 0xee), static_cast<long>(out.size()));
    }
    // 4:2:0 destinations need even sizes.
    EXPECT_EQ(convert(PIXMORPH_FMT_MJPEG, PIXMORPH_FMT_YUV420, jpeg, &out, 95, 64), -1);
    EXPECT_STREQ(
        pixmorph_get_error(pm),
        "pix-morph: invalid frame size 95x64 for MJPG to YU12: the width and height must be even\n");
}

#if PIXMORPH_TEST_FFMPEG
// FFmpeg's MJPEG decoder, its output converted to RGB by swscale.
std::vector<uint8_t> ffmpeg_decode(const std::vector<uint8_t> &jpeg, int w, int h)
{
    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
    AVCodecContext *ctx = avcodec_alloc_context3(codec);
    EXPECT_EQ(avcodec_open2(ctx, codec, nullptr), 0);
    AVPacket *pkt = av_packet_alloc();
    std::vector<uint8_t> copy(jpeg);
    // FFmpeg reads ahead, so its input needs AV_INPUT_BUFFER_PADDING_SIZE zero bytes after the
    // data. The packet size below stays the real JPEG length.
    copy.resize(copy.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    pkt->data = copy.data();
    pkt->size = static_cast<int>(jpeg.size());
    AVFrame *f = av_frame_alloc();
    EXPECT_EQ(avcodec_send_packet(ctx, pkt), 0);
    // One packet in and one frame out is enough for a single MJPEG picture; no flush is needed.
    EXPECT_EQ(avcodec_receive_frame(ctx, f), 0);
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
    // Converts whatever planar format the decoder chose to packed RGB24 at the same size, with
    // accurate rounding to keep the comparison tight.
    SwsContext *sws =
        sws_getContext(w, h, static_cast<AVPixelFormat>(f->format), w, h, AV_PIX_FMT_RGB24,
                       SWS_BILINEAR | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
    // Packed RGB uses only the first plane and stride; the other entries stay null and zero.
    uint8_t *dp[4] = {rgb.data()};
    int ds[4] = {3 * w};
    sws_scale(sws, f->data, f->linesize, 0, h, dp, ds);
    sws_freeContext(sws);
    av_frame_free(&f);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return rgb;
}

TEST_F(Mjpeg, CloseToFfmpegsDecode)
{
    const std::vector<uint8_t> jpeg =
        strip_huffman_tables(encode(pmtest::smooth_rgb(W, H), W, H, TJSAMP_422));
    std::vector<uint8_t> out;
    ASSERT_EQ(convert(PIXMORPH_FMT_MJPEG, PIXMORPH_FMT_RGB24, jpeg, &out), 3 * W * H);
    const std::vector<uint8_t> ref = ffmpeg_decode(jpeg, W, H);
    long total = 0;
    for (size_t i = 0; i < ref.size(); i++)
        total += std::abs(out[i] - ref[i]);
    // Both decoders round their IDCT and colour conversion differently, so only a mean difference
    // per byte is bounded, not exact bytes.
    EXPECT_LE(static_cast<double>(total) / ref.size(), 2.5);
}
#endif

}  // namespace
