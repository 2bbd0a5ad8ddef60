// Fuzz entries of the quill front end and of libquill, shared by the
// libFuzzer targets and the seed replay tests.
#ifndef QUILL_FUZZ_ENTRIES_H
#define QUILL_FUZZ_ENTRIES_H

#include <cstddef>
#include <cstdint>

// The input is a YUV4MPEG2 file, read through the y4m reader's operation
// table: open, then frames in order, a skip forward and one more frame.
int quill_fuzz_y4m(const uint8_t *data, size_t size);

// The input is a media file, read through the lavf reader's operation table
// (FFmpeg builds only).
int quill_fuzz_lavf(const uint8_t *data, size_t size);

// The input chooses the encoder's parameters and a few small pictures; the
// stream must decode with FFmpeg's decoder into the encoder's reconstruction
// (FFmpeg builds only).
int quill_fuzz_encoder(const uint8_t *data, size_t size);

#endif
