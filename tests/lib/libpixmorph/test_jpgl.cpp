// JPEG-lite decoder: hand-checked streams, round trips through the test
// encoder, truncated, corrupt and overflowing input.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>

#include "jpgl_encoder.h"
#include "libpixmorph-priv.h"
#include "test_pictures.h"

using namespace pmtest;

namespace {

const uint8_t sentinel = 0xee;

int frame_bytes(uint32_t fmt, int w, int h) { return pixmorph_frame_size(fmt, w, h); }

// Decodes from an exactly sized heap copy of the input, so that a read past
// its end shows under AddressSanitizer.
struct decoded {
    int result;
    std::vector<uint8_t> out;
};

decoded decode(const std::vector<uint8_t> &in, uint32_t fmt, int w, int h)
{
    unsigned char *copy = static_cast<unsigned char *>(std::malloc(in.size() ? in.size() : 1));
    if (!in.empty())
        std::memcpy(copy, in.data(), in.size());
    decoded d;
    d.out.assign(static_cast<size_t>(frame_bytes(fmt, w, h)), sentinel);
    d.result = pixmorph_decode_jpgl(copy, static_cast<int>(in.size()), fmt, d.out.data(), w, h);
    std::free(copy);
    return d;
}

// Zero bits for a w x h frame: 13 bits a block, six blocks a macroblock.
std::vector<uint8_t> zero_stream(int w, int h)
{
    long bits = 13L * 6 * (w / 16) * (h / 4);
    return std::vector<uint8_t>(static_cast<size_t>((bits + 15) / 16 * 2), 0);
}

// A macroblock whose six blocks carry only DC values.
void put_dc_macroblock(bit_writer &w, const int y[4], int v, int u, bool relative)
{
    for (int b = 0; b < 4; b++) {
        relative ? jpgl_put_dc_relative(w, 0, y[b]) : jpgl_put_dc_absolute(w, 0, y[b]);
        jpgl_put_eob(w);
    }
    relative ? jpgl_put_dc_relative(w, 0, v) : jpgl_put_dc_absolute(w, 0, v);
    jpgl_put_eob(w);
    relative ? jpgl_put_dc_relative(w, 0, u) : jpgl_put_dc_absolute(w, 0, u);
    jpgl_put_eob(w);
}

void put_flat_block(bit_writer &w, int dc)
{
    jpgl_put_dc_absolute(w, 0, dc);
    jpgl_put_eob(w);
}

}  // namespace

TEST(Jpgl, ZeroStreamGivesMidGreyInEveryFormat)
{
    const int w = 32, h = 8;
    std::vector<uint8_t> zeros = zero_stream(w, h);
    for (uint32_t fmt : {PIXMORPH_FMT_YUV420, PIXMORPH_FMT_YVU420}) {
        decoded d = decode(zeros, fmt, w, h);
        EXPECT_EQ(d.result, 0);
        EXPECT_TRUE(std::all_of(d.out.begin(), d.out.end(), [](uint8_t v) { return v == 128; }));
    }
    for (uint32_t fmt : {PIXMORPH_FMT_RGB24, PIXMORPH_FMT_BGR24}) {
        decoded d = decode(zeros, fmt, w, h);
        EXPECT_EQ(d.result, 0);
        EXPECT_TRUE(std::all_of(d.out.begin(), d.out.end(), [](uint8_t v) { return v == 130; }));
    }
}

