// JPEG-lite output stage: colour conversion of decoded 4:1:1 lines to packed
// RGB, and chroma resampling to 4:2:0.
#ifndef PIXMORPH_JPGL_COLOUR_H
#define PIXMORPH_JPGL_COLOUR_H

// Builds the colour tables; called once, before any conversion.
void pixmorph_jpgl_colour_init();

// Four lines: luma y (width bytes a line), chroma u and v (cstride bytes a
// line, width/4 + 1 samples of which the last repeats the one before).
// Writes 3 * width bytes a line, R G B (or B G R), lines back to back; may
// write up to 4 bytes past the fourth line unless frame_end is set.
void pixmorph_jpgl_rgb_lines(const unsigned char *y, const unsigned char *u, const unsigned char *v,
                             int cstride, int width, bool bgr, bool frame_end, unsigned char *out);

// Four 4:1:1 chroma lines to two lines (width/2 samples each) of a 4:2:0
// plane: co-sited horizontal interpolation (s0, then (s0 + s1) >> 1, as the
// RGB path does it), then the rounded mean of each pair of lines.
void pixmorph_jpgl_resample_chroma(const unsigned char *src, int cstride, int width,
                                   unsigned char *dst);

#endif
