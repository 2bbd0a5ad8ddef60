// P pictures: motion compensation against the decoder's sample-by-sample
// definition, vector prediction on hand-worked neighbourhoods, picture
// types, and the central check that FFmpeg decodes every stream without a
// warning into exactly the encoder's reconstruction.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "dispatch.h"
#include "encoder.h"
#include "encode_pictures.h"
#include "h264_decode.h"
#include "inter.h"
#include "mc.h"
#include "quill.h"

namespace {

using quill_test::encode;
using quill_test::Encoded;
using quill_test::Picture;

/* ---- motion compensation ---- */

/* A reference built from random samples: every quarter position of luma
 * and every eighth position of chroma, at blocks inside, across and
 * outside the picture (as far as the vector window of the macroblock
 * reaches), equals the decoder's definition with clamped coordinates. */
TEST(QuillMc, EveryFractionEqualsTheDecoderDefinition)
{
    const int mbw = 3, mbh = 2;
    quill_frame rec;
    ASSERT_EQ(0, quill_frame_alloc(&rec, mbw, mbh));
    std::mt19937 rng(5);
    for (int p = 0; p < 3; p++)
        for (int y = 0; y < rec.height[p]; y++)
            for (int x = 0; x < rec.width[p]; x++)
                rec.plane[p][y * rec.stride[p] + x] = static_cast<uint8_t>(rng());
    const quill_dsp *dsp = &quill_functions_get()->dsp;
    quill_ref ref;
    ASSERT_EQ(0, quill_ref_alloc(&ref, mbw, mbh));
    quill_ref_build(&ref, &rec, dsp);
    struct Block {
        int mx, my, bx, by, w, h;
    };
    const Block blocks[] = {{0, 0, 0, 0, 16, 16}, {2, 1, 8, 0, 8, 16}, {1, 0, 4, 12, 4, 4},
                            {2, 0, 0, 8, 16, 8},  {0, 1, 4, 0, 4, 8},  {1, 1, 8, 4, 8, 4}};
    int checked = 0;
    for (const Block &b : blocks) {
        const quill_mv_window win = quill_mv_window_of(b.mx, b.my, mbw, mbh, 30);
        /* the window's corners, around zero and random vectors in it */
        std::vector<std::pair<int, int>> mvs = {{win.x_min, win.y_min},
                                                {win.x_max, win.y_max},
                                                {win.x_min + 3, win.y_max - 1},
                                                {win.x_max - 2, win.y_min + 5}};
        for (int f = 0; f < 16; f++)
            mvs.push_back({(f & 3) - 4, (f >> 2) + 8});
        for (int i = 0; i < 40; i++)
            mvs.push_back({win.x_min + static_cast<int>(rng() % (win.x_max - win.x_min + 1)),
                           win.y_min + static_cast<int>(rng() % (win.y_max - win.y_min + 1))});
        const int x = 16 * b.mx + b.bx, y = 16 * b.my + b.by;
        for (auto [mvx, mvy] : mvs) {
            ASSERT_TRUE(quill_mv_inside(win, mvx, mvy));
            uint8_t got[16 * 16], want[16 * 16];
            quill_mc_luma(dsp, got, 16, &ref, x, y, mvx, mvy, b.w, b.h);
            quill_mc_luma_reference(want, 16, rec.plane[0], rec.stride[0], rec.width[0],
                                    rec.height[0], x, y, mvx, mvy, b.w, b.h);
            for (int j = 0; j < b.h; j++)
                ASSERT_EQ(0, memcmp(got + 16 * j, want + 16 * j, static_cast<size_t>(b.w)))
                    << "luma block at " << x << "," << y << " vector " << mvx << "," << mvy
                    << " row " << j;
            uint8_t cb[64], cr[64], want_c[64];
            quill_mc_chroma(dsp, cb, cr, 8, &ref, x, y, mvx, mvy, b.w, b.h);
            for (int p = 0; p < 2; p++) {
                quill_mc_chroma_reference(want_c, 8, rec.plane[p + 1], rec.stride[p + 1],
                                          rec.width[p + 1], rec.height[p + 1], x / 2, y / 2, mvx,
                                          mvy, b.w / 2, b.h / 2);
                for (int j = 0; j < b.h / 2; j++)
                    ASSERT_EQ(0, memcmp((p ? cr : cb) + 8 * j, want_c + 8 * j,
                                        static_cast<size_t>(b.w / 2)))
                        << "chroma plane " << p << " vector " << mvx << "," << mvy;
            }
            checked++;
        }
    }
    EXPECT_EQ(6 * 60, checked);
    quill_ref_free(&ref);
    quill_frame_free(&rec);
}

/* Hand-worked samples of the six-tap filter: a single bright sample at
 * (8, 8) of a dark plane, seen from half and quarter positions. */
TEST(QuillMc, HandWorkedHalfAndQuarterSamples)
{
    quill_frame rec;
    ASSERT_EQ(0, quill_frame_alloc(&rec, 1, 1));
    for (int p = 0; p < 3; p++)
        for (int y = 0; y < rec.height[p]; y++)
            memset(rec.plane[p] + y * rec.stride[p], 0, static_cast<size_t>(rec.width[p]));
    rec.plane[0][8 * rec.stride[0] + 8] = 64;
    const quill_dsp *dsp = &quill_functions_get()->dsp;
    quill_ref ref;
    ASSERT_EQ(0, quill_ref_alloc(&ref, 1, 1));
    quill_ref_build(&ref, &rec, dsp);
    struct Case {
        int x, y, mvx, mvy, want;
    };
    const Case cases[] = {
        {8, 8, 0, 0, 64}, {7, 8, 2, 0, 40}, /* b: (20 * 64 + 16) >> 5 */
        {6, 8, 2, 0, -1},                   /* tap -5: (-320 + 16) >> 5 clips to 0 */
        {7, 8, 1, 0, 20},                   /* a: (G 0 + b 40 + 1) >> 1 */
        {8, 8, 1, 0, 52},                   /* a: (64 + 40 + 1) >> 1 */
        {7, 7, 2, 2, 25},                   /* j: (400 * 64 + 512) >> 10 */
        {7, 7, 1, 1, 0},                    /* e: (b at row 7: 0, h at column 7: 0) */
        {7, 7, 3, 3, 40},                   /* r: (m 40 + s 40 + 1) >> 1 */
        {8, 7, 0, 2, 40},                   /* h */
        {7, 7, 2, 1, 13},                   /* f: (b 0 + j 25 + 1) >> 1 */
    };
    for (const Case &c : cases) {
        uint8_t got;
        quill_mc_luma(dsp, &got, 1, &ref, c.x, c.y, c.mvx, c.mvy, 1, 1);
        EXPECT_EQ(c.want < 0 ? 0 : c.want, got)
            << c.x << "," << c.y << " " << c.mvx << "," << c.mvy;
    }
    quill_ref_free(&ref);
    quill_frame_free(&rec);
}

/* ---- vector prediction ---- */

struct MotionField {
    quill_inter in{};
    std::vector<int16_t> mv;
    std::vector<int8_t> ref;
    MotionField(int mbw, int mbh) : mv(static_cast<size_t>(32 * mbw * mbh)), ref(16u * mbw * mbh)
    {
        in.mb_width = mbw;
        in.mb_height = mbh;
        in.w4 = 4 * mbw;
        in.mv = reinterpret_cast<int16_t(*)[2]>(mv.data());
        in.ref = ref.data();
    }
    /* Sets the 4x4 blocks of macroblock (mx, my) to one motion. */
    void set_mb(int mx, int my, int r, int x, int y)
    {
        for (int j = 0; j < 4; j++)
            for (int i = 0; i < 4; i++) {
                const size_t at = static_cast<size_t>(4 * my + j) * in.w4 + 4 * mx + i;
                in.ref[at] = static_cast<int8_t>(r);
                in.mv[at][0] = static_cast<int16_t>(x);
                in.mv[at][1] = static_cast<int16_t>(y);
            }
    }
};

TEST(QuillMvPred, HandWorkedNeighbourhoods)
{
    struct Case {
        const char *what;
        /* motion of the macroblocks left, above-left, above, above-right of
         * (1, 1): ref (-1 intra), x, y */
        int l[3], al[3], a[3], ar[3];
        int bx, by, bw, ref, shape;
        int want[2];
    };
    const Case cases[] = {
        {"median", {0, 4, 1}, {0, 0, 0}, {0, -8, 3}, {0, 12, 9}, 0, 0, 4, 0, 0, {4, 3}},
        {"one match: the above",
         {1, 4, 1},
         {0, 0, 0},
         {0, -8, 3},
         {1, 12, 9},
         0,
         0,
         4,
         0,
         0,
         {-8, 3}},
        {"no match: median", {1, 4, 1}, {1, 0, 0}, {2, -8, 3}, {1, 12, 9}, 0, 0, 4, 0, 0, {4, 3}},
        {"intra neighbours count as zero",
         {-1, 4, 1},
         {0, 0, 0},
         {0, 6, 6},
         {0, 8, 8},
         0,
         0,
         4,
         0,
         0,
         {6, 6}},
        {"16x8 top takes the above",
         {0, 4, 1},
         {0, 0, 0},
         {0, -8, 3},
         {0, 12, 9},
         0,
         0,
         4,
         0,
         1,
         {-8, 3}},
        {"16x8 bottom takes the left",
         {0, 4, 1},
         {0, 0, 0},
         {0, -8, 3},
         {0, 12, 9},
         0,
         2,
         4,
         0,
         1,
         {4, 1}},
        {"8x16 left takes the left",
         {0, 4, 1},
         {0, 0, 0},
         {0, -8, 3},
         {0, 12, 9},
         0,
         0,
         2,
         0,
         2,
         {4, 1}},
        {"8x16 right takes the above right",
         {0, 4, 1},
         {0, 0, 0},
         {0, -8, 3},
         {0, 12, 9},
         2,
         0,
         2,
         0,
         2,
         {12, 9}},
        /* A is the left partition (20, -4), B (-8, 3), C on another reference */
        {"8x16 right, other reference: median",
         {0, 4, 1},
         {0, 0, 0},
         {0, -8, 3},
         {1, 12, 9},
         2,
         0,
         2,
         0,
         2,
         {12, 3}},
    };
    for (const Case &c : cases) {
        MotionField f(3, 2);
        f.set_mb(0, 1, c.l[0], c.l[1], c.l[2]);
        f.set_mb(0, 0, c.al[0], c.al[1], c.al[2]);
        f.set_mb(1, 0, c.a[0], c.a[1], c.a[2]);
        f.set_mb(2, 0, c.ar[0], c.ar[1], c.ar[2]);
        /* the current macroblock's left half is coded already */
        int16_t cur_mv[16][2] = {};
        int8_t cur_ref[16];
        memset(cur_ref, -2, sizeof cur_ref);
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 2; x++) {
                cur_ref[y * 4 + x] = 0;
                cur_mv[y * 4 + x][0] = 20;
                cur_mv[y * 4 + x][1] = -4;
            }
        const quill_mvpred_ctx pc{&f.in, 1, 1, cur_mv, cur_ref};
        int mvp[2];
        quill_mvpred(&pc, c.bx, c.by, c.bw, c.ref, c.shape, mvp);
        EXPECT_EQ(c.want[0], mvp[0]) << c.what;
        EXPECT_EQ(c.want[1], mvp[1]) << c.what;
    }
}

