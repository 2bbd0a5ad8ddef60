/* quill's frame loop. */
#ifndef QUILL_ENCODE_H
#define QUILL_ENCODE_H

#include "cli.h"

/* Opens input and output, encodes every frame and closes both: 0, or -1
 * when anything failed (the messages are printed; the output keeps every
 * frame encoded before the failure). */
int quill_encode(const quill_options *opt);

#endif
