/*
 * Encodes a frame of 8-bit samples row by row into the SN9C2028 delta code. Each row starts with
 * its first two samples as literal bytes; after that even and odd columns keep separate
 * predictors, c1 and c2, so on a Bayer row each colour is predicted from its own colour.
 * put_closest picks for each sample the delta code or 5-bit absolute value that comes nearest and
 * moves the predictor to that coded value, so errors do not build up along the row.
 */
#include "sn9c2028_encoder.h"

#include <algorithm>
#include <cstdlib>

namespace pmtest {
namespace {

struct code_info {
    sn9c_code code;
    int delta;
    int len;
};

const code_info relative_codes[] = {
    {sn9c_code::same, 0, 1},    {sn9c_code::plus3, 3, 3},   {sn9c_code::minus3, -3, 3},
    {sn9c_code::plus8, 8, 4},   {sn9c_code::minus8, -8, 4}, {sn9c_code::minus20, -20, 4},
    {sn9c_code::plus20, 20, 5},
};

// Puts the code that brings *pred closest to target and updates *pred.
void put_closest(bit_writer &w, int *pred, int target)
{
    // Starting from same and comparing strictly, earlier entries win ties, so same is kept unless
    // a code comes closer.
    int best_value = std::clamp(*pred, 0, 255);
    sn9c_code best = sn9c_code::same;
    for (const code_info &c : relative_codes) {
        int v = std::clamp(*pred + c.delta, 0, 255);
        if (std::abs(v - target) < std::abs(best_value - target)) {
            best_value = v;
            best = c.code;
        }
    }
    // The absolute code carries n in five bits for the value n * 8. Example: pred 100 and target
    // 160: +20 only reaches 120, while n = 20 gives 160 exactly, so the absolute code is sent.
    int n = std::min((target + 4) / 8, 31);
    if (std::abs(n * 8 - target) < std::abs(best_value - target)) {
        sn9c2028_put(w, sn9c_code::absolute, n);
        *pred = n * 8;
        return;
    }
    sn9c2028_put(w, best);
    *pred = best_value;
}

}  // namespace

// absolute_n is read only for the absolute code and must fit five bits.
void sn9c2028_put(bit_writer &w, sn9c_code code, int absolute_n)
{
    switch (code) {
    case sn9c_code::same:
        w.put(0x0, 1);
        break;
    case sn9c_code::plus3:
        w.put(0x5, 3);
        break;
    case sn9c_code::minus3:
        w.put(0x6, 3);
        break;
    case sn9c_code::plus8:
        w.put(0x8, 4);
        break;
    case sn9c_code::minus8:
        w.put(0x9, 4);
        break;
    case sn9c_code::minus20:
        w.put(0xf, 4);
        break;
    case sn9c_code::plus20:
        w.put(0x1c, 5);
        break;
    case sn9c_code::absolute:
        w.put(0x1d, 5);
        w.put(static_cast<uint32_t>(absolute_n), 5);
        break;
    }
}

std::vector<uint8_t> sn9c2028_encode(const uint8_t *pixels, int width, int height)
{
    bit_writer w(8);
    for (int i = 0; i < sn9c2028_header_size; i++)
        w.put(0xa5, 8);  // the decoder skips the header unread
    for (int y = 0; y < height; y++) {
        const uint8_t *row = pixels + static_cast<size_t>(y) * width;
        int c1 = row[0], c2 = row[1];
        w.put(static_cast<uint32_t>(c1), 8);
        w.put(static_cast<uint32_t>(c2), 8);
        // Samples go in pairs, so a row of odd width leaves its last sample uncoded.
        for (int x = 2; x + 1 < width; x += 2) {
            put_closest(w, &c1, row[x]);
            put_closest(w, &c2, row[x + 1]);
        }
    }
    return w.finish();
}

}  // namespace pmtest
