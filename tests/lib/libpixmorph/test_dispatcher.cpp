// The public API: the conversion table, size checks, messages, the Bayer
// demosaic and decompressor programs registered per format.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "jpgl_encoder.h"
#include "libpixmorph-priv.h"
#include "sn9c2028_encoder.h"
#include "support/temp_dir.h"
#include "test_pictures.h"

using namespace pmtest;

namespace {

// Unlike the camera fixture, every call here names its destination size. The 0xee fill again marks
// bytes the library did not touch.
class Dispatcher : public ::testing::Test {
protected:
    void SetUp() override { pm = pixmorph_create(); }
    void TearDown() override { pixmorph_destroy(pm); }

    int convert(uint32_t from, uint32_t to, int w, int h, const std::vector<uint8_t> &in,
                std::vector<uint8_t> *out, int out_size)
    {
        out->assign(static_cast<size_t>(out_size), 0xee);
        return pixmorph_convert(pm, from, to, w, h, in.data(), static_cast<int>(in.size()),
                                out->data(), out_size);
    }

    pixmorph_data *pm = nullptr;
};

// A smooth test picture of the given size, encoded to JPEG-lite by the test encoder.
std::vector<uint8_t> jpgl_picture(int w, int h)
{
    std::vector<uint8_t> rgb = smooth_rgb(w, h);
    return jpgl_encode(jpgl_planes_from_rgb(rgb.data(), w, h));
}

}  // namespace

TEST_F(Dispatcher, NewRecordHasNoHelperAndNoError)
{
    // decompress_pid is -1 because no decompressor program has been started for this record.
    EXPECT_EQ(pm->decompress_pid, -1);
    EXPECT_STREQ(pixmorph_get_error(pm), "");
    EXPECT_EQ(pixmorph_last_written(pm), 0);
}

TEST_F(Dispatcher, FrameSizes)
{
    // 32x8 YUV420 is 256 luma bytes plus two 16x4 chroma planes, 384, and 3x3 rounds each chroma
    // plane up to 2x2. RGB24 and BGR24 take 3 bytes a pixel, 768; a Bayer mosaic takes 1, 256.
    EXPECT_EQ(pixmorph_frame_size(PIXMORPH_FMT_YUV420, 32, 8), 384);
    EXPECT_EQ(pixmorph_frame_size(PIXMORPH_FMT_YVU420, 3, 3), 9 + 2 * 4);
    EXPECT_EQ(pixmorph_frame_size(PIXMORPH_FMT_RGB24, 32, 8), 768);
    EXPECT_EQ(pixmorph_frame_size(PIXMORPH_FMT_BGR24, 32, 8), 768);
    EXPECT_EQ(pixmorph_frame_size(PIXMORPH_FMT_SGBRG8, 32, 8), 256);
    // JPGL is compressed, so it has no frame size. A width of 0 or a 65536x65536 frame also gives
    // -1.
    EXPECT_EQ(pixmorph_frame_size(PIXMORPH_FMT_JPGL, 32, 8), -1);
    EXPECT_EQ(pixmorph_frame_size(PIXMORPH_FMT_RGB24, 0, 8), -1);
    EXPECT_EQ(pixmorph_frame_size(PIXMORPH_FMT_RGB24, 65536, 65536), -1);
}

TEST_F(Dispatcher, JpglConversionsMatchTheDecoder)
{
    const int w = 64, h = 32;
    std::vector<uint8_t> in = jpgl_picture(w, h), out;
    for (uint32_t fmt :
         {PIXMORPH_FMT_YUV420, PIXMORPH_FMT_YVU420, PIXMORPH_FMT_RGB24, PIXMORPH_FMT_BGR24}) {
        const int size = pixmorph_frame_size(fmt, w, h);
        // The buffer is 10 bytes longer than the frame, and the call returns the frame size, not
        // the buffer size.
        EXPECT_EQ(convert(PIXMORPH_FMT_JPGL, fmt, w, h, in, &out, size + 10), size);
        std::vector<uint8_t> direct(static_cast<size_t>(size));
        // pixmorph_decode_jpgl writes the same format directly and returns 0. The dispatched
        // result must match it byte for byte.
        ASSERT_EQ(
            pixmorph_decode_jpgl(in.data(), static_cast<int>(in.size()), fmt, direct.data(), w, h),
            0);
        EXPECT_TRUE(std::equal(direct.begin(), direct.end(), out.begin()));
        EXPECT_EQ(std::count(out.begin() + size, out.end(), 0xee), 10);  // nothing past the frame
    }
}

