// pixmorph_max_input_size: the worst case of each decoder's code, checked
// against streams made of nothing but the longest codes.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "jpgl_encoder.h"
#include "libpixmorph-priv.h"
#include "sn9c2028_encoder.h"

using namespace pmtest;

namespace {

// Every block: an absolute DC and sixteen 16-bit escapes, the last of which
// runs past position 15.
std::vector<uint8_t> longest_jpgl(int w, int h)
{
    bit_writer bw(16);
    for (int b = 0; b < 6 * (w / 16) * (h / 4); b++) {
        jpgl_put_dc_absolute(bw, 0, -100);
        for (int k = 0; k < 16; k++)
            jpgl_put_short_escape(bw, 0, 31);
    }
    return bw.finish();
}

// Every sample after a row's literal pair: a 10-bit absolute code.
std::vector<uint8_t> longest_sonx(int w, int h)
{
    bit_writer bw(8);
    for (int i = 0; i < sn9c2028_header_size; i++)
        bw.put(0, 8);
    for (int y = 0; y < h; y++) {
        bw.put(0x12, 8);
        bw.put(0x34, 8);
        for (int x = 2; x < w; x++)
            sn9c2028_put(bw, sn9c_code::absolute, x & 31);
    }
    return bw.finish();
}

}  // namespace

TEST(MaxInputSize, IsTheLongestStreamOfEachCompressedFormat)
{
    for (auto [w, h] : {std::pair{16, 4}, {32, 8}, {320, 240}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        EXPECT_EQ(pixmorph_max_input_size(PIXMORPH_FMT_JPGL, w, h),
                  static_cast<int>(longest_jpgl(w, h).size()));
        EXPECT_EQ(pixmorph_max_input_size(PIXMORPH_FMT_SONX, w, h),
                  static_cast<int>(longest_sonx(w, h).size()));
    }
    // The longest stream decodes as a whole: nothing is read past it.
    std::vector<uint8_t> sonx = longest_sonx(32, 8), frame(32 * 8);
    EXPECT_EQ(
        pixmorph_decode_sn9c2028(sonx.data(), static_cast<int>(sonx.size()), frame.data(), 32, 8),
        0);
}

TEST(MaxInputSize, RawFormatsAreOneFrameAndTheRestUnknown)
{
    EXPECT_EQ(pixmorph_max_input_size(PIXMORPH_FMT_RGB24, 320, 240), 320 * 240 * 3);
    EXPECT_EQ(pixmorph_max_input_size(PIXMORPH_FMT_YUV420, 3, 3), 9 + 2 * 4);
    EXPECT_EQ(pixmorph_max_input_size(PIXMORPH_FOURCC('X', 'Y', 'Z', 'W'), 320, 240), -1);
    EXPECT_EQ(pixmorph_max_input_size(PIXMORPH_FMT_JPGL, 0, 240), -1);
    EXPECT_EQ(pixmorph_max_input_size(PIXMORPH_FMT_JPGL, 16, -4), -1);
    // Above what an int holds: the most a caller can pass.
    EXPECT_EQ(pixmorph_max_input_size(PIXMORPH_FMT_JPGL, 1 << 16, 1 << 16), INT_MAX);
}
