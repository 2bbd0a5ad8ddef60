#include "rds_fuzz.h"

#include <cstdlib>
#include <cstring>

#include "rds_decoder.h"

int rds_fuzz_records(const uint8_t *data, size_t size)
{
    static FILE *sink = std::fopen("/dev/null", "w");
    if (size < 1 || !sink)
        return 0;
    rds_decoder d;
    d.out = sink;
    d.debug = data[0] & 1;
    for (size_t at = 1; at + kRdsRecordSize <= size; at += kRdsRecordSize) {
        // A record in a buffer of its own, so that a read past it is caught.
        unsigned char *rec = static_cast<unsigned char *>(std::malloc(kRdsRecordSize));
        std::memcpy(rec, data + at, kRdsRecordSize);
        rds_decode_record(d, rec);
        std::free(rec);
        // The printed name and text stay terminated whatever arrives.
        if (d.psn[sizeof d.psn - 1] || d.txt[sizeof d.txt - 1])
            std::abort();
    }
    return 0;
}
