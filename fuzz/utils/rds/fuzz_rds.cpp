/*
 * Hands each fuzzer input to the RDS record entry and returns its result.
 */
#include "rds_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return rds_fuzz_records(data, size);
}
