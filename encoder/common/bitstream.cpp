// The C reference of the NAL escape: the fallback without vector sets and
// the oracle the x86 kernels are tested against.
#include "bitstream.h"

extern "C" uint8_t *quill_nal_escape_c(uint8_t *dst, const uint8_t *src, const uint8_t *end)
{
    dst[0] = src[0];
    dst[1] = src[1];
    if (end - src <= 2)
        return dst + (end - src);
    uint8_t *d = dst + 2;
    for (const uint8_t *s = src + 2; s < end; s++) {
        if (*s <= 3 && d[-1] == 0 && d[-2] == 0)
            *d++ = 3;
        *d++ = *s;
    }
    return d;
}
