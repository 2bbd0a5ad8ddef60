/*
 * Clears every entry, then fills each kernel group with its C reference.
 */
#include "dsp.h"

void quill_dsp_init_c(quill_dsp *dsp)
{
    *dsp = quill_dsp{};
    quill_pixel_init_c(dsp);
    quill_transform_init_c(dsp);
    quill_quant_init_c(dsp);
    quill_predict_init_c(dsp);
    quill_deblock_init_c(dsp);
    quill_mc_init_c(dsp);
}