/* Inside the macroblock: the block above right of a lower 8x8 is taken
 * when it was coded before (8x8 number 2 sees number 1), and replaced by
 * the one above left when it was not (number 3). */
TEST(QuillMvPred, AboveRightInsideTheMacroblock)
{
    MotionField f(2, 2);
    f.set_mb(0, 1, 0, 100, 100); /* left of (1, 1) */
    f.set_mb(0, 0, 0, 0, 0);
    f.set_mb(1, 0, 0, 0, 0);
    int16_t cur_mv[16][2] = {};
    int8_t cur_ref[16];
    memset(cur_ref, -2, sizeof cur_ref);
    auto set8 = [&](int b8, int x, int y) {
        for (int j = 0; j < 2; j++)
            for (int i = 0; i < 2; i++) {
                const int at = ((b8 >> 1) * 2 + j) * 4 + (b8 & 1) * 2 + i;
                cur_ref[at] = 0;
                cur_mv[at][0] = static_cast<int16_t>(x);
                cur_mv[at][1] = static_cast<int16_t>(y);
            }
    };
    set8(0, 8, 8);
    set8(1, 40, 40);
    const quill_mvpred_ctx pc{&f.in, 1, 1, cur_mv, cur_ref};
    int mvp[2];
    /* 8x8 number 2: A = left macroblock (100), B = number 0 (8), C = number 1 (40) */
    quill_mvpred(&pc, 0, 2, 2, 0, 0, mvp);
    EXPECT_EQ(40, mvp[0]);
    set8(2, -20, -20);
    /* number 3: A = number 2 (-20), B = number 1 (40), C missing, D = number 0 (8) */
    quill_mvpred(&pc, 2, 2, 2, 0, 0, mvp);
    EXPECT_EQ(8, mvp[0]);
    /* P_Skip: zero when the left or the above block has reference 0 and no motion */
    quill_mvpred_skip(&pc, mvp);
    EXPECT_EQ(0, mvp[0]);
    f.set_mb(1, 0, 0, 4, 4);
    quill_mvpred_skip(&pc, mvp);
    /* median of left 100, above 4 and above-left 0 (there is no above right) */
    EXPECT_EQ(4, mvp[0]);
    EXPECT_EQ(4, mvp[1]);
    const quill_mvpred_ctx first{&f.in, 0, 1, cur_mv, cur_ref};
    quill_mvpred_skip(&first, mvp); /* no left macroblock */
    EXPECT_EQ(0, mvp[0]);
}