TEST(Jpgl, RelativeDcAccumulatesAlongTheRowAndRestartsPerRow)
{
    const int w = 32, h = 8;
    bit_writer bw(16);
    const int steps[4] = {5, 5, 5, 5};
    put_dc_macroblock(bw, steps, -3, 7, true);  // row 0: Y +5 per block, V -3, U +7
    put_dc_macroblock(bw, steps, -3, 7, true);
    const int one[4] = {1, 1, 1, 1};
    put_dc_macroblock(bw, one, 1, 2, true);  // row 1 starts from 0 again
    put_dc_macroblock(bw, one, 1, 2, true);
    decoded d = decode(bw.finish(), PIXMORPH_FMT_YUV420, w, h);
    ASSERT_EQ(d.result, 0);
    for (int block = 0; block < 8; block++) {
        EXPECT_EQ(d.out[4 * block], 128 + 5 * (block + 1)) << "row 0, block " << block;
        EXPECT_EQ(d.out[4 * w + 4 * block], 128 + (block + 1)) << "row 1, block " << block;
    }
    // Even chroma columns of the 4:2:0 planes hold the 4:1:1 samples; the
    // stream's v (blue-driving, Cb) fills the U plane, its u (Cr) the V plane.
    const uint8_t *v = d.out.data() + w * h, *u = v + w * h / 4;
    const int cw = w / 2;
    EXPECT_EQ(u[0], 128 + 7);
    EXPECT_EQ(u[8], 128 + 14);
    EXPECT_EQ(v[0], 128 - 3);
    EXPECT_EQ(v[8], 128 - 6);
    EXPECT_EQ(u[2 * cw + 8], 128 + 4);
    EXPECT_EQ(v[2 * cw + 8], 128 + 2);
}

TEST(Jpgl, EscapeWithMagnitudeZeroStillAdvancesThePosition)
{
    // Zero escape at position 1, then 20 at position 2 (row 1, column 0 of
    // the block): 20 * 794 through the transform gives the rows
    // 15, 7, -8, -16 (hand-computed), the same in every column.
    bit_writer bw(16);
    jpgl_put_dc_absolute(bw, 0, 0);
    jpgl_put_short_escape(bw, 0, 0);
    jpgl_put_short_escape(bw, 0, 20);
    jpgl_put_eob(bw);
    for (int b = 1; b < 6; b++)
        put_flat_block(bw, 0);
    decoded d = decode(bw.finish(), PIXMORPH_FMT_YUV420, 16, 4);
    ASSERT_EQ(d.result, 0);
    const int rows[4] = {143, 135, 120, 112};
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++)
            EXPECT_EQ(d.out[r * 16 + c], rows[r]) << r << "," << c;
}

TEST(Jpgl, SamplesAndColoursClamp)
{
    // DC 127 plus 31 * 794 at position 2 gives rows 279, 266, 243, 230.
    bit_writer bw(16);
    jpgl_put_dc_absolute(bw, 0, 127);
    jpgl_put_coef(bw, 1, 31);
    jpgl_put_eob(bw);
    for (int b = 1; b < 4; b++)
        put_flat_block(bw, -128);
    put_flat_block(bw, -128);  // V = 0
    put_flat_block(bw, 127);   // U = 255
    decoded d = decode(bw.finish(), PIXMORPH_FMT_YUV420, 16, 4);
    ASSERT_EQ(d.result, 0);
    const int rows[4] = {255, 255, 243, 230};
    for (int r = 0; r < 4; r++)
        EXPECT_EQ(d.out[r * 16], rows[r]) << r;
    EXPECT_EQ(d.out[4], 0);  // DC -128

    // Y 255, U 255, V 0: R (480) and B (19) go through >> 16 and clamp; Y 0
    // with neutral chroma gives black.
    bit_writer rgb(16);
    const int white[4] = {127, 127, 127, 127}, black[4] = {-128, -128, -128, -128};
    put_dc_macroblock(rgb, white, -128, 127, false);
    put_dc_macroblock(rgb, black, 0, 0, false);
    decoded c = decode(rgb.finish(), PIXMORPH_FMT_RGB24, 32, 4);
    ASSERT_EQ(c.result, 0);
    EXPECT_EQ(c.out[0], 255);
    EXPECT_EQ(c.out[1], 224);
    EXPECT_EQ(c.out[2], 19);
    EXPECT_EQ(c.out[3 * 31 + 0], 0);
    EXPECT_EQ(c.out[3 * 31 + 1], 0);
    EXPECT_EQ(c.out[3 * 31 + 2], 0);
}

