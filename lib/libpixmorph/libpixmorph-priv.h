// Library-internal declarations: the per-device record and the entry points
// of the decoders and of the decompressor-program client.
#ifndef LIBPIXMORPH_PRIV_H
#define LIBPIXMORPH_PRIV_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "pixmorph.h"

enum { PIXMORPH_MAX_HELPERS = 8 };

// Bound of one exchange with a decompressor program, and of its stop.
enum { PIXMORPH_DEFAULT_HELPER_TIMEOUT_MS = 5000 };

struct pixmorph_helper_entry {
    uint32_t fourcc;
    char *path;  // owned
    int flags;
};

struct pixmorph_data {
    char error_msg[PIXMORPH_ERROR_MSG_SIZE];

    // Decompressor program state.
    pid_t decompress_pid;              // -1 when none runs
    int decompress_in_pipe[2];         // [0]: our read end; [1]: the program's stdout
    int decompress_out_pipe[2];        // [0]: the program's stdin; [1]: our write end
    int decompress_gone;               // the last exchange saw end of file or EPIPE
    int decompress_stuck;              // the last exchange ran out of time
    int decompress_received;           // bytes of the last successful response
    int decompress_timeout_ms;         // bound of one exchange and of the stop; <= 0: default
    long long decompress_deadline_ms;  // monotonic time the current exchange ends
    char *decompress_path;             // program of the running helper (owned)
    // Ends the program's process once our pipe ends are closed: SIGTERM,
    // a wait of up to grace_ms (none when 0), then SIGKILL and a reap. NULL
    // (the default) does exactly that; a harness that feeds the client from
    // pipes of its own, with no process behind them, puts in one that does
    // nothing.
    void (*end_process)(pid_t pid, int grace_ms);

    pixmorph_helper_entry helpers[PIXMORPH_MAX_HELPERS];
    int helper_count;

    int last_written;
    int colorspace;  // pixmorph_colorspace of YUV frames
    int range;       // pixmorph_range of YUV frames
};

// One frame to convert, as the dispatcher has checked it.
struct frame_job {
    uint32_t src_fmt, dst_fmt;
    int width, height;
    const unsigned char *src;
    int src_size;
    unsigned char *dst;
    int frame_size;  // bytes of the destination frame
};

void pixmorph_set_error(pixmorph_data *data, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));

// JPEG-lite: decodes into a YU12, YV12, RGB3 or BGR3 frame. Returns 0 for a
// complete frame; -1 for a refused size or failed allocation (nothing
// written) or for a truncated or corrupt stream (the whole frame written).
int pixmorph_decode_jpgl(const unsigned char *inp, int src_size, uint32_t dest_pix_fmt,
                         unsigned char *fb, int img_width, int img_height);

// SN9C2028: decodes width x height bytes of GBRG Bayer. Returns 0 for a
// complete frame; -1 for a refused size (nothing written) or a truncated
// stream (the rest decoded from zero bits, the whole frame written).
int pixmorph_decode_sn9c2028(const unsigned char *src, int src_size, unsigned char *dst, int width,
                             int height);

// Bilinear demosaic of 8-bit Bayer (fmt: one of the four PIXMORPH_FMT_S*8
// orders) into packed RGB (bgr = 0) or BGR.
void pixmorph_demosaic(uint32_t fmt, const unsigned char *src, unsigned char *dst, int width,
                       int height, int bgr);
void pixmorph_demosaic_gbrg(const unsigned char *src, unsigned char *dst, int width, int height,
                            int bgr);

// Uncompressed camera formats (YUV, GREY, RGB, RGB565, Bayer) to RGB3, BGR3,
// YU12, YV12 or NV12. The dispatcher checks sizes first: an even width and
// height where pixmorph_raw_needs_even_size says so, and a whole source
// frame. Returns the bytes written, or -1 with the message set.
bool pixmorph_raw_supported(uint32_t src_fmt, uint32_t dst_fmt);
bool pixmorph_raw_needs_even_size(uint32_t src_fmt, uint32_t dst_fmt);
int pixmorph_raw_convert(pixmorph_data *data, const frame_job &job);

// A frame of packed RGB to the job's destination format (RGB3, BGR3 or a
// 4:2:0 format with the record's colour space and range); 0 or -1 when out
// of memory.
struct pixmorph_rgb_coefs;
int pixmorph_rgb_to_dst(const frame_job &job, const unsigned char *rgb,
                        const pixmorph_rgb_coefs &k);

// MJPEG and JPEG frames through TurboJPEG, where the build has it.
bool pixmorph_jpeg_supported(uint32_t src_fmt, uint32_t dst_fmt);
int pixmorph_jpeg_convert(pixmorph_data *data, const frame_job &job);

// Decompressor program client.
int pixmorph_helper_decompress(pixmorph_data *data, const char *helper, const unsigned char *src,
                               int src_size, unsigned char *dest, int dest_size, int width,
                               int height, int flags);
void pixmorph_helper_cleanup(pixmorph_data *data);
int pixmorph_helper_write(pixmorph_data *data, const void *buf, size_t count);
int pixmorph_helper_read(pixmorph_data *data, void *buf, size_t count);
int pixmorph_helper_start(pixmorph_data *data, const char *helper);

#endif
