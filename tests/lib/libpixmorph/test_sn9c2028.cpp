// SN9C2028 decompressor: hand-made streams for every delta code, row
// boundaries, round trips of a Bayer picture and truncated input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>

#include "libpixmorph-priv.h"
#include "sn9c2028_encoder.h"
#include "test_pictures.h"

using namespace pmtest;

namespace {

// 0xee marks output bytes the decoder never wrote.
const uint8_t sentinel = 0xee;

struct decoded {
    int result;
    std::vector<uint8_t> out;
};

// Decodes from an exactly sized heap copy of the input.
decoded decode(const std::vector<uint8_t> &in, int w, int h)
{
    // The copy is exactly as long as the input, so any read past its end leaves the allocation. An
    // empty input still gets one byte, so the pointer passed is never from malloc(0).
    unsigned char *copy = static_cast<unsigned char *>(std::malloc(in.size() ? in.size() : 1));
    if (!in.empty())
        std::memcpy(copy, in.data(), in.size());
    decoded d;
    // Output is prefilled with the sentinel, so bytes left unwritten stay visible.
    d.out.assign(static_cast<size_t>(w) * h, sentinel);
    d.result = pixmorph_decode_sn9c2028(copy, static_cast<int>(in.size()), d.out.data(), w, h);
    std::free(copy);
    return d;
}

bit_writer with_header()
{
    bit_writer w(8);
    for (int i = 0; i < sn9c2028_header_size; i++)
        w.put(0xff, 8);  // never read
    return w;
}

}  // namespace

TEST(Sn9c2028, AllUnchangedCodesRepeatTheLiteralPair)
{
    bit_writer w = with_header();
    w.put(0x40, 8);
    w.put(0x81, 8);
    // One zero bit per remaining sample, each meaning "unchanged", so each column repeats its
    // literal byte.
    w.zeros(8 - 2);  // width 8: three pairs of "unchanged"
    decoded d = decode(w.finish(), 8, 1);
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.out, (std::vector<uint8_t>{0x40, 0x81, 0x40, 0x81, 0x40, 0x81, 0x40, 0x81}));
}

// An absolute code sets the sample to n*8, e.g. 31 gives 248 and 17 gives 136. The delta codes
// clamp to 0..255, e.g. 254+3 gives 255.
TEST(Sn9c2028, EveryDeltaCodeAndItsSaturation)
{
    struct {
        int start;
        sn9c_code code;
        int n;
        int expect;
    } cases[] = {
        {100, sn9c_code::same, 0, 100},      {100, sn9c_code::plus3, 0, 103},
        {254, sn9c_code::plus3, 0, 255},     {100, sn9c_code::minus3, 0, 97},
        {1, sn9c_code::minus3, 0, 0},        {100, sn9c_code::plus8, 0, 108},
        {250, sn9c_code::plus8, 0, 255},     {100, sn9c_code::minus8, 0, 92},
        {5, sn9c_code::minus8, 0, 0},        {100, sn9c_code::plus20, 0, 120},
        {250, sn9c_code::plus20, 0, 255},    {100, sn9c_code::minus20, 0, 80},
        {5, sn9c_code::minus20, 0, 0},       {100, sn9c_code::absolute, 0, 0},
        {100, sn9c_code::absolute, 31, 248}, {7, sn9c_code::absolute, 17, 136},
    };
    for (const auto &c : cases) {
        // The code goes to the even column; the odd column stays at 9.
        bit_writer w = with_header();
        w.put(static_cast<uint32_t>(c.start), 8);
        w.put(9, 8);
        sn9c2028_put(w, c.code, c.n);
        // The odd column's "unchanged" code keeps it at its literal 9, showing the two columns
        // keep separate predictors.
        sn9c2028_put(w, sn9c_code::same);
        decoded d = decode(w.finish(), 4, 1);
        EXPECT_EQ(d.result, 0);
        EXPECT_EQ(d.out[2], c.expect)
            << "start " << c.start << " code " << static_cast<int>(c.code);
        EXPECT_EQ(d.out[3], 9);
    }
}

// At width 2 each row is only its literal pair, so six bytes fill three rows with no codes at all.
TEST(Sn9c2028, WidthTwoReadsOnlyLiteralPairs)
{
    bit_writer w = with_header();
    for (int v : {1, 2, 3, 4, 5, 6})
        w.put(static_cast<uint32_t>(v), 8);
    decoded d = decode(w.finish(), 2, 3);
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.out, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
}