TEST(Jpgl, LastPixelGroupOfALineSharesOneChromaValue)
{
    // Two macroblocks with different U: the group at the end of the first
    // interpolates towards the second, the last group of the line does not.
    bit_writer bw(16);
    const int y[4] = {0, 0, 0, 0};
    put_dc_macroblock(bw, y, 0, 40, false);
    put_dc_macroblock(bw, y, 0, -40, false);
    decoded d = decode(bw.finish(), PIXMORPH_FMT_RGB24, 32, 4);
    ASSERT_EQ(d.result, 0);
    auto red = [&](int x) { return d.out[3 * x]; };
    EXPECT_NE(red(12), red(15));
    for (int x = 28; x < 32; x++)
        EXPECT_EQ(red(x), red(28)) << x;
    uint8_t expect[3];
    jpgl_yuv_to_rgb(128, 128 - 40, 128, expect);
    EXPECT_EQ(red(31), expect[0]);
}

TEST(Jpgl, PositionPastFifteenKeepsTheRawCoefficientsAndReportsCorruption)
{
    bit_writer bw(16);
    jpgl_put_dc_absolute(bw, 0, 10);
    jpgl_put_long_escape(bw, 15, 5);  // position 16: the block ends untransformed
    jpgl_put_dc_relative(bw, 0, 3);   // next block: predictor 10 + 3
    jpgl_put_eob(bw);
    for (int b = 2; b < 6; b++)
        put_flat_block(bw, 0);
    decoded d = decode(bw.finish(), PIXMORPH_FMT_YUV420, 16, 4);
    EXPECT_EQ(d.result, -1);
    EXPECT_EQ(d.out[0], 255);  // 10 << 15 plus 128, clamped
    EXPECT_EQ(d.out[1], 128);
    EXPECT_EQ(d.out[16 + 3], 128);
    EXPECT_EQ(d.out[4], 128 + 13);
    EXPECT_EQ(std::count(d.out.begin(), d.out.end(), sentinel), 0);
}

TEST(Jpgl, LargeDcPredictorWrapsLikeThirtyTwoBitHardware)
{
    // 48 luma blocks of +15: from 512 on, d << 22 overflows 32 bits and the
    // sample is the low 10 bits of d, sign-extended.
    const int w = 192;
    bit_writer bw(16);
    const int steps[4] = {15, 15, 15, 15};
    for (int m = 0; m < w / 16; m++)
        put_dc_macroblock(bw, steps, 0, 0, true);
    decoded d = decode(bw.finish(), PIXMORPH_FMT_YUV420, w, 4);
    ASSERT_EQ(d.result, 0);
    for (int k = 1; k <= 48; k++) {
        int low = (15 * k) & 1023;
        int v = (low >= 512 ? low - 1024 : low) + 128;
        EXPECT_EQ(d.out[4 * (k - 1)], std::clamp(v, 0, 255)) << "block " << k;
    }
}

namespace {

int32_t wrap(int64_t v)
{
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}

// The transform as 32-bit hardware computes it: every step wraps.
void reference_idct(int32_t b[16])
{
    int32_t t[16];
    for (int c = 0; c < 4; c++) {
        int32_t a = wrap(int64_t{b[c]} + b[c + 8]), bb = wrap(int64_t{b[c]} - b[c + 8]);
        int32_t cc = wrap(wrap(32LL * b[c + 4]) + wrap(16LL * b[c + 12]));
        int32_t d = wrap(wrap(15LL * b[c + 4]) - wrap(32LL * b[c + 12]));
        t[c] = wrap(int64_t{a} + cc);
        t[c + 4] = wrap(int64_t{bb} + d);
        t[c + 8] = wrap(int64_t{bb} - d);
        t[c + 12] = wrap(int64_t{a} - cc);
    }
    for (int r = 0; r < 4; r++) {
        const int32_t *s = t + 4 * r;
        int32_t e = wrap(128LL * wrap(int64_t{s[0]} + s[2]));
        int32_t f = wrap(128LL * wrap(int64_t{s[0]} - s[2]));
        int32_t g = wrap(int64_t{wrap(183LL * s[1])} + wrap(86LL * s[3]));
        int32_t h = wrap(int64_t{wrap(86LL * s[1])} - wrap(183LL * s[3]));
        b[4 * r] = wrap(int64_t{e} + g) >> 22;
        b[4 * r + 1] = wrap(int64_t{f} + h) >> 22;
        b[4 * r + 2] = wrap(int64_t{f} - h) >> 22;
        b[4 * r + 3] = wrap(int64_t{e} - g) >> 22;
    }
}

}  // namespace

