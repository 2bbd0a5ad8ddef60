// Decoder of the 6-byte status records of an SAA6588 RDS chip: byte 0 holds
// the block number (bits 7-5) and the signal flag (bit 4), bytes 1 and 2 the
// block's 16-bit information word. It collects the station's Programme
// Service name and its RadioText and prints each when its last segment
// arrives.
#ifndef RDS_DECODER_H
#define RDS_DECODER_H

#include <cstdio>

constexpr int kRdsRecordSize = 6;

struct rds_decoder {
    FILE *out = stderr;  // where names, texts and debug lines go
    bool debug = false;
    int last_block = -1;  // block number of the last record with signal
    // Left behind by blocks B and C for the next block D.
    int group = 0, spare = 0, c1 = 0, c2 = 0;
    char psn[9] = {};   // 8 characters; the last byte stays NUL
    char txt[65] = {};  // 64 characters; the last byte stays NUL
};

// Decodes one block. Blocks B and C leave state behind that the next block D
// combines with its own word; no check is made that they belong together.
void rds_decode_block(rds_decoder &d, int blkno, int b1, int b2);

// Handles one record as read from the chip: a record without signal is
// reported and dropped, and a block number repeated from the record before
// is skipped (the chip returns the same block until the next one arrives).
void rds_decode_record(rds_decoder &d, const unsigned char rec[kRdsRecordSize]);

#endif
