// Fuzz entry of the RDS record decoder, shared by fuzz_rds and the seed
// replay test. Byte 0 bit 0 turns the debug lines on; the rest is a run of
// 6-byte chip records (a short tail is dropped, as chanwatch drops a short
// read).
#ifndef RDS_FUZZ_H
#define RDS_FUZZ_H

#include <cstddef>
#include <cstdint>

int rds_fuzz_records(const uint8_t *data, size_t size);

#endif