TEST_F(Dispatcher, SonxToRawMatchesTheDecoder)
{
    const int w = 32, h = 16;
    // The picture is sampled to a GBRG mosaic and then SN9C2028-encoded, so the SGBRG8 output must
    // equal pixmorph_decode_sn9c2028's mosaic.
    std::vector<uint8_t> bayer = bayer_gbrg(smooth_rgb(w, h), w, h);
    std::vector<uint8_t> in = sn9c2028_encode(bayer.data(), w, h), out;
    EXPECT_EQ(convert(PIXMORPH_FMT_SONX, PIXMORPH_FMT_SGBRG8, w, h, in, &out, w * h), w * h);
    std::vector<uint8_t> direct(static_cast<size_t>(w * h));
    ASSERT_EQ(pixmorph_decode_sn9c2028(in.data(), static_cast<int>(in.size()), direct.data(), w, h),
              0);
    EXPECT_EQ(out, direct);
}

TEST_F(Dispatcher, DemosaicKeepsTheBayerPhaseUpToTheEdges)
{
    // A uniform colour stays that colour everywhere, edges included.
    const int w = 6, h = 4;
    std::vector<uint8_t> bayer(static_cast<size_t>(w * h));
    // Row 0 alternates G 100 and B 50, and row 1 alternates R 200 and G 100: a GBRG tiling of the
    // colour 200, 100, 50.
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            bayer[static_cast<size_t>(y * w + x)] =
                (y & 1) == 0 ? ((x & 1) == 0 ? 100 : 50) : ((x & 1) == 0 ? 200 : 100);
    std::vector<uint8_t> rgb(static_cast<size_t>(3 * w * h)), bgr(rgb.size());
    // The last argument selects the channel order: 0 writes R, G, B and 1 writes B, G, R.
    pixmorph_demosaic_gbrg(bayer.data(), rgb.data(), w, h, 0);
    pixmorph_demosaic_gbrg(bayer.data(), bgr.data(), w, h, 1);
    for (int i = 0; i < w * h; i++) {
        EXPECT_EQ(rgb[3 * i], 200) << i;
        EXPECT_EQ(rgb[3 * i + 1], 100) << i;
        EXPECT_EQ(rgb[3 * i + 2], 50) << i;
        EXPECT_EQ(bgr[3 * i], 50) << i;
        EXPECT_EQ(bgr[3 * i + 2], 200) << i;
    }
    // Interpolation: green at the blue site (0,3) is the mean of its four
    // neighbours, the one above mirrored from below.
    std::vector<uint8_t> g(static_cast<size_t>(w * h), 0);
    g[static_cast<size_t>(1 * w + 3)] = 10;  // below (1,3): a G site on a red line
    g[static_cast<size_t>(0 * w + 2)] = 30;  // left of (0,3)
    g[static_cast<size_t>(0 * w + 4)] = 40;  // right of (0,3)
    // Every other sample is 0, so only those four feed green at pixel 3 of row 0, read at byte
    // 3*3+1.
    pixmorph_demosaic_gbrg(g.data(), rgb.data(), w, h, 0);
    // (10 + 10 + 30 + 40 + 2) / 4 = 23.
    EXPECT_EQ(rgb[3 * 3 + 1], 23);
}

TEST_F(Dispatcher, SonxToRgbDemosaicsTheDecodedMosaic)
{
    const int w = 64, h = 32;
    std::vector<uint8_t> pic = smooth_rgb(w, h);
    std::vector<uint8_t> bayer = bayer_gbrg(pic, w, h);
    std::vector<uint8_t> in = sn9c2028_encode(bayer.data(), w, h), out;
    // Demosaicing loses detail, so the check is not equality but a mean absolute error under 4 per
    // byte against the source picture.
    ASSERT_EQ(convert(PIXMORPH_FMT_SONX, PIXMORPH_FMT_RGB24, w, h, in, &out, 3 * w * h), 3 * w * h);
    long total = 0;
    for (size_t i = 0; i < pic.size(); i++)
        total += std::abs(out[i] - pic[i]);
    EXPECT_LT(static_cast<double>(total) / pic.size(), 4.0);
}

