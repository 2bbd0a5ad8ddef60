// SN9C2028 frame decompressor: per row two literal 8-bit samples, then one
// variable-length delta code per sample, alternating between the even- and
// odd-column predictors. The bit stream follows a 12-byte frame header and
// runs on across rows without realignment.
#include <array>

#include "libpixmorph-priv.h"

namespace {

const int header_size = 12;

struct delta_code {
    unsigned char len;       // bits consumed
    unsigned char absolute;  // 1: value = 5 bits after the prefix, times 8
    short delta;             // relative change, saturated to 0..255
};

// Decoded form of every 10-bit prefix.
constexpr std::array<delta_code, 1024> make_delta_table()
{
    std::array<delta_code, 1024> t{};
    for (int code = 0; code < 1024; code++) {
        delta_code d{1, 0, 0};
        if ((code >> 9) == 0)
            d = {1, 0, 0};
        else if ((code >> 7) == 0x5)
            d = {3, 0, 3};
        else if ((code >> 7) == 0x6)
            d = {3, 0, -3};
        else if ((code >> 6) == 0x8)
            d = {4, 0, 8};
        else if ((code >> 6) == 0x9)
            d = {4, 0, -8};
        else if ((code >> 6) == 0xf)
            d = {4, 0, -20};
        else if ((code >> 5) == 0x1c)
            d = {5, 0, 20};
        else  // 0b11101 followed by 5 bits
            d = {10, 1, static_cast<short>((code & 31) * 8)};
        t[code] = d;
    }
    return t;
}

constexpr std::array<delta_code, 1024> delta_table = make_delta_table();

struct bit_source {
    const unsigned char *data;
    unsigned long long size;
    unsigned long long pos;  // bytes loaded so far (past the end: zero bytes)
    uint32_t bitBuf;
    int bitBufCount;
};

inline void refill(bit_source *s)
{
    for (int n = (23 - s->bitBufCount) / 8 + 1; n > 0; n--) {
        unsigned byte = s->pos < s->size ? s->data[s->pos] : 0;
        s->pos++;
        s->bitBuf = (s->bitBuf << 8) | byte;
        s->bitBufCount += 8;
    }
}

inline int read8(bit_source *s)
{
    if (s->bitBufCount <= 7)
        refill(s);
    s->bitBufCount -= 8;
    return static_cast<int>((s->bitBuf >> s->bitBufCount) & 0xff);
}

inline int apply_delta(bit_source *s, int v)
{
    if (s->bitBufCount <= 9)
        refill(s);
    unsigned code = (s->bitBuf >> (s->bitBufCount - 10)) & 0x3ff;
    const delta_code &d = delta_table[code];
    s->bitBufCount -= d.len;
    if (d.absolute)
        return d.delta;
    v += d.delta;
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

}  // namespace

int pixmorph_decode_sn9c2028(const unsigned char *src, int src_size, unsigned char *dst, int width,
                             int height)
{
    if (width < 2 || (width & 1) || height <= 0 || !dst)
        return -1;
    bit_source s{nullptr, 0, 0, 0, 0};
    if (src && src_size > header_size) {
        s.data = src + header_size;
        s.size = static_cast<unsigned long long>(src_size - header_size);
    }

    long dst_index = 0;
    for (int y = 0; y < height; y++) {
        int c1val = read8(&s);
        int c2val = read8(&s);
        dst[dst_index] = static_cast<unsigned char>(c1val);
        dst[dst_index + 1] = static_cast<unsigned char>(c2val);
        dst_index += 2;
        for (int x = 2; x < width; x += 2) {
            c1val = apply_delta(&s, c1val);
            c2val = apply_delta(&s, c2val);
            dst[dst_index] = static_cast<unsigned char>(c1val);
            dst[dst_index + 1] = static_cast<unsigned char>(c2val);
            dst_index += 2;
        }
    }
    unsigned long long consumed = 8 * s.pos - static_cast<unsigned long long>(s.bitBufCount);
    return consumed > 8 * s.size ? -1 : 0;
}
