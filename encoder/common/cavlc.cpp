// CAVLC residual coding: coeff_token, trailing ones, levels with adaptive
// suffix length, total_zeros and run_before.
#include "cavlc.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <stdlib.h>

#include "tables.h"

namespace {

struct writer_sink {
    quill_bits *w;
    void put(uint32_t code, int len) { quill_bits_put(w, code, len); }
};

template <class Sink>
void put_vlc(Sink &s, quill_vlc v)
{
    s.put(v.code, v.len);
}

/* One level (not a trailing one) with the current suffix length. */
template <class Sink>
void put_level(Sink &s, int level_code, int suffix_length)
{
    if (suffix_length == 0) {
        if (level_code < 14) {
            s.put(1, level_code + 1);
        } else if (level_code < 30) {
            s.put(1, 15);
            s.put(static_cast<uint32_t>(level_code - 14), 4);
        } else {
            s.put(1, 16);
            s.put(static_cast<uint32_t>(level_code - 30), 12);
        }
    } else if (level_code < (15 << suffix_length)) {
        s.put(1, (level_code >> suffix_length) + 1);
        s.put(static_cast<uint32_t>(level_code & ((1 << suffix_length) - 1)), suffix_length);
    } else {
        s.put(1, 16);
        s.put(static_cast<uint32_t>(level_code - (15 << suffix_length)), 12);
    }
}

template <class Sink>
void code_block(Sink &s, const int16_t *levels, int n, int nc)
{
    /* Non-zero levels from the highest frequency down, with the zeros
     * before each. */
    int value[16], run[16];
    int total = 0, last = -1, highest = -1;
    for (int i = n - 1; i >= 0; i--) {
        if (!levels[i])
            continue;
        if (highest < 0)
            highest = i;
        if (total)
            run[total - 1] = last - i - 1;
        value[total++] = levels[i];
        last = i;
    }
    int trailing = 0;
    while (trailing < total && trailing < 3 && abs(value[trailing]) == 1)
        trailing++;

    if (nc == QUILL_NC_CHROMA_DC)
        put_vlc(s, quill_coeff_token_chroma_dc[total][trailing]);
    else
        put_vlc(s, quill_coeff_token[nc < 2 ? 0 : nc < 4 ? 1 : nc < 8 ? 2 : 3][total][trailing]);
    if (!total)
        return;

    for (int i = 0; i < trailing; i++)
        s.put(value[i] < 0, 1);

    int suffix_length = total > 10 && trailing < 3;
    for (int i = trailing; i < total; i++) {
        const int v = value[i];
        int level_code = v > 0 ? 2 * v - 2 : -2 * v - 1;
        if (i == trailing && trailing < 3)
            level_code -= 2;
        put_level(s, level_code, suffix_length);
        if (suffix_length == 0)
            suffix_length = 1;
        if (abs(v) > (3 << (suffix_length - 1)) && suffix_length < 6)
            suffix_length++;
    }

    if (total < n) {
        /* Zeros below the highest non-zero level. */
        int zeros = highest + 1 - total;
        if (nc == QUILL_NC_CHROMA_DC)
            put_vlc(s, quill_total_zeros_chroma_dc[total - 1][zeros]);
        else
            put_vlc(s, quill_total_zeros[total - 1][zeros]);
        for (int i = 0; i < total - 1 && zeros > 0; i++) {
            put_vlc(s, quill_run_before[(zeros < 7 ? zeros : 7) - 1][run[i]]);
            zeros -= run[i];
        }
    }
}

}  // namespace

void quill_cavlc_write_block(quill_bits *w, const int16_t *levels, int n, int nc)
{
    writer_sink s{w};
    code_block(s, levels, n, nc);
}

namespace {

unsigned nonzero_mask16(const int16_t *levels)
{
#ifdef __SSE2__
    const __m128i zero = _mm_setzero_si128();
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(levels));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(levels + 8));
    const __m128i z = _mm_packs_epi16(_mm_cmpeq_epi16(a, zero), _mm_cmpeq_epi16(b, zero));
    return ~static_cast<unsigned>(_mm_movemask_epi8(z)) & 0xffffu;
#else
    unsigned mask = 0;
    for (int i = 0; i < 16; i++)
        mask |= static_cast<unsigned>(levels[i] != 0) << i;
    return mask;
#endif
}

/* Bits of the run_before codes of levels at the set bits of mask, with
 * `zeros` zeros among and below them (total_zeros). */
int run_before_bits(unsigned mask, int zeros)
{
    int bits = 0;
    unsigned pos = 31u - static_cast<unsigned>(__builtin_clz(mask));
    for (unsigned m = mask & ~(1u << pos); m && zeros > 0;) {
        const unsigned next = 31u - static_cast<unsigned>(__builtin_clz(m));
        const int run = static_cast<int>(pos - next) - 1;
        bits += quill_run_before[(zeros < 7 ? zeros : 7) - 1][run].len;
        zeros -= run;
        m &= ~(1u << next);
        pos = next;
    }
    return bits;
}

/* Bits of total_zeros and the run_before codes of a 4x4 block (not chroma
 * DC) whose non-zero levels lie at the set bits of the index, when it has
 * fewer levels than the block codes: they follow from where the levels
 * are alone. Filled once, read-only after. */