TEST_F(Dispatcher, RefusalsWriteNothingAndExplain)
{
    std::vector<uint8_t> in(4096, 0), out;
    // 20x8 and 32x6 fail JPGL's rule of a width that is a multiple of 16 and a height that is a
    // multiple of 4. SONX needs an even width of at least 2, and width 0 gets the generic size
    // message instead.
    struct {
        uint32_t from, to;
        int w, h, out_size;
        const char *msg;
    } cases[] = {
        {PIXMORPH_FMT_JPGL, PIXMORPH_FMT_RGB24, 32, 8, 767,
         "pix-morph: destination buffer too small: 767 bytes for a 768-byte frame\n"},
        {PIXMORPH_FMT_JPGL, PIXMORPH_FMT_SGBRG8, 32, 8, 4096,
         "pix-morph: cannot convert JPGL to GBRG\n"},
        {PIXMORPH_FOURCC('H', '2', '6', '4'), PIXMORPH_FMT_RGB24, 32, 8, 4096,
         "pix-morph: cannot convert H264 to RGB3\n"},
        {PIXMORPH_FMT_JPGL, PIXMORPH_FMT_RGB24, 20, 8, 4096,
         "pix-morph: invalid JPGL frame size 20x8: the width must be a multiple of 16 and the height of 4\n"},
        {PIXMORPH_FMT_JPGL, PIXMORPH_FMT_YUV420, 32, 6, 4096,
         "pix-morph: invalid JPGL frame size 32x6: the width must be a multiple of 16 and the height of 4\n"},
        {PIXMORPH_FMT_SONX, PIXMORPH_FMT_SGBRG8, 3, 8, 4096,
         "pix-morph: invalid SONX frame size 3x8: the width must be even and at least 2\n"},
        {PIXMORPH_FMT_SONX, PIXMORPH_FMT_SGBRG8, 0, 8, 4096, "pix-morph: invalid frame size 0x8\n"},
        {PIXMORPH_FMT_JPGL, PIXMORPH_FMT_RGB24, 65536, 65536, 4096,
         "pix-morph: frame size 65536x65536 too large\n"},
    };
    for (const auto &c : cases) {
        // The input is 4096 zeros, so only the sizes and formats decide each refusal.
        EXPECT_EQ(convert(c.from, c.to, c.w, c.h, in, &out, c.out_size), -1);
        EXPECT_STREQ(pixmorph_get_error(pm), c.msg);
        EXPECT_EQ(pixmorph_last_written(pm), 0);
        // All c.out_size bytes of the destination keep their 0xee.
        EXPECT_EQ(std::count(out.begin(), out.end(), 0xee), c.out_size) << c.msg;
    }
    // A null input with a nonzero size gets the generic message. A null record just returns -1,
    // since there is no record to hold a message.
    EXPECT_EQ(pixmorph_convert(pm, PIXMORPH_FMT_JPGL, PIXMORPH_FMT_RGB24, 16, 4, nullptr, 10,
                               out.data(), 4096),
              -1);
    EXPECT_STREQ(pixmorph_get_error(pm), "pix-morph: invalid argument\n");
    EXPECT_EQ(pixmorph_convert(nullptr, PIXMORPH_FMT_JPGL, PIXMORPH_FMT_RGB24, 16, 4, in.data(), 10,
                               out.data(), 4096),
              -1);
}