TEST(Jpgl, OverflowingTransformMatchesTwosComplementHardware)
{
    // Table 3 with magnitude-31 coefficients at every position overflows the
    // 32-bit intermediate values.
    const int zigzag[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
    const int q3[16] = {32768,  142469, 6359,  148945, 6803,  148945, 344926, 14627,
                        327680, 15397,  16716, 364088, 16716, 397187, 17730,  20175};
    bit_writer bw(16);
    jpgl_put_dc_absolute(bw, 3, 127);
    int32_t ref[16] = {127 << 15};
    for (int p = 1; p < 16; p++) {
        int level = (p & 1) ? 31 : -31;
        jpgl_put_short_escape(bw, 0, level);
        ref[zigzag[p]] = level * q3[p];
    }
    jpgl_put_eob(bw);
    for (int b = 1; b < 6; b++)
        put_flat_block(bw, 0);

    int64_t widest = 0;  // check that the case does overflow
    for (int c = 0; c < 4; c++)
        widest =
            std::max<int64_t>(widest, std::llabs(32LL * ref[c + 4] + 16LL * ref[c + 12]) * 183 * 4);
    ASSERT_GT(widest, int64_t{INT32_MAX});

    reference_idct(ref);
    decoded d = decode(bw.finish(), PIXMORPH_FMT_YUV420, 16, 4);
    ASSERT_EQ(d.result, 0);
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++)
            EXPECT_EQ(d.out[r * 16 + c], std::clamp(ref[4 * r + c] + 128, 0, 255)) << r << c;
}

namespace {

struct smooth_case {
    int w, h;
    jpgl_planes planes;
    std::vector<uint8_t> rgb, stream;
};

smooth_case make_smooth(int w, int h, int table = 0)
{
    smooth_case s;
    s.w = w;
    s.h = h;
    s.rgb = smooth_rgb(w, h);
    s.planes = jpgl_planes_from_rgb(s.rgb.data(), w, h);
    jpgl_options o;
    o.table = table;
    s.stream = jpgl_encode(s.planes, o);
    return s;
}

}  // namespace

TEST(Jpgl, SmoothPictureRoundTripsClosely)
{
    for (int table = 0; table < 4; table++) {
        smooth_case s = make_smooth(64, 48, table);
        decoded d = decode(s.stream, PIXMORPH_FMT_YUV420, s.w, s.h);
        ASSERT_EQ(d.result, 0) << "table " << table;
        int worst = 0;
        for (size_t i = 0; i < s.planes.y.size(); i++)
            worst = std::max(worst, std::abs(d.out[i] - s.planes.y[i]));
        EXPECT_LE(worst, 2 + 3 * table) << "table " << table;
    }
    smooth_case s = make_smooth(256, 128);
    decoded d = decode(s.stream, PIXMORPH_FMT_RGB24, s.w, s.h);
    ASSERT_EQ(d.result, 0);
    long total = 0;
    int worst = 0;
    for (size_t i = 0; i < s.rgb.size(); i++) {
        int diff = std::abs(d.out[i] - s.rgb[i]);
        total += diff;
        worst = std::max(worst, diff);
    }
    EXPECT_LT(static_cast<double>(total) / s.rgb.size(), 2.0);
    EXPECT_LE(worst, 10);
}

