// Decoding speed of 640x480 frames: JPEG-lite to RGB24 and to YU12 side by
// side with libjpeg-turbo decoding a 4:2:0 JPEG of the same picture at
// quality 75 to RGB, and SN9C2028 to raw Bayer and to RGB24.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include <jpeglib.h>

#include "jpgl_encoder.h"
#include "libpixmorph-priv.h"
#include "sn9c2028_encoder.h"
#include "test_pictures.h"

namespace {

// Every input is built at this size and every output buffer is sized for it.
const int W = 640, H = 480;

// The smooth test picture with camera-like noise, so that the coders see
// some detail.
const std::vector<uint8_t> &picture()
{
    // Built once on the first call, so this work stays outside the timed loops. The noise of -2 to
    // +2 is clamped to 0–255, and its fixed seed keeps the input the same on every run.
    static const std::vector<uint8_t> pic = [] {
        std::vector<uint8_t> p = pmtest::smooth_rgb(W, H);
        std::mt19937 rng(640);
        for (uint8_t &v : p) {
            int n = v + static_cast<int>(rng() % 5) - 2;
            v = static_cast<uint8_t>(n < 0 ? 0 : (n > 255 ? 255 : n));
        }
        return p;
    }();
    return pic;
}

const std::vector<uint8_t> &jpgl_frame()
{
    // Converts the RGB picture to planes, then encodes them as JPEG-lite with o.table set to 2.
    static const std::vector<uint8_t> f = [] {
        pmtest::jpgl_options o;
        o.table = 2;
        return pmtest::jpgl_encode(pmtest::jpgl_planes_from_rgb(picture().data(), W, H), o);
    }();
    return f;
}

const std::vector<uint8_t> &sonx_frame()
{
    // A GBRG Bayer mosaic of the picture, SN9C2028-compressed. Both SN9C2028 benchmarks decode
    // this same frame.
    static const std::vector<uint8_t> f = [] {
        std::vector<uint8_t> bayer = pmtest::bayer_gbrg(picture(), W, H);
        return pmtest::sn9c2028_encode(bayer.data(), W, H);
    }();
    return f;
}

const std::vector<uint8_t> &jpeg_frame()
{
    // jpeg_mem_dest lets libjpeg allocate the output and report its size at finish. The bytes are
    // copied into a vector and the buffer is freed. Rows point straight into the RGB picture at 3
    // bytes a pixel.
    static const std::vector<uint8_t> f = [] {
        jpeg_compress_struct c;
        jpeg_error_mgr err;
        c.err = jpeg_std_error(&err);
        jpeg_create_compress(&c);
        unsigned char *mem = nullptr;
        unsigned long size = 0;
        jpeg_mem_dest(&c, &mem, &size);
        c.image_width = W;
        c.image_height = H;
        c.input_components = 3;
        c.in_color_space = JCS_RGB;
        jpeg_set_defaults(&c);  // YCbCr with 2x2 luma sampling: 4:2:0
        jpeg_set_quality(&c, 75, TRUE);
        jpeg_start_compress(&c, TRUE);
        while (c.next_scanline < c.image_height) {
            JSAMPROW row =
                const_cast<JSAMPROW>(&picture()[3 * static_cast<size_t>(c.next_scanline) * W]);
            jpeg_write_scanlines(&c, &row, 1);
        }
        jpeg_finish_compress(&c);
        jpeg_destroy_compress(&c);
        std::vector<uint8_t> out(mem, mem + size);
        std::free(mem);
        return out;
    }();
    return f;
}

// Reports iterations as frames per second and the compressed input size in bytes, so each row also
// shows how large its coded frame is.
void report(benchmark::State &state, size_t compressed)
{
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["bytes"] = static_cast<double>(compressed);
}

// Only DoNotOptimize keeps the decode's result and output alive here, with no ClobberMemory.
void jpgl_to(benchmark::State &state, uint32_t fmt)
{
    const std::vector<uint8_t> &in = jpgl_frame();
    std::vector<uint8_t> out(static_cast<size_t>(pixmorph_frame_size(fmt, W, H)));
    for (auto _ : state) {
        int r = pixmorph_decode_jpgl(in.data(), static_cast<int>(in.size()), fmt, out.data(), W, H);
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(out.data());
    }
    report(state, in.size());
}

void BM_jpgl_to_rgb24(benchmark::State &state) { jpgl_to(state, PIXMORPH_FMT_RGB24); }

void BM_jpgl_to_yu12(benchmark::State &state) { jpgl_to(state, PIXMORPH_FMT_YUV420); }

// The decompressor is created once and reused. Each iteration re-attaches the source and parses
// the header again, so header parsing counts toward every frame.
void BM_libjpeg_turbo_to_rgb(benchmark::State &state)
{
    const std::vector<uint8_t> &in = jpeg_frame();
    std::vector<uint8_t> out(3 * static_cast<size_t>(W) * H);
    jpeg_decompress_struct d;
    jpeg_error_mgr err;
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    for (auto _ : state) {
        jpeg_mem_src(&d, in.data(), static_cast<unsigned long>(in.size()));
        jpeg_read_header(&d, TRUE);
        // Set after jpeg_read_header, which resets the output colour space to the file's default.
        d.out_color_space = JCS_RGB;
        jpeg_start_decompress(&d);
        while (d.output_scanline < d.output_height) {
            JSAMPROW row = &out[3 * static_cast<size_t>(d.output_scanline) * W];
            jpeg_read_scanlines(&d, &row, 1);
        }
        jpeg_finish_decompress(&d);
        benchmark::DoNotOptimize(out.data());
    }
    jpeg_destroy_decompress(&d);
    report(state, in.size());
}

// The output holds one byte per pixel: the raw Bayer mosaic.
void BM_sn9c2028_to_gbrg(benchmark::State &state)
{
    const std::vector<uint8_t> &in = sonx_frame();
    std::vector<uint8_t> out(static_cast<size_t>(W) * H);
    for (auto _ : state) {
        int r = pixmorph_decode_sn9c2028(in.data(), static_cast<int>(in.size()), out.data(), W, H);
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(out.data());
    }
    report(state, in.size());
}

// Goes through the context-based pixmorph_convert from SONX to RGB24, created outside the loop,
// rather than the direct decoder.
void BM_sn9c2028_to_rgb24(benchmark::State &state)
{
    const std::vector<uint8_t> &in = sonx_frame();
    std::vector<uint8_t> out(3 * static_cast<size_t>(W) * H);
    pixmorph_data *pm = pixmorph_create();
    for (auto _ : state) {
        int r =
            pixmorph_convert(pm, PIXMORPH_FMT_SONX, PIXMORPH_FMT_RGB24, W, H, in.data(),
                             static_cast<int>(in.size()), out.data(), static_cast<int>(out.size()));
        benchmark::DoNotOptimize(r);
    }
    pixmorph_destroy(pm);
    report(state, in.size());
}

}  // namespace

// Registers the five benchmarks. BENCHMARK_MAIN supplies main with the default console reporter.
BENCHMARK(BM_jpgl_to_rgb24);
BENCHMARK(BM_jpgl_to_yu12);
BENCHMARK(BM_libjpeg_turbo_to_rgb);
BENCHMARK(BM_sn9c2028_to_gbrg);
BENCHMARK(BM_sn9c2028_to_rgb24);

BENCHMARK_MAIN();
