// Fuzz entry of devconform: every test of the table runs against a
// simulated device that a hostile driver stands in front of. The input
// chooses, call by call, what each request returns: the simulated device's
// valid answer, an error, success without an answer, or the valid answer
// with fields overwritten.
//
// Input: byte 0 picks the preset (bits 0-1) and whether the last choice
// repeats for ever once the input runs out (bit 2; otherwise the driver
// turns valid). Then one choice per request:
//   0-3  the simulated device's answer
//   4    error <byte: which errno>
//   5    success, the record left as passed in
//   6    the answer, then <byte offset> <byte count 1-8> <count bytes> written
//        into the record at offset (modulo its size)
//   7    the answer, then the record from <byte offset> on filled with <byte>
// Invariants: no crash, no sanitizer report, and a bounded number of
// requests (every enumeration ends).
#ifndef DEVCONFORM_HOSTILE_FUZZ_H
#define DEVCONFORM_HOSTILE_FUZZ_H

#include <cstddef>
#include <cstdint>

int devconform_fuzz_hostile(const uint8_t *data, size_t size);

#endif