TEST(Jpgl, OutputFormatsAgree)
{
    smooth_case s = make_smooth(256, 128);
    decoded rgb = decode(s.stream, PIXMORPH_FMT_RGB24, s.w, s.h);
    decoded bgr = decode(s.stream, PIXMORPH_FMT_BGR24, s.w, s.h);
    decoded yu12 = decode(s.stream, PIXMORPH_FMT_YUV420, s.w, s.h);
    decoded yv12 = decode(s.stream, PIXMORPH_FMT_YVU420, s.w, s.h);
    ASSERT_EQ(rgb.result | bgr.result | yu12.result | yv12.result, 0);

    const size_t n = static_cast<size_t>(s.w) * s.h, q = n / 4;
    for (size_t i = 0; i < n; i++) {
        ASSERT_EQ(rgb.out[3 * i], bgr.out[3 * i + 2]);
        ASSERT_EQ(rgb.out[3 * i + 1], bgr.out[3 * i + 1]);
        ASSERT_EQ(rgb.out[3 * i + 2], bgr.out[3 * i]);
    }
    EXPECT_TRUE(std::equal(yu12.out.begin(), yu12.out.begin() + n, yv12.out.begin()));
    EXPECT_TRUE(
        std::equal(yu12.out.begin() + n, yu12.out.begin() + n + q, yv12.out.begin() + n + q));
    EXPECT_TRUE(std::equal(yu12.out.begin() + n + q, yu12.out.end(), yv12.out.begin() + n));

    // The 4:2:0 picture, converted with the decoder's own formulas, is the
    // RGB output up to the chroma resampling.
    const uint8_t *v = yu12.out.data() + n, *u = v + q;
    int worst = 0;
    long total = 0;
    for (int y = 0; y < s.h; y++)
        for (int x = 0; x < s.w; x++) {
            uint8_t px[3];
            int ci = (y / 2) * (s.w / 2) + x / 2;
            jpgl_yuv_to_rgb(yu12.out[static_cast<size_t>(y) * s.w + x], u[ci], v[ci], px);
            for (int k = 0; k < 3; k++) {
                int diff = std::abs(px[k] - rgb.out[3 * (static_cast<size_t>(y) * s.w + x) + k]);
                worst = std::max(worst, diff);
                total += diff;
            }
        }
    EXPECT_LE(worst, 8);
    EXPECT_LT(static_cast<double>(total) / (3.0 * n), 1.0);
}

TEST(Jpgl, TruncatedStreamDecodesTheRestFromZeroBitsAndFails)
{
    smooth_case s = make_smooth(64, 32);
    for (size_t keep :
         {size_t{0}, size_t{1}, size_t{2}, size_t{3}, s.stream.size() / 2, s.stream.size() - 2}) {
        std::vector<uint8_t> cut(s.stream.begin(), s.stream.begin() + static_cast<long>(keep));
        decoded d = decode(cut, PIXMORPH_FMT_RGB24, s.w, s.h);
        EXPECT_EQ(d.result, -1) << keep;
        std::vector<uint8_t> padded = cut;
        padded.resize(s.stream.size() + 4096, 0);
        decoded full = decode(padded, PIXMORPH_FMT_RGB24, s.w, s.h);
        EXPECT_EQ(full.result, 0) << keep;
        EXPECT_EQ(d.out, full.out) << keep;
    }
    // A tiny input for a large frame: far past the end, still bounded.
    decoded big = decode(std::vector<uint8_t>(3, 0xff), PIXMORPH_FMT_YUV420, 1024, 64);
    EXPECT_EQ(big.result, -1);
}

