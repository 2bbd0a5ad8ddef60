/* quill output stages: FLV and raw Annex B. */
#ifndef QUILL_OUTPUT_H
#define QUILL_OUTPUT_H

#include <stddef.h>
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

/* On failure the slots leave the reason in errno (0 when there is none
 * to tell). */
extern const output_module flv_output;
extern const output_module raw_output;
/* Through libavformat's muxers (need FFmpeg). */
extern const output_module mp4_output;
extern const output_module matroska_output;
extern const output_module mov_output;

/* One output --muxer can name. */
typedef struct output_entry {
    const char *name;
    const output_module *module;
    const char *const *extensions; /* lower case, without the dot; null-terminated */
} output_entry;

/* The outputs, ended by an entry with a null name (needs FFmpeg). */
extern const output_entry quill_outputs[];

/* The entry called `name`, or null. */
const output_entry *quill_find_output(const char *name);
/* The entry for a file name's extension (any case); FLV for "-"; null for
 * an extension no output claims. */
const output_entry *quill_output_for_path(const char *path);
/* "flv (.flv), raw (.264, .h264), ..." into buf. */
void quill_describe_outputs(char *buf, size_t size);

#ifdef __cplusplus
}
#endif

#endif
