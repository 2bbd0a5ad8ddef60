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
    pid_t decompress_pid;        // -1 when none runs
    int decompress_in_pipe[2];   // [0]: our read end; [1]: the program's stdout
    int decompress_out_pipe[2];  // [0]: the program's stdin; [1]: our write end
    int decompress_gone;         // the last exchange saw end of file or EPIPE
    int decompress_stuck;        // the last exchange ran out of time
    int decompress_received;     // bytes of the last successful response
    int decompress_timeout_ms;   // bound of one exchange and of the stop; <= 0: default
    long long decompress_deadline_ms;  // monotonic time the current exchange ends
    char *decompress_path;       // program of the running helper (owned)

    pixmorph_helper_entry helpers[PIXMORPH_MAX_HELPERS];
    int helper_count;

    int last_written;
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
int pixmorph_decode_sn9c2028(const unsigned char *src, int src_size, unsigned char *dst,
                             int width, int height);

// Bilinear demosaic of 8-bit GBRG Bayer into packed RGB (bgr = 0) or BGR.
void pixmorph_demosaic_gbrg(const unsigned char *src, unsigned char *dst, int width,
                            int height, int bgr);

// Decompressor program client.
int pixmorph_helper_decompress(pixmorph_data *data, const char *helper,
                               const unsigned char *src, int src_size, unsigned char *dest,
                               int dest_size, int width, int height, int flags);
void pixmorph_helper_cleanup(pixmorph_data *data);
int pixmorph_helper_write(pixmorph_data *data, const void *buf, size_t count);
int pixmorph_helper_read(pixmorph_data *data, void *buf, size_t count);
int pixmorph_helper_start(pixmorph_data *data, const char *helper);

#endif
