// Rate-distortion quantisation of 4x4 blocks against plain quantisation on
// random residuals: never a higher cost than dead-zone or rounded levels, no
// single level move that lowers the cost, rounding when bits cost nothing,
// and a distortion model that matches the samples the decoder rebuilds.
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
