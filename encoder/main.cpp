// quill: encodes a video stream to H.264 in FLV or raw Annex B.
#include <stdio.h>

extern "C" {
#include <libavutil/log.h>
}

#include "encode.h"

int main(int argc, char **argv)
{
    quill_register_vid_filters();
    quill_options opt;
    switch (quill_parse_options(argc, argv, &opt)) {
    case QUILL_PARSE_EXIT:
        return 0;
    case QUILL_PARSE_ERROR:
        fprintf(stderr, "usage: quill [options] -o OUTPUT INPUT (see quill --help)\n");
        return 2;
    default:
        break;
    }
    if (opt.quiet) {
        quill_cli_log_level = LOG_ERROR;
        av_log_set_level(AV_LOG_ERROR);  // FFmpeg's own notices too
    }
    return quill_encode(&opt) ? 1 : 0;
}