TEST(Jpgl, InputSizeNearIntMaxIsHandledInSixtyFourBits)
{
    // The frame needs a few dozen bytes; the stated size rounds up to whole
    // words and is read ahead of, past what an int holds. Only the bytes
    // the frame needs are read.
    std::vector<uint8_t> zeros(256, 0);
    for (int size : {INT_MAX, INT_MAX - 1}) {
        std::vector<uint8_t> out(static_cast<size_t>(frame_bytes(PIXMORPH_FMT_YUV420, 32, 8)),
                                 sentinel);
        EXPECT_EQ(pixmorph_decode_jpgl(zeros.data(), size, PIXMORPH_FMT_YUV420, out.data(), 32, 8),
                  0)
            << size;
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t v) { return v == 128; }))
            << size;
    }
}

TEST(Jpgl, OddSizeReadsTheMissingHighByteAsZero)
{
    // Five flat blocks (65 bits), then U with absolute DC 5: its bits 65..71
    // are zero and the DC's low nibble sits in bits 72..75, the low byte of
    // word 4. Without its (zero) high byte the stream must decode the same.
    bit_writer bw(16);
    for (int b = 0; b < 5; b++)
        put_flat_block(bw, 0);
    jpgl_put_dc_absolute(bw, 0, 5);
    jpgl_put_eob(bw);
    ASSERT_EQ(bw.bits(), 78);
    std::vector<uint8_t> even = bw.finish();
    ASSERT_EQ(even.size(), 10u);
    ASSERT_EQ(even[9], 0);
    ASSERT_EQ(even[8], 0x50);
    std::vector<uint8_t> odd(even.begin(), even.end() - 1);
    decoded a = decode(odd, PIXMORPH_FMT_YUV420, 16, 4);
    decoded b = decode(even, PIXMORPH_FMT_YUV420, 16, 4);
    EXPECT_EQ(a.result, 0);
    EXPECT_EQ(b.result, 0);
    EXPECT_EQ(a.out, b.out);
    EXPECT_EQ(a.out[64 + 16], 128 + 5);  // first sample of the stream's u, in the V plane
}

TEST(Jpgl, RandomInputNeverReadsOutsideItsBuffers)
{
    std::mt19937 rng(6);
    for (int i = 0; i < 200; i++) {
        int w = 16 * (1 + static_cast<int>(rng() % 6)), h = 4 * (1 + static_cast<int>(rng() % 6));
        std::vector<uint8_t> in(rng() % 64);
        for (uint8_t &b : in)
            b = static_cast<uint8_t>(rng());
        const uint32_t fmts[4] = {PIXMORPH_FMT_YUV420, PIXMORPH_FMT_YVU420, PIXMORPH_FMT_RGB24,
                                  PIXMORPH_FMT_BGR24};
        decoded d = decode(in, fmts[i % 4], w, h);
        // A block takes at least 10 bits (relative DC and end of block).
        if (in.size() * 8 < 10u * 6 * (w / 16) * (h / 4))
            EXPECT_EQ(d.result, -1) << in.size() << " bytes, " << w << "x" << h;
        else
            EXPECT_TRUE(d.result == 0 || d.result == -1);
    }
}

TEST(Jpgl, RefusesSizesItCannotDecode)
{
    std::vector<uint8_t> zeros(4096, 0);
    const int sizes[][2] = {{0, 4}, {8, 4}, {24, 4}, {-16, 4}, {16, 0}, {16, 6}, {16, -4}};
    for (const auto &s : sizes) {
        std::vector<uint8_t> out(4096, sentinel);
        EXPECT_EQ(
            pixmorph_decode_jpgl(zeros.data(), 4096, PIXMORPH_FMT_RGB24, out.data(), s[0], s[1]),
            -1);
        EXPECT_EQ(std::count(out.begin(), out.end(), sentinel), 4096) << s[0] << "x" << s[1];
    }
}

TEST(Jpgl, UnknownOutputFormatWritesNothing)
{
    std::vector<uint8_t> zeros = zero_stream(16, 4), out(256, sentinel);
    EXPECT_EQ(pixmorph_decode_jpgl(zeros.data(), static_cast<int>(zeros.size()),
                                   PIXMORPH_FOURCC('N', 'V', '1', '2'), out.data(), 16, 4),
              0);
    EXPECT_EQ(std::count(out.begin(), out.end(), sentinel), 256);
}

