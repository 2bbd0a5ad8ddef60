/* Library-internal view of an encoder, for tests and tools. */
#ifndef QUILL_ENCODER_H
#define QUILL_ENCODER_H

#include "macroblock.h"
#include "quill.h"

/* Counts of the modes chosen so far. */
const quill_mode_stats *quill_encoder_mode_stats(const quill_encoder *enc);

#endif