/* ---- whole streams ---- */

/* Smooth noise: random values on a grid of 6 samples, interpolated, with
 * sines; continuous, so that a shift by a fraction of a sample is a real
 * sub-sample motion. */
struct Texture {
    std::vector<double> grid;
    int gw = 64;
    explicit Texture(unsigned seed) : grid(64 * 64)
    {
        std::mt19937 rng(seed);
        for (double &g : grid)
            g = static_cast<double>(rng() % 200);
    }
    double at(double x, double y, int plane) const
    {
        const double gx = x / 6 + 32 + plane * 7, gy = y / 6 + 32;
        const int ix = static_cast<int>(floor(gx)), iy = static_cast<int>(floor(gy));
        const double fx = gx - ix, fy = gy - iy;
        auto g = [&](int i, int j) { return grid[((j & 63) * gw) + (i & 63)]; };
        const double n = (1 - fx) * (1 - fy) * g(ix, iy) + fx * (1 - fy) * g(ix + 1, iy) +
                         (1 - fx) * fy * g(ix, iy + 1) + fx * fy * g(ix + 1, iy + 1);
        return 0.6 * n + 30 * sin(x * 0.21 + plane) + 20 * cos(y * 0.13) + 40;
    }
};

/* Frame `i` of a clip panning by (vx, vy) samples per frame, with an
 * object (half the width, a third of the height) moving the other way;
 * `invert` gives a different scene. */
