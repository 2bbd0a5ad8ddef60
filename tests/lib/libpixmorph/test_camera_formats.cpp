// The camera formats through the dispatcher, in every build (the swscale
// comparison needs FFmpeg): refusals, the sample orders of each format,
// GREY, RGB565, the four Bayer orders and the colour settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "libpixmorph-priv.h"
#include "pixel-kernels.h"

namespace {

// Each test gets its own record from SetUp and frees it in TearDown, so colour settings and error
// text set in one test never reach another.
class CameraFormats : public ::testing::Test {
protected:
    void SetUp() override { pm = pixmorph_create(); }
    void TearDown() override { pixmorph_destroy(pm); }
    // Runs one conversion on the fixture's record. A negative out_size makes the destination
    // exactly one full frame of the target format; a given size lets a test offer a short buffer.
    int convert(uint32_t from, uint32_t to, int w, int h, const std::vector<uint8_t> &in,
                std::vector<uint8_t> *out, int out_size = -1)
    {
        if (out_size < 0)
            out_size = pixmorph_frame_size(to, w, h);
        // Prefilling with 0xee lets a test count which bytes the library left untouched, for
        // example that a refusal wrote nothing.
        out->assign(static_cast<size_t>(out_size), 0xee);
        return pixmorph_convert(pm, from, to, w, h, in.data(), static_cast<int>(in.size()),
                                out->data(), out_size);
    }
    pixmorph_data *pm = nullptr;
};

TEST_F(CameraFormats, FrameSizes)
{
    // The expected sizes follow from the sampling. YUYV 32x8 is 2 bytes a pixel, 512. VYUY 3x2
    // rounds the width up to 4, 4*2*2 = 16. NV21 3x3 is 9 luma bytes plus 2 chroma rows of 2
    // pairs, 17. NV61 3x1 is 3 plus one full-height chroma row of 4, 7. MJPEG has no fixed size,
    // and 65536*16384*2 and 46341*46341 = 2147488281 both pass INT_MAX, so all three give -1.
    struct {
        uint32_t fmt;
        int w, h, size;
    } cases[] = {
        {PIXMORPH_FMT_YUYV, 32, 8, 512},       {PIXMORPH_FMT_VYUY, 3, 2, 16},
        {PIXMORPH_FMT_NV12, 32, 8, 384},       {PIXMORPH_FMT_NV21, 3, 3, 17},
        {PIXMORPH_FMT_NV16, 32, 8, 512},       {PIXMORPH_FMT_NV61, 3, 1, 7},
        {PIXMORPH_FMT_RGB565, 32, 8, 512},     {PIXMORPH_FMT_RGB565X, 1, 1, 2},
        {PIXMORPH_FMT_SBGGR8, 32, 8, 256},     {PIXMORPH_FMT_SRGGB8, 3, 3, 9},
        {PIXMORPH_FMT_MJPEG, 32, 8, -1},       {PIXMORPH_FMT_YUYV, 65536, 16384, -1},
        {PIXMORPH_FMT_NV12, 46341, 46341, -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(pixmorph_frame_size(c.fmt, c.w, c.h), c.size) << c.w << "x" << c.h;
}

TEST_F(CameraFormats, RefusalsWriteNothingAndExplain)
{
    std::vector<uint8_t> in(4096, 0), out;
    // The odd 31x8 and 32x7 sizes are refused for conversions to or from subsampled chroma. The
    // 30000x30000 GREY case is refused even though its 900,000,000 input bytes fit in an int,
    // because an RGB24 frame would need 2,700,000,000.
    struct {
        uint32_t from, to;
        int w, h, in_size, out_size;
        const char *msg;
    } cases[] = {
        {PIXMORPH_FMT_YUYV, PIXMORPH_FMT_RGB24, 32, 8, 511, -1,
         "pix-morph: YUYV frame too short: 511 bytes, 32x8 needs 512\n"},
        {PIXMORPH_FMT_NV12, PIXMORPH_FMT_YUV420, 32, 8, 383, -1,
         "pix-morph: NV12 frame too short: 383 bytes, 32x8 needs 384\n"},
        {PIXMORPH_FMT_SRGGB8, PIXMORPH_FMT_BGR24, 32, 8, 0, -1,
         "pix-morph: RGGB frame too short: 0 bytes, 32x8 needs 256\n"},
        {PIXMORPH_FMT_YUYV, PIXMORPH_FMT_RGB24, 31, 8, 4096, -1,
         "pix-morph: invalid frame size 31x8 for YUYV to RGB3: the width and height must be even\n"},
        {PIXMORPH_FMT_GREY, PIXMORPH_FMT_NV12, 32, 7, 4096, -1,
         "pix-morph: invalid frame size 32x7 for GREY to NV12: the width and height must be even\n"},
        {PIXMORPH_FMT_YUYV, PIXMORPH_FMT_RGB24, 65536, 16384, 4096, 4096,
         "pix-morph: frame size 65536x16384 too large\n"},
        {PIXMORPH_FMT_GREY, PIXMORPH_FMT_RGB24, 30000, 30000, 4096, 4096,
         "pix-morph: frame size 30000x30000 too large\n"},
        {PIXMORPH_FMT_UYVY, PIXMORPH_FMT_NV12, 32, 8, 4096, 383,
         "pix-morph: destination buffer too small: 383 bytes for a 384-byte frame\n"},
        {PIXMORPH_FMT_UYVY, PIXMORPH_FMT_SGBRG8, 32, 8, 4096, 4096,
         "pix-morph: cannot convert UYVY to GBRG\n"},
    };
    for (const auto &c : cases) {
        // The input is the first in_size zero bytes, so in_size alone makes the short-frame
        // refusals. The other cases pass 4096 bytes and fail for another reason.
        std::vector<uint8_t> src(in.begin(), in.begin() + c.in_size);
        // A negative out_size asks for exactly one target frame, so in those cases the destination
        // is never what gets refused.
        const int size = c.out_size >= 0 ? c.out_size : pixmorph_frame_size(c.to, c.w, c.h);
        EXPECT_EQ(convert(c.from, c.to, c.w, c.h, src, &out, size), -1) << c.msg;
        EXPECT_STREQ(pixmorph_get_error(pm), c.msg);
        // last_written must stay 0 and every 0xee byte must survive: a refused call writes no
        // output at all.
        EXPECT_EQ(pixmorph_last_written(pm), 0);
        EXPECT_EQ(std::count(out.begin(), out.end(), 0xee), static_cast<long>(out.size())) << c.msg;
    }
    // Only builds without JPEG support check this. They refuse MJPEG with a message naming the
    // missing support.
    if (!pixmorph_has_jpeg()) {
        EXPECT_EQ(convert(PIXMORPH_FMT_MJPEG, PIXMORPH_FMT_RGB24, 32, 8, in, &out), -1);
        EXPECT_STREQ(pixmorph_get_error(pm),
                     "pix-morph: this build of libpixmorph has no JPEG support\n");
    }
}

TEST_F(CameraFormats, ColourSettings)
{
    // The cast passes colour space 2, which the setter rejects, and the message reports both
    // arguments. A null record is refused with -1.
    EXPECT_EQ(
        pixmorph_set_colorimetry(pm, static_cast<pixmorph_colorspace>(2), PIXMORPH_RANGE_FULL), -1);
    EXPECT_STREQ(pixmorph_get_error(pm), "pix-morph: unknown colour space 2 or range 1\n");
    EXPECT_EQ(pixmorph_set_colorimetry(nullptr, PIXMORPH_COLORSPACE_BT709, PIXMORPH_RANGE_FULL),
              -1);
    // Y 235, U 128, V 240: limited range saturates red; full range does not.
    const std::vector<uint8_t> yuyv = {235, 128, 235, 240, 235, 128, 235, 240};
    std::vector<uint8_t> out;
    // A fresh record converts with limited-range defaults. Y 235 is the top of that range, so red,
    // 1.164*219 plus a positive term for V 240, passes 255 and clips.
    ASSERT_EQ(convert(PIXMORPH_FMT_YUYV, PIXMORPH_FMT_RGB24, 2, 2, yuyv, &out), 12);
    EXPECT_EQ(out[0], 255);
    EXPECT_EQ(out[1], 164);  // 1.164 * 219 - 0.813 * 112
    // The setting stays on the record, so the next conversion of the same frame uses full-range
    // BT.709.
    ASSERT_EQ(pixmorph_set_colorimetry(pm, PIXMORPH_COLORSPACE_BT709, PIXMORPH_RANGE_FULL), 0);
    ASSERT_EQ(convert(PIXMORPH_FMT_YUYV, PIXMORPH_FMT_RGB24, 2, 2, yuyv, &out), 12);
    // Full range BT.709: R = Y + 1.5748 (V - 128) -> clipped; G = Y - 0.4681 * 112.
    EXPECT_EQ(out[0], 255);
    EXPECT_EQ(out[1], 183);
    // U is 128, so blue gets no chroma term and equals Y, 235.
    EXPECT_EQ(out[2], 235);
}

// One 2x2 frame in each sample order: Y0 Y1 of both rows, one U and one V.
TEST_F(CameraFormats, SampleOrders)
{
    // Each sample has a distinct value, which shows where the library reads each component from.
    const uint8_t y0 = 10, y1 = 20, u = 30, v = 40;
    struct {
        uint32_t fmt;
        std::vector<uint8_t> frame;
    } cases[] = {
        {PIXMORPH_FMT_YUYV, {y0, u, y1, v, y0, u, y1, v}},
        {PIXMORPH_FMT_YVYU, {y0, v, y1, u, y0, v, y1, u}},
        {PIXMORPH_FMT_UYVY, {u, y0, v, y1, u, y0, v, y1}},
        {PIXMORPH_FMT_VYUY, {v, y0, u, y1, v, y0, u, y1}},
        {PIXMORPH_FMT_NV12, {y0, y1, y0, y1, u, v}},
        {PIXMORPH_FMT_NV21, {y0, y1, y0, y1, v, u}},
        {PIXMORPH_FMT_NV16, {y0, y1, y0, y1, u, v, u, v}},
        {PIXMORPH_FMT_NV61, {y0, y1, y0, y1, v, u, v, u}},
        {PIXMORPH_FMT_YUV420, {y0, y1, y0, y1, u, v}},
        {PIXMORPH_FMT_YVU420, {y0, y1, y0, y1, v, u}},
    };
    for (const auto &c : cases) {
        std::vector<uint8_t> out;
        // Both rows carry the same U and V, so converting 4:2:2 to 4:2:0 must give u, v whichever
        // rows it uses. The 6 bytes are 4 luma and one byte per chroma plane, swapped for YVU420
        // and interleaved for NV12.
        ASSERT_EQ(convert(c.fmt, PIXMORPH_FMT_YUV420, 2, 2, c.frame, &out), 6);
        EXPECT_EQ(out, (std::vector<uint8_t>{y0, y1, y0, y1, u, v})) << c.fmt;
        ASSERT_EQ(convert(c.fmt, PIXMORPH_FMT_YVU420, 2, 2, c.frame, &out), 6);
        EXPECT_EQ(out, (std::vector<uint8_t>{y0, y1, y0, y1, v, u})) << c.fmt;
        ASSERT_EQ(convert(c.fmt, PIXMORPH_FMT_NV12, 2, 2, c.frame, &out), 6);
        EXPECT_EQ(out, (std::vector<uint8_t>{y0, y1, y0, y1, u, v})) << c.fmt;
    }
}

TEST_F(CameraFormats, GreyIsFullRangeLuminance)
{
    const std::vector<uint8_t> grey = {0, 16, 128, 255};
    std::vector<uint8_t> out;
    // GREY is copied unchanged into all three channels: 16 stays 16, not stretched as
    // limited-range luma would be.
    ASSERT_EQ(convert(PIXMORPH_FMT_GREY, PIXMORPH_FMT_BGR24, 2, 2, grey, &out), 12);
    EXPECT_EQ(out, (std::vector<uint8_t>{0, 0, 0, 16, 16, 16, 128, 128, 128, 255, 255, 255}));
    // To NV12 the grey values become luma as they are, and the chroma pair is the neutral 128,
    // 128.
    ASSERT_EQ(convert(PIXMORPH_FMT_GREY, PIXMORPH_FMT_NV12, 2, 2, grey, &out), 6);
    EXPECT_EQ(out, (std::vector<uint8_t>{0, 16, 128, 255, 128, 128}));
}

TEST_F(CameraFormats, Rgb565BothByteOrders)
{
    // red, green, blue, and 10000 10000 10000 (each field's top bit).
    const uint16_t px[4] = {0xf800, 0x07e0, 0x001f, 0x8410};
    std::vector<uint8_t> le, be, out;
    // le stores each pixel low byte first for RGB565 and be stores it high byte first for RGB565X.
    // Both must decode to the same want.
    for (uint16_t p : px) {
        le.push_back(static_cast<uint8_t>(p & 0xff));
        le.push_back(static_cast<uint8_t>(p >> 8));
        be.push_back(static_cast<uint8_t>(p >> 8));
        be.push_back(static_cast<uint8_t>(p & 0xff));
    }
    // The expected 132 and 130 equal the fields widened by repeating their top bits: 5-bit 16
    // gives (16 << 3) | (16 >> 2) = 132, and 6-bit 32 gives (32 << 2) | (32 >> 4) = 130.
    const std::vector<uint8_t> want = {255, 0, 0, 0, 255, 0, 0, 0, 255, 132, 130, 132};
    ASSERT_EQ(convert(PIXMORPH_FMT_RGB565, PIXMORPH_FMT_RGB24, 4, 1, le, &out), 12);
    EXPECT_EQ(out, want);
    ASSERT_EQ(convert(PIXMORPH_FMT_RGB565X, PIXMORPH_FMT_RGB24, 4, 1, be, &out), 12);
    EXPECT_EQ(out, want);
}

// A uniform colour in each Bayer order comes out as that colour everywhere.
TEST_F(CameraFormats, FourBayerOrders)
{
    // Both sides are even, so the 2x2 pattern tiles the frame exactly. 6x4 puts pattern sites on
    // every edge and corner.
    const int w = 6, h = 4;
    const uint8_t r = 200, g = 100, b = 50;
    struct {
        uint32_t fmt;
        uint8_t tl, tr, bl, br;  // the 2x2 pattern
    } cases[] = {
        {PIXMORPH_FMT_SBGGR8, b, g, g, r},
        {PIXMORPH_FMT_SGBRG8, g, b, r, g},
        {PIXMORPH_FMT_SGRBG8, g, r, b, g},
        {PIXMORPH_FMT_SRGGB8, r, g, g, b},
    };
    for (const auto &c : cases) {
        std::vector<uint8_t> mosaic(static_cast<size_t>(w * h)), out;
        // Even rows repeat tl, tr and odd rows repeat bl, br.
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                mosaic[static_cast<size_t>(y * w + x)] =
                    (y & 1) == 0 ? ((x & 1) == 0 ? c.tl : c.tr) : ((x & 1) == 0 ? c.bl : c.br);
        // The output is BGR24, so each pixel is checked in the order b, g, r.
        ASSERT_EQ(convert(c.fmt, PIXMORPH_FMT_BGR24, w, h, mosaic, &out), 3 * w * h);
        for (int i = 0; i < w * h; i++) {
            EXPECT_EQ(out[3 * i], b) << c.fmt << " " << i;
            EXPECT_EQ(out[3 * i + 1], g) << c.fmt << " " << i;
            EXPECT_EQ(out[3 * i + 2], r) << c.fmt << " " << i;
        }
    }
}

// Every kernel level gives the same frames through the dispatcher.
TEST_F(CameraFormats, KernelLevelsAgree)
{
    // 70 is not a multiple of 16, so a kernel that works in blocks of 16 pixels must also finish a
    // remainder on each row.
    const int w = 70, h = 6;
    // The fixed seed gives the same random frame on every run.
    std::mt19937 rng(5);
    // 2*w*h is one packed 4:2:2 frame; the same bytes serve as both UYVY and YVYU input.
    std::vector<uint8_t> yuyv(static_cast<size_t>(2 * w * h));
    for (auto &x : yuyv)
        x = static_cast<uint8_t>(rng());
    std::vector<uint8_t> want_rgb, want_yuv, rgb, yuv;
    // The plain C kernels produce the reference output.
    pixmorph_kernels_force(PIXMORPH_KERNEL_C);
    ASSERT_EQ(convert(PIXMORPH_FMT_UYVY, PIXMORPH_FMT_RGB24, w, h, yuyv, &want_rgb), 3 * w * h);
    ASSERT_EQ(convert(PIXMORPH_FMT_YVYU, PIXMORPH_FMT_YUV420, w, h, yuyv, &want_yuv),
              w * h * 3 / 2);
    // Each level from SSE2 up to pixmorph_kernel_best() is compared. The loop relies on levels
    // being numbered in that order and runs no pass when the best level is below SSE2.
    for (int l = PIXMORPH_KERNEL_SSE2; l <= pixmorph_kernel_best(); l++) {
        pixmorph_kernels_force(static_cast<pixmorph_kernel_level>(l));
        ASSERT_EQ(convert(PIXMORPH_FMT_UYVY, PIXMORPH_FMT_RGB24, w, h, yuyv, &rgb), 3 * w * h);
        ASSERT_EQ(convert(PIXMORPH_FMT_YVYU, PIXMORPH_FMT_YUV420, w, h, yuyv, &yuv), w * h * 3 / 2);
        EXPECT_EQ(rgb, want_rgb) << l;
        EXPECT_EQ(yuv, want_yuv) << l;
    }
    // pixmorph_kernels_force takes no record, so a forced level outlives this test. Restoring
    // pixmorph_kernel_best() leaves later tests on it.
    pixmorph_kernels_force(pixmorph_kernel_best());
}

}  // namespace