TEST(Sn9c2028, RowStartsMidByteAfterThePreviousRowsLastCode)
{
    // Row 0: 16 literal bits, "unchanged" and "+3" (4 bits); row 1's literal
    // pair starts at bit 20 and the predictors restart from it.
    bit_writer w = with_header();
    w.put(10, 8);
    w.put(20, 8);
    sn9c2028_put(w, sn9c_code::same);
    sn9c2028_put(w, sn9c_code::plus3);
    w.put(200, 8);
    w.put(201, 8);
    sn9c2028_put(w, sn9c_code::minus8);
    sn9c2028_put(w, sn9c_code::plus20);
    decoded d = decode(w.finish(), 4, 2);
    EXPECT_EQ(d.result, 0);
    // Row 1: 200-8 = 192 and 201+20 = 221, each predicted from its own column's literal.
    EXPECT_EQ(d.out, (std::vector<uint8_t>{10, 20, 10, 23, 200, 201, 192, 221}));
}

TEST(Sn9c2028, BayerPictureRoundTripsClosely)
{
    const int w = 96, h = 64;
    std::vector<uint8_t> bayer = bayer_gbrg(smooth_rgb(w, h), w, h);
    decoded d = decode(sn9c2028_encode(bayer.data(), w, h), w, h);
    ASSERT_EQ(d.result, 0);
    int worst = 0;
    for (size_t i = 0; i < bayer.size(); i++)
        worst = std::max(worst, std::abs(d.out[i] - bayer[i]));
    // The encoder is lossy; every sample must land within 4 of the original.
    EXPECT_LE(worst, 4);
}

TEST(Sn9c2028, TruncatedStreamDecodesTheRestFromZeroBitsAndFails)
{
    const int w = 32, h = 16;
    std::vector<uint8_t> bayer = bayer_gbrg(smooth_rgb(w, h), w, h);
    std::vector<uint8_t> stream = sn9c2028_encode(bayer.data(), w, h);
    for (size_t keep :
         {size_t{0}, size_t{5}, size_t{12}, size_t{13}, stream.size() / 2, stream.size() - 1}) {
        std::vector<uint8_t> cut(stream.begin(), stream.begin() + static_cast<long>(keep));
        decoded d = decode(cut, w, h);
        EXPECT_EQ(d.result, -1) << keep;
        // Decoding the cut must give the same pixels as the stream padded with zeros, so missing
        // bits act as zero bits even though the result is -1.
        std::vector<uint8_t> padded = cut;
        padded.resize(stream.size() + 64, 0);
        decoded full = decode(padded, w, h);
        EXPECT_EQ(full.result, 0) << keep;
        EXPECT_EQ(d.out, full.out) << keep;
    }
    EXPECT_EQ(decode(stream, w, h).result, 0);
}

TEST(Sn9c2028, RandomInputStaysInsideItsBuffers)
{
    // A fixed seed keeps the 200 random cases the same on every run.
    std::mt19937 rng(2028);
    for (int i = 0; i < 200; i++) {
        // Widths are even, from 2 to 48; heights run from 1 to 24; inputs hold 0 to 47 random
        // bytes.
        int w = 2 * (1 + static_cast<int>(rng() % 24)), h = 1 + static_cast<int>(rng() % 24);
        std::vector<uint8_t> in(rng() % 48);
        for (uint8_t &b : in)
            b = static_cast<uint8_t>(rng());
        decoded d = decode(in, w, h);
        // Each row needs 16 literal bits at least.
        if (in.size() < 12 + 2u * h)
            EXPECT_EQ(d.result, -1);
        else
            EXPECT_TRUE(d.result == 0 || d.result == -1);
    }
}

TEST(Sn9c2028, RefusesOddOrTooSmallWidthsAndEmptyHeights)
{
    std::vector<uint8_t> in(256, 0);
    // Odd, zero or negative widths and zero or negative heights; every one must fail before
    // writing any output.
    const int sizes[][2] = {{1, 4}, {3, 4}, {0, 4}, {-2, 4}, {4, 0}, {4, -1}};
    for (const auto &s : sizes) {
        std::vector<uint8_t> out(64, sentinel);
        EXPECT_EQ(pixmorph_decode_sn9c2028(in.data(), 256, out.data(), s[0], s[1]), -1);
        EXPECT_EQ(std::count(out.begin(), out.end(), sentinel), 64) << s[0] << "x" << s[1];
    }
}