Picture panned(const Texture &t, int w, int h, int i, double vx, double vy, bool invert)
{
    Picture p;
    p.w = w;
    p.h = h;
    for (int c = 0; c < 3; c++) {
        const int s = c ? 2 : 1;
        p.plane[c].resize(static_cast<size_t>(p.pw(c)) * p.ph(c));
        for (int y = 0; y < p.ph(c); y++)
            for (int x = 0; x < p.pw(c); x++) {
                const double X = x * s, Y = y * s;
                const double ox = w / 4.0 - (vx + 0.5) * i, oy = h / 3.0 + (vy + 0.75) * i;
                const bool object = X >= ox && X < ox + w / 2.0 && Y >= oy && Y < oy + h / 3.0;
                double v = object ? t.at(X - ox + 300, Y - oy + 200, c) + 20
                                  : t.at(X + vx * i, Y + vy * i, c);
                if (invert)
                    v = 255 - v;
                p.plane[c][static_cast<size_t>(y) * p.pw(c) + x] =
                    static_cast<uint8_t>(v < 0     ? 0
                                         : v > 255 ? 255
                                                   : v);
            }
    }
    return p;
}

quill_param base_param(int qp)
{
    quill_param par;
    quill_param_default(&par);
    par.qp = qp;
    par.keyint = 0;
    return par;
}

