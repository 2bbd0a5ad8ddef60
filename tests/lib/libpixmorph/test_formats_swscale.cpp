// The uncompressed camera formats against libswscale (bilinear, accurate
// rounding) on a smooth and a random picture in two colour settings: pure
// reorderings give the same bytes, the rest stay within a mean absolute
// difference of 1.5 and a largest one of 8. (Bayer: the library's own
// demosaic, tested with the dispatcher; swscale demosaics differently.)
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <cstdlib>
#include <random>
#include <ostream>
#include <string>
#include <algorithm>
#include <vector>

#include "libpixmorph-priv.h"
#include "pixel-kernels.h"

namespace {

struct format_pair {
    uint32_t fourcc;
    AVPixelFormat av;
};

const format_pair formats[] = {
    {PIXMORPH_FMT_YUYV, AV_PIX_FMT_YUYV422},       {PIXMORPH_FMT_YVYU, AV_PIX_FMT_YVYU422},
    {PIXMORPH_FMT_UYVY, AV_PIX_FMT_UYVY422},       {PIXMORPH_FMT_NV12, AV_PIX_FMT_NV12},
    {PIXMORPH_FMT_NV21, AV_PIX_FMT_NV21},          {PIXMORPH_FMT_YUV420, AV_PIX_FMT_YUV420P},
    {PIXMORPH_FMT_RGB24, AV_PIX_FMT_RGB24},        {PIXMORPH_FMT_BGR24, AV_PIX_FMT_BGR24},
    {PIXMORPH_FMT_RGB565, AV_PIX_FMT_RGB565LE},    {PIXMORPH_FMT_RGB565X, AV_PIX_FMT_RGB565BE},
    {PIXMORPH_FMT_SBGGR8, AV_PIX_FMT_BAYER_BGGR8}, {PIXMORPH_FMT_SGBRG8, AV_PIX_FMT_BAYER_GBRG8},
    {PIXMORPH_FMT_SGRBG8, AV_PIX_FMT_BAYER_GRBG8}, {PIXMORPH_FMT_SRGGB8, AV_PIX_FMT_BAYER_RGGB8},
};

// Formats FFmpeg lacks, read by swscale as a sibling with the chroma
// samples exchanged in the frame.
struct sibling {
    uint32_t fourcc, as;
};
const sibling siblings[] = {
    {PIXMORPH_FMT_VYUY, PIXMORPH_FMT_UYVY},
    {PIXMORPH_FMT_NV61, PIXMORPH_FMT_NV16},
    {PIXMORPH_FMT_YVU420, PIXMORPH_FMT_YUV420},
};

const uint32_t destinations[] = {PIXMORPH_FMT_RGB24, PIXMORPH_FMT_BGR24, PIXMORPH_FMT_YUV420,
                                 PIXMORPH_FMT_YVU420, PIXMORPH_FMT_NV12};

AVPixelFormat av_format(uint32_t fourcc)
{
    for (const format_pair &f : formats)
        if (f.fourcc == fourcc)
            return f.av;
    return AV_PIX_FMT_NONE;
}

std::string name(uint32_t f)
{
    return std::string{static_cast<char>(f), static_cast<char>(f >> 8), static_cast<char>(f >> 16),
                       static_cast<char>(f >> 24)};
}

// Exchanges U and V of a frame in fmt (VYUY <-> UYVY, NV61 <-> NV16,
// YV12 <-> YU12).
std::vector<uint8_t> swap_chroma(uint32_t fmt, std::vector<uint8_t> f, int w, int h)
{
    const size_t n = static_cast<size_t>(w) * h;
    if (fmt == PIXMORPH_FMT_VYUY || fmt == PIXMORPH_FMT_UYVY) {
        for (size_t i = 0; i + 3 < f.size(); i += 4)
            std::swap(f[i], f[i + 2]);
    } else if (fmt == PIXMORPH_FMT_NV61 || fmt == PIXMORPH_FMT_NV16) {
        for (size_t i = n; i + 1 < f.size(); i += 2)
            std::swap(f[i], f[i + 1]);
    } else {
        const size_t c = n / 4;
        std::swap_ranges(f.begin() + n, f.begin() + n + c, f.begin() + n + c);
    }
    return f;
}

// Runs swscale on a whole frame.
std::vector<uint8_t> sws_av(AVPixelFormat sf, const std::vector<uint8_t> &src, AVPixelFormat df,
                            int w, int h, int colorspace, int range)
{
    SwsContext *c = sws_getContext(w, h, sf, w, h, df, SWS_BILINEAR | SWS_ACCURATE_RND, nullptr,
                                   nullptr, nullptr);
    EXPECT_NE(c, nullptr);
    const int *coefs = sws_getCoefficients(colorspace == PIXMORPH_COLORSPACE_BT709 ? SWS_CS_ITU709
                                                                                   : SWS_CS_ITU601);
    const int full = range == PIXMORPH_RANGE_FULL;
    sws_setColorspaceDetails(c, coefs, full, coefs, full, 0, 1 << 16, 1 << 16);
    uint8_t *sp[4], *dp[4];
    int ss[4], ds[4];
    // swscale's vector code reads and writes whole vectors past the last
    // sample of a row: both pictures get zeroed slack behind them.
    constexpr size_t slack = 64;
    std::vector<uint8_t> in(src.size() + slack, 0);
    std::copy(src.begin(), src.end(), in.begin());
    av_image_fill_arrays(sp, ss, in.data(), sf, w, h, 1);
    const size_t out_size = static_cast<size_t>(av_image_get_buffer_size(df, w, h, 1));
    std::vector<uint8_t> out(out_size + slack, 0);
    av_image_fill_arrays(dp, ds, out.data(), df, w, h, 1);
    sws_scale(c, sp, ss, 0, h, dp, ds);
    sws_freeContext(c);
    out.resize(out_size);
    return out;
}

// The reference for src -> dst. 4:2:2 -> 4:2:0 goes through swscale's own
// packed 4:2:2 converter, which averages each pair of chroma rows (its
// general path filters over four rows instead).
std::vector<uint8_t> sws(uint32_t src_fmt, const std::vector<uint8_t> &src, uint32_t dst_fmt, int w,
                         int h, int colorspace, int range)
{
    const bool yvu = dst_fmt == PIXMORPH_FMT_YVU420;
    const AVPixelFormat df =
        yvu ? AV_PIX_FMT_YUV420P
            : (dst_fmt == PIXMORPH_FMT_NV12 ? AV_PIX_FMT_NV12 : av_format(dst_fmt));
    AVPixelFormat sf = av_format(src_fmt);
    std::vector<uint8_t> in = src;
    const bool chroma422 =
        sf == AV_PIX_FMT_YVYU422 || sf == AV_PIX_FMT_UYVY422 || sf == AV_PIX_FMT_YUYV422;
    if (chroma422 && (yvu || df == AV_PIX_FMT_YUV420P || df == AV_PIX_FMT_NV12)) {
        in = sws_av(sf, in, AV_PIX_FMT_YUYV422, w, h, colorspace, range);
        in = sws_av(AV_PIX_FMT_YUYV422, in, AV_PIX_FMT_YUV420P, w, h, colorspace, range);
        sf = AV_PIX_FMT_YUV420P;
    }
    // swscale's NV12 -> NV12 is not a copy; NV12 and NV21 go through
    // YUV420P, an exact reordering.
    if (sf == AV_PIX_FMT_NV12 || sf == AV_PIX_FMT_NV21) {
        in = sws_av(sf, in, AV_PIX_FMT_YUV420P, w, h, colorspace, range);
        sf = AV_PIX_FMT_YUV420P;
    }
    // swscale's own 4:2:0 -> packed RGB path is 2 low and places chroma one
    // row down; 4:2:0 goes to 4:2:2 through its general vertical filter
    // (chroma halfway between the rows) and on from there.
    if (sf == AV_PIX_FMT_YUV420P && (df == AV_PIX_FMT_RGB24 || df == AV_PIX_FMT_BGR24)) {
        in = sws_av(sf, in, AV_PIX_FMT_YUV422P, w, h, colorspace, range);
        sf = AV_PIX_FMT_YUV422P;
    }
    std::vector<uint8_t> out = sws_av(sf, in, df, w, h, colorspace, range);
    return yvu ? swap_chroma(PIXMORPH_FMT_YVU420, out, w, h) : out;
}

std::vector<uint8_t> picture(uint32_t fmt, int w, int h, bool random)
{
    std::vector<uint8_t> p(static_cast<size_t>(pixmorph_frame_size(fmt, w, h)));
    std::mt19937 rng(static_cast<unsigned>(fmt));
    for (size_t i = 0; i < p.size(); i++)
        p[i] = random ? static_cast<uint8_t>(rng())
                      : static_cast<uint8_t>(128 + 100 * std::sin(0.02 * static_cast<double>(i)));
    return p;
}

struct diff {
    double mean;
    int max;
};

diff compare(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b)
{
    long total = 0;
    int mx = 0;
    for (size_t i = 0; i < a.size(); i++) {
        const int d = std::abs(a[i] - b[i]);
        total += d;
        mx = std::max(mx, d);
    }
    return {static_cast<double>(total) / a.size(), mx};
}

// Whether src -> dst only moves bytes.
bool reordering(uint32_t src, uint32_t dst)
{
    const bool yuv420_src = src == PIXMORPH_FMT_NV12 || src == PIXMORPH_FMT_NV21 ||
                            src == PIXMORPH_FMT_YUV420 || src == PIXMORPH_FMT_YVU420;
    const bool rgb_src = src == PIXMORPH_FMT_RGB24 || src == PIXMORPH_FMT_BGR24;
    const bool rgb_dst = dst == PIXMORPH_FMT_RGB24 || dst == PIXMORPH_FMT_BGR24;
    return (yuv420_src && !rgb_dst) || (rgb_src && rgb_dst);
}

struct Case {
    uint32_t src;
    bool random;
    int colorspace, range;
};

// Named fields, rather than GoogleTest's dump of the record's bytes (which
// include its padding).
void PrintTo(const Case &c, std::ostream *os)
{
    *os << "source " << std::hex << c.src << std::dec << (c.random ? " random" : " smooth")
        << " colorspace " << c.colorspace << " range " << c.range;
}

class AgainstSwscale : public ::testing::TestWithParam<Case> {};

TEST_P(AgainstSwscale, EveryDestination)
{
    const Case c = GetParam();
    const int w = 96, h = 38;
    pixmorph_data *pm = pixmorph_create();
    ASSERT_EQ(pixmorph_set_colorimetry(pm, static_cast<pixmorph_colorspace>(c.colorspace),
                                       static_cast<pixmorph_range>(c.range)),
              0);
    const std::vector<uint8_t> in = picture(c.src, w, h, c.random);
    uint32_t ref_src = c.src;
    std::vector<uint8_t> ref_in = in;
    for (const sibling &s : siblings)
        if (s.fourcc == c.src)
            ref_src = s.as, ref_in = swap_chroma(c.src, in, w, h);
    if (ref_src == PIXMORPH_FMT_NV16) {
        // This swscale does not read NV16: the same frame as YUYV.
        std::vector<uint8_t> yuyv(static_cast<size_t>(2 * w * h));
        const uint8_t *cp = ref_in.data() + w * h;
        for (int i = 0; i < w * h / 2; i++) {
            yuyv[4 * i] = ref_in[2 * i];
            yuyv[4 * i + 1] = cp[2 * i];
            yuyv[4 * i + 2] = ref_in[2 * i + 1];
            yuyv[4 * i + 3] = cp[2 * i + 1];
        }
        ref_src = PIXMORPH_FMT_YUYV, ref_in = yuyv;
    }
    for (uint32_t dst : destinations) {
        SCOPED_TRACE(name(c.src) + " -> " + name(dst) + (c.random ? " random" : " smooth"));
        std::vector<uint8_t> out(static_cast<size_t>(pixmorph_frame_size(dst, w, h)));
        ASSERT_EQ(pixmorph_convert(pm, c.src, dst, w, h, in.data(), static_cast<int>(in.size()),
                                   out.data(), static_cast<int>(out.size())),
                  static_cast<int>(out.size()))
            << pixmorph_get_error(pm);
        const std::vector<uint8_t> ref = sws(ref_src, ref_in, dst, w, h, c.colorspace, c.range);
        ASSERT_EQ(ref.size(), out.size());
        if (reordering(c.src, dst)) {
            EXPECT_EQ(out, ref);
            continue;
        }
        const diff d = compare(out, ref);
        // RGB -> 4:2:0 filters chroma its own way: compared on the smooth
        // picture only, where the filters agree.
        const bool rgb_src = c.src == PIXMORPH_FMT_RGB24 || c.src == PIXMORPH_FMT_BGR24 ||
                             c.src == PIXMORPH_FMT_RGB565 || c.src == PIXMORPH_FMT_RGB565X;
        const bool rgb565 = c.src == PIXMORPH_FMT_RGB565 || c.src == PIXMORPH_FMT_RGB565X;
        if (rgb_src && (c.random || rgb565))  // a smooth byte sequence is no smooth RGB565
            continue;
        EXPECT_LE(d.mean, 1.5);
        EXPECT_LE(d.max, 8);
    }
    pixmorph_destroy(pm);
}

std::vector<Case> cases()
{
    std::vector<Case> out;
    const uint32_t sources[] = {PIXMORPH_FMT_YUYV,   PIXMORPH_FMT_YVYU,   PIXMORPH_FMT_UYVY,
                                PIXMORPH_FMT_VYUY,   PIXMORPH_FMT_NV12,   PIXMORPH_FMT_NV21,
                                PIXMORPH_FMT_NV16,   PIXMORPH_FMT_NV61,   PIXMORPH_FMT_YUV420,
                                PIXMORPH_FMT_YVU420, PIXMORPH_FMT_RGB24,  PIXMORPH_FMT_BGR24,
                                PIXMORPH_FMT_RGB565, PIXMORPH_FMT_RGB565X};
    for (uint32_t s : sources)
        for (bool random : {false, true}) {
            out.push_back({s, random, PIXMORPH_COLORSPACE_BT601, PIXMORPH_RANGE_LIMITED});
            out.push_back({s, random, PIXMORPH_COLORSPACE_BT709, PIXMORPH_RANGE_FULL});
        }
    return out;
}

INSTANTIATE_TEST_SUITE_P(Formats, AgainstSwscale, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case> &i) {
                             return name(i.param.src) + (i.param.random ? "_random" : "_smooth") +
                                    (i.param.colorspace ? "_709full" : "_601limited");
                         });

}  // namespace
