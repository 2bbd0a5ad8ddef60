/*
 * Encodes pictures held as one luma plane and two 4:1:1 chroma planes into a JPEG-lite stream of
 * 16-bit words, and converts packed RGB into those planes. jpgl_encode walks strips of four lines,
 * and in each strip groups of 16 luma columns: four 4x4 luma blocks, then one V block and one U
 * block taken from the four chroma columns under them. Each block goes through forward, which
 * applies the inverses of the decoder's transform matrices (built once by invert), and then
 * encode_block, which quantises and writes the DC code, the run/level codes and an end of block.
 * The jpgl_put_* writers are exported so tests can assemble blocks by hand with the same bit
 * layout.
 */
#include "jpgl_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace pmtest {
namespace {

// The encoder keeps its own copy of the codec's tables, written from the
// format description, so that a wrong entry in the decoder's tables shows up
// in the round trips instead of cancelling out.
const int zigzag[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};

// Quantiser divisors, one row per table and one column per zigzag position: encode_block divides
// the transform output at zigzag position p by qw[table][p] and rounds. Column 0 is 32768 in all
// four rows, the same divisor the DC path uses.
const int qw[4][16] = {
    {32768, 17808, 794, 18618, 850, 18618, 43115, 1828, 40960, 1924, 2089, 45511, 2089, 49648, 2216,
     2521},
    {32768, 35617, 1589, 37236, 1700, 37236, 86231, 3656, 81920, 3849, 4179, 91022, 4179, 99296,
     4432, 5043},
    {32768, 71234, 3179, 74472, 3401, 74472, 172463, 7313, 163840, 7698, 8358, 182044, 8358, 198593,
     8865, 10087},
    {32768, 142469, 6359, 148945, 6803, 148945, 344926, 14627, 327680, 15397, 16716, 364088, 16716,
     397187, 17730, 20175},
};

// One entry of the run/level code: cod holds len code bits, run is the count of zeros before the
// coefficient and amp its magnitude; jpgl_put_coef writes a sign bit after the code.
struct vlc {
    int cod, len, run, amp;
};

// The codes with a plain run and amplitude (escapes and end of block apart).
const vlc codes[] = {
    {0x2, 2, 0, 1},    {0x3, 3, 0, 2},    {0x6, 3, 1, 1},    {0xe, 4, 0, 3},     {0x8, 5, 2, 1},
    {0xb, 5, 3, 1},    {0x12, 6, 1, 2},   {0x14, 6, 0, 4},   {0x3d, 6, 4, 1},    {0x3e, 6, 0, 5},
    {0x78, 7, 5, 1},   {0x79, 7, 1, 3},   {0x7e, 7, 0, 6},   {0x54, 8, 2, 2},    {0x57, 8, 6, 1},
    {0xff, 8, 0, 7},   {0xaa, 9, 3, 2},   {0xac, 9, 1, 4},   {0x1fc, 9, 0, 8},   {0x156, 10, 1, 5},
    {0x157, 10, 0, 9}, {0x15a, 10, 7, 1}, {0x15b, 10, 2, 3}, {0x3fa, 10, 0, 10}, {0x3fb, 10, 8, 1},
};

// The decoder's vertical (V) and horizontal (H) transform matrices: output
// X = V * C * H^T / 2^22 for a coefficient block C.
const double vmat[4][4] = {{1, 32, 1, 16}, {1, 15, -1, -32}, {1, -15, -1, 32}, {1, -32, 1, -16}};
const double hmat[4][4] = {
    {128, 183, 128, 86}, {128, 86, -128, -183}, {128, -86, -128, 183}, {128, -183, 128, -86}};

// Wraps the array so that invert can return it by value and vinv and hinv can keep it in a static.
struct mat4 {
    double m[4][4];
};

// Gauss-Jordan elimination with partial pivoting on the 4x8 matrix [a | I]; once the left half has
// become the identity, the right half is the inverse of a.
mat4 invert(const double (&a)[4][4])
{
    double w[4][8];
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 8; j++)
            w[i][j] = j < 4 ? a[i][j] : (j - 4 == i ? 1 : 0);
    for (int c = 0; c < 4; c++) {
        // Takes the remaining row with the largest magnitude in column c as the pivot, so no step
        // divides by a small value while a larger one is available.
        int piv = c;
        for (int r = c + 1; r < 4; r++)
            if (std::fabs(w[r][c]) > std::fabs(w[piv][c]))
                piv = r;
        for (int j = 0; j < 8; j++)
            std::swap(w[c][j], w[piv][j]);
        double d = w[c][c];
        for (int j = 0; j < 8; j++)
            w[c][j] /= d;
        // Eliminates column c from every other row, rows above included, so no back substitution
        // is needed afterwards.
        for (int r = 0; r < 4; r++) {
            if (r == c)
                continue;
            double f = w[r][c];
            for (int j = 0; j < 8; j++)
                w[r][j] -= f * w[c][j];
        }
    }
    mat4 out;
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            out.m[i][j] = w[i][j + 4];
    return out;
}

