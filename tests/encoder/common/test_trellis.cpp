// Rate-distortion quantisation of 4x4 blocks against plain quantisation on
// random residuals: never a higher cost than dead-zone or rounded levels, no
// single level move that lowers the cost, rounding when bits cost nothing,
// and a distortion model that matches the samples the decoder rebuilds;
// and the macroblock decision that weighs dropping whole groups of levels.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <random>

#include "cavlc.h"
#include "dsp.h"
#include "macroblock.h"
#include "tables.h"
#include "trellis.h"

namespace {

struct Block {
    uint8_t src[16], pred[16];
    int16_t coef[16]; /* forward transform of src - pred */
};

/* Residuals of an offset, a slope and noise from none to strong, within
 * +-63 of a prediction in 64..191. */
Block random_block(std::mt19937 &rng, const quill_dsp &dsp)
{
    auto in = [&](int lo, int hi) { return lo + static_cast<int>(rng() % (hi - lo + 1)); };
    Block b;
    const int amp = in(0, 3) * in(0, 8);
    const int dc = in(-40, 40), gx = in(-6, 6), gy = in(-6, 6);
    for (int i = 0; i < 16; i++) {
        b.pred[i] = static_cast<uint8_t>(in(64, 191));
        const int d = std::clamp(dc + gx * (i & 3) + gy * (i >> 2) + in(-amp, amp), -63, 63);
        b.src[i] = static_cast<uint8_t>(b.pred[i] + d);
    }
    dsp.sub4x4_dct(b.coef, b.src, 4, b.pred, 4);
    return b;
}

struct Case {
    int qp, first, nc;
};

class QuillTrellis : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        quill_dsp_init_c(&dsp);
        ASSERT_EQ(0, quill_mb_ctx_init(&ctx, &dsp, 1, 1));
        quill_mb_ctx_set_qp(&ctx, GetParam().qp);
    }
    void TearDown() override { quill_mb_ctx_free(&ctx); }

    /* Levels of plain quantisation with rounding offset bias / 2^shift. */
    void plain(const Block &b, int32_t bias_num, int32_t bias_den, int16_t out[16]) const
    {
        const quill_quant &q = ctx.luma;
        int32_t bias[16];
        for (int i = 0; i < 16; i++)
            bias[i] =
                static_cast<int32_t>((static_cast<int64_t>(1) << q.shift) * bias_num / bias_den);
        memcpy(out, b.coef, sizeof b.coef);
        dsp.quant4x4(out, q.mf, bias, q.shift);
        if (GetParam().first)
            out[0] = 0;
    }

    quill_dsp dsp;
    quill_mb_ctx ctx;
};

TEST_P(QuillTrellis, BeatsPlainQuantisationAndIsALocalMinimum)
{
    const Case s = GetParam();
    const quill_quant &q = ctx.luma;
    std::mt19937 rng(static_cast<uint32_t>(s.qp * 131 + s.first * 7 + s.nc));
    int nonzero_blocks = 0, lowered = 0;
    for (int n = 0; n < 400; n++) {
        const Block b = random_block(rng, dsp);
        int16_t lv[16];
        memcpy(lv, b.coef, sizeof lv);
        const int nz = quill_rdq_4x4(&q, ctx.lambda, lv, s.first, s.nc);
        int count = 0;
        for (int i = s.first; i < 16; i++)
            count += lv[i] != 0;
        ASSERT_EQ(count, nz);
        if (s.first) {
            ASSERT_EQ(0, lv[0]);
        }
        const double cost = quill_rdq_4x4_cost(&q, ctx.lambda, b.coef, lv, s.first, s.nc);

        /* Dead-zone (a third, a sixth) and rounded levels cost no less. */
        int16_t rounded[16];
        for (int den : {3, 6, 2}) {
            int16_t other[16];
            plain(b, 1, den, other);
            EXPECT_LE(cost, quill_rdq_4x4_cost(&q, ctx.lambda, b.coef, other, s.first, s.nc) + 1e-6)
                << "block " << n << ", rounding 1/" << den;
            if (den == 2)
                memcpy(rounded, other, sizeof rounded);
        }
        nonzero_blocks += nz > 0;
        lowered += memcmp(lv, rounded, sizeof lv) != 0;

        /* No level in reach of the search (its rounded value, one below,
         * zero) lowers the cost on its own, and no level has the wrong
         * sign or exceeds the rounded value. */
        for (int i = s.first; i < 16; i++) {
            ASSERT_LE(abs(lv[i]), abs(rounded[i])) << "block " << n << " position " << i;
            ASSERT_TRUE(lv[i] == 0 || (lv[i] < 0) == (rounded[i] < 0));
            const int r = rounded[i];
            for (int v : {r, r > 0 ? r - 1 : r < 0 ? r + 1 : 0, 0}) {
                int16_t moved[16];
                memcpy(moved, lv, sizeof moved);
                moved[i] = static_cast<int16_t>(v);
                EXPECT_GE(quill_rdq_4x4_cost(&q, ctx.lambda, b.coef, moved, s.first, s.nc) + 1e-6,
                          cost)
                    << "block " << n << " position " << i << " level " << v;
            }
        }
    }
    /* The random blocks reach both kinds of decision. */
    EXPECT_GT(nonzero_blocks, 20);
    EXPECT_GT(lowered, 10);
}

