// The AVC decoder configuration record (avcC) of a stream's SPS and PPS,
// which both the FLV sequence header and the MP4/Matroska extradata carry.
#ifndef QUILL_OUTPUT_AVCC_H
#define QUILL_OUTPUT_AVCC_H

#include <stdint.h>

#include <vector>

#include "quill.h"

// The record of the first SPS and PPS among the NAL units (each given with
// its 4-byte start code). False, with `out` empty, when one is missing or
// too long for the record's 16-bit sizes.
bool quill_make_avcc(const quill_nal *nals, int count, std::vector<uint8_t> &out);

#endif
