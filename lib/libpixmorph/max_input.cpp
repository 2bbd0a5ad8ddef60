// The largest input one frame can take, from the worst case of each
// decoder's code, so that a caller reading a frame from a stream knows when
// to stop.
#include <climits>
#include <cstdint>

#include "libpixmorph-priv.h"

namespace {

int clamp_to_int(uint64_t bytes) { return bytes > INT_MAX ? INT_MAX : static_cast<int>(bytes); }

// JPEG-lite: a block takes at most an 11-bit absolute DC, fifteen 16-bit
// escape codes and a sixteenth code of at most 16 bits, which either ends
// the block or runs past position 15; six blocks a 16x4 macroblock; the
// stream is read in whole 16-bit words.
uint64_t jpgl_max_bytes(uint64_t width, uint64_t height)
{
    const uint64_t block_bits = 11 + 15 * 16 + 16;
    const uint64_t macroblocks = ((width + 15) / 16) * ((height + 3) / 4);
    return (macroblocks * 6 * block_bits + 15) / 16 * 2;
}

// SN9C2028: a 12-byte header, then per row two 8-bit literals and at most
// 10 bits for each further sample, rows taken in pairs of samples.
uint64_t sn9c2028_max_bytes(uint64_t width, uint64_t height)
{
    const uint64_t row_bits = 16 + ((width + 1) / 2 - 1) * 2 * 10;
    return 12 + (height * row_bits + 7) / 8;
}

}  // namespace

extern "C" PIXMORPH_API int pixmorph_max_input_size(uint32_t src_fmt, int width, int height)
{
    if (width <= 0 || height <= 0)
        return -1;
    switch (src_fmt) {
    case PIXMORPH_FMT_JPGL:
        return clamp_to_int(
            jpgl_max_bytes(static_cast<uint64_t>(width), static_cast<uint64_t>(height)));
    case PIXMORPH_FMT_SONX:
        return clamp_to_int(
            sn9c2028_max_bytes(static_cast<uint64_t>(width), static_cast<uint64_t>(height)));
    default:
        // An uncompressed format is exactly one frame.
        return pixmorph_frame_size(src_fmt, width, height);
    }
}