TEST_P(QuillTrellis, FreeBitsGiveRoundedLevels)
{
    const Case s = GetParam();
    std::mt19937 rng(static_cast<uint32_t>(s.qp + 1000 * s.first));
    for (int n = 0; n < 200; n++) {
        const Block b = random_block(rng, dsp);
        int16_t lv[16], rounded[16];
        memcpy(lv, b.coef, sizeof lv);
        quill_rdq_4x4(&ctx.luma, 0, lv, s.first, s.nc);
        plain(b, 1, 2, rounded);
        for (int i = 0; i < 16; i++)
            ASSERT_EQ(rounded[i], lv[i]) << "block " << n << " position " << i;
    }
}

/* The distortion the search weighs is the SSD of the samples a decoder
 * rebuilds from the levels, up to the rounding of the inverse transform. */
TEST_P(QuillTrellis, DistortionModelMatchesTheReconstruction)
{
    const Case s = GetParam();
    const quill_quant &q = ctx.luma;
    std::mt19937 rng(static_cast<uint32_t>(s.qp * 17 + 5));
    double model = 0, actual = 0;
    for (int n = 0; n < 400; n++) {
        const Block b = random_block(rng, dsp);
        int16_t lv[16];
        memcpy(lv, b.coef, sizeof lv);
        quill_rdq_4x4(&q, ctx.lambda, lv, 0, s.nc);
        model += quill_rdq_4x4_cost(&q, 0, b.coef, lv, 0, s.nc) / 256;
        uint8_t rec[16];
        memcpy(rec, b.pred, sizeof rec);
        dsp.dequant4x4(lv, q.scale, q.dq_shift, 0);
        dsp.add4x4_idct(rec, 4, lv);
        actual += dsp.ssd[QUILL_PIXEL_4x4](b.src, 4, rec, 4);
    }
    /* Rounding adds about 1/12 per sample to the measured SSD. */
    ASSERT_GT(actual, 0);
    EXPECT_NEAR(model, actual, 0.05 * actual + 400 * 16 / 12.0) << "QP " << s.qp;
}

INSTANTIATE_TEST_SUITE_P(Setups, QuillTrellis,
                         ::testing::Values(Case{0, 0, 0}, Case{12, 0, 1}, Case{22, 0, 0},
                                           Case{22, 1, 3}, Case{27, 0, 5}, Case{32, 1, 0},
                                           Case{37, 0, 9}, Case{27, 1, 2}, Case{45, 0, 0},
                                           Case{51, 0, 17}),
                         [](const ::testing::TestParamInfo<Case> &i) {
                             return "qp" + std::to_string(i.param.qp) + "_first" +
                                    std::to_string(i.param.first) + "_nc" +
                                    std::to_string(i.param.nc);
                         });

}  // namespace

/* Levels are chosen block by block, but a macroblock without any Intra
 * 16x16 AC level, or without chroma AC (or any chroma) levels, also leaves
 * out the coded-block flags of the empty blocks: the mode decision weighs
 * those codings too. On faint texture over a gradient the chosen coding
 * costs no more than the levels chosen block by block, or than dropping
 * them, and the dropped forms win for some macroblocks. */
