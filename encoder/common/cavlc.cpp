// CAVLC residual coding: coeff_token, trailing ones, levels with adaptive
// suffix length, total_zeros and run_before.
#include "cavlc.h"

#include <stdlib.h>

#include "tables.h"

namespace {

struct writer_sink {
    quill_bits *w;
    void put(uint32_t code, int len) { quill_bits_put(w, code, len); }
};

struct count_sink {
    int bits = 0;
    void put(uint32_t, int len) { bits += len; }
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

int quill_cavlc_block_bits(const int16_t *levels, int n, int nc)
{
    count_sink s;
    code_block(s, levels, n, nc);
    return s.bits;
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
