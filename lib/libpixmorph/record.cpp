// The per-device record: creation, destruction, decompressor-program
// registrations and the error text.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "libpixmorph-priv.h"

// vsnprintf cuts text longer than error_msg short and still ends it with a NUL, so the buffer
// always holds a string.
void pixmorph_set_error(pixmorph_data *data, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(data->error_msg, sizeof data->error_msg, fmt, ap);
    va_end(ap);
}

extern "C" {

PIXMORPH_API pixmorph_data *pixmorph_create(void)
{
    // calloc zeroes every field, so helper_count, decompress_path and error_msg start empty; only
    // the fields set below need values other than zero.
    pixmorph_data *data = static_cast<pixmorph_data *>(std::calloc(1, sizeof(pixmorph_data)));
    if (!data)
        return nullptr;
    // -1 marks no child process and no open pipe end; a zeroed pipe field would name standard
    // input.
    data->decompress_pid = -1;
    data->decompress_in_pipe[0] = data->decompress_in_pipe[1] = -1;
    data->decompress_out_pipe[0] = data->decompress_out_pipe[1] = -1;
    data->decompress_timeout_ms = PIXMORPH_DEFAULT_HELPER_TIMEOUT_MS;
    return data;
}

PIXMORPH_API void pixmorph_destroy(pixmorph_data *data)
{
    if (!data)
        return;
    // Helper cleanup runs before any field is freed, while the record is still whole.
    pixmorph_helper_cleanup(data);
    for (int i = 0; i < data->helper_count; i++)
        std::free(data->helpers[i].path);
    std::free(data->decompress_path);
    std::free(data);
}

PIXMORPH_API int pixmorph_set_helper(pixmorph_data *data, uint32_t src_fmt, const char *path,
                                     int flags)
{
    if (!data)
        return -1;
    int i = 0;
    // Linear search by format code: i ends at helper_count when src_fmt has no entry, which marks
    // the new-entry case below.
    while (i < data->helper_count && data->helpers[i].fourcc != src_fmt)
        i++;
    if (!path) {
        if (i < data->helper_count) {
            std::free(data->helpers[i].path);
            // The last entry moves into the freed slot, so order is not kept: removing A from A,
            // B, C leaves C, B.
            data->helpers[i] = data->helpers[--data->helper_count];
        }
        return 0;
    }
    // Only a new format can hit the limit; replacing a registered one still works with a full
    // table.
    if (i == data->helper_count && i == PIXMORPH_MAX_HELPERS) {
        pixmorph_set_error(data, "pix-morph: too many decompressor programs (at most %d)\n",
                           PIXMORPH_MAX_HELPERS);
        return -1;
    }
    // The copy is made before the table changes, so a failed strdup leaves the record as it was.
    char *copy = strdup(path);
    if (!copy) {
        pixmorph_set_error(data, "pix-morph: out of memory\n");
        return -1;
    }
    if (i == data->helper_count)
        data->helper_count++;
    else
        std::free(data->helpers[i].path);
    data->helpers[i] = {src_fmt, copy, flags};
    return 0;
}

PIXMORPH_API int pixmorph_set_helper_timeout(pixmorph_data *data, int milliseconds)
{
    if (!data)
        return -1;
    if (milliseconds < 1) {
        pixmorph_set_error(data, "pix-morph: invalid helper timeout %d ms\n", milliseconds);
        return -1;
    }
    data->decompress_timeout_ms = milliseconds;
    return 0;
}

PIXMORPH_API int pixmorph_last_written(const pixmorph_data *data)
{
    return data ? data->last_written : 0;
}

PIXMORPH_API const char *pixmorph_get_error(const pixmorph_data *data)
{
    return data ? data->error_msg : "pix-morph: no record\n";
}

}  // extern "C"