struct zeros_table {
    uint8_t bits[1 << 16];
    zeros_table() : bits()
    {
        for (unsigned mask = 1; mask < (1u << 16); mask++) {
            const int total = __builtin_popcount(mask);
            const int zeros = 32 - __builtin_clz(mask) - total;
            const int b = total < 16 ? quill_total_zeros[total - 1][zeros].len : 0;
            bits[mask] = static_cast<uint8_t>(b + run_before_bits(mask, zeros));
        }
    }
};

const uint8_t *zeros_bits()
{
    static const zeros_table table;
    return table.bits;
}

/* Bits of the runs of a chroma DC block: total_zeros and run_before. */
int chroma_dc_zeros_bits(unsigned mask, int n, int total)
{
    if (total >= n)
        return 0;
    const int zeros = 32 - __builtin_clz(mask) - total;
    return quill_total_zeros_chroma_dc[total - 1][zeros].len + run_before_bits(mask, zeros);
}

/* The count adds code lengths only: the RD quantiser calls it for every
 * trial level. The runs follow from `mask` (the non-zero levels) alone. */
int block_bits(const int16_t *levels, unsigned mask, int n, int nc)
{
    const bool cdc = nc == QUILL_NC_CHROMA_DC;
    const quill_vlc(*token)[4] = cdc ? quill_coeff_token_chroma_dc
                                     : quill_coeff_token[nc < 2   ? 0
                                                         : nc < 4 ? 1
                                                         : nc < 8 ? 2
                                                                  : 3];
    if (!mask)
        return token[0][0].len;
    /* The levels from the highest frequency down: gathered from the lowest
     * up, where each step clears the mask's lowest bit (a short chain, the
     * positions off it), and read backwards. */
    int up[16], total = 0;
    for (unsigned m = mask; m; m &= m - 1)
        up[total++] = levels[__builtin_ctz(m)];
    const int *const value_end = up + total - 1;
    auto value = [value_end](int i) { return value_end[-i]; };
    int trailing = 0;
    while (trailing < total && trailing < 3 && static_cast<unsigned>(value(trailing) + 1) <= 2u)
        trailing++;
    int bits = trailing + token[total][trailing].len;
    int suffix_length = total > 10 && trailing < 3;
    for (int i = trailing; i < total; i++) {
        const int v = value(i);
        const int mag = v < 0 ? -v : v;
        int level_code = 2 * mag - 2 + (v < 0);
        if (i == trailing && trailing < 3)
            level_code -= 2;
        if (suffix_length == 0) {
            bits += level_code < 14 ? level_code + 1 : level_code < 30 ? 19 : 28;
            suffix_length = 1;
        } else {
            bits += level_code < (15 << suffix_length)
                        ? (level_code >> suffix_length) + 1 + suffix_length
                        : 28;
        }
        if (mag > (3 << (suffix_length - 1)) && suffix_length < 6)
            suffix_length++;
    }
    if (cdc)
        return bits + chroma_dc_zeros_bits(mask, n, total);
    return total < n ? bits + zeros_bits()[mask] : bits;
}

}  // namespace

int quill_cavlc_block_bits(const int16_t *levels, int n, int nc)
{
    unsigned mask = 0;
    if (n == 16) {
        mask = nonzero_mask16(levels);
    } else {
        for (int i = 0; i < n; i++)
            mask |= static_cast<unsigned>(levels[i] != 0) << i;
    }
    return block_bits(levels, mask, n, nc);
}

int quill_cavlc_block_bits16(const int16_t levels[16], int n, int nc)
{
    return block_bits(levels, nonzero_mask16(levels), n, nc);
}

namespace {

/* quill_cavlc_min_bits for the four nC classes and chroma DC. Filled once,
 * read-only after. */
struct min_bits_table {
    uint8_t bits[5][17];
    min_bits_table() : bits()
    {
        for (int c = 0; c < 5; c++) {
            const quill_vlc(*token)[4] =
                c == 4 ? quill_coeff_token_chroma_dc : quill_coeff_token[c];
            const int most = c == 4 ? 4 : 16;
            for (int total = 0; total <= 16; total++) {
                int least = 255;
                for (int t = 0; t <= 3 && t <= total && total <= most; t++) {
                    const int b = token[total][t].len + total; /* t signs, total - t levels */
                    least = b < least ? b : least;
                }
                bits[c][total] = static_cast<uint8_t>(least);
            }
        }
    }
};

}  // namespace

const uint8_t *quill_cavlc_min_bits(int nc)
{
    static const min_bits_table table;
    return table.bits[nc == QUILL_NC_CHROMA_DC ? 4 : nc < 2 ? 0 : nc < 4 ? 1 : nc < 8 ? 2 : 3];
}

int quill_ue_bits(uint32_t v)
{
    uint64_t x = static_cast<uint64_t>(v) + 1;
    int len = 0;
    while ((x >> len) > 1)
        len++;
    return 2 * len + 1;
}

int quill_se_bits(int32_t v)
{
    uint32_t mag = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
    return quill_ue_bits(v > 0 ? 2 * mag - 1 : 2 * mag);
}
