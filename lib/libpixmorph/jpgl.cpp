// JPEG-lite frame decoder: 16x4 macroblocks of four 4x4 luma blocks and one
// 4x4 block per chroma component (4:1:1), DC plus run/amplitude codes,
// four dequantisation tables and a 4x4 integer inverse transform.
//
// The transform arithmetic is 32-bit two's complement: it is done in
// unsigned 32-bit and converted back to signed before each arithmetic shift,
// so that overflowing corrupt streams give the hardware result without
// undefined behaviour.
#include <cstdlib>
#include <cstring>
#include <mutex>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "jpgl-colour.h"
#include "libpixmorph-priv.h"

namespace {

const int iZigZagTbl[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};

const int iQWTbl[4][16] = {
    {32768, 17808, 794, 18618, 850, 18618, 43115, 1828, 40960, 1924, 2089, 45511, 2089, 49648, 2216,
     2521},
    {32768, 35617, 1589, 37236, 1700, 37236, 86231, 3656, 81920, 3849, 4179, 91022, 4179, 99296,
     4432, 5043},
    {32768, 71234, 3179, 74472, 3401, 74472, 172463, 7313, 163840, 7698, 8358, 182044, 8358, 198593,
     8865, 10087},
    {32768, 142469, 6359, 148945, 6803, 148945, 344926, 14627, 327680, 15397, 16716, 364088, 16716,
     397187, 17730, 20175},
};

const int vlc_num = 28;
const int vlc_cod[vlc_num] = {0x0,  0x2,   0x3,   0x6,   0xe,   0x8,   0xb,   0x12, 0x14, 0x3d,
                              0x3e, 0x78,  0x79,  0x7e,  0x26,  0x27,  0x54,  0x57, 0xff, 0xaa,
                              0xac, 0x1fc, 0x156, 0x157, 0x15a, 0x15b, 0x3fa, 0x3fb};
const int vlc_len[vlc_num] = {2, 2, 3, 3, 4, 5, 5, 6, 6,  6,  6,  7,  7,  7,
                              7, 7, 8, 8, 8, 9, 9, 9, 10, 10, 10, 10, 10, 10};
const int vlc_run[vlc_num] = {0,  0,  0, 1, 0, 2, 3, 1, 0, 4, 0, 5, 1, 0,
                              -1, -2, 2, 6, 0, 3, 1, 0, 1, 0, 7, 2, 0, 8};
const int vlc_amp[vlc_num] = {0,  1,  2, 1, 3, 1, 1, 2, 4, 1, 5, 1, 3,  6,
                              -1, -2, 2, 1, 7, 2, 4, 8, 5, 9, 1, 3, 10, 1};

signed char vlcTbl_len[1024];
signed char vlcTbl_run[1024];
signed char vlcTbl_amp[1024];

std::once_flag tables_built;

void vlcTbl_init()
{
    for (int j = 0; j < 1024; j++) {
        int i = 0;
        if (j >= 256) {
            for (i = 1; i < vlc_num; i++)
                if ((j >> (10 - vlc_len[i])) == vlc_cod[i])
                    break;
        }
        if (i == vlc_num)  // cannot happen: the code is a complete prefix code
            i = 0;
        vlcTbl_run[j] = static_cast<signed char>(vlc_run[i]);
        vlcTbl_amp[j] = static_cast<signed char>(vlc_amp[i]);
        if (vlc_run[i] < 0)
            vlcTbl_len[j] = 16;
        else if (vlc_amp[i] != 0)
            vlcTbl_len[j] = static_cast<signed char>(vlc_len[i] + 1);
        else
            vlcTbl_len[j] = static_cast<signed char>(vlc_len[i]);
    }
}

void build_tables()
{
    vlcTbl_init();
    pixmorph_jpgl_colour_init();
}

// Sizes and offsets are 64-bit: an input of up to INT_MAX bytes, rounded
// up to whole words and read a few words past its end, does not fit an int.
struct RingQueue {
    const unsigned char *queue;
    int64_t length;  // input size rounded up to whole 16-bit words
    int64_t ri;      // byte offset of the last word loaded
    int64_t size;    // input size in bytes
    bool overrun;    // loaded words far past the end of the input
};

struct rqBitReader {
    int cur_bit;
    uint32_t cur_data;
    RingQueue rq;  // held by value so that a block decode can keep it in registers
};

// Word at byte offset o; bytes past the input read as zero.
inline uint32_t rq_word(const RingQueue *rq, int64_t o)
{
    if (o + 1 < rq->size)
        return rq->queue[o] | (rq->queue[o + 1] << 8);
    return o < rq->size ? rq->queue[o] : 0;
}

void rqBR_init(rqBitReader *br, const RingQueue &rq)
{
    br->rq = rq;
    br->cur_data = (rq_word(&rq, 0) << 16) | rq_word(&rq, 2);
    br->cur_bit = 16;
    br->rq.ri = 2;
}

inline uint32_t rqBR_peek(const rqBitReader *br, int n) { return br->cur_data >> (32 - n); }

inline void rqBR_skip(rqBitReader *br, int n)
{
    br->cur_data <<= n;
    br->cur_bit -= n;
    if (br->cur_bit <= 0) {
        RingQueue *rq = &br->rq;
        const int64_t next = rq->ri + 2;
        if (next + 1 < rq->size) {
            br->cur_data |= static_cast<uint32_t>(rq->queue[next] | (rq->queue[next + 1] << 8))
                            << -br->cur_bit;
            rq->ri = next;
        } else {
            br->cur_data |= rq_word(rq, next) << -br->cur_bit;
            // Far past the end everything is zero bits and the frame is
            // certainly truncated: stop advancing so the offset cannot
            // overflow.
            if (next >= rq->length + 4)
                rq->overrun = true;
            else
                rq->ri = next;
        }
        br->cur_bit += 16;
    }
}

// Bits consumed past the end of the (word-padded) input?
bool rqBR_truncated(const rqBitReader *br)
{
    const RingQueue *rq = &br->rq;
    const int64_t consumed = 8 * (rq->ri + 2) - 16 - br->cur_bit;
    return rq->overrun || consumed > 8 * rq->length;
}

inline int clamp(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

inline int32_t to_signed(uint32_t v) { return static_cast<int32_t>(v); }

void idct4x4(int32_t *blk)
{
    uint32_t t[16];
    for (int c = 0; c < 4; c++) {
        uint32_t e0 = blk[c], e1 = blk[c + 4], e2 = blk[c + 8], e3 = blk[c + 12];
        uint32_t a = e0 + e2, b = e0 - e2;
        uint32_t cc = 32 * e1 + 16 * e3, d = 15 * e1 - 32 * e3;
        t[c] = a + cc;
        t[c + 4] = b + d;
        t[c + 8] = b - d;
        t[c + 12] = a - cc;
    }
    for (int r = 0; r < 4; r++) {
        uint32_t s0 = t[4 * r], s1 = t[4 * r + 1], s2 = t[4 * r + 2], s3 = t[4 * r + 3];
        uint32_t e = 128 * (s0 + s2), f = 128 * (s0 - s2);
        uint32_t g = 183 * s1 + 86 * s3, h = 86 * s1 - 183 * s3;
        blk[4 * r] = to_signed(e + g) >> 22;
        blk[4 * r + 1] = to_signed(f + h) >> 22;
        blk[4 * r + 2] = to_signed(f - h) >> 22;
        blk[4 * r + 3] = to_signed(e - g) >> 22;
    }
}

// One run/amplitude code. Returns 0 at the end of the block, else 1 with the
// run and the coefficient.
inline int readAC(rqBitReader *br, int *run, int *coef)
{
    uint32_t cod = rqBR_peek(br, 16);
    unsigned j = cod >> 6;
    int len = vlcTbl_len[j];
    int amp = vlcTbl_amp[j];
    rqBR_skip(br, len);
    if (amp > 0) {
        *run = vlcTbl_run[j];
        *coef = ((cod >> (16 - len)) & 1) ? -amp : amp;
        return 1;
    }
    if (amp == 0)
        return 0;
    int mag;
    if (amp == -1) {
        *run = (cod >> 5) & 7;
        mag = cod & 31;
    } else {
        *run = (cod >> 4) & 15;
        mag = cod & 15;
    }
    *coef = (cod & 0x100) ? -mag : mag;
    return 1;
}

enum block_kind {
    block_flat,     // DC only: blk[0] is the value of all 16 samples
    block_full,     // blk holds the 16 transformed values
    block_corrupt,  // a position ran past 15: blk holds the dequantised coefficients
};

// One 4x4 block into blk. On block_corrupt reading goes on from the
// current bit, as for any other block.
[[gnu::always_inline]] inline block_kind decodeBlock(rqBitReader *reader, int32_t *blk, int *dc)
{
    // A local copy of the reader: the block stores cannot alias it.
    rqBitReader local = *reader;
    rqBitReader *br = &local;
    uint32_t f = rqBR_peek(br, 11);
    const int *qw = iQWTbl[f >> 9];
    if (f & 0x100) {
        int d = static_cast<int>((f >> 3) & 31);
        if (d & 16)
            d -= 32;
        *dc = to_signed(static_cast<uint32_t>(*dc) + static_cast<uint32_t>(d));
        rqBR_skip(br, 8);
    } else {
        int d = static_cast<int>(f & 0xff);
        if (d & 0x80)
            d -= 256;
        *dc = d;
        rqBR_skip(br, 11);
    }
    const int32_t dc_coef = to_signed(static_cast<uint32_t>(*dc) << 15);

    bool zeroed = false, has_ac = false;
    block_kind kind = block_full;
    int p = 0, run, coef;
    while (readAC(br, &run, &coef)) {
        if (!zeroed) {
            std::memset(blk, 0, 16 * sizeof(*blk));
            blk[0] = dc_coef;
            zeroed = true;
        }
        p += run + 1;
        if (p > 15) {
            kind = block_corrupt;
            break;
        }
        blk[iZigZagTbl[p]] = coef * qw[p];
        has_ac |= coef != 0;
    }
    *reader = local;
    if (kind == block_corrupt)
        return kind;
    if (!has_ac) {
        // The transform of a lone DC value d is 16 values (d << 22) >> 22.
        blk[0] = to_signed(static_cast<uint32_t>(*dc) << 22) >> 22;
        return block_flat;
    }
    idct4x4(blk);
    return block_full;
}

[[gnu::always_inline]] inline void store_block(block_kind kind, const int32_t *blk,
                                               unsigned char *dst, size_t stride)
{
    if (kind == block_flat) {
        const unsigned char v = static_cast<unsigned char>(clamp(blk[0] + 128));
        for (int r = 0; r < 4; r++)
            std::memset(dst + r * stride, v, 4);
        return;
    }
#ifdef __SSE2__
    // Saturating to 16 bits, adding 128 with saturation and packing to
    // unsigned bytes is clamp(v + 128).
    const __m128i *rows = reinterpret_cast<const __m128i *>(blk);
    const __m128i bias = _mm_set1_epi16(128);
    __m128i r01 =
        _mm_adds_epi16(_mm_packs_epi32(_mm_loadu_si128(rows), _mm_loadu_si128(rows + 1)), bias);
    __m128i r23 =
        _mm_adds_epi16(_mm_packs_epi32(_mm_loadu_si128(rows + 2), _mm_loadu_si128(rows + 3)), bias);
    __m128i bytes = _mm_packus_epi16(r01, r23);
    for (int r = 0; r < 4; r++) {
        uint32_t word = static_cast<uint32_t>(_mm_cvtsi128_si32(bytes));
        std::memcpy(dst + r * stride, &word, 4);
        bytes = _mm_srli_si128(bytes, 4);
    }
#else
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++)
            dst[r * stride + c] = static_cast<unsigned char>(clamp(blk[4 * r + c] + 128));
#endif
}

// Line buffer for one macroblock row: four luma lines, then four U and four
// V lines of width/4 + 1 samples (the extra one for the edge copy).
struct LineBuffer {
    unsigned char *y, *u, *v;
    int cstride;
};

}  // namespace

