/*
 * Hands each libFuzzer input unchanged to the hostile devconform entry.
 */
#include "hostile_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return devconform_fuzz_hostile(data, size);
}
