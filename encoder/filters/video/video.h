/* quill video filters: the tables of the filters the registry holds and the
 * stages the core builds its chain from. */
#ifndef QUILL_VIDEO_FILTERS_H
#define QUILL_VIDEO_FILTERS_H

#include "quill_host.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Keeps copies of recent frames; its option argument is the depth, an
 * integer passed in the place of the option text. */
extern filter_module cache_filter;
/* The deepest cache the "cache" stage sets up. */
#define QUILL_CACHE_MAX_DEPTH 1023
extern filter_module select_every_filter;
extern filter_module fix_vfr_pts_filter;

/* The head of every chain: serves frame n as frame n + first_frame of the
 * reader's stream. Installs itself in *handle and *filter. The reader and
 * its handle stay the caller's: free_filter neither closes the reader nor
 * is needed before close_file. */
int quill_source_filter_init(void **handle, filter_module *filter, const input_reader *reader,
                             void *reader_handle, const stream_info *info, int first_frame);

#ifdef __cplusplus
}
#endif

#endif