// Built on the first call and then reused by each of the sixteen products in forward.
const mat4 &vinv()
{
    static const mat4 m = invert(vmat);
    return m;
}

const mat4 &hinv()
{
    static const mat4 m = invert(hmat);
    return m;
}

// Coefficients C = 2^22 * V^-1 * X * H^-T of a block of samples minus 128.
void forward(const int x[16], double c[16])
{
    // First product, t = V^-1 * X, with X read row by row from x.
    double t[4][4];
    for (int k = 0; k < 4; k++)
        for (int col = 0; col < 4; col++) {
            double s = 0;
            for (int r = 0; r < 4; r++)
                s += vinv().m[k][r] * x[4 * r + col];
            t[k][col] = s;
        }
    // Second product on the right by H^-T: its entry (col, l) is hinv().m[l][col].
    for (int k = 0; k < 4; k++)
        for (int l = 0; l < 4; l++) {
            double s = 0;
            for (int col = 0; col < 4; col++)
                s += t[k][col] * hinv().m[l][col];
            // The factor 2^22 undoes the decoder's division. Example: a flat block of samples 200
            // (x = 72) gives only c[0] = 72 * 32768, because V's first column is all 1 and H's all
            // 128, so the DC value becomes 72.
            c[4 * k + l] = s * 4194304.0;
        }
}

void encode_block(bit_writer &w, const int x[16], const jpgl_options &o, int *pred)
{
    double c[16];
    forward(x, c);
    // Rounds c[0] / 32768 and clamps it to -128..127, the range of the absolute DC field.
    int dc = std::clamp(static_cast<int>(std::lround(c[0] / 32768.0)), -128, 127);
    // A relative code needs a delta that fits five bits as two's complement, -16..15; any other
    // step is sent absolute. The predictor takes the coded dc either way, so the next delta is
    // measured from the value the decoder holds. Example: pred 10 and dc 3 send delta -7 as 11001.
    int delta = dc - *pred;
    if (o.relative_dc && delta >= -16 && delta <= 15)
        jpgl_put_dc_relative(w, o.table, delta);
    else
        jpgl_put_dc_absolute(w, o.table, dc);
    *pred = dc;
    int run = 0;
    // AC positions 1 to 15 in zigzag order: a zero only lengthens the run, a non-zero level is
    // written together with the run before it and resets the run, and trailing zeros are left to
    // the end of block.
    for (int p = 1; p < 16; p++) {
        // zigzag[p] turns the zigzag position into the raster index 4 * row + col of c, while qw
        // is indexed by p itself.
        int level = static_cast<int>(std::lround(c[zigzag[p]] / qw[o.table][p]));
        // 31 is the largest magnitude the short escape can carry.
        level = std::clamp(level, -31, 31);
        if (level == 0) {
            run++;
            continue;
        }
        jpgl_put_coef(w, run, level);
        run = 0;
    }
    jpgl_put_eob(w);
}

// Rounds to the nearest integer and clamps it to 0..255.
int clamp8(double v) { return std::clamp(static_cast<int>(std::lround(v)), 0, 255); }

}  // namespace

// Two bits of table, flag bit 0, then the value as 8-bit two's complement, e.g. -1 as 0xff.
void jpgl_put_dc_absolute(bit_writer &w, int table, int value)
{
    w.put(static_cast<uint32_t>(table), 2);
    w.put(0, 1);
    w.put(static_cast<uint32_t>(value) & 0xff, 8);
}

// Two bits of table, flag bit 1, then the low five bits of the delta, e.g. -7 as 25.
void jpgl_put_dc_relative(bit_writer &w, int table, int delta)
{
    w.put(static_cast<uint32_t>(table), 2);
    w.put(1, 1);
    w.put(static_cast<uint32_t>(delta) & 31, 5);
}

// Sixteen bits in all: 7-bit prefix, a sign bit set for negative levels, 3-bit run, 5-bit
// magnitude.
void jpgl_put_short_escape(bit_writer &w, int run, int level)
{
    w.put(0x26, 7);
    w.put(level < 0, 1);
    w.put(static_cast<uint32_t>(run), 3);
    w.put(static_cast<uint32_t>(std::abs(level)), 5);
}

// The same prefix length and sign bit, but four bits of run and four of magnitude.
void jpgl_put_long_escape(bit_writer &w, int run, int level)
{
    w.put(0x27, 7);
    w.put(level < 0, 1);
    w.put(static_cast<uint32_t>(run), 4);
    w.put(static_cast<uint32_t>(std::abs(level)), 4);
}

