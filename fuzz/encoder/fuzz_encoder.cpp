/*
 * Hands each libFuzzer input unchanged to the encoder fuzz entry.
 */
#include "fuzz_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return quill_fuzz_encoder(data, size);
}