TEST(Jpgl, ColourConversionIsExactOverTheWholeRange)
{
    // Every luma value 0..255 (one flat block each, 64 macroblocks a row)
    // against chroma pairs from 0 to 255 in steps of 15, one pair a row.
    const int w = 1024, steps = 18, h = 4 * steps * steps;
    bit_writer bw(16);
    for (int row = 0; row < steps * steps; row++) {
        const int u = 15 * (row / steps), v = 15 * (row % steps);
        for (int m = 0; m < w / 16; m++) {
            const int y[4] = {4 * m - 128, 4 * m + 1 - 128, 4 * m + 2 - 128, 4 * m + 3 - 128};
            put_dc_macroblock(bw, y, v - 128, u - 128, false);
        }
    }
    decoded d = decode(bw.finish(), PIXMORPH_FMT_RGB24, w, h);
    ASSERT_EQ(d.result, 0);
    long wrong = 0;
    for (int line = 0; line < h; line++) {
        const int row = line / 4, u = 15 * (row / steps), v = 15 * (row % steps);
        for (int x = 0; x < w; x++) {
            uint8_t expect[3];
            jpgl_yuv_to_rgb(x / 4, u, v, expect);
            const uint8_t *px = &d.out[3 * (static_cast<size_t>(line) * w + x)];
            wrong += px[0] != expect[0] || px[1] != expect[1] || px[2] != expect[2];
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST(Jpgl, InterpolatedChromaIsExactInEveryPixelOfTheLine)
{
    // Chroma changing from macroblock to macroblock, luma from block to
    // block: every pixel against the formulas, edges of lines included.
    const int w = 336, h = 8;  // 21 macroblocks: blocks of 32 pixels and a rest
    std::mt19937 rng(411);
    bit_writer bw(16);
    std::vector<int> ys, us, vs;
    for (int m = 0; m < (w / 16) * (h / 4); m++) {
        int y[4];
        for (int &v : y) {
            v = static_cast<int>(rng() % 256) - 128;
            ys.push_back(v + 128);
        }
        const int u = static_cast<int>(rng() % 256), v = static_cast<int>(rng() % 256);
        us.push_back(u);
        vs.push_back(v);
        put_dc_macroblock(bw, y, v - 128, u - 128, false);
    }
    const std::vector<uint8_t> stream = bw.finish();
    for (uint32_t fmt : {PIXMORPH_FMT_RGB24, PIXMORPH_FMT_BGR24}) {
        decoded d = decode(stream, fmt, w, h);
        ASSERT_EQ(d.result, 0);
        const int groups = w / 4;
        long wrong = 0;
        for (int line = 0; line < h; line++) {
            const int mrow = (line / 4) * (w / 16);
            auto chroma = [&](const std::vector<int> &c, int g) {
                return c[static_cast<size_t>(mrow + std::min(g, groups - 1) / 4)];
            };
            for (int x = 0; x < w; x++) {
                const int g = x / 4, k = x % 4;
                const int wt[4][2] = {{4, 0}, {3, 1}, {2, 2}, {1, 3}};
                int u = (wt[k][0] * chroma(us, g) + wt[k][1] * chroma(us, g + 1)) >> 2;
                int v = (wt[k][0] * chroma(vs, g) + wt[k][1] * chroma(vs, g + 1)) >> 2;
                uint8_t e[3];
                jpgl_yuv_to_rgb(ys[static_cast<size_t>(mrow * 4 + x / 4)], u, v, e);
                const uint8_t *px = &d.out[3 * (static_cast<size_t>(line) * w + x)];
                if (fmt == PIXMORPH_FMT_BGR24)
                    std::swap(e[0], e[2]);
                wrong += px[0] != e[0] || px[1] != e[1] || px[2] != e[2];
            }
        }
        EXPECT_EQ(wrong, 0) << (fmt == PIXMORPH_FMT_RGB24 ? "RGB3" : "BGR3");
    }
}
