/* The colour conversion stage the core inserts when the input is not 8-bit
 * 4:2:0. Needs FFmpeg's libswscale. */
#ifndef QUILL_CONVERT_H
#define QUILL_CONVERT_H

#include "quill_host.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Installs itself as the chain head and sets info->colour_space to
 * CSP_YUV420P; 0 on success, -1 (with a message) on failure. */
int quill_convert_filter_init(void **handle, filter_module *filter, stream_info *info);

#ifdef __cplusplus
}
#endif

#endif
