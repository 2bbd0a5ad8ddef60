/* quill core: command line, input chain, progress and the frame loop. */
#ifndef QUILL_CLI_H
#define QUILL_CLI_H

#include <stdint.h>

#include "input/input.h"
#include "output/output.h"
#include "quill_host.h"

#define QUILL_MAX_FILTERS 16

typedef struct quill_filter_arg {
    char *name;
    char *options; /* text after the ':', or null */
} quill_filter_arg;

typedef struct quill_options {
    const char *input;
    const char *output;
    const char *demuxer;     /* "auto" or a reader name */
    const char *muxer;       /* "auto" or an output name */
    const output_entry *out; /* the output chosen by --muxer or the extension */
    int frames;              /* 0: all */
    int seek;
    uint32_t fps_num, fps_den; /* 0: the input's rate */
    quill_param param;         /* encoder settings (size and rate come from the input) */
    const char *recon;         /* YUV4MPEG2 file for the reconstruction, or null */
    int verbose;               /* statistics of every frame */
    int quiet;
    int progress; /* -1: when standard error is a terminal */
    int force_cfr;
    reader_options reader;
    char *vf; /* the --vf text, split in place into filters */
    quill_filter_arg filters[QUILL_MAX_FILTERS];
    int filter_count;
} quill_options;

enum { QUILL_PARSE_OK = 0, QUILL_PARSE_EXIT = 1, QUILL_PARSE_ERROR = -1 };

/* Parses argv into *opt. QUILL_PARSE_EXIT after --help or --version (the
 * text is printed), QUILL_PARSE_ERROR after a message. */
int quill_parse_options(int argc, char **argv, quill_options *opt);
void quill_print_help(int long_help);

/* The open input and the filter chain on it. */
typedef struct quill_input {
    const input_reader *reader;
    void *reader_handle;
    void *head_handle;
    filter_module head; /* the chain's head stage */
    int chain_built;
    stream_info info;
} quill_input;

/* Opens the input and builds the chain: source, colour conversion when the
 * input is not 8-bit 4:2:0, fix_vfr_pts for variable-rate input, then the
 * --vf filters. 0, or -1 after a message; quill_close_input either way. */
int quill_open_input(const quill_options *opt, quill_param *param, quill_input *in);
void quill_close_input(quill_input *in);

/* Progress line and summary. */
typedef struct quill_progress {
    int show;     /* print the updating line */
    int total;    /* frames expected, 0 when unknown */
    double rate;  /* frames per second of the video */
    double start; /* seconds, monotonic */
    double last_update;
} quill_progress;

double quill_now(void);
void quill_progress_start(quill_progress *p, int show, int total, double rate);
void quill_progress_update(quill_progress *p, int frames, uint64_t bytes);
/* Clears the line and prints the summary (unless quiet). */
void quill_progress_finish(quill_progress *p, int frames, uint64_t bytes, int quiet);
/* The progress text for the given state, into buf. */
void quill_progress_format(char *buf, int size, int frames, int total, double elapsed,
                           uint64_t bytes, double rate);

#endif
