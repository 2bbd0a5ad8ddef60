/*
 * Hands each libFuzzer input unchanged to the nodescan tree fuzz entry.
 */
#include "nodescan_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return nodescan_fuzz_tree(data, size);
}