int pixmorph_decode_jpgl(const unsigned char *inp, int src_size, uint32_t dest_pix_fmt,
                         unsigned char *fb, int img_width, int img_height)
{
    if (img_width <= 0 || img_width % 16 != 0 || img_height <= 0 || img_height % 4 != 0)
        return -1;
    std::call_once(tables_built, build_tables);

    const int cstride = img_width / 4 + 1;
    const uint64_t buf_size = (static_cast<uint64_t>(img_width) + img_width / 2 + 2) * 4;
    if (buf_size > SIZE_MAX)
        return -1;
    unsigned char *mainbuffer = static_cast<unsigned char *>(std::malloc(buf_size));
    if (!mainbuffer)
        return -1;
    LineBuffer lb{mainbuffer, mainbuffer + 4 * static_cast<size_t>(img_width), nullptr, cstride};
    lb.v = lb.u + 4 * cstride;

    if (!inp || src_size < 0)
        src_size = 0;
    rqBitReader br;
    const int64_t size = src_size;
    rqBR_init(&br, RingQueue{inp, size + (size & 1), 0, size, false});

    const bool yuv = dest_pix_fmt == PIXMORPH_FMT_YUV420 || dest_pix_fmt == PIXMORPH_FMT_YVU420;
    const bool rgb = dest_pix_fmt == PIXMORPH_FMT_RGB24 || dest_pix_fmt == PIXMORPH_FMT_BGR24;
    const size_t plane = static_cast<size_t>(img_width) * img_height;
    const size_t cplane = plane / 4;
    // The colour formulas make the stream's `u` component drive red and its
    // `v` component drive blue, so `u` is Cr and `v` is Cb: they go to the V
    // and U planes of the planar formats, which viewers read as Cr and Cb.
    unsigned char *uplane = nullptr, *vplane = nullptr;
    if (yuv) {
        uplane = fb + plane + (dest_pix_fmt == PIXMORPH_FMT_YVU420 ? 0 : cplane);
        vplane = fb + plane + (dest_pix_fmt == PIXMORPH_FMT_YVU420 ? cplane : 0);
    }

    bool corrupt = false;
    int32_t block_y[64], block_u[16], block_v[16];
    for (int my = 0; my < img_height / 4; my++) {
        int dc_y = 0, dc_u = 0, dc_v = 0;
        for (int x = 0; x < img_width; x += 16) {
            for (int b = 0; b < 4; b++) {
                block_kind k = decodeBlock(&br, block_y + 16 * b, &dc_y);
                corrupt |= k == block_corrupt;
                store_block(k, block_y + 16 * b, lb.y + x + 4 * b, img_width);
            }
            block_kind kv = decodeBlock(&br, block_v, &dc_v);
            store_block(kv, block_v, lb.v + x / 4, cstride);
            block_kind ku = decodeBlock(&br, block_u, &dc_u);
            store_block(ku, block_u, lb.u + x / 4, cstride);
            corrupt |= kv == block_corrupt || ku == block_corrupt;
        }
        for (int r = 0; r < 4; r++) {
            lb.u[r * cstride + img_width / 4] = lb.u[r * cstride + img_width / 4 - 1];
            lb.v[r * cstride + img_width / 4] = lb.v[r * cstride + img_width / 4 - 1];
        }
        if (rgb) {
            pixmorph_jpgl_rgb_lines(lb.y, lb.u, lb.v, cstride, img_width,
                                    dest_pix_fmt == PIXMORPH_FMT_BGR24, my == img_height / 4 - 1,
                                    fb + static_cast<size_t>(my) * 4 * img_width * 3);
        } else if (yuv) {
            std::memcpy(fb + static_cast<size_t>(my) * 4 * img_width, lb.y,
                        4 * static_cast<size_t>(img_width));
            const size_t coff = static_cast<size_t>(my) * 2 * (img_width / 2);
            pixmorph_jpgl_resample_chroma(lb.u, cstride, img_width, uplane + coff);
            pixmorph_jpgl_resample_chroma(lb.v, cstride, img_width, vplane + coff);
        }
    }
    std::free(mainbuffer);
    return (corrupt || rqBR_truncated(&br)) ? -1 : 0;
}
