/*
 * Splits each signalled record into a block number and a word, and builds the Programme Service
 * name and RadioText from group 0A and 2A blocks. Blocks B and C leave the group, segment address
 * and C word in the decoder, and the next block D places its characters from them.
 */
#include "rds_decoder.h"

void rds_decode_block(rds_decoder &d, int blkno, int b1, int b2)
{
    switch (blkno) {
    case 0:
        if (d.debug)
            std::fprintf(d.out, "block A - id=%d\n", (b1 << 8) | b2);
        break;
    case 1:
        if (d.debug)
            std::fprintf(d.out, "block B - group=%d%c tp=%d pty=%d spare=%d\n", b1 >> 4,
                         'A' + ((b1 >> 3) & 1), (b1 >> 2) & 1, ((b1 & 3) << 3) | (b2 >> 5),
                         b2 & 0x1f);
        // Keeps the group type and version bit together: group 2A has b1 0x20, and 0x20 >> 3 gives
        // 4.
        d.group = b1 >> 3;
        d.spare = b2 & 0x1f;
        break;
    case 2:
        if (d.debug)
            std::fprintf(d.out, "block C - 0x%02x 0x%02x\n", b1, b2);
        d.c1 = b1;
        d.c2 = b2;
        break;
    case 3:
        if (d.debug)
            std::fprintf(d.out, "block D - 0x%02x 0x%02x\n", b1, b2);
        switch (d.group) {
        case 0: {  // group 0A: Programme Service name, 2 characters a segment
            // Segment address 0 to 3 picks two of eight characters; the name prints when segment 3
            // lands, whether or not the others were refreshed.
            int i = d.spare & 3;
            d.psn[2 * i] = static_cast<char>(b1);
            d.psn[2 * i + 1] = static_cast<char>(b2);
            if (i == 3)
                std::fprintf(d.out, "PSN #>%s<#\n", d.psn);
            break;
        }
        case 4: {  // group 2A: RadioText, 4 characters a segment
            // Address 15 writes bytes 60 to 63, so txt[64] keeps its NUL.
            int i = d.spare & 15;
            d.txt[4 * i] = static_cast<char>(d.c1);
            d.txt[4 * i + 1] = static_cast<char>(d.c2);
            d.txt[4 * i + 2] = static_cast<char>(b1);
            d.txt[4 * i + 3] = static_cast<char>(b2);
            if (i == 15)
                std::fprintf(d.out, "TXT #>%s<#\n", d.txt);
            break;
        }
        default:
            break;
        }
        break;
    default:
        // The 3-bit block number runs 0 to 7, so numbers 4 to 7 land here.
        std::fprintf(d.out, "unknown block [%d]\n", blkno);
        break;
    }
}

void rds_decode_record(rds_decoder &d, const unsigned char rec[kRdsRecordSize])
{
    if (!(rec[0] & 0x10)) {
        std::fprintf(d.out, "no signal\r");
        return;
    }
    if (d.debug)
        std::fprintf(d.out, "raw: 0x%02x 0x%02x 0x%02x 0x%02x 0x%02x 0x%02x\n", rec[0], rec[1],
                     rec[2], rec[3], rec[4], rec[5]);
    int no = rec[0] >> 5;
    if (no != d.last_block)
        rds_decode_block(d, no, rec[1], rec[2]);
    // Reached only with signal, so a block repeated across a no-signal gap is still skipped.
    d.last_block = no;
}
