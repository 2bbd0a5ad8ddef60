// Fuzz entry points of libpixmorph, shared by the libFuzzer targets and the
// seed replay test. The first bytes of the input choose the frame size and
// the output format; the rest is the compressed frame.
#ifndef PIXMORPH_FUZZ_ENTRIES_H
#define PIXMORPH_FUZZ_ENTRIES_H

#include <cstddef>
#include <cstdint>

int pixmorph_fuzz_jpgl(const uint8_t *data, size_t size);
int pixmorph_fuzz_sn9c2028(const uint8_t *data, size_t size);
// The decompressor-program client on fuzzed program answers (helper_fuzz.cpp).
int pixmorph_fuzz_helper(const uint8_t *data, size_t size);

#endif