TEST(QuillMacroblockDecision, WeighsDroppingAllAcLevels)
{
    quill_dsp dsp;
    quill_dsp_init_c(&dsp);
    quill_mb_ctx ctx;
    ASSERT_EQ(0, quill_mb_ctx_init(&ctx, &dsp, 1, 1));
    quill_frame rec;
    ASSERT_EQ(0, quill_frame_alloc(&rec, 1, 1));
    ctx.rec = &rec;
    ctx.rd = 1;
    std::mt19937 rng(77);
    int luma_dropped = 0, chroma_dropped = 0, i16 = 0;
    for (int n = 0; n < 240; n++) {
        const int qp = 18 + n % 24;
        quill_mb_ctx_set_qp(&ctx, qp);
        uint8_t y[256], u[64], v[64];
        const int gx = static_cast<int>(rng() % 5) - 2, amp = 1 + static_cast<int>(rng() % 4);
        for (int i = 0; i < 256; i++)
            y[i] = static_cast<uint8_t>(100 + gx * (i & 15) + static_cast<int>(rng() % amp));
        for (int i = 0; i < 64; i++) {
            u[i] = static_cast<uint8_t>(120 + static_cast<int>(rng() % amp));
            v[i] = static_cast<uint8_t>(136 - gx * (i & 7) + static_cast<int>(rng() % amp));
        }
        const uint8_t *planes[3] = {y, u, v};
        const int strides[3] = {16, 8, 8};
        quill_mb_source src;
        quill_mb_work work;
        quill_mb_coded mb;
        quill_mb_load(&ctx, &src, &work, planes, strides, 16, 16, 0, 0);
        quill_mb_analyse(&ctx, &src, &work, &mb, 0, 0);
        ASSERT_NE(QUILL_MB_PCM, mb.type);

        auto luma_cost = [&](const quill_mb_work &w, const quill_mb_coded &m) {
            quill_mb_work c = w;
            return 256 * static_cast<int64_t>(
                             dsp.ssd[QUILL_PIXEL_16x16](src.y, 16, c.y(), QUILL_WORK_Y_STRIDE)) +
                   ctx.lambda * quill_mb_bits(&ctx, &m, 0, 0);
        };
        auto chroma_cost = [&](const quill_mb_work &w, const quill_mb_coded &m) {
            quill_mb_work c = w;
            int64_t ssd = 0;
            for (int p = 0; p < 2; p++)
                ssd += dsp.ssd[QUILL_PIXEL_8x8](src.c[p], 8, c.c(p), QUILL_WORK_C_STRIDE);
            return 256 * ssd + ctx.lambda * quill_mb_chroma_bits(&ctx, &m, 0, 0);
        };

        /* Chroma on its chosen mode: block by block, and each dropped form. */
        quill_mb_ctx coarse = ctx;
        memset(coarse.chroma.mf, 0, sizeof coarse.chroma.mf);
        bool full_had_ac = false;
        for (int form = 0; form < 3; form++) {
            if (form == 2)
                coarse.chroma.mf_dc = 0;
            quill_mb_work w;
            quill_mb_load(&ctx, &src, &w, planes, strides, 16, 16, 0, 0);
            for (int p = 0; p < 2; p++)
                dsp.pred8x8c[QUILL_IC_DC_128](w.c(p), QUILL_WORK_C_STRIDE);
            quill_mb_coded m = mb;
            quill_mb_code_chroma(form ? &coarse : &ctx, &src, &w, &m, 0, 0, 2);
            if (form == 0)
                full_had_ac = m.cbp_chroma == 2;
            EXPECT_LE(chroma_cost(work, mb), chroma_cost(w, m)) << "mb " << n << " form " << form;
        }
        chroma_dropped += full_had_ac && mb.cbp_chroma < 2;

        if (mb.type != QUILL_MB_I16x16)
            continue;
        i16++;
        quill_mb_ctx no_ac = ctx;
        memset(no_ac.luma.mf, 0, sizeof no_ac.luma.mf);
        for (int form = 0; form < 2; form++) {
            quill_mb_work w;
            quill_mb_load(&ctx, &src, &w, planes, strides, 16, 16, 0, 0);
            dsp.pred16x16[QUILL_I16_DC_128](w.y(), QUILL_WORK_Y_STRIDE);
            quill_mb_coded m = mb;
            quill_mb_code_i16(form ? &no_ac : &ctx, &src, &w, &m, 0, 0, 2);
            EXPECT_LE(luma_cost(work, mb), luma_cost(w, m)) << "mb " << n << " form " << form;
            if (form == 0)
                luma_dropped += m.cbp_luma && !mb.cbp_luma;
        }
    }
    EXPECT_GT(i16, 20);
    EXPECT_GT(luma_dropped, 0);
    EXPECT_GT(chroma_dropped, 0);
    quill_frame_free(&rec);
    quill_mb_ctx_free(&ctx);
}
