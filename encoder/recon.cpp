// The reconstruction of each picture as a YUV4MPEG2 stream.
#include "recon.h"

int quill_recon_open(quill_recon_writer *w, const char *path, int width, int height,
                     uint32_t fps_num, uint32_t fps_den)
{
    // Kept so that write knows each plane's visible size.
    w->width = width;
    w->height = height;
    w->file = fopen(path, "wb");
    if (!w->file)
        return -1;
    // Declares progressive frames, square pixels and 4:2:0 chroma.
    if (fprintf(w->file, "YUV4MPEG2 W%d H%d F%u:%u Ip A1:1 C420jpeg\n", width, height, fps_num,
                fps_den) < 0)
        return -1;
    return 0;
}

int quill_recon_write(quill_recon_writer *w, const quill_picture *pic)
{
    if (fputs("FRAME\n", w->file) < 0)
        return -1;
    for (int p = 0; p < 3; p++) {
        // Chroma planes round up: a width of 35 gives 18 chroma columns.
        const int pw = p ? (w->width + 1) / 2 : w->width;
        const int ph = p ? (w->height + 1) / 2 : w->height;
        // Written row by row because a stride may be wider than the visible row.
        for (int y = 0; y < ph; y++)
            if (fwrite(pic->plane[p] + static_cast<ptrdiff_t>(y) * pic->stride[p], 1,
                       static_cast<size_t>(pw), w->file) != static_cast<size_t>(pw))
                return -1;
    }
    return 0;
}

int quill_recon_close(quill_recon_writer *w)
{
    if (!w->file)
        return 0;
    int r = fclose(w->file) == 0 ? 0 : -1;
    // Clearing the pointer makes a second close return 0.
    w->file = nullptr;
    return r;
}