std::vector<Picture> pan_clip(int w, int h, int frames, double vx, double vy, unsigned seed,
                              bool invert = false)
{
    const Texture t(seed);
    std::vector<Picture> pics;
    for (int i = 0; i < frames; i++)
        pics.push_back(panned(t, w, h, i, vx, vy, invert));
    return pics;
}

TEST(QuillInter, RejectsBadInterParameters)
{
    struct Case {
        const char *what;
        void (*change)(quill_param &);
    };
    const Case cases[] = {
        {"refs 0", [](quill_param &p) { p.refs = 0; }},
        {"refs 17", [](quill_param &p) { p.refs = 17; }},
        {"me 3", [](quill_param &p) { p.me = 3; }},
        {"merange 3", [](quill_param &p) { p.merange = 3; }},
        {"merange 65", [](quill_param &p) { p.merange = 65; }},
        {"subme 5", [](quill_param &p) { p.subme = 5; }},
        {"partitions 3", [](quill_param &p) { p.partitions = 3; }},
        {"scenecut 101", [](quill_param &p) { p.scenecut = 101; }},
        {"keyint_min -1", [](quill_param &p) { p.keyint_min = -1; }},
        {"threads -1", [](quill_param &p) { p.threads = -1; }},
        {"threads 65", [](quill_param &p) { p.threads = QUILL_MAX_THREADS + 1; }},
    };
    for (const Case &c : cases) {
        quill_param par = base_param(26);
        par.width = par.height = 32;
        c.change(par);
        quill_encoder *enc = nullptr;
        EXPECT_LT(quill_encoder_open(&par, &enc), 0) << c.what;
        EXPECT_EQ(nullptr, enc) << c.what;
    }
}

/* A slow pan: after the IDR picture, P pictures that mostly predict, at a
 * fraction of the IDR picture's size. */
TEST(QuillInter, PanningPicturesArePredicted)
{
    const std::vector<Picture> pics = pan_clip(96, 64, 6, 0.75, -0.5, 3);
    const Encoded e = encode(pics, base_param(26));
    ASSERT_EQ(6u, e.info.size());
    EXPECT_EQ(QUILL_FRAME_IDR, e.info[0].type);
    for (size_t i = 1; i < e.info.size(); i++) {
        EXPECT_EQ(QUILL_FRAME_P, e.info[i].type) << i;
        EXPECT_LT(e.info[i].bytes * 3, e.info[0].bytes) << "picture " << i;
    }
    EXPECT_GT(e.stats.mb_type[QUILL_MB_P16x16] + e.stats.mb_type[QUILL_MB_P8x8] +
                  e.stats.mb_type[QUILL_MB_P16x8] + e.stats.mb_type[QUILL_MB_P8x16],
              0u);
}

/* IDR pictures: every keyint, at a scene change (not sooner than
 * keyint_min), never at one with scenecut 0. */