// The table is tried first, and an escape is used only for pairs it lacks.
void jpgl_put_coef(bit_writer &w, int run, int level)
{
    int mag = std::abs(level);
    for (const vlc &v : codes)
        if (v.run == run && v.amp == mag) {
            w.put(static_cast<uint32_t>(v.cod), v.len);
            w.put(level < 0, 1);
            return;
        }
    // Example: run 10, level 20: a long escape with run 2 and level 0 covers three positions, then
    // a short escape with run 7 carries the level, so 2 + 1 + 7 = 10 positions precede it.
    if (run > 7 && mag > 15) {
        // Neither escape holds both: a zero coefficient shortens the run.
        jpgl_put_long_escape(w, run - 8, 0);
        run = 7;
    }
    // What remains is a run of 8 to 15 with a magnitude of at most 15.
    if (run <= 7)
        jpgl_put_short_escape(w, run, level);
    else
        jpgl_put_long_escape(w, run, level);
}

// Two zero bits; neither a table code nor an escape begins with 00.
void jpgl_put_eob(bit_writer &w) { w.put(0, 2); }

// Lines past the last whole four are not coded, and the width is taken to be a multiple of 16 so
// each group has all its columns.
std::vector<uint8_t> jpgl_encode(const jpgl_planes &p, const jpgl_options &o)
{
    bit_writer w(16);
    const int cw = p.width / 4;
    int x16[16];
    for (int my = 0; my < p.height / 4; my++) {
        // One predictor per component, restarting at zero with each strip.
        int dc_y = 0, dc_u = 0, dc_v = 0;
        for (int x = 0; x < p.width; x += 16) {
            for (int b = 0; b < 4; b++) {
                for (int r = 0; r < 4; r++)
                    for (int c = 0; c < 4; c++)
                        x16[4 * r + c] = p.y[(4 * my + r) * p.width + x + 4 * b + c] - 128;
                encode_block(w, x16, o, &dc_y);
            }
            const std::vector<uint8_t> *chroma[2] = {&p.v, &p.u};
            int *preds[2] = {&dc_v, &dc_u};
            for (int k = 0; k < 2; k++) {
                for (int r = 0; r < 4; r++)
                    for (int c = 0; c < 4; c++)
                        x16[4 * r + c] = (*chroma[k])[(4 * my + r) * cw + x / 4 + c] - 128;
                encode_block(w, x16, o, preds[k]);
            }
        }
    }
    // Pads the last word with zero bits.
    return w.finish();
}

// BT.601 studio-range coefficients: luma for every pixel, each chroma sample the average over four
// horizontally adjacent pixels of the same line. su takes the coefficients usually called Cr and
// is stored as u.
jpgl_planes jpgl_planes_from_rgb(const uint8_t *rgb, int width, int height)
{
    jpgl_planes p;
    p.width = width;
    p.height = height;
    p.y.resize(static_cast<size_t>(width) * height);
    p.u.resize(static_cast<size_t>(width / 4) * height);
    p.v.resize(p.u.size());
    for (int y = 0; y < height; y++) {
        for (int g = 0; g < width / 4; g++) {
            double su = 0, sv = 0;
            for (int k = 0; k < 4; k++) {
                const uint8_t *px = rgb + 3 * (static_cast<size_t>(y) * width + 4 * g + k);
                double r = px[0], gr = px[1], b = px[2];
                p.y[static_cast<size_t>(y) * width + 4 * g + k] =
                    static_cast<uint8_t>(clamp8(16 + 0.257 * r + 0.504 * gr + 0.098 * b));
                su += 128 + 0.439 * r - 0.368 * gr - 0.071 * b;  // drives red
                sv += 128 - 0.148 * r - 0.291 * gr + 0.439 * b;  // drives blue
            }
            p.u[static_cast<size_t>(y) * (width / 4) + g] = static_cast<uint8_t>(clamp8(su / 4));
            p.v[static_cast<size_t>(y) * (width / 4) + g] = static_cast<uint8_t>(clamp8(sv / 4));
        }
    }
    return p;
}

// BT.601 conversion in 16.16 fixed point, 76284 / 65536 being about 1.164. Example: y 16, u 128, v
// 128 give 0, 0, 0; y 235 gives 254 in each channel.
void jpgl_yuv_to_rgb(int y, int u, int v, uint8_t rgb[3])
{
    auto c = [](int x) { return static_cast<uint8_t>(x < 0 ? 0 : (x > 255 ? 255 : x)); };
    int yy = 76284 * (y - 16);
    rgb[0] = c((yy + 104595 * (u - 128)) >> 16);
    rgb[1] = c((yy - 53281 * (u - 128) - 25625 * (v - 128)) >> 16);
    rgb[2] = c((yy + 132252 * (v - 128)) >> 16);
}

}  // namespace pmtest
