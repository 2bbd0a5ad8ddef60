/* Picture quality measures: squared error and SSIM of a plane. */
#ifndef QUILL_METRICS_H
#define QUILL_METRICS_H

#include <stdint.h>

uint64_t quill_plane_sse(const uint8_t *a, int a_stride, const uint8_t *b, int b_stride, int w,
                         int h);
/* PSNR in dB of a squared error over n 8-bit samples; 100 when equal. */
double quill_psnr(uint64_t sse, uint64_t n);
/* Mean SSIM over 8x8 windows placed every 4 samples (one window of the
 * whole plane when it is smaller). */
double quill_plane_ssim(const uint8_t *a, int a_stride, const uint8_t *b, int b_stride, int w,
                        int h);

#endif
