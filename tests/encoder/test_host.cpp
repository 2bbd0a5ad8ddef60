// Host functions: plane sizes, pictures, fractions and number parsing.
#include <gtest/gtest.h>

#include <cstring>

#include "quill_host.h"

namespace {

TEST(HostPlanes, SizesRoundChromaUp)
{
    struct plane_case {
        int csp, width, height, plane;
        int64_t size;
    };
    // Chroma rounds up: 33x17 4:2:0 has chroma planes of 17x9; NV12's second plane holds 17 pairs
    // of 2 bytes over 9 rows, 34x9; BGRA is 4 bytes a pixel, 5*4*3 = 60. A plane past the format's
    // count, an unknown or flagged format, a zero width, or a size past int64 gives 0, while
    // (1<<20)^2 * 4 = 1<<42 still fits.
    const plane_case cases[] = {
        {CSP_YUV420P, 33, 17, 0, 33 * 17},
        {CSP_YUV420P, 33, 17, 1, 17 * 9},
        {CSP_YUV420P, 33, 17, 2, 17 * 9},
        {CSP_YUV420P, 33, 17, 3, 0},
        {CSP_YUV422P, 33, 17, 1, 17 * 17},
        {CSP_YUV444P, 33, 17, 2, 33 * 17},
        {CSP_NV12, 33, 17, 1, 34 * 9},
        {CSP_BGRA, 5, 3, 0, 60},
        {CSP_MAX, 8, 8, 0, 0},
        {CSP_NONE, 8, 8, 0, 0},
        {CSP_YUV420P | CSP_LIBAV_FLAG, 8, 8, 0, 0},
        {CSP_YUV420P, 0, 8, 0, 0},
        {CSP_BGRA, 1 << 20, 1 << 20, 0, (int64_t)1 << 42},
        {CSP_BGRA, 0x7fffffff, 0x7fffffff, 0, 0},  // would overflow
    };
    for (const plane_case &c : cases)
        EXPECT_EQ(quill_cli_pic_plane_size(c.csp, c.width, c.height, c.plane), c.size)
            << c.csp << " " << c.width << "x" << c.height << " plane " << c.plane;
    EXPECT_EQ(quill_cli_csps[CSP_YUV420P].plane_count, 3);
    EXPECT_EQ(quill_cli_csps[CSP_NV12].plane_count, 2);
}

TEST(HostPictures, AllocCopyAndClean)
{
    frame_pic a, b, c;
    // 5x3 4:2:0 gives a luma stride of 5 and a chroma stride of (5+1)/2 = 3, with no row padding.
    ASSERT_EQ(quill_cli_pic_alloc(&a, CSP_YUV420P, 5, 3), 0);
    ASSERT_EQ(quill_cli_pic_alloc(&b, CSP_YUV420P, 5, 3), 0);
    EXPECT_EQ(a.image.plane_count, 3);
    EXPECT_EQ(a.image.strides[0], 5);
    EXPECT_EQ(a.image.strides[1], 3);
    for (int p = 0; p < 3; p++)
        memset(a.image.planes[p], 0x10 + p, (size_t)quill_cli_pic_plane_size(CSP_YUV420P, 5, 3, p));
    // A source with padded rows (as a decoder hands out) copies row by row.
    uint8_t padded[3][16 * 3];
    // src keeps a's format and size but points at 16-byte-stride rows, so the copy must step each
    // side by its own stride.
    frame_pic src = a;
    for (int p = 0; p < 3; p++) {
        memset(padded[p], 0x40 + p, sizeof(padded[p]));
        src.image.planes[p] = padded[p];
        src.image.strides[p] = 16;
    }
    src.pts = 77;
    src.duration = 3;
    ASSERT_EQ(quill_cli_pic_copy(&b, &src), 0);
    EXPECT_EQ(b.pts, 77);
    EXPECT_EQ(b.duration, 3);
    // Index 14 of b's luma is row 2, column 4 (2*5+4), and index 5 of plane 2 is row 1, column 2,
    // so rows after the first were copied too.
    EXPECT_EQ(b.image.planes[0][14], 0x40);
    EXPECT_EQ(b.image.planes[2][5], 0x42);
    ASSERT_EQ(quill_cli_pic_alloc(&c, CSP_YUV422P, 5, 3), 0);
    EXPECT_EQ(quill_cli_pic_copy(&c, &a), -1);  // formats differ
    quill_cli_pic_clean(&c);
    // c was cleaned above before it is reused for the allocations that must fail.
    EXPECT_EQ(quill_cli_pic_alloc(&c, CSP_MAX, 5, 3), -1);
    EXPECT_EQ(quill_cli_pic_alloc(&c, CSP_YUV420P, 0, 3), -1);
    EXPECT_EQ(quill_cli_pic_alloc(&c, CSP_YUV420P, 1 << 20, 1 << 20), -1);  // too large
    quill_cli_pic_clean(&a);
    quill_cli_pic_clean(&b);
    EXPECT_EQ(a.image.planes[0], nullptr);
}

TEST(HostNumbers, ReduceAndParse)
{
    // 60000 and 2002 share a factor of 2, giving 30000/1001.
    uint32_t n = 60000, d = 2002;
    quill_reduce_fraction(&n, &d);
    EXPECT_EQ(n, 30000u);
    EXPECT_EQ(d, 1001u);
    // A zero numerator reduces the denominator to 1.
    n = 0;
    d = 5;
    quill_reduce_fraction(&n, &d);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(d, 1u);
    struct otoi_case {
        const char *text;
        int value;
    };
    // The second argument of quill_otoi comes back for null, empty, non-numeric, trailing
    // characters and values beyond int.
    const otoi_case cases[] = {{"12", 12}, {"-3", -3},          {"0", 0},     {"x", -1}, {"", -1},
                               {"4x", -1}, {"99999999999", -1}, {nullptr, -1}};
    for (const otoi_case &c : cases)
        EXPECT_EQ(quill_otoi(c.text, -1), c.value) << (c.text ? c.text : "null");
}

}  // namespace
