// Fills the kernel table with the x86-64 kernels the level allows.
#include "dsp_x86.h"

#include "dispatch.h"

#if QUILL_HAVE_X86_64ASM
namespace {

/* Motion compensation: the half-sample planes, block copies, chroma. */
void init_mc_x86(quill_dsp *dsp, int level)
{
    // Level AVX (3) passes this test but not the next, so it gets exactly the SSE2 kernels; no
    // AVX-only kernels are set here.
    if (level >= QUILL_KERNEL_SSE2) {
        dsp->hpel_filter = quill_hpel_filter_sse2;
        dsp->copy_block = quill_copy_block_sse2;
        dsp->mc_chroma = quill_mc_chroma_sse2;
    }
    // AVX2 replaces hpel_filter and mc_chroma only; copy_block keeps its SSE2 kernel.
    if (level >= QUILL_KERNEL_AVX2) {
        dsp->hpel_filter = quill_hpel_filter_avx2;
        dsp->mc_chroma = quill_mc_chroma_avx2;
    }
}

}  // namespace
#endif

// Expects a table already filled by quill_dsp_init_c, and only overwrites entries. Levels C and
// MMX2 change nothing, since the lowest level tested is SSE2. Without x86-64 assembly the table is
// left as it was.
extern "C" void quill_dsp_init_x86(quill_dsp *dsp, int level)
{
#if QUILL_HAVE_X86_64ASM
    // Touches only motion-compensation entries, none of which the code below also sets, so the
    // order of the two steps does not matter.
    init_mc_x86(dsp, level);
    // The same 16x16, 8x8 and 4x4 SAD and SATD kernels fill both the QUILL_PIXEL_ tables and the
    // QUILL_BLK_ tables. dct4x4_dc, idct4x4_dc_dequant, the 2x2 DC transforms, quant_dc and the
    // intra predictors keep their C references at every level.
    if (level >= QUILL_KERNEL_SSE2) {
        dsp->sad[QUILL_PIXEL_16x16] = quill_sad_16x16_sse2;
        dsp->sad[QUILL_PIXEL_8x8] = quill_sad_8x8_sse2;
        dsp->sad[QUILL_PIXEL_4x4] = quill_sad_4x4_sse2;
        dsp->satd[QUILL_PIXEL_16x16] = quill_satd_16x16_sse2;
        dsp->satd[QUILL_PIXEL_8x8] = quill_satd_8x8_sse2;
        dsp->satd[QUILL_PIXEL_4x4] = quill_satd_4x4_sse2;
        dsp->ssd[QUILL_PIXEL_16x16] = quill_ssd_16x16_sse2;
        dsp->ssd[QUILL_PIXEL_8x8] = quill_ssd_8x8_sse2;
        dsp->ssd[QUILL_PIXEL_4x4] = quill_ssd_4x4_sse2;
        dsp->sad_x3[QUILL_PIXEL_16x16] = quill_sad_x3_16x16_sse2;
        dsp->sad_x3[QUILL_PIXEL_8x8] = quill_sad_x3_8x8_sse2;
        dsp->sad_x3[QUILL_PIXEL_4x4] = quill_sad_x3_4x4_sse2;
        dsp->sad_x4[QUILL_PIXEL_16x16] = quill_sad_x4_16x16_sse2;
        dsp->sad_x4[QUILL_PIXEL_8x8] = quill_sad_x4_8x8_sse2;
        dsp->sad_x4[QUILL_PIXEL_4x4] = quill_sad_x4_4x4_sse2;
        dsp->add4x4_idct = quill_add4x4_idct_sse2;
        dsp->sub4x4_dct = quill_sub4x4_dct_sse2;
        dsp->quant4x4 = quill_quant4x4_sse2;
        dsp->dequant4x4 = quill_dequant4x4_sse2;
        dsp->sad_blk[QUILL_BLK_16x16] = quill_sad_16x16_sse2;
        dsp->sad_blk[QUILL_BLK_16x8] = quill_sad_16x8_sse2;
        dsp->sad_blk[QUILL_BLK_8x16] = quill_sad_8x16_sse2;
        dsp->sad_blk[QUILL_BLK_8x8] = quill_sad_8x8_sse2;
        dsp->sad_blk[QUILL_BLK_8x4] = quill_sad_8x4_sse2;
        dsp->sad_blk[QUILL_BLK_4x8] = quill_sad_4x8_sse2;
        dsp->sad_blk[QUILL_BLK_4x4] = quill_sad_4x4_sse2;
        dsp->satd_blk[QUILL_BLK_16x16] = quill_satd_16x16_sse2;
        dsp->satd_blk[QUILL_BLK_16x8] = quill_satd_16x8_sse2;
        dsp->satd_blk[QUILL_BLK_8x16] = quill_satd_8x16_sse2;
        dsp->satd_blk[QUILL_BLK_8x8] = quill_satd_8x8_sse2;
        dsp->satd_blk[QUILL_BLK_8x4] = quill_satd_8x4_sse2;
        dsp->satd_blk[QUILL_BLK_4x8] = quill_satd_4x8_sse2;
        dsp->satd_blk[QUILL_BLK_4x4] = quill_satd_4x4_sse2;
        dsp->pixel_avg = quill_pixel_avg_sse2;
        dsp->deblock_luma[0] = quill_deblock_luma_v_sse2;
        dsp->deblock_luma[1] = quill_deblock_luma_h_sse2;
        dsp->deblock_luma_intra[0] = quill_deblock_luma_intra_v_sse2;
        dsp->deblock_luma_intra[1] = quill_deblock_luma_intra_h_sse2;
        dsp->deblock_chroma[0] = quill_deblock_chroma_v_sse2;
        dsp->deblock_chroma[1] = quill_deblock_chroma_h_sse2;
        dsp->deblock_chroma_intra[0] = quill_deblock_chroma_intra_v_sse2;
        dsp->deblock_chroma_intra[1] = quill_deblock_chroma_intra_h_sse2;
    }
    // AVX2 replaces the 16x16 and 8x8 SATD in both table forms and the 16x16 SSD. The 4x4 SATD and
    // all the SAD kernels stay SSE2.
    if (level >= QUILL_KERNEL_AVX2) {
        dsp->satd[QUILL_PIXEL_16x16] = quill_satd_16x16_avx2;
        dsp->satd[QUILL_PIXEL_8x8] = quill_satd_8x8_avx2;
        dsp->ssd[QUILL_PIXEL_16x16] = quill_ssd_16x16_avx2;
        dsp->satd_blk[QUILL_BLK_16x16] = quill_satd_16x16_avx2;
        dsp->satd_blk[QUILL_BLK_8x8] = quill_satd_8x8_avx2;
    }
#else
    (void)dsp;
    (void)level;
#endif
}
