// Quantisation with rounding offsets, and the decoder's inverse scaling
// (C references).
#include <stdlib.h>

#include "dsp.h"
#include "tables.h"

namespace {

// The product is taken in 64 bits so a large coefficient times mf cannot overflow, then capped at
// QUILL_LEVEL_MAX with the sign restored. Example: c = -100, mf = 13107, bias = 16384, shift = 16
// gives (1310700 + 16384) >> 16 = 20, so the result is -20.
inline int16_t quant_one(int c, int mf, int32_t bias, int shift)
{
    int level = static_cast<int>((static_cast<int64_t>(abs(c)) * mf + bias) >> shift);
    if (level > QUILL_LEVEL_MAX)
        level = QUILL_LEVEL_MAX;
    return static_cast<int16_t>(c < 0 ? -level : level);
}

// Quantises in place with a per-position mf and bias, and returns how many levels are nonzero;
// quant_dc below uses one mf and bias for all n.
int quant4x4(int16_t coef[16], const uint16_t mf[16], const int32_t bias[16], int shift)
{
    int nz = 0;
    for (int i = 0; i < 16; i++) {
        coef[i] = quant_one(coef[i], mf[i], bias[i], shift);
        nz += coef[i] != 0;
    }
    return nz;
}

int quant_dc(int16_t *coef, int n, int mf, int32_t bias, int shift)
{
    int nz = 0;
    for (int i = 0; i < n; i++) {
        coef[i] = quant_one(coef[i], mf, bias, shift);
        nz += coef[i] != 0;
    }
    return nz;
}

// Positions before first are left untouched; each scaled and shifted value is stored as its low 16
// bits.
void dequant4x4(int16_t coef[16], const uint16_t scale[16], int shift, int first)
{
    for (int i = first; i < 16; i++) {
        uint32_t v = static_cast<uint32_t>(static_cast<int>(coef[i]) * scale[i]) << shift;
        coef[i] = static_cast<int16_t>(static_cast<uint16_t>(v));
    }
}

}  // namespace

void quill_quant_init_c(quill_dsp *dsp)
{
    dsp->quant4x4 = quant4x4;
    dsp->quant_dc = quant_dc;
    dsp->dequant4x4 = dequant4x4;
}
