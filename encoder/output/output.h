/* quill output stages: FLV and raw Annex B. */
#ifndef QUILL_OUTPUT_H
#define QUILL_OUTPUT_H

#include <stdint.h>

#include "quill.h"

#ifdef __cplusplus
extern "C" {
#endif

/* An output stage. Every slot but close_file returns 0 (or a byte count)
 * on success and -1 on failure; close_file is always called once. */
typedef struct output_module {
    const char *name;
    int (*open_file)(const char *path, void **handle);
    /* Stream properties; called once, before write_headers. */
    int (*set_param)(void *handle, const quill_param *param);
    /* The encoder's SPS and PPS NAL units. */
    int (*write_headers)(void *handle, const quill_nal *nals, int count);
    /* One picture's NAL units, back to back in one buffer; returns the
     * bytes that the picture adds to the output. */
    int (*write_frame)(void *handle, const quill_nal *nals, int count,
                       const quill_frame_info *info);
    /* Writes what is pending, fills in what is known only at the end, and
     * closes; `end_pts` is the pts just after the last picture. 0 or -1. */
    int (*close_file)(void *handle, int64_t end_pts);
} output_module;

extern const output_module flv_output;
extern const output_module raw_output;

/* The output a file name asks for: raw for .264 and .h264, else FLV. */
const output_module *quill_output_for_path(const char *path);

#ifdef __cplusplus
}
#endif

#endif