TEST(QuillInter, PictureTypes)
{
    const std::vector<Picture> a = pan_clip(64, 48, 8, 1, 0, 1);
    const std::vector<Picture> b = pan_clip(64, 48, 8, 0, 1, 99, true);
    std::vector<Picture> cut(a.begin(), a.begin() + 5);
    cut.insert(cut.end(), b.begin(), b.begin() + 5);
    struct Case {
        const char *what;
        const std::vector<Picture> *pics;
        int keyint, keyint_min, scenecut;
        const char *types; /* I for IDR, P */
    };
    const Case cases[] = {
        {"keyint 1", &a, 1, 0, 40, "IIIIIIII"},
        {"keyint 3", &a, 3, 0, 40, "IPPIPPIP"},
        {"one GOP", &a, 0, 0, 40, "IPPPPPPP"},
        {"scene cut", &cut, 0, 0, 40, "IPPPPIPPPP"},
        /* the cut comes too soon: no IDR there, nor later */
        {"scene cut, keyint_min 6", &cut, 0, 6, 40, "IPPPPPPPPP"},
        {"scene cut detection off", &cut, 0, 0, 0, "IPPPPPPPPP"},
    };
    for (const Case &c : cases) {
        quill_param par = base_param(30);
        par.keyint = c.keyint;
        par.keyint_min = c.keyint_min;
        par.scenecut = c.scenecut;
        const Encoded e = encode(*c.pics, par);
        std::string types;
        for (const quill_frame_info &i : e.info)
            types += i.type == QUILL_FRAME_IDR ? 'I' : i.type == QUILL_FRAME_P ? 'P' : '?';
        EXPECT_EQ(c.types, types) << c.what;
    }
}

#ifdef FFMPEG_PROGRAM

struct Case {
    const char *name;
    int w, h, frames;
    double vx, vy;
    int qp, me, subme, partitions, refs, keyint, rd;
    int merange = 16;
    int scenecut = 40;
    const char *preset = nullptr; /* when given, the preset's motion settings and rd */
};

/* The case by its name: printing the record's bytes would show its padding. */
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class QuillInterDecodes : public ::testing::TestWithParam<Case> {};

/* FFmpeg decodes the stream without a warning into exactly the
 * reconstruction: vectors, their prediction, skips, partitions, reference
 * indexes, interpolation and the loop filter between inter blocks all
 * have to agree with the decoder. */
TEST_P(QuillInterDecodes, ReconEqualsDecoder)
{
    const Case &c = GetParam();
    std::vector<Picture> pics = pan_clip(c.w, c.h, c.frames, c.vx, c.vy, 11);
    quill_param par = base_param(c.qp);
    if (c.preset) {
        ASSERT_EQ(0, quill_param_parse(&par, "preset", c.preset));
    } else {
        par.me = c.me;
        par.subme = c.subme;
        par.partitions = c.partitions;
        par.refs = c.refs;
        par.rd = c.rd;
        par.merange = c.merange;
    }
    par.keyint = c.keyint;
    par.scenecut = c.scenecut;
    const Encoded e = encode(pics, par);
    ASSERT_EQ(static_cast<size_t>(c.frames), e.info.size());
    std::string types;
    for (const quill_frame_info &i : e.info)
        types += i.type == QUILL_FRAME_IDR ? 'I' : i.type == QUILL_FRAME_P ? 'P' : '?';
    if (c.w >= 16 && c.h >= 16) { /* the P pictures predict */
        EXPECT_GT(e.stats.mb_type[QUILL_MB_P16x16] + e.stats.mb_type[QUILL_MB_P16x8] +
                      e.stats.mb_type[QUILL_MB_P8x16] + e.stats.mb_type[QUILL_MB_P8x8] +
                      e.stats.mb_type[QUILL_MB_PSKIP],
                  0u)
            << types;
        if (par.partitions != QUILL_PART_16x16 && c.qp <= 40) {
            EXPECT_GT(e.stats.mb_type[QUILL_MB_P8x8] + e.stats.mb_type[QUILL_MB_P16x8] +
                          e.stats.mb_type[QUILL_MB_P8x16],
                      0u);
        }
    }
    temp_dir dir;
    ASSERT_FALSE(dir.path().empty());
    const quill_test::Decoded d = quill_test::decode_h264(FFMPEG_PROGRAM, e.stream, dir);
    EXPECT_TRUE(d.ran);
    EXPECT_EQ("", d.log);
    ASSERT_EQ(e.recon.size(), d.yuv.size());
    const size_t frame = e.recon.size() / static_cast<size_t>(c.frames);
    for (int f = 0; f < c.frames; f++)
        ASSERT_TRUE(std::equal(e.recon.begin() + f * frame, e.recon.begin() + (f + 1) * frame,
                               d.yuv.begin() + f * frame))
            << "picture " << f << " (" << (e.info[f].type == QUILL_FRAME_P ? "P" : "IDR") << ")";
}

