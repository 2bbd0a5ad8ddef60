// The compressing intra encoder: CAVLC against hand-worked blocks, the
// parameter table, and the central check that FFmpeg decodes every stream
// without a warning into exactly the encoder's reconstruction.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "buffer.h"
#include "cavlc.h"
#include "deblock_choice.h"
#include "dispatch.h"
#include "encoder.h"
#include "encode_pictures.h"
#include "frame.h"
#include "metrics.h"
#include "h264_decode.h"
#include "quill.h"
#include "tables.h"

namespace {

using quill_test::encode;
using quill_test::Encoded;
using quill_test::Picture;

/* ---- CAVLC ---- */

std::string write_block(const std::vector<int16_t> &levels, int nc, int *counted)
{
    // The writer appends into this buffer: whole bytes land in buf.data and buf.size, and any bits
    // short of a byte stay in the writer's accumulator.
    quill_buf buf{};
    quill_bits w;
    quill_bits_init(&w, &buf);
    quill_cavlc_write_block(&w, levels.data(), static_cast<int>(levels.size()), nc);
    *counted = quill_cavlc_block_bits(levels.data(), static_cast<int>(levels.size()), nc);
    std::string bits;
    // Flushed bytes are read most significant bit first, the order the writer fills them.
    for (size_t i = 0; i < buf.size; i++)
        for (int b = 7; b >= 0; b--)
            bits += (buf.data[i] >> b & 1) ? '1' : '0';
    // The w.n bits still held in w.acc are appended as well, so the string is the full code
    // without flushing or padding it to a byte boundary.
    for (int b = w.n - 1; b >= 0; b--)
        bits += (w.acc >> b & 1) ? '1' : '0';
    quill_buf_free(&buf);
    return bits;
}

TEST(QuillCavlc, HandWorkedBlocks)
{
    // levels are in scan order and bits is the exact expected code as a string of '0' and '1',
    // split into its syntax elements.
    struct Case {
        const char *what;
        std::vector<int16_t> levels;
        int nc;
        const char *bits;
    };
    const Case cases[] = {
        /* 5 coefficients, 3 trailing ones; levels -1 (suffix length 0) and 3
         * (suffix length 1); total_zeros 4; runs 1, 0, 2, 0. */
        {"mixed 4x4",
         {0, 3, -1, 0, 0, -1, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0},
         0,
         "0000100"
         "001"
         "01"
         "0010"
         "110"
         "10"
         "11"
         "01"
         "1"},
        /* Same block with nC 8 and more: 6-bit fixed coeff_token. */
        {"mixed 4x4 nC 8",
         {0, 3, -1, 0, 0, -1, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0},
         9,
         "010011"
         "001"
         "01"
         "0010"
         "110"
         "10"
         "11"
         "01"
         "1"},
        /* Chroma DC: one trailing one, level -2 coded as 1 after the
         * trailing-ones adjustment, total_zeros 2, run 2. */
        {"chroma DC",
         {-2, 0, 0, 1},
         QUILL_NC_CHROMA_DC,
         "000110"
         "0"
         "01"
         "00"
         "00"},
        /* A level of 20 as the first level: escape with prefix 15 and a
         * 12-bit suffix (levelCode 36 - 30). */
        {"escape",
         {20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         0,
         "000101"
         "0000000000000001"
         "000000000110"
         "1"},
        {"empty, nC 2", std::vector<int16_t>(16, 0), 2, "11"},
        {"empty AC", std::vector<int16_t>(15, 0), 0, "1"},
    };
    // Each case checks the written bits and also that the counted length equals the string length,
    // so both the writer and the counter are pinned to the hand-worked code.
    for (const Case &c : cases) {
        int counted = -1;
        const std::string got = write_block(c.levels, c.nc, &counted);
        EXPECT_EQ(c.bits, got) << c.what;
        EXPECT_EQ(static_cast<int>(got.size()), counted) << c.what;
    }
}

/* The bit counts against the written code on random blocks of every
 * length and nC class: sparse and dense, trailing ones, levels near each
 * suffix-length step and the escape. */
TEST(QuillCavlc, CountMatchesWrittenBits)
{
    // A fixed seed keeps every random block the same from run to run, so a failure reproduces.
    std::mt19937 rng(23);
    // Length 4 is the chroma DC block, 15 a block whose DC is coded apart, and 16 a full 4x4
    // block.
    const int lengths[] = {4, 15, 16};
    const int ncs[] = {QUILL_NC_CHROMA_DC, 0, 1, 2, 3, 4, 7, 8, 16};
    const int max_mags[] = {1, 2, 4, 16, 100, QUILL_LEVEL_MAX};
    for (int n : lengths)
        for (int nc : ncs) {
            // The chroma DC nC goes only with length 4, and length 4 only with that nC, so no
            // combination is tried that the coder never sees.
            if ((nc == QUILL_NC_CHROMA_DC) != (n == 4))
                continue;
            // The largest magnitude walks from all trailing ones up to QUILL_LEVEL_MAX, which
            // drives the level coder through its suffix-length steps and into the escape.
            for (int max_mag : max_mags)
                for (int density = 1; density <= 4; density++)
                    for (int t = 0; t < 40; t++) {
                        std::vector<int16_t> levels(static_cast<size_t>(n), 0);
                        for (int16_t &l : levels) {
                            // A position stays zero unless rng() % 4 falls below density, so
                            // density 1 fills about a quarter of the block and density 4 fills
                            // every position.
                            if (static_cast<int>(rng() % 4) >= density)
                                continue;
                            // mag runs from 1 to max_mag, so a max_mag of 1 gives only plus or
                            // minus 1, the trailing-one case.
                            const int mag =
                                1 + static_cast<int>(rng() % static_cast<unsigned>(max_mag));
                            // The lowest bit of a fresh draw picks the sign.
                            l = static_cast<int16_t>(rng() & 1 ? -mag : mag);
                        }
                        int counted = -1;
                        const std::string got = write_block(levels, nc, &counted);
                        ASSERT_EQ(static_cast<int>(got.size()), counted)
                            << "n " << n << " nc " << nc << " max " << max_mag;
                        /* The RD quantiser's form: 16 levels, zero past n. */
                        int16_t padded[16] = {};
                        // Positions from n to 15 stay zero, so a 4- or 15-level block reaches
                        // quill_cavlc_block_bits16 as its 16-entry form.
                        std::copy(levels.begin(), levels.end(), padded);
                        ASSERT_EQ(counted, quill_cavlc_block_bits16(padded, n, nc))
                            << "n " << n << " nc " << nc << " max " << max_mag;
                        /* The searches' bound never lies above the count. */
                        const auto total = std::count_if(levels.begin(), levels.end(),
                                                         [](int16_t l) { return l != 0; });
                        // quill_cavlc_min_bits(nc) is indexed by the number of nonzero levels,
                        // here from 0 to n.
                        ASSERT_GE(counted, static_cast<int>(quill_cavlc_min_bits(nc)[total]))
                            << "n " << n << " nc " << nc << " levels " << total;
                    }
            /* and is the count itself for a block without levels */
            const int16_t none[16] = {};
            // With no levels the whole code is the coeff_token alone, so the bound for a count of
            // 0 must equal the real count exactly.
            EXPECT_EQ(quill_cavlc_block_bits16(none, n, nc),
                      static_cast<int>(quill_cavlc_min_bits(nc)[0]))
                << "n " << n << " nc " << nc;
        }
}

/* ---- parameters ---- */

/* A bit range moved behind other bits: every start phase, length and
 * phase of the writer against the bits read one at a time. */
TEST(QuillBits, CopyMovesAnyBitRange)
{
    // 12 random bytes give 96 source bits, enough for every start position up to 15 and lengths
    // that run well past several bytes.
    uint8_t src[12];
    std::mt19937 rng(7);
    for (uint8_t &b : src)
        b = static_cast<uint8_t>(rng());
    // Bit i of src, counted from the most significant bit of the first byte.
    auto bit = [&](size_t i) { return (src[i / 8] >> (7 - i % 8)) & 1; };
    // Writing 0 to 7 prefix bits first puts the writer at every position within a byte before the
    // copy starts.
    for (int prefix = 0; prefix < 8; prefix++)
        for (size_t from = 0; from < 16; from++)
            for (size_t n = 0; from + n <= 8 * sizeof src; n += 1 + n / 8) {
                quill_buf buf{};
                quill_bits w;
                quill_bits_init(&w, &buf);
                // Only the low prefix bits of 0x55 are written, an alternating pattern, so a
                // shifted or dropped bit shows up in the comparison.
                quill_bits_put(&w, 0x55, prefix);
                quill_bits_copy(&w, src, from, n);
                std::string got, want;
                for (size_t i = 0; i < buf.size; i++)
                    for (int b = 7; b >= 0; b--)
                        got += (buf.data[i] >> b & 1) ? '1' : '0';
                for (int b = w.n - 1; b >= 0; b--)
                    got += (w.acc >> b & 1) ? '1' : '0';
                // The expected string is the same prefix bits, most significant first, followed by
                // the source range read one bit at a time.
                for (int b = prefix - 1; b >= 0; b--)
                    want += (0x55 >> b & 1) ? '1' : '0';
                for (size_t i = from; i < from + n; i++)
                    want += bit(i) ? '1' : '0';
                quill_buf_free(&buf);
                ASSERT_EQ(want, got) << "prefix " << prefix << " from " << from << " bits " << n;
            }
}

TEST(QuillParam, DefaultsAndParse)
{
    quill_param p;
    // Filling the struct with 0x5a first means each checked field must have been set by
    // quill_param_default, not left over.
    memset(&p, 0x5a, sizeof p);
    quill_param_default(&p);
    EXPECT_EQ(23, p.qp);
    EXPECT_EQ(0, p.lossless);
    EXPECT_EQ(250, p.keyint);
    EXPECT_EQ(1, p.rd);
    EXPECT_EQ(0, p.psnr);

    // Both ends of the QP range, 51 and 0, are accepted.
    EXPECT_EQ(QUILL_PARAM_OK, quill_param_parse(&p, "qp", "51"));
    EXPECT_EQ(51, p.qp);
    EXPECT_EQ(QUILL_PARAM_OK, quill_param_parse(&p, "qp", "0"));
    EXPECT_EQ(0, p.qp);
    // A flag given no value is set to 1, and "no" and "true" are also accepted, as the next lines
    // show.
    EXPECT_EQ(QUILL_PARAM_OK, quill_param_parse(&p, "lossless", nullptr));
    EXPECT_EQ(1, p.lossless);
    EXPECT_EQ(QUILL_PARAM_OK, quill_param_parse(&p, "lossless", "no"));
    EXPECT_EQ(0, p.lossless);
    EXPECT_EQ(QUILL_PARAM_OK, quill_param_parse(&p, "ssim", "true"));
    EXPECT_EQ(1, p.ssim);
    EXPECT_EQ(QUILL_PARAM_OK, quill_param_parse(&p, "keyint", "1"));
    EXPECT_EQ(1, p.keyint);
    // me has not been parsed yet at this point, so this checks its default.
    EXPECT_EQ(QUILL_ME_DIA, p.me);
    EXPECT_EQ(QUILL_PARAM_OK, quill_param_parse(&p, "me", "hex"));
    EXPECT_EQ(QUILL_ME_HEX, p.me);
    EXPECT_EQ(QUILL_PARAM_OK, quill_param_parse(&p, "me", "esa"));
    EXPECT_EQ(QUILL_ME_ESA, p.me);
    EXPECT_EQ(QUILL_PARAM_OK, quill_param_parse(&p, "me", "dia"));
    EXPECT_EQ(QUILL_ME_DIA, p.me);
    EXPECT_EQ(QUILL_PARAM_OK, quill_param_parse(&p, "partitions", "all"));
    EXPECT_EQ(QUILL_PART_ALL, p.partitions);
    EXPECT_EQ(QUILL_PARAM_OK, quill_param_parse(&p, "refs", "16"));
    EXPECT_EQ(16, p.refs);

    struct Bad {
        const char *name, *value;
        int code;
        const char *message_part;
    };
    // message_part only has to appear inside quill_param_error(), so one case can check the whole
    // message and another just the range.
    const Bad bad[] = {
        {"qp", "52", QUILL_PARAM_BAD_VALUE, "qp: a whole number from 0 to 51"},
        {"qp", "-1", QUILL_PARAM_BAD_VALUE, "0 to 51"},
        {"qp", "2x", QUILL_PARAM_BAD_VALUE, "`2x' for qp"},
        {"qp", "", QUILL_PARAM_BAD_VALUE, "qp"},
        {"qp", nullptr, QUILL_PARAM_BAD_VALUE, "qp"},
        {"qp", "99999999999999999999", QUILL_PARAM_BAD_VALUE, "0 to 51"},
        {"keyint", "-3", QUILL_PARAM_BAD_VALUE, "keyint: a whole number from 0 up"},
        {"lossless", "maybe", QUILL_PARAM_BAD_VALUE, "lossless: 0 or 1"},
        {"rd", "3", QUILL_PARAM_BAD_VALUE, "0 to 2"},
        {"refs", "0", QUILL_PARAM_BAD_VALUE, "refs: a whole number from 1 to 16"},
        {"me", "he", QUILL_PARAM_BAD_VALUE, "`he' for me: one of dia,hex,esa"},
        {"me", "hexa", QUILL_PARAM_BAD_VALUE, "one of dia,hex,esa"},
        {"me", "", QUILL_PARAM_BAD_VALUE, "one of dia,hex,esa"},
        {"me", "1", QUILL_PARAM_BAD_VALUE, "one of dia,hex,esa"},
        {"partitions", nullptr, QUILL_PARAM_BAD_VALUE, "partitions: one of 16x16,8x8,all"},
        {"quality", "1", QUILL_PARAM_BAD_NAME, "unknown parameter `quality'"},
    };
    // Each bad value is parsed into a fresh copy of the defaults, and the byte comparison after it
    // requires that a failed parse leaves the struct exactly as it was.
    for (const Bad &b : bad) {
        quill_param before;
        quill_param_default(&before);
        quill_param after = before;
        EXPECT_EQ(b.code, quill_param_parse(&after, b.name, b.value)) << b.name;
        EXPECT_NE(nullptr, strstr(quill_param_error(), b.message_part))
            << b.name << ": " << quill_param_error();
        EXPECT_EQ(0, memcmp(&before, &after, sizeof before)) << "changed by a failed parse";
    }
    // A null name is reported as an unknown name, not as a bad value.
    EXPECT_EQ(QUILL_PARAM_BAD_NAME, quill_param_parse(&p, nullptr, "1"));

    int count = 0;
    bool has_qp = false;
    // quill_param_describe(i) returns descriptors for 0, 1, 2, ... until it returns nullptr; the
    // loop counts them and looks for qp with the range 0 to 51.
    for (const quill_param_desc *d; (d = quill_param_describe(count)); count++)
        has_qp |= !strcmp(d->name, "qp") && d->min == 0 && d->max == 51;
    EXPECT_TRUE(has_qp);
    // A negative index returns nullptr, just like one past the end.
    EXPECT_EQ(nullptr, quill_param_describe(-1));
}

/* ---- pictures ---- */

enum class Content { noisy, zero_heavy, smooth, textures, flat };

// Values are clamped to 0..255 and then truncated, so 127.9 becomes 127.
uint8_t clip(double v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

/* Textures: per 8x8 tile a pattern along one of eight directions, a ramp
 * or a flat value, so that every prediction direction has something to
 * follow. */
double texture(int x, int y, int p, unsigned seed)
{
    // The tile index mixes the 8x8 tile's column, row and the seed; with seed 0, tile (0,0) gives
    // 0 (angle 0) and tile (1,0) gives 7 (angle 157.5).
    const int tile = ((x >> 3) * 7 + (y >> 3) * 3 + static_cast<int>(seed)) % 10;
    static const double angle[8] = {0, 90, 45, 135, 22.5, 67.5, 112.5, 157.5};
    // Index 8 is a ramp rising by 3 per column and 2 per row, and index 9 is a flat value; both
    // are shifted per plane p.
    if (tile == 8)
        return 40 + 3 * x + 2 * y + 20 * p;
    if (tile == 9)
        return 90 + 60 * p;
    // The angle table is in degrees, converted here to radians for cos and sin.
    const double a = angle[tile] * M_PI / 180;
    // t is the position projected onto direction a, so the sine below makes stripes that run
    // across that direction.
    const double t = x * cos(a) + y * sin(a);
    // Stripes repeat about every 7 samples (2 pi / 0.9) and span 38 to 218; p shifts the phase so
    // the three planes differ.
    return 128 + 90 * sin(t * 0.9 + p);
}

// Fills the three planes of a w by h picture with one kind of content; the seed drives both the
// random draws and, for smooth and textures, the pattern.
Picture make(int w, int h, Content c, unsigned seed)
{
    Picture pic;
    pic.w = w;
    pic.h = h;
    std::mt19937 rng(seed);
    for (int i = 0; i < 3; i++) {
        // Each plane is stored row by row with pw(i) samples per row and no padding.
        pic.plane[i].resize(static_cast<size_t>(pic.pw(i)) * pic.ph(i));
        for (int y = 0; y < pic.ph(i); y++)
            for (int x = 0; x < pic.pw(i); x++) {
                double v = 0;
                switch (c) {
                case Content::noisy:
                    v = static_cast<double>(rng() & 255);
                    break;
                case Content::zero_heavy:
                    // About one sample in seven gets a random value and the rest are 0; the second
                    // draw is made only when the first picks a nonzero sample.
                    v = rng() % 7 ? 0 : static_cast<double>(rng() % 256);
                    break;
                case Content::smooth:
                    // A product of slow sines along x and y with noise from -2 to +2; i and seed
                    // shift the phase per plane and per picture.
                    v = 128 + 100 * sin(x * 0.11 + i) * cos(y * 0.07 + seed) + (rng() % 5) - 2.0;
                    break;
                case Content::textures:
                    v = texture(x, y, i, seed);
                    break;
                case Content::flat:
                    // Flat content varies only from 140 to 142, so nearly all residual quantises
                    // away.
                    v = 140 + static_cast<double>(rng() % 3);
                    break;
                }
                // clip also absorbs the smooth pattern's overshoot past 0 and 255.
                pic.plane[i][static_cast<size_t>(y) * pic.pw(i) + x] = clip(v);
            }
    }
    return pic;
}

// A fixed-QP setup with keyint 2, which as the next test shows codes three pictures as IDR, P,
// IDR.
quill_param base_param(int qp)
{
    quill_param par;
    quill_param_default(&par);
    par.rc = QUILL_RC_QP;
    par.qp = qp;
    par.keyint = 2;
    return par;
}

TEST(QuillIntra, CompressesAndReportsFrames)
{
    const Picture pic = make(64, 48, Content::smooth, 3);
    quill_param par = base_param(23);
    par.psnr = 1;
    par.ssim = 1;
    const Encoded e = encode({pic, pic, pic}, par);
    ASSERT_EQ(3u, e.info.size());
    // One 4:2:0 picture of 64x48 is 4608 bytes, so the bound below makes the whole three-picture
    // stream smaller than 3456 bytes, three quarters of a single raw picture.
    const size_t raw = 64 * 48 * 3 / 2;
    EXPECT_LT(e.stream.size(), 3 * raw / 4) << "a smooth picture at QP 23 compresses";
    EXPECT_EQ(QUILL_FRAME_IDR, e.info[0].type);
    EXPECT_EQ(QUILL_FRAME_P, e.info[1].type); /* the picture between IDRs predicts */
    EXPECT_EQ(QUILL_FRAME_IDR, e.info[2].type);
    /* PSNR and SSIM against the reconstruction. */
    const size_t frame = raw;
    uint64_t sse[3] = {};
    size_t at = 0;
    // Planes follow each other within a picture, so at adds up each plane's size to reach the next
    // one.
    for (int p = 0; p < 3; p++) {
        const std::vector<uint8_t> &src = pic.plane[p];
        for (size_t i = 0; i < src.size(); i++) {
            const int d = src[i] - e.recon[frame + at + i];
            sse[p] += static_cast<uint64_t>(d * d);
        }
        at += src.size();
    }
    for (int p = 0; p < 3; p++) {
        // The reported SSE must match this one exactly, computed against the reconstruction the
        // encoder returned.
        EXPECT_EQ(sse[p], e.info[1].sse[p]) << p;
        // PSNR is 10 log10(255 squared times the number of samples divided by the SSE); the
        // reported value must agree to within 1e-9.
        const double want = 10 * log10(255.0 * 255.0 * pic.plane[p].size() / sse[p]);
        EXPECT_NEAR(want, e.info[1].psnr[p], 1e-9) << p;
        EXPECT_GT(e.info[1].psnr[p], 35) << p;
    }
    EXPECT_EQ(23, e.info[1].qp);
    EXPECT_GT(e.info[1].ssim, 0.9);
    EXPECT_LE(e.info[1].ssim, 1.0);
}

TEST(QuillIntra, LosslessReconstructionIsTheSource)
{
    // 33x17 is not a whole number of macroblocks, and noisy content gives the most residual to
    // carry losslessly.
    const Picture pic = make(33, 17, Content::noisy, 8);
    quill_param par = base_param(23);
    par.lossless = 1;
    par.psnr = 1;
    const Encoded e = encode({pic}, par);
    ASSERT_EQ(1u, e.info.size());
    for (int p = 0; p < 3; p++) {
        EXPECT_EQ(0u, e.info[0].sse[p]);
        // With zero SSE the reported PSNR is 100.
        EXPECT_EQ(100.0, e.info[0].psnr[p]);
    }
    // Spot-checks the first luma sample; the zero SSE above already covers every sample.
    EXPECT_EQ(pic.plane[0][0], e.recon[0]);
}

TEST(QuillIntra, ReconWithoutPictureFails)
{
    quill_param par = base_param(23);
    // A 16x16 size lets the encoder open without having seen any picture.
    par.width = par.height = 16;
    quill_encoder *enc = nullptr;
    // Opening returns 0 on success and fills enc.
    ASSERT_EQ(0, quill_encoder_open(&par, &enc));
    quill_picture rec;
    // No picture has been encoded yet, so asking for the reconstruction must fail with a negative
    // result; a null encoder fails the same way.
    EXPECT_LT(quill_encoder_recon(enc, &rec), 0);
    EXPECT_LT(quill_encoder_recon(nullptr, &rec), 0);
    quill_encoder_close(enc);
}

/* ---- loop filter strength ---- */

uint64_t frame_sse(const quill_frame &f, const Picture &src)
{
    // Sums the squared error of all three planes, reading the frame through its own strides and
    // the source through its packed width.
    uint64_t sse = 0;
    for (int p = 0; p < 3; p++)
        sse += quill_plane_sse(src.plane[p].data(), src.pw(p), f.plane[p], f.stride[p], src.pw(p),
                               src.ph(p));
    return sse;
}

/* The intra picture's filter choice against every setting it may write:
 * a reconstruction made of the source with a step added to each 4x4 block
 * (block edges a filter can smooth away, or detail it must keep) is
 * filtered with the offsets chosen, apart and together. The frame handed
 * back is the reconstruction filtered with the offsets returned, and
 * neither choice leaves more distortion than the shared offsets it walks
 * from; weighed apart, no setting with one offset moved from the returned
 * pair leaves less. */
TEST(QuillDeblockChoice, OffsetsApartLeaveTheLeastDistortion)
{
    struct FilterCase {
        Content content;
        int qp, step;
    };
    // Each case pairs content with a QP and a block step size, from a step of 1 that the filter
    // should leave alone to 12, which it should smooth.
    const FilterCase cases[] = {{Content::smooth, 30, 6},   {Content::smooth, 40, 3},
                                {Content::textures, 24, 2}, {Content::textures, 36, 8},
                                {Content::noisy, 28, 4},    {Content::flat, 45, 5},
                                {Content::smooth, 22, 1},   {Content::textures, 48, 12}};
    // The filter runs with the currently dispatched kernels, the same as the encoder uses.
    const quill_dsp *dsp = &quill_functions_get()->dsp;
    // 4 by 3 macroblocks make a 64x48 picture.
    constexpr int mbw = 4, mbh = 3;
    int apart_cases = 0;
    for (const FilterCase &c : cases) {
        SCOPED_TRACE("qp " + std::to_string(c.qp) + " step " + std::to_string(c.step));
        const Picture src = make(16 * mbw, 16 * mbh, c.content, static_cast<unsigned>(c.qp));
        quill_frame rec{}, check{};
        ASSERT_EQ(0, quill_frame_alloc(&rec, mbw, mbh));
        ASSERT_EQ(0, quill_frame_alloc(&check, mbw, mbh));
        std::mt19937 rng(static_cast<unsigned>(c.step));
        for (int p = 0; p < 3; p++)
            for (int y = 0; y < src.ph(p); y++)
                for (int x = 0; x < src.pw(p); x++) {
                    // b numbers 4x4 blocks with 16 per row; for y 5 and x 9 it is 18, and with
                    // plane 0 the step sign is (126 % 3) - 1 = -1.
                    const int b = (y / 4) * 16 + x / 4;
                    const int d = (b * 7 + p) % 3 - 1; /* -1, 0, 1 by block */
                    // Noise of -1 to +1 per sample is added to the block step, so no block is
                    // perfectly flat.
                    const int v = src.plane[p][static_cast<size_t>(y) * src.pw(p) + x] +
                                  d * c.step + static_cast<int>(rng() % 3) - 1;
                    rec.plane[p][y * rec.stride[p] + x] = static_cast<uint8_t>(v < 0     ? 0
                                                                               : v > 255 ? 255
                                                                                         : v);
                }
        // Every third macroblock is Intra 16x16 and the rest Intra 4x4, and the deblocking QPs
        // cycle from qp - 2 to qp + 2, so both kinds of edges and several filter strengths are
        // exercised.
        std::vector<quill_mb_info> mbs(mbw * mbh);
        for (size_t i = 0; i < mbs.size(); i++) {
            mbs[i].type = i % 3 ? QUILL_MB_I4x4 : QUILL_MB_I16x16;
            mbs[i].qp_deblock = static_cast<uint8_t>(c.qp + static_cast<int>(i % 5) - 2);
        }
        const quill_picture view = src.view(0);
        // Copies rec into check, filters it with the offsets doubled (the arguments are in
        // halves), and returns its SSE, leaving check holding that filtered frame.
        auto sse_of = [&](int alpha, int beta) {
            quill_frame_copy(&check, &rec);
            quill_deblock_picture(dsp, &check, mbs.data(), mbw, mbh, nullptr, 2 * alpha, 2 * beta);
            return frame_sse(check, src);
        };
        // Indexed by apart: entry 0 holds the shared offsets' result and entry 1 the separate one.
        uint64_t chosen_sse[2];
        for (bool apart : {false, true}) {
            /* as the encoder drives it: every row coded, then the choice */
            quill_filter_search search;
            // init returns 0 on success.
            ASSERT_EQ(0, search.init(mbw, mbh));
            search.begin(dsp, &rec, mbs.data(), nullptr, view.plane, view.stride, src.w, src.h);
            for (int my = mbh - 1; my >= 0; my--) /* rows may come in any order */
                search.row_coded(my);
            quill_frame *filtered = nullptr;
            // choose sets filtered to the frame it filtered with the returned offsets; apart lets
            // alpha and beta differ.
            const quill_filter_choice fc = search.choose(nullptr, &filtered, apart);
            ASSERT_NE(nullptr, filtered);
            // Both offsets must stay within -6 to 6.
            EXPECT_GE(fc.alpha_div2, -6);
            EXPECT_LE(fc.alpha_div2, 6);
            EXPECT_GE(fc.beta_div2, -6);
            EXPECT_LE(fc.beta_div2, 6);
            // Without apart the two offsets are a single shared value.
            if (!apart) {
                EXPECT_EQ(fc.alpha_div2, fc.beta_div2);
            }
            // This call also leaves check filtered with the returned offsets, which is what the
            // row-by-row comparison below relies on.
            const uint64_t sse = sse_of(fc.alpha_div2, fc.beta_div2);
            EXPECT_EQ(sse, frame_sse(*filtered, src)) << "apart " << apart;
            for (int p = 0; p < 3; p++)
                for (int y = 0; y < src.ph(p); y++)
                    ASSERT_EQ(0, memcmp(check.plane[p] + y * check.stride[p],
                                        filtered->plane[p] + y * filtered->stride[p],
                                        static_cast<size_t>(src.pw(p))))
                        << "apart " << apart << " plane " << p << " row " << y;
            // Kept for the comparison across both choices once the loop ends.
            chosen_sse[apart] = sse;
            if (apart) {
                // Counts the cases where the separate search actually moved the two offsets apart.
                apart_cases += fc.alpha_div2 != fc.beta_div2;
                // Each offset is stepped by one either way while the other stays fixed, skipping
                // steps that leave -6 to 6; none may leave less distortion.
                for (int d : {-1, 1}) {
                    const int a = fc.alpha_div2 + d, b = fc.beta_div2 + d;
                    if (a >= -6 && a <= 6) {
                        EXPECT_GE(sse_of(a, fc.beta_div2), sse) << "alpha " << a;
                    }
                    if (b >= -6 && b <= 6) {
                        EXPECT_GE(sse_of(fc.alpha_div2, b), sse) << "beta " << b;
                    }
                }
            }
        }
        // Separate offsets never do worse than shared ones, and shared ones never worse than no
        // offset at all.
        EXPECT_LE(chosen_sse[1], chosen_sse[0]);
        EXPECT_LE(chosen_sse[0], sse_of(0, 0));
        quill_frame_free(&rec);
        quill_frame_free(&check);
    }
    // Without at least one case where the offsets differ, the checks on separate offsets would
    // only cover the shared case.
    EXPECT_GT(apart_cases, 0) << "no case moved the offsets apart";
}

#ifdef FFMPEG_PROGRAM

// One stream's size, fixed QP and rd setting.
struct Case {
    int w, h, qp, rd;
};

// Prints a case as e.g. 17x9_qp3_rd1 in gtest output.
void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.w << "x" << c.h << "_qp" << c.qp << "_rd" << c.rd;
}

class QuillReconEqualsDecoder : public ::testing::TestWithParam<Case> {};

/* Every kind of content at one size and QP in one stream: FFmpeg decodes
 * it without a warning into exactly the reconstruction. */
TEST_P(QuillReconEqualsDecoder, FrameByFrame)
{
    // All four pictures share one size and QP; the seed qp * 10 + i makes each one different.
    const Case &c = GetParam();
    std::vector<Picture> pics;
    const Content kinds[] = {Content::textures, Content::noisy, Content::zero_heavy,
                             Content::smooth};
    for (int i = 0; i < 4; i++)
        pics.push_back(make(c.w, c.h, kinds[i], static_cast<unsigned>(c.qp * 10 + i)));
    quill_param par = base_param(c.qp);
    par.rd = c.rd;
    const Encoded e = encode(pics, par);
    temp_dir dir;
    ASSERT_FALSE(dir.path().empty());
    const quill_test::Decoded d = quill_test::decode_h264(FFMPEG_PROGRAM, e.stream, dir);
    // ran confirms the decoder was actually started, and an empty log means it reported no warning
    // or error.
    EXPECT_TRUE(d.ran);
    EXPECT_EQ("", d.log);
    // Equal sizes mean the decoder produced as many pictures as were reconstructed.
    ASSERT_EQ(e.recon.size(), d.yuv.size());
    // first_bad ends at the first byte that differs, or at the end if there is none, so a failure
    // reports where the streams split.
    size_t first_bad = 0;
    while (first_bad < d.yuv.size() && d.yuv[first_bad] == e.recon[first_bad])
        first_bad++;
    EXPECT_EQ(d.yuv.size(), first_bad) << "first differing byte";
}

// Sizes go down to 1x1, smaller than a macroblock, and to sizes that are not multiples of 16; QPs
// span both ends, and rd takes 0, 1 and 2.
INSTANTIATE_TEST_SUITE_P(
    Sizes, QuillReconEqualsDecoder,
    ::testing::Values(Case{1, 1, 0, 1}, Case{1, 1, 51, 1}, Case{17, 9, 3, 1}, Case{17, 9, 30, 0},
                      Case{33, 17, 12, 1}, Case{33, 17, 45, 2}, Case{64, 48, 0, 1},
                      Case{64, 48, 7, 1}, Case{64, 48, 18, 1}, Case{64, 48, 23, 1},
                      Case{64, 48, 28, 0}, Case{64, 48, 33, 2}, Case{64, 48, 38, 1},
                      Case{64, 48, 44, 1}, Case{64, 48, 51, 1}, Case{48, 80, 26, 1}),
    [](const ::testing::TestParamInfo<Case> &i) {
        // The test names use the same format as PrintTo.
        return std::to_string(i.param.w) + "x" + std::to_string(i.param.h) + "_qp" +
               std::to_string(i.param.qp) + "_rd" + std::to_string(i.param.rd);
    });

/* Every QP from 0 to 51: one stream per QP, concatenated (each starts with
 * an IDR picture and its parameter sets), decoded in one run. */
TEST(QuillIntra, EveryQpDecodesExactly)
{
    // Two 32x32 pictures per QP keep 52 streams short enough for one decoder run.
    const std::vector<Picture> pics = {make(32, 32, Content::textures, 5),
                                       make(32, 32, Content::smooth, 6)};
    std::vector<uint8_t> stream, recon;
    // With base_param's keyint of 2, each stream here is an IDR picture followed by a P picture.
    for (int qp = 0; qp <= 51; qp++) {
        const Encoded e = encode(pics, base_param(qp));
        stream.insert(stream.end(), e.stream.begin(), e.stream.end());
        recon.insert(recon.end(), e.recon.begin(), e.recon.end());
    }
    temp_dir dir;
    ASSERT_FALSE(dir.path().empty());
    const quill_test::Decoded d = quill_test::decode_h264(FFMPEG_PROGRAM, stream, dir);
    EXPECT_EQ("", d.log);
    ASSERT_EQ(recon.size(), d.yuv.size());
    // One 32x32 4:2:0 picture is 1536 bytes.
    const size_t frame = 32 * 32 * 3 / 2;
    // With two pictures per QP, picture f belongs to QP f / 2; f 7 is QP 3, picture 1.
    for (size_t f = 0; f < recon.size() / frame; f++)
        EXPECT_TRUE(std::equal(recon.begin() + f * frame, recon.begin() + (f + 1) * frame,
                               d.yuv.begin() + f * frame))
            << "qp " << f / 2 << " picture " << f % 2;
}

/* Pictures built to need every prediction mode: each mode is chosen at
 * least once, and the stream still decodes to the reconstruction, so a
 * wrong predictor, table entry or filter rule shows up as a difference. */
TEST(QuillIntra, EveryModeIsChosenAndDecodesExactly)
{
    std::vector<Picture> pics;
    // Three texture pictures with different tile layouts and one smooth picture, followed below by
    // a flat one.
    for (unsigned i = 0; i < 4; i++)
        pics.push_back(make(96, 64, i == 3 ? Content::smooth : Content::textures, i));
    pics.push_back(make(96, 64, Content::flat, 9));
    quill_mode_stats total{};
    std::vector<uint8_t> stream, recon;
    // Three QPs from fine to coarse, because some modes are only chosen at particular quantiser
    // levels.
    for (int qp : {4, 20, 36}) {
        quill_param par = base_param(qp);
        par.keyint = 0;
        const Encoded e = encode(pics, par);
        temp_dir dir;
        ASSERT_FALSE(dir.path().empty());
        const quill_test::Decoded d = quill_test::decode_h264(FFMPEG_PROGRAM, e.stream, dir);
        EXPECT_EQ("", d.log) << "qp " << qp;
        // Compares every byte of the decoded output with the reconstruction.
        EXPECT_TRUE(d.yuv == e.recon) << "qp " << qp;
        // Mode counts are added up across all three encodes, so each mode only has to show up in
        // one of them.
        for (int m = 0; m < 3; m++)
            total.mb_type[m] += e.stats.mb_type[m];
        for (int m = 0; m < 9; m++)
            total.i4_mode[m] += e.stats.i4_mode[m];
        for (int m = 0; m < 4; m++) {
            total.i16_mode[m] += e.stats.i16_mode[m];
            total.chroma_mode[m] += e.stats.chroma_mode[m];
        }
    }
    // All 9 Intra 4x4 modes and all 4 Intra 16x16 and chroma modes must have been chosen at least
    // once.
    for (int m = 0; m < 9; m++)
        EXPECT_GT(total.i4_mode[m], 0u) << "Intra 4x4 mode " << m;
    for (int m = 0; m < 4; m++) {
        EXPECT_GT(total.i16_mode[m], 0u) << "Intra 16x16 mode " << m;
        EXPECT_GT(total.chroma_mode[m], 0u) << "chroma mode " << m;
    }
    EXPECT_GT(total.mb_type[QUILL_MB_I4x4], 0u);
    EXPECT_GT(total.mb_type[QUILL_MB_I16x16], 0u);
}

/* Intra pictures choose each macroblock's QP around the picture's
 * (mb_qp_delta counted from the macroblock before, or from the slice QP at
 * a row's start): at the QP range's edges, with I_PCM and macroblocks
 * without residual (which keep the QP before them) in between, the stream
 * decodes to the reconstruction. Both directions get used, no QP leaves
 * 0..51, and the fast decisions keep the picture's QP. Some pictures get
 * loop filter alpha and beta offsets that differ. */
TEST(QuillIntra, MacroblockQpDecodesExactly)
{
    struct QpCase {
        int qp, rd;
    };
    // QPs include 0 and 51, where offsets past the range must not be used, and all three rd
    // settings.
    const QpCase cases[] = {{0, 1}, {1, 2}, {12, 1}, {26, 2}, {30, 0}, {37, 1}, {50, 2}, {51, 1}};
    std::vector<Picture> pics;
    const Content kinds[] = {Content::textures, Content::zero_heavy, Content::noisy,
                             Content::smooth, Content::flat};
    // Five content kinds, among them noisy for I_PCM and flat for macroblocks without residual.
    for (int i = 0; i < 5; i++)
        pics.push_back(make(80, 48, kinds[i], static_cast<unsigned>(40 + i)));
    uint32_t below = 0, above = 0, apart = 0;
    for (const QpCase &c : cases) {
        quill_param par = base_param(c.qp);
        par.rd = c.rd;
        // keyint 1 here, against 2 in base_param.
        par.keyint = 1;
        const Encoded e = encode(pics, par);
        temp_dir dir;
        ASSERT_FALSE(dir.path().empty());
        const quill_test::Decoded d = quill_test::decode_h264(FFMPEG_PROGRAM, e.stream, dir);
        EXPECT_EQ("", d.log) << "qp " << c.qp << " rd " << c.rd;
        EXPECT_TRUE(d.yuv == e.recon) << "qp " << c.qp << " rd " << c.rd;
        // qp_offset counts macroblocks by their offset from the picture QP: index o holds offset o
        // - 2.
        const uint32_t *n = e.stats.qp_offset;
        for (int o = 0; o < 5; o++) {
            const int qp = c.qp + o - 2;
            const int range = c.rd ? 2 : 0; /* rate-distortion decisions only */
            // For QP 0, offsets -2 and -1 would go below 0, so bins 0 and 1 must be empty; at QP
            // 51 bins 3 and 4; with rd 0 every bin but 2.
            if (qp < 0 || qp > 51 || o - 2 < -range || o - 2 > range) {
                EXPECT_EQ(0u, n[o]) << "qp " << c.qp << " rd " << c.rd << " offset " << o - 2;
            }
        }
        // Bins 0 and 1 count QPs below the picture's and bins 3 and 4 those above it.
        below += n[0] + n[1];
        above += n[3] + n[4];
        apart += e.stats.filter_apart;
    }
    EXPECT_GT(below, 0u);
    EXPECT_GT(above, 0u);
    EXPECT_GT(apart, 0u) << "no picture with loop filter offsets apart was decoded";
    /* Between P pictures only full RD searches the intra picture's QPs. */
    for (int rd : {1, 2}) {
        quill_param par = base_param(26);
        par.rd = rd;
        par.keyint = 0;
        // A textured and a smooth picture coded with keyint 0.
        const Encoded e = encode({pics[0], pics[3]}, par);
        const uint32_t *n = e.stats.qp_offset;
        // Only rd 2 may put any macroblock off the picture QP.
        EXPECT_EQ(rd == 2, n[0] + n[1] + n[3] + n[4] > 0) << "rd " << rd;
    }
}

/* I_PCM inside a compressed picture: noise at QP 0 costs fewer bits raw. */
TEST(QuillIntra, NoiseAtQp0ChoosesPcmAndDecodesExactly)
{
    // At QP 0 the residual of random noise is dear enough that sending samples raw can cost less.
    quill_param par = base_param(0);
    const Encoded e = encode({make(48, 32, Content::noisy, 1)}, par);
    // At least one macroblock must have chosen I_PCM.
    EXPECT_GT(e.stats.mb_type[QUILL_MB_PCM], 0u);
    temp_dir dir;
    const quill_test::Decoded d = quill_test::decode_h264(FFMPEG_PROGRAM, e.stream, dir);
    EXPECT_EQ("", d.log);
    EXPECT_TRUE(d.yuv == e.recon);
}

#endif

/* Every kernel level the processor allows (vector SAD/SATD/SSD and NAL
 * escape kernels) gives the stream and reconstruction of the C path. */
TEST(QuillIntra, EveryKernelLevelGivesTheCStream)
{
    /* motion 0: an IDR and an unrelated P picture; otherwise IDR, P, P of
     * one picture moved by (motion, motion / 2) samples each time, so that
     * the motion search of every partition shape, sub-sample prediction and
     * the inter decisions run on every kernel. */
    struct LevelCase {
        Content content;
        int qp, rd, motion;
    };
    // Cases with motion 0 code an IDR and an unrelated picture; the others code three crops of one
    // larger picture, including a negative motion.
    const LevelCase cases[] = {{Content::textures, 12, 2, 0}, {Content::smooth, 30, 1, 0},
                               {Content::noisy, 40, 0, 0},    {Content::zero_heavy, 23, 2, 0},
                               {Content::flat, 51, 1, 0},     {Content::noisy, 0, 1, 0},
                               {Content::textures, 26, 1, 3}, {Content::textures, 34, 2, -5},
                               {Content::smooth, 20, 1, 2},   {Content::noisy, 30, 0, 1}};
    // The current kernel level is restored at the end so later tests run as they would have.
    const quill_kernel_level saved = quill_functions_get()->level;
    for (const LevelCase &c : cases) {
        std::vector<Picture> pics = {make(80, 48, c.content, 11)};
        if (c.motion) {
            // The larger picture leaves a 40-sample margin on each side for the moving crop.
            const Picture big = make(80 + 40, 48 + 40, c.content, 11);
            for (int t = 0; t < 3; t++) {
                Picture part;
                part.w = 80;
                part.h = 48;
                for (int i = 0; i < 3; i++) {
                    // sx is 1 for luma and 2 for chroma, halving the offsets for the chroma
                    // planes.
                    const int sx = i ? 2 : 1;
                    // For motion 3 and t 2, luma offsets are (26, 23) and chroma (13, 11); for
                    // motion -5 and t 2, luma (10, 15); every crop stays inside the margin.
                    const int ox = (20 + t * c.motion) / sx, oy = (20 + t * c.motion / 2) / sx;
                    for (int y = 0; y < part.ph(i); y++)
                        for (int x = 0; x < part.pw(i); x++)
                            part.plane[i].push_back(
                                big.plane[i][static_cast<size_t>(y + oy) * big.pw(i) + x + ox]);
                }
                pics.push_back(part);
            }
            // The unmoved first picture is dropped, leaving the three crops.
            pics.erase(pics.begin());
        } else {
            // A differently seeded picture of the same content is the unrelated second picture.
            pics.push_back(make(80, 48, c.content, 12));
        }
        quill_param par = base_param(c.qp);
        par.rd = c.rd;
        // For moving cases, settings that would put an IDR between the crops are turned off, and
        // every partition shape is allowed.
        if (c.motion) {
            par.keyint = 0;
            par.scenecut = 0;
            par.partitions = QUILL_PART_ALL;
        }
        // The C kernels produce the stream and reconstruction every other level must match.
        quill_functions_force(QUILL_KERNEL_C);
        const Encoded want = encode(pics, par);
        ASSERT_FALSE(want.stream.empty());
        ASSERT_EQ(pics.size(), want.info.size());
        // All crops after the first must be P pictures, so the inter path really ran.
        for (size_t t = 1; c.motion && t < pics.size(); t++) {
            ASSERT_EQ(QUILL_FRAME_P, want.info[t].type) << "motion " << c.motion;
        }
        // Tries each level from MMX2 up to the best this processor supports; each must match the C
        // output byte for byte.
        for (int level = QUILL_KERNEL_MMX2; level <= quill_kernel_best(); level++) {
            quill_functions_force(static_cast<quill_kernel_level>(level));
            const Encoded got = encode(pics, par);
            EXPECT_EQ(want.stream, got.stream) << quill_functions_get()->name << " qp " << c.qp
                                               << " rd " << c.rd << " motion " << c.motion;
            EXPECT_EQ(want.recon, got.recon) << quill_functions_get()->name << " qp " << c.qp;
        }
    }
    // Restores the level saved before the cases ran.
    quill_functions_force(saved);
}

}  // namespace
