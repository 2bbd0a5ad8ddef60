// Drives one input reader through its operation table on a file.
#ifndef QUILL_FUZZ_READER_H
#define QUILL_FUZZ_READER_H

#include "quill_host.h"

// Opens `path` with `reader`, then reads the frames in order (at most a
// few), skips one and reads the next, and closes. Pictures larger than the
// fuzzer's memory allowance are not allocated.
void quill_fuzz_reader(const input_reader &reader, const char *path, reader_options *opt);

#endif