INSTANTIATE_TEST_SUITE_P(
    Settings, QuillInterDecodes,
    ::testing::Values(
        Case{"dia_subme0_16x16", 64, 48, 5, 1.0, 0.0, 26, QUILL_ME_DIA, 0, QUILL_PART_16x16, 1, 0,
             1},
        Case{"hex_subme1_8x8", 64, 48, 5, 0.5, 0.5, 26, QUILL_ME_HEX, 1, QUILL_PART_8x8, 1, 0, 1},
        Case{"hex_subme2_all", 80, 48, 5, -0.75, 0.25, 30, QUILL_ME_HEX, 2, QUILL_PART_ALL, 2, 0,
             1},
        Case{"esa_subme3_all", 48, 48, 4, 1.25, -1.5, 22, QUILL_ME_ESA, 3, QUILL_PART_ALL, 3, 0, 2},
        Case{"hex_subme4_8x8_refs4", 64, 64, 7, 2.25, 0.75, 34, QUILL_ME_HEX, 4, QUILL_PART_8x8, 4,
             0, 1},
        Case{"dia_refs3_rd0", 64, 48, 6, -1.5, 2.5, 28, QUILL_ME_DIA, 3, QUILL_PART_8x8, 3, 0, 0},
        Case{"odd_17x9", 17, 9, 5, 0.25, 0.75, 26, QUILL_ME_HEX, 3, QUILL_PART_ALL, 2, 0, 1},
        Case{"odd_33x17", 33, 17, 5, -3.5, 1.25, 24, QUILL_ME_HEX, 3, QUILL_PART_ALL, 3, 0, 1},
        Case{"tiny_1x1", 1, 1, 4, 0.5, 0.5, 26, QUILL_ME_HEX, 3, QUILL_PART_8x8, 2, 0, 1},
        Case{"fast_pan_outside", 48, 32, 6, 7.0, -5.0, 30, QUILL_ME_ESA, 3, QUILL_PART_ALL, 2, 0,
             1},
        Case{"keyint_2", 48, 32, 5, 1.0, 1.0, 26, QUILL_ME_HEX, 3, QUILL_PART_8x8, 3, 2, 1},
        Case{"long_gop_frame_num_wraps", 32, 32, 40, 0.25, -0.25, 30, QUILL_ME_HEX, 2,
             QUILL_PART_8x8, 4, 0, 1},
        Case{"low_qp", 48, 32, 4, 0.5, 1.0, 4, QUILL_ME_HEX, 3, QUILL_PART_ALL, 1, 0, 1},
        Case{"high_qp", 48, 32, 4, 0.5, 1.0, 48, QUILL_ME_HEX, 3, QUILL_PART_ALL, 1, 0, 1},
        /* fast motion with the widest range: vectors up to the window's edges
         * (scene-cut detection off: it takes motion this fast for a new scene) */
        Case{"merange64_fast_pan", 64, 48, 5, 12.5, -9.25, 26, QUILL_ME_HEX, 4, QUILL_PART_ALL, 2,
             0, 1, 64, 0},
        Case{"esa_merange4", 48, 32, 4, 3.0, 2.0, 26, QUILL_ME_ESA, 2, QUILL_PART_8x8, 1, 0, 1, 4},
        Case{"preset_fastest", 64, 48, 5, 1.25, -0.75, 27, 0, 0, 0, 0, 0, 0, 16, 40, "fastest"},
        Case{"preset_fast", 64, 48, 5, 1.25, -0.75, 27, 0, 0, 0, 0, 0, 0, 16, 40, "fast"},
        Case{"preset_medium", 64, 48, 5, 1.25, -0.75, 27, 0, 0, 0, 0, 0, 0, 16, 40, "medium"},
        Case{"preset_slow", 64, 48, 5, 1.25, -0.75, 27, 0, 0, 0, 0, 0, 0, 16, 40, "slow"},
        Case{"preset_slowest", 64, 48, 5, 1.25, -0.75, 27, 0, 0, 0, 0, 0, 0, 16, 40, "slowest"}),
    [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

/* Rows coded on several threads give the stream of one thread: a still
 * background with a moving object, so that whole rows are skipped and the
 * skip runs cross row ends, IDR pictures between P pictures, and more
 * threads than rows. The stream decodes exactly. */
TEST(QuillThreads, StreamIsTheSameForEveryThreadCount)
{
    const std::vector<Picture> pics = pan_clip(96, 80, 6, 0.0, 0.0, 5);
    const char *presets[] = {"fastest", "medium"};
    for (const char *preset : presets) {
        quill_param par = base_param(26);
        ASSERT_EQ(0, quill_param_parse(&par, "preset", preset));
        par.keyint = 4;
        par.threads = 1;
        const Encoded one = encode(pics, par);
        ASSERT_EQ(pics.size(), one.info.size());
        EXPECT_GT(one.stats.mb_type[QUILL_MB_PSKIP], 2u * 6);
        for (int threads : {2, 7}) {
            par.threads = threads;
            const Encoded many = encode(pics, par);
            EXPECT_TRUE(many.stream == one.stream) << preset << ", " << threads << " threads";
            EXPECT_TRUE(many.recon == one.recon) << preset << ", " << threads << " threads";
        }
        temp_dir dir;
        const quill_test::Decoded d = quill_test::decode_h264(FFMPEG_PROGRAM, one.stream, dir);
        EXPECT_EQ("", d.log);
        EXPECT_TRUE(d.yuv == one.recon) << preset;
    }
}

/* I_PCM samples are byte-aligned where their row lands in the slice, not
 * where it started: noise at QP 0 (I_PCM among coded macroblocks, in the
 * IDR and in P pictures) on one thread and on three. */
TEST(QuillThreads, RawMacroblocksAlignWhereTheirRowLands)
{
    std::vector<Picture> pics = pan_clip(80, 48, 3, 1.0, 0.5, 9);
    std::mt19937 rng(3);
    for (Picture &p : pics)
        for (int c = 0; c < 3; c++)
            for (size_t i = 0; i < p.plane[c].size(); i++) /* two in three macroblock rows */
                if ((i / static_cast<size_t>(p.pw(c)) * (c ? 2 : 1) / 16) % 3)
                    p.plane[c][i] = static_cast<uint8_t>(rng());
    quill_param par = base_param(0);
    par.rc = QUILL_RC_QP;
    par.threads = 1;
    const Encoded one = encode(pics, par);
    EXPECT_GT(one.stats.mb_type[QUILL_MB_PCM], 0u);
    par.threads = 3;
    const Encoded three = encode(pics, par);
    EXPECT_TRUE(three.stream == one.stream);
    temp_dir dir;
    const quill_test::Decoded d = quill_test::decode_h264(FFMPEG_PROGRAM, three.stream, dir);
    EXPECT_EQ("", d.log);
    EXPECT_TRUE(d.yuv == three.recon);
}

/* A clip with a scene change and mixed content (noise, flat areas): the
 * new scene's IDR and the P pictures around it decode exactly. */
TEST(QuillInter, SceneCutClipDecodesExactly)
{
    std::vector<Picture> pics = pan_clip(64, 48, 4, 1.5, 0.5, 4);
    const std::vector<Picture> b = pan_clip(64, 48, 4, -0.25, 3.0, 77, true);
    pics.insert(pics.end(), b.begin(), b.end());
    quill_param par = base_param(27);
    par.refs = 3;
    const Encoded e = encode(pics, par);
    ASSERT_EQ(8u, e.info.size());
    EXPECT_EQ(QUILL_FRAME_IDR, e.info[4].type);
    temp_dir dir;
    const quill_test::Decoded d = quill_test::decode_h264(FFMPEG_PROGRAM, e.stream, dir);
    EXPECT_EQ("", d.log);
    EXPECT_TRUE(d.yuv == e.recon);
}

#endif

}  // namespace