TEST_F(Dispatcher, TruncatedFramesAreWrittenButReportedAsFailures)
{
    const int w = 64, h = 32;
    std::vector<uint8_t> jpgl = jpgl_picture(w, h), out;
    // Keeping half the encoded bytes makes a truncated frame.
    jpgl.resize(jpgl.size() / 2);
    EXPECT_EQ(convert(PIXMORPH_FMT_JPGL, PIXMORPH_FMT_BGR24, w, h, jpgl, &out, 3 * w * h), -1);
    EXPECT_STREQ(pixmorph_get_error(pm),
                 "pix-morph: error decoding JPEG-lite frame: data truncated or corrupt\n");
    // Although the call returned -1, last_written still reports the whole 3*w*h frame, so the
    // caller learns that bytes were written despite the error.
    EXPECT_EQ(pixmorph_last_written(pm), 3 * w * h);

    // Twenty zero bytes as a SONX frame give the same outcome: -1, a decoding message and a full
    // frame reported as written.
    std::vector<uint8_t> sonx(20, 0);
    EXPECT_EQ(convert(PIXMORPH_FMT_SONX, PIXMORPH_FMT_RGB24, w, h, sonx, &out, 3 * w * h), -1);
    EXPECT_STREQ(pixmorph_get_error(pm),
                 "pix-morph: error decoding SN9C2028 frame: data truncated or corrupt\n");
    EXPECT_EQ(pixmorph_last_written(pm), 3 * w * h);
}

TEST_F(Dispatcher, RegisteredProgramTakesItsFormat)
{
    // The helper program picks its behaviour from the name it runs under. Links named pmh-echo and
    // pmh-big in a temporary directory select echoing and doubling.
    temp_dir dir("pixmorph-dispatch");
    ASSERT_FALSE(dir.path().empty());
    const std::string echo = dir.file("pmh-echo"), big = dir.file("pmh-big");
    ASSERT_EQ(symlink(PIXMORPH_TEST_HELPER, echo.c_str()), 0);
    ASSERT_EQ(symlink(PIXMORPH_TEST_HELPER, big.c_str()), 0);

    // S501 has no built-in conversion, so the first call fails while no program is registered for
    // it.
    const uint32_t fmt = PIXMORPH_FOURCC('S', '5', '0', '1');
    std::vector<uint8_t> in = {1, 2, 3, 4, 5}, out;
    EXPECT_EQ(convert(fmt, PIXMORPH_FMT_RGB24, 2, 2, in, &out, 64), -1);  // nothing registered

    // The flags 77 reach the program in the third int of each request header, and pmh-echo sends
    // that header back.
    ASSERT_EQ(pixmorph_set_helper(pm, fmt, echo.c_str(), 77), 0);
    // pmh-echo answers with the 16-byte header plus the 5 input bytes: 21.
    EXPECT_EQ(convert(fmt, PIXMORPH_FMT_RGB24, 2, 2, in, &out, 64), 21);
    EXPECT_EQ(pixmorph_last_written(pm), 21);
    int header[4];
    std::memcpy(header, out.data(), sizeof header);
    EXPECT_EQ(header[2], 77);  // the registered flags
    EXPECT_TRUE(std::equal(in.begin(), in.end(), out.begin() + 16));
    // The pid identifies the running program, so the next step can see that it was replaced.
    const pid_t first = pm->decompress_pid;

    // Another program for the format replaces the running one.
    ASSERT_EQ(pixmorph_set_helper(pm, fmt, big.c_str(), 0), 0);
    // pmh-big answers with the 5 bytes twice, 10, and a different process now runs.
    EXPECT_EQ(convert(fmt, PIXMORPH_FMT_RGB24, 2, 2, in, &out, 64), 10);
    EXPECT_NE(pm->decompress_pid, first);

    // A null path removes the registration, which leaves S501 unconvertible again.
    ASSERT_EQ(pixmorph_set_helper(pm, fmt, nullptr, 0), 0);
    EXPECT_EQ(convert(fmt, PIXMORPH_FMT_RGB24, 2, 2, in, &out, 64), -1);
    EXPECT_STREQ(pixmorph_get_error(pm), "pix-morph: cannot convert S501 to RGB3\n");

    // Each of the PIXMORPH_MAX_HELPERS slots gets a distinct format HLP0, HLP1 and so on. S501
    // then needs one more slot and is refused.
    for (int i = 0; i < PIXMORPH_MAX_HELPERS; i++)
        EXPECT_EQ(pixmorph_set_helper(pm, PIXMORPH_FOURCC('H', 'L', 'P', '0' + i), echo.c_str(), 0),
                  0);
    EXPECT_EQ(pixmorph_set_helper(pm, fmt, echo.c_str(), 0), -1);
    EXPECT_STREQ(pixmorph_get_error(pm), "pix-morph: too many decompressor programs (at most 8)\n");
}
